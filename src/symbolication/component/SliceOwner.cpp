/*
 * Builds a slice's symbol owner. The constructor reads the file type, the first UUID, the __TEXT
 * segment address and the __TEXT __text bounds. textIndex builds the index on its first call. It
 * merges symbol-table function symbols with DWARF subprogram ranges, lays out and demangles the
 * symbols, and feeds DWARF line rows through a LineCollector. It then gives back the mapped pages
 * and freed heap. Names that must outlive the DWARF reader are copied into the index's own store.
 */
#include "symbolication/component/SliceOwner.h"

#include "macho/MachOSymbols.h"
#include "symbolication/component/DwarfReader.h"
#include "symbolication/component/ResidentPages.h"

#include <llvm/Demangle/Demangle.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace symbolication::component {

namespace {

// Mach-O header fields (little-endian images only; the reader walks no other kind).
constexpr std::uint32_t kMagic32 = 0xfeedface;
constexpr std::uint32_t kMagic64 = 0xfeedfacf;
constexpr std::size_t kFileTypeOffset = 12;
constexpr std::size_t kHeaderPrefix = 16;

// Symbol-table entry type bits.
constexpr std::uint8_t kStabMask = 0xe0;
constexpr std::uint8_t kTypeMask = 0x0e;
constexpr std::uint8_t kTypeSection = 0x0e;
constexpr std::uint8_t kExternal = 0x01;

std::uint32_t ReadLE32(const void* at) {
    std::uint32_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// Accepts _Z with up to three extra leading underscores; TextTableSymbols has already dropped one
// underscore from table names, while DWARF names arrive as given.
bool IsItaniumName(std::string_view name) {
    return name.starts_with("_Z") || name.starts_with("___Z") || name.starts_with("____Z");
}

} // namespace

bool SliceOwner::IsMachO(const KVNMachOSliceRecord& slice) {
    // At least the 16-byte header prefix must be present before the magic, and later the file type
    // at offset 12, are read.
    if (slice.startAddress == nullptr || slice.size < kHeaderPrefix) {
        return false;
    }
    const std::uint32_t magic = ReadLE32(slice.startAddress);
    return magic == kMagic32 || magic == kMagic64;
}

SliceOwner::SliceOwner(KVNMachOSliceRecord slice) : slice_(slice) {
    // Reads at offset 12 without a size check, so the slice must already have passed IsMachO.
    fileType_ = ReadLE32(static_cast<const std::uint8_t*>(slice_.startAddress) + kFileTypeOffset);
    KVNMachOSliceEnumerateLoadCommands(
        &slice_, [this](std::uint32_t command, std::uint32_t, const void* pointer) {
            // Only the first UUID command is kept; uuid_ points into the slice's bytes.
            if (command == 0x1b && uuid_ == nullptr) { // LC_UUID
                uuid_ = KVNMachOGetUUID(pointer);
            }
        });
    // Ranges are relative to the __TEXT segment's address; an object file has none and its
    // addresses already start at 0.
    bool baseFound = false;
    // Only the first __TEXT segment sets the base; without one, the base stays 0.
    KVNMachOSliceEnumerateSegments(&slice_, [&](const KVNMachOSegmentInfo& segment) {
        if (!baseFound && std::strcmp(segment.name, "__TEXT") == 0) {
            baseAddress_ = segment.vmaddr;
            baseFound = true;
        }
    });
    KVNMachOSliceEnumerateSections(&slice_, [&](const KVNMachOSectionInfo& section) {
        if (!hasText_ && std::strcmp(section.segmentName, "__TEXT") == 0 &&
            std::strcmp(section.sectionName, "__text") == 0) {
            hasText_ = true;
            textOrdinal_ = section.ordinal;
            text_ = {section.address, section.address + section.size};
            // A wrapped sum is clamped: start 0xFFFFFFFFFFFFF000 with size 0x2000 gives end
            // 0x1000, below start, so end becomes UINT64_MAX.
            if (text_.end < text_.start) {
                text_.end = UINT64_MAX; // a size that runs past the address space
            }
        }
    });
}

const TextIndex* SliceOwner::textIndex() {
    if (!hasText_) {
        return nullptr;
    }
    // Built once per owner; later calls return the same index.
    if (index_) {
        return index_.get();
    }
    auto index = std::make_unique<TextIndex>();
    // Sorted with one entry per address, as the exact-address lookup in collectFunctions requires.
    const std::vector<TableSymbol> table = TextTableSymbols(slice_, text_, textOrdinal_);
    std::vector<FunctionRange> functions;
    std::vector<const char*> names;
    auto dwarf =
        DwarfReader::Open(static_cast<const std::uint8_t*>(slice_.startAddress), slice_.size);
    if (dwarf) {
        // Without DWARF, or if Open fails, only symbol-table symbols reach LayoutSymbols.
        dwarf->collectFunctions(text_, table, functions, names, index->names);
    }
    LayoutSymbols(text_, std::move(functions), names, table, *index);
    // Demangled copies go into index->names; names that are not Itanium keep their original
    // pointer.
    for (auto& symbol : index->symbols) {
        symbol.name = DisplayName(symbol.name, index->names);
    }
    LineCollector lines(*index);
    if (dwarf) {
        dwarf->collectLines(index->paths, lines);
        // The reader and its parsed DWARF are freed before the heap is trimmed below, so that
        // memory can be returned too.
        dwarf.reset();
    }
    lines.finish(*index);
    index_ = std::move(index);
    // Reading is done: what it left resident in the mapping and the heap can go.
    const auto* bytes = static_cast<const std::uint8_t*>(slice_.startAddress);
    // Reading is finished, so the whole slice can be released at once.
    ReleaseMappedPages(bytes, bytes + slice_.size);
    ReleaseFreedHeap();
    return index_.get();
}

std::vector<TableSymbol> TextTableSymbols(const KVNMachOSliceRecord& slice, TextBounds text,
                                          std::uint32_t ordinal) {
    KVNMachOSymbolTable table;
    if (!KVNMachOSliceGetSymbolTable(&slice, &table)) {
        return {};
    }
    struct Candidate {
        TableSymbol symbol;
        bool external;
    };
    std::vector<Candidate> candidates;
    for (std::uint32_t i = 0; i < table.count; ++i) {
        KVNMachOSymbol entry;
        // Skips failed reads, nameless and debugging (stab) entries, entries not defined in a
        // section, other sections, and addresses outside the text bounds.
        if (!KVNMachOSymbolTableGetSymbol(&table, i, &entry) || entry.name == nullptr ||
            (entry.type & kStabMask) != 0 || (entry.type & kTypeMask) != kTypeSection ||
            entry.section != ordinal || entry.value < text.start || entry.value >= text.end) {
            continue;
        }
        const char* name = entry.name[0] == '_' ? entry.name + 1 : entry.name;
        candidates.push_back({{entry.value, name}, (entry.type & kExternal) != 0});
    }
    // Stable sort: by address, with external symbols first at equal addresses and table order kept
    // otherwise.
    std::stable_sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
        return a.symbol.address != b.symbol.address ? a.symbol.address < b.symbol.address
                                                    : a.external && !b.external;
    });
    std::vector<TableSymbol> out;
    out.reserve(candidates.size());
    for (const auto& candidate : candidates) {
        // Keeps the first candidate per address: with a local foo and an external bar both at
        // 0x1000, bar wins.
        if (out.empty() || out.back().address != candidate.symbol.address) {
            out.push_back(candidate.symbol);
        }
    }
    return out;
}

const char* DisplayName(const char* name, StringStore& store) {
    if (name == nullptr || !IsItaniumName(name)) {
        return name;
    }
    int status = 0;
    // On success, itaniumDemangle returns a malloc'd buffer, which is copied into the store and
    // freed; on failure, the mangled name is kept.
    char* demangled = llvm::itaniumDemangle(name, nullptr, nullptr, &status);
    if (demangled == nullptr) {
        return name;
    }
    const char* saved = store.save(demangled);
    std::free(demangled);
    return saved;
}

} // namespace symbolication::component
