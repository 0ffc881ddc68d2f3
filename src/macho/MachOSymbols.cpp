/*
 * Reads a slice's segments, sections and symbol table by walking its load commands with
 * KVNMachOSliceEnumerateLoadCommands and reading each field by offset. One layout table per
 * segment width picks the 32- or 64-bit offsets, so the same code serves both widths. Segment and
 * section enumeration share ForEachSegment, and the by-name section lookups are built on section
 * enumeration. The symbol table reader records where the entries and strings lie after checking
 * them against the slice's known size. KVNMachOSymbolTableGetSymbol then decodes one entry at a
 * time from that record.
 */
#include "macho/MachOSymbols.h"

#include "macho/MachOBytes.h"
#include "macho/MachOFormat.h"

#include <cstring>

using namespace macho;
using namespace macho::detail;

namespace {

// Layout of one segment command width.
struct SegmentLayout {
    // Offsets inside a segment command, plus the size of its fixed part, which is where the
    // section headers begin.
    std::uint32_t vmaddr, vmsize, fileoff, filesize, sectionCount, headerSize;
    // Offsets inside each section header, and the size of one header, which is the stride between
    // consecutive headers.
    std::uint32_t sectionAddress, sectionSize, sectionOffset, sectionFlags, sectionHeaderSize;
    // True for the 64-bit layout, where address, size and file-offset words take 8 bytes instead
    // of 4.
    bool wide;
};

constexpr SegmentLayout kSegment64{
    kSegment64VMAddress,    kSegment64VMSize, kSegment64FileOffset, kSegment64FileSize,
    kSegment64SectionCount, kSegment64Size,   kSection64Address,    kSection64Size,
    kSection64Offset,       kSection64Flags,  kSection64HeaderSize, true};
constexpr SegmentLayout kSegment32{
    kSegment32VMAddress,    kSegment32VMSize, kSegment32FileOffset, kSegment32FileSize,
    kSegment32SectionCount, kSegment32Size,   kSection32Address,    kSection32Size,
    kSection32Offset,       kSection32Flags,  kSection32HeaderSize, false};

// Zero-extends the 32-bit form so that both widths come back as the same 64-bit value.
std::uint64_t LoadWord(const std::uint8_t* p, bool wide) {
    return wide ? LoadLE64(p) : LoadLE32(p);
}

// The size check keeps every fixed-field read inside the command. For example, the 32-bit section
// count at offset 48 ends at byte 52, which is within the 56 bytes required.
const SegmentLayout* LayoutFor(std::uint32_t kind, std::uint32_t size) {
    if (kind == kLoadCommandSegment64 && size >= kSegment64Size) {
        return &kSegment64;
    }
    if (kind == kLoadCommandSegment && size >= kSegment32Size) {
        return &kSegment32;
    }
    return nullptr;
}

// Copies all 16 bytes and terminates at index 16, so a name that fills the field still becomes a C
// string.
void CopyName(char (&out)[17], const std::uint8_t* field) {
    std::memcpy(out, field, kNameFieldSize);
    out[16] = '\0';
}

// Calls back with each well-formed segment command and its layout.
template <typename Visit> void ForEachSegment(const KVNMachOSliceRecord* slice, Visit visit) {
    if (slice == nullptr) {
        return;
    }
    // The walk rewrites the cpu fields of the record it is given, so it runs on a copy and the
    // caller's const slice stays as it was.
    KVNMachOSliceRecord copy = *slice;
    KVNMachOSliceEnumerateLoadCommands(
        &copy, [&](std::uint32_t kind, std::uint32_t size, const void* pointer) {
            // Commands of other kinds, and segment commands shorter than their fixed part, are
            // passed over silently.
            if (const SegmentLayout* layout = LayoutFor(kind, size)) {
                visit(static_cast<const std::uint8_t*>(pointer), size, *layout);
            }
        });
}

KVNMachOSegmentInfo SegmentInfo(const std::uint8_t* command, const SegmentLayout& layout) {
    KVNMachOSegmentInfo info;
    CopyName(info.name, command + kSegmentNameOffset);
    info.vmaddr = LoadWord(command + layout.vmaddr, layout.wide);
    info.vmsize = LoadWord(command + layout.vmsize, layout.wide);
    info.fileoff = LoadWord(command + layout.fileoff, layout.wide);
    info.filesize = LoadWord(command + layout.filesize, layout.wide);
    return info;
}

KVNMachOSectionInfo SectionInfo(const std::uint8_t* header, const SegmentLayout& layout) {
    KVNMachOSectionInfo info;
    CopyName(info.sectionName, header + kSectionName);
    CopyName(info.segmentName, header + kSectionSegmentName);
    info.address = LoadWord(header + layout.sectionAddress, layout.wide);
    info.size = LoadWord(header + layout.sectionSize, layout.wide);
    info.offset = LoadLE32(header + layout.sectionOffset);
    info.flags = LoadLE32(header + layout.sectionFlags);
    return info;
}

} // namespace

void KVNMachOSliceEnumerateSegments(const KVNMachOSliceRecord* slice,
                                    const KVNMachOSegmentBlock& block) {
    // With no block there is nothing to report, so the load commands are not walked.
    if (!block) {
        return;
    }
    ForEachSegment(slice,
                   [&](const std::uint8_t* command, std::uint32_t, const SegmentLayout& layout) {
                       block(SegmentInfo(command, layout));
                   });
}

void KVNMachOSliceEnumerateSections(const KVNMachOSliceRecord* slice,
                                    const KVNMachOSectionBlock& block) {
    if (!block) {
        return;
    }
    // Counts from 1 across all segments in load-command order, so each section's ordinal is global
    // to the slice, not per segment.
    std::uint32_t ordinal = 0;
    ForEachSegment(
        slice, [&](const std::uint8_t* command, std::uint32_t size, const SegmentLayout& layout) {
            const std::uint64_t count = LoadLE32(command + layout.sectionCount);
            // The declared count may not exceed the number of headers that fit in the command.
            // LayoutFor guarantees size is at least headerSize, so the subtraction cannot wrap.
            // For example, a 64-bit command of size 232 holds (232-72)/80 = 2 headers. A count of
            // 3 skips the whole segment, and its sections take no ordinals.
            if (count > (size - layout.headerSize) / layout.sectionHeaderSize) {
                return;
            }
            for (std::uint64_t i = 0; i < count; ++i) {
                KVNMachOSectionInfo info =
                    SectionInfo(command + layout.headerSize + i * layout.sectionHeaderSize, layout);
                info.ordinal = ++ordinal;
                block(info);
            }
        });
}

bool KVNMachOSliceGetSymbolTable(const KVNMachOSliceRecord* slice, KVNMachOSymbolTable* out) {
    if (slice == nullptr || out == nullptr) {
        return false;
    }
    *out = KVNMachOSymbolTable{};
    // A size of 0 means the extent is unknown, as for a loaded image, so the table's offsets
    // cannot be checked and no table is returned.
    if (slice->startAddress == nullptr || slice->size == 0) {
        return false;
    }
    // The header is needed only for is64, which selects the symbol entry size.
    const auto header = ReadSliceHeader(*slice);
    if (!header) {
        return false;
    }
    const std::uint8_t* symtab = nullptr;
    KVNMachOSliceRecord copy = *slice;
    KVNMachOSliceEnumerateLoadCommands(
        &copy, [&](std::uint32_t kind, std::uint32_t size, const void* pointer) {
            // Only the first symtab command that is long enough is used; later ones are ignored.
            if (kind == kLoadCommandSymtab && size >= kSymtabCommandSize && symtab == nullptr) {
                symtab = static_cast<const std::uint8_t*>(pointer);
            }
        });
    if (symtab == nullptr) {
        return false;
    }
    const std::uint64_t entrySize = header->is64 ? kSymbolEntrySize64 : kSymbolEntrySize32;
    const std::uint64_t symbolOffset = LoadLE32(symtab + kSymtabSymbolOffset);
    const std::uint64_t count = LoadLE32(symtab + kSymtabSymbolCount);
    const std::uint64_t stringOffset = LoadLE32(symtab + kSymtabStringOffset);
    const std::uint64_t stringSize = LoadLE32(symtab + kSymtabStringSize);
    // All the operands are 32-bit values held in 64 bits, so neither sum can wrap. For example,
    // offset 0x1000 with 10 entries of 16 bytes ends at 0x10A0, which must not exceed slice->size.
    if (symbolOffset + count * entrySize > slice->size || stringOffset + stringSize > slice->size) {
        return false;
    }
    const auto* start = static_cast<const std::uint8_t*>(slice->startAddress);
    out->symbols = start + symbolOffset;
    out->count = static_cast<std::uint32_t>(count);
    out->entrySize = static_cast<std::uint32_t>(entrySize);
    out->strings = reinterpret_cast<const char*>(start + stringOffset);
    out->stringsSize = static_cast<std::uint32_t>(stringSize);
    return true;
}

bool KVNMachOSymbolTableGetSymbol(const KVNMachOSymbolTable* table, std::uint32_t index,
                                  KVNMachOSymbol* out) {
    if (table == nullptr || out == nullptr || table->symbols == nullptr || index >= table->count) {
        return false;
    }
    // Because index < count and the table's extent was checked when it was built, the entry lies
    // inside the slice.
    const std::uint8_t* entry = table->symbols + std::uint64_t(index) * table->entrySize;
    *out = KVNMachOSymbol{};
    out->type = entry[kSymbolType];
    out->section = entry[kSymbolSection];
    out->description = LoadLE16(entry + kSymbolDescription);
    out->value = table->entrySize == kSymbolEntrySize64 ? LoadLE64(entry + kSymbolValue)
                                                        : LoadLE32(entry + kSymbolValue);
    const std::uint32_t nameIndex = LoadLE32(entry + kSymbolStringIndex);
    // A name is handed out only when a NUL occurs before the end of the string table. Otherwise
    // name keeps the value it got from KVNMachOSymbol{}.
    if (table->strings != nullptr && nameIndex < table->stringsSize &&
        std::memchr(table->strings + nameIndex, 0, table->stringsSize - nameIndex) != nullptr) {
        out->name = table->strings + nameIndex;
    }
    return true;
}

bool KVNMachOSliceInitSectionByName(const KVNMachOSliceRecord* slice, const char* segment,
                                    const char* section, KVNMachOSection* out) {
    if (out == nullptr) {
        return false;
    }
    *out = KVNMachOSection{};
    if (slice == nullptr || segment == nullptr || section == nullptr) {
        return false;
    }
    bool found = false;
    KVNMachOSliceEnumerateSections(slice, [&](const KVNMachOSectionInfo& info) {
        // The first matching section wins; the enumeration still runs to the end but changes
        // nothing after that.
        if (!found && std::strcmp(info.segmentName, segment) == 0 &&
            std::strcmp(info.sectionName, section) == 0) {
            *out = KVNMachOSection{info.address, info.size, info.offset};
            found = true;
        }
    });
    return found;
}

// For a slice read from a file the pointer is only handed out when the section's bytes lie
// inside the slice, so that a caller may read size bytes from it.
bool KVNMachOSliceGetSectionByName(const KVNMachOSliceRecord* slice, const char* segment,
                                   const char* section, const void** outPointer) {
    if (outPointer == nullptr) {
        return false;
    }
    *outPointer = nullptr;
    KVNMachOSection found;
    // This call also returns false for a null slice, so the dereference of slice below is reached
    // only with a non-null slice.
    if (!KVNMachOSliceInitSectionByName(slice, segment, section, &found)) {
        return false;
    }
    // Compared without the sum, which a size near 2^64 would wrap.
    if (slice->size != 0 && (found.size > slice->size || found.offset > slice->size - found.size)) {
        return false;
    }
    *outPointer = static_cast<const std::uint8_t*>(slice->startAddress) + found.offset;
    return true;
}
