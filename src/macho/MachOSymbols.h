#pragma once

// Our additions to the reader for symbol-table readers: the slice's segments and sections with
// their ordinals, and checked access to the LC_SYMTAB symbol entries and string table. They
// work on slices read from a file (whose extent is known); file offsets are relative to the
// slice's start.

#include "macho/MachO.h"

#include <cstdint>
#include <functional>

struct KVNMachOSegmentInfo {
    char name[17] = {}; // NUL-terminated copy of the 16-byte field
    std::uint64_t vmaddr = 0;
    std::uint64_t vmsize = 0;
    std::uint64_t fileoff = 0;
    std::uint64_t filesize = 0;
};

struct KVNMachOSectionInfo {
    char segmentName[17] = {};
    char sectionName[17] = {};
    std::uint64_t address = 0;
    std::uint64_t size = 0;
    std::uint32_t offset = 0;
    std::uint32_t flags = 0;
    // 1-based position over all sections of all segments in command order: what a symbol's
    // section number refers to.
    std::uint32_t ordinal = 0;
};

using KVNMachOSegmentBlock = std::function<void(const KVNMachOSegmentInfo& segment)>;
using KVNMachOSectionBlock = std::function<void(const KVNMachOSectionInfo& section)>;

// Segment commands (both widths), in command order. A segment whose section headers do not fit
// in its command yields the segment but none of its sections.
void KVNMachOSliceEnumerateSegments(const KVNMachOSliceRecord* slice,
                                    const KVNMachOSegmentBlock& block);
void KVNMachOSliceEnumerateSections(const KVNMachOSliceRecord* slice,
                                    const KVNMachOSectionBlock& block);

// The LC_SYMTAB tables of a slice.
struct KVNMachOSymbolTable {
    const std::uint8_t* symbols = nullptr; // first entry, inside the mapping
    std::uint32_t count = 0;
    std::uint32_t entrySize = 0; // 16 for 64-bit headers, 12 for 32-bit ones
    const char* strings = nullptr;
    std::uint32_t stringsSize = 0;
};

// False when the slice has no LC_SYMTAB, its extent is unknown, or either table does not lie
// wholly inside the slice.
bool KVNMachOSliceGetSymbolTable(const KVNMachOSliceRecord* slice, KVNMachOSymbolTable* out);

struct KVNMachOSymbol {
    // Null when the string index lies outside the string table or the name has no NUL in it.
    const char* name = nullptr;
    std::uint8_t type = 0;
    std::uint8_t section = 0; // ordinal of KVNMachOSectionInfo, 0 for none
    std::uint16_t description = 0;
    std::uint64_t value = 0;
};

bool KVNMachOSymbolTableGetSymbol(const KVNMachOSymbolTable* table, std::uint32_t index,
                                  KVNMachOSymbol* out);
