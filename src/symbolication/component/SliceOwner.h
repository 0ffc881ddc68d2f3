#pragma once

// One architecture slice of an opened file, as the component's symbolicator and symbol owner
// (each symbolicator has exactly one owner). Header facts are read at construction; the text
// index is built on first use, since it is the expensive part.

#include "macho/MachO.h"
#include "symbolication/SymbolicationInterface.h"
#include "symbolication/component/TextIndex.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace symbolication::component {

class SliceOwner {
public:
    // slice must lie in a read-only mapping of a file that outlives the owner: the owner gives
    // back the resident pages of what it has read.
    explicit SliceOwner(KVNMachOSliceRecord slice);

    // True when the slice starts with a Mach-O header (fat files may hold other things).
    static bool IsMachO(const KVNMachOSliceRecord& slice);

    KVNCSArchitecture architecture() const { return {slice_.cpuType, slice_.cpuSubtype}; }
    const std::uint8_t* uuid() const { return uuid_; }
    std::uint64_t baseAddress() const { return baseAddress_; }
    std::uint32_t fileType() const { return fileType_; }

    // The index of "__TEXT __text", or null when the slice has no such section.
    const TextIndex* textIndex();

private:
    KVNMachOSliceRecord slice_;
    const std::uint8_t* uuid_ = nullptr;
    std::uint64_t baseAddress_ = 0;
    std::uint32_t fileType_ = 0;
    bool hasText_ = false;
    std::uint32_t textOrdinal_ = 0;
    TextBounds text_;
    std::unique_ptr<TextIndex> index_;
};

// Function symbols of the symbol table that lie in the section with the given ordinal, sorted
// by address, one per address (external ones preferred), names without the leading underscore.
std::vector<TableSymbol> TextTableSymbols(const KVNMachOSliceRecord& slice, TextBounds text,
                                          std::uint32_t ordinal);

// The name a symbol is listed under: C++ (Itanium) names demangled, others as given.
const char* DisplayName(const char* name, StringStore& store);

} // namespace symbolication::component
