/*
 * Reads Mach-O images from a read-only mapping of a file, from a buffer, or from an image already
 * in memory, and walks them slice by slice and command by command. KVNMachOFileInitWithPath fills
 * a file record, and KVNMachOFileEnumerateSlices calls back with one slice record per fat entry,
 * or one for a thin image. KVNMachOSliceEnumerateLoadCommands then passes each load command to its
 * callback, where the accessors read UUIDs, dylib paths, versions, segments and encryption. Slice
 * and command pointers point into the mapping, so they are usable only until KVNMachOFileDestroy
 * releases it. A slice size of 0 means the extent is unknown, and the header's own sizes bound it.
 */
#include "macho/MachO.h"

#include "macho/MachOBytes.h"
#include "macho/MachOFormat.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace macho;
using namespace macho::detail;

namespace {

bool IsMachOMagic(std::uint32_t magic) {
    return magic == kMagic32 || magic == kMagic64 || magic == kMagic32Swapped ||
           magic == kMagic64Swapped;
}

bool IsSwappedMagic(std::uint32_t magic) {
    return magic == kMagic32Swapped || magic == kMagic64Swapped;
}

std::uint32_t HeaderSizeForMagic(std::uint32_t magic) {
    return (magic == kMagic64 || magic == kMagic64Swapped) ? kHeaderSize64 : kHeaderSize32;
}

// A header field of a Mach-O header; opposite-order headers are byte-swapped.
std::uint32_t HeaderWord(const std::uint8_t* header, std::uint32_t offset, bool swapped) {
    // A swapped magic means every header word must be read in the opposite byte order.
    return swapped ? LoadBE32(header + offset) : LoadLE32(header + offset);
}

// The command size recorded in a command that a walk has already checked.
std::uint32_t CommandSize(const void* command) {
    return LoadLE32(static_cast<const std::uint8_t*>(command) + 4);
}

KVNMachOSliceRecord ThinSlice(const std::uint8_t* base, std::uint64_t size) {
    KVNMachOSliceRecord slice;
    slice.startAddress = base;
    slice.size = size;
    const std::uint32_t magic = LoadLE32(base);
    // The cpu fields are read only when the buffer reaches past the subtype field or when the
    // extent is unknown; otherwise the record keeps only its start and size.
    if (IsMachOMagic(magic) && (size == 0 || size >= kHeaderCpuSubtype + 4)) {
        const bool swapped = IsSwappedMagic(magic);
        slice.cpuType = AsSigned(HeaderWord(base, kHeaderCpuType, swapped));
        slice.cpuSubtype = AsSigned(HeaderWord(base, kHeaderCpuSubtype, swapped));
    }
    return slice;
}

// One fat entry. A slice that starts at or past the end of the file, or that the entry gives
// no bytes, is still reported with the entry's cpu fields (so its architecture can be named)
// but with no start: it has no header, no load commands and no UUID. A slice that starts in
// the file but runs past its end is clamped to the end.
KVNMachOSliceRecord FatSlice(const std::uint8_t* base, std::uint64_t size,
                             const std::uint8_t* entry) {
    KVNMachOSliceRecord slice;
    slice.cpuType = AsSigned(LoadBE32(entry + kFatArchCpuType));
    slice.cpuSubtype = AsSigned(LoadBE32(entry + kFatArchCpuSubtype));
    // The 32-bit offset and length are widened first, so size - offset and the clamp are computed
    // in 64 bits.
    const std::uint64_t offset = LoadBE32(entry + kFatArchOffset);
    const std::uint64_t length = LoadBE32(entry + kFatArchSizeField);
    // Example: a 1000-byte file with an entry at offset 900 and length 400 gives a 100-byte slice;
    // an offset of 1000 or a length of 0 gives no start.
    if (offset < size && length > 0) {
        slice.startAddress = base + offset;
        slice.size = std::min(length, size - offset);
    }
    return slice;
}

void EnumerateFatSlices(const std::uint8_t* base, std::uint64_t size,
                        const KVNMachOSliceBlock& block) {
    if (size < kFatHeaderSize) {
        return;
    }
    // Only entries that lie wholly inside the buffer are read.
    const std::uint64_t count = LoadBE32(base + 4);
    const std::uint64_t fitting = (size - kFatHeaderSize) / kFatArchSize;
    const std::uint64_t entries = std::min(count, fitting);
    for (std::uint64_t i = 0; i < entries; ++i) {
        KVNMachOSliceRecord slice = FatSlice(base, size, base + kFatHeaderSize + i * kFatArchSize);
        block(&slice);
    }
}

// size 0: the extent is not known (a loaded image).
void EnumerateSlices(const void* address, std::uint64_t size, const KVNMachOSliceBlock& block) {
    // Fewer than 4 bytes cannot hold a magic, so nothing is reported; a missing callback also
    // reports nothing.
    if (address == nullptr || !block || (size != 0 && size < 4)) {
        return;
    }
    const auto* base = static_cast<const std::uint8_t*>(address);
    const std::uint32_t magic = LoadLE32(base);
    if (magic == kFatMagic || magic == kFatMagicSwapped) {
        // A fat header with an unknown extent is skipped, because its entries' offsets could not
        // be checked against the end.
        if (size != 0) {
            EnumerateFatSlices(base, size, block);
        }
        return;
    }
    // Anything that is not fat is reported as one thin slice, even when its magic is not Mach-O;
    // in that case ThinSlice fills no cpu fields.
    KVNMachOSliceRecord slice = ThinSlice(base, size);
    block(&slice);
}

} // namespace

namespace macho::detail {

// Returns nothing for a null start, an unknown magic, or a known size too small for the whole
// header; the end pointer it sets bounds every later command read.
std::optional<SliceHeader> ReadSliceHeader(const KVNMachOSliceRecord& slice) {
    const auto* start = static_cast<const std::uint8_t*>(slice.startAddress);
    if (start == nullptr || (slice.size != 0 && slice.size < 4)) {
        return std::nullopt;
    }
    const std::uint32_t magic = LoadLE32(start);
    if (!IsMachOMagic(magic)) {
        return std::nullopt;
    }
    const std::uint32_t headerSize = HeaderSizeForMagic(magic);
    if (slice.size != 0 && slice.size < headerSize) {
        return std::nullopt;
    }
    SliceHeader header;
    header.start = start;
    header.is64 = headerSize == kHeaderSize64;
    header.swapped = IsSwappedMagic(magic);
    header.cpuType = AsSigned(HeaderWord(start, kHeaderCpuType, header.swapped));
    header.cpuSubtype = AsSigned(HeaderWord(start, kHeaderCpuSubtype, header.swapped));
    header.commandCount = HeaderWord(start, kHeaderCommandCount, header.swapped);
    header.commands = start + headerSize;
    // A loaded image has no known extent; its commands lie within the size the header states.
    const std::uint64_t extent =
        slice.size != 0
            ? slice.size
            : std::uint64_t(headerSize) + HeaderWord(start, kHeaderCommandsSize, header.swapped);
    // Example: a 64-bit header from an image in memory that states 1200 bytes of commands gives an
    // end kHeaderSize64 + 1200 bytes past the start.
    header.end = start + extent;
    return header;
}

} // namespace macho::detail

bool KVNMachOFileInitWithPath(KVNMachOFile* file, const char* path) {
    if (file == nullptr || path == nullptr) {
        return false;
    }
    *file = KVNMachOFile{};
    // Every failing return from here on leaves the record cleared, and KVNMachOFileDestroy ignores
    // a cleared record.
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat status {};
    // Anything but a regular file of at least 16 bytes is refused, and the descriptor is closed
    // first.
    if (::fstat(fd, &status) != 0 || status.st_size < 16 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return false;
    }
    void* mapped =
        ::mmap(nullptr, static_cast<std::size_t>(status.st_size), PROT_READ, MAP_SHARED, fd, 0);
    if (mapped == nullptr || mapped == MAP_FAILED) {
        ::close(fd);
        return false;
    }
    // The descriptor stays open alongside the mapping; KVNMachOFileDestroy releases both.
    file->descriptor = fd;
    file->size = status.st_size;
    file->mappedAddress = mapped;
    return true;
}

// Only a record that an open filled is released, so destroying a cleared, failed or already
// destroyed record never closes a descriptor it does not own.
void KVNMachOFileDestroy(KVNMachOFile* file) {
    if (file == nullptr || file->mappedAddress == nullptr) {
        return;
    }
    if (file->size > 0) {
        ::munmap(const_cast<void*>(file->mappedAddress), static_cast<std::size_t>(file->size));
    }
    if (file->descriptor >= 0) {
        ::close(file->descriptor);
    }
    *file = KVNMachOFile{};
}

void KVNMachOFileEnumerateSlices(const KVNMachOFile* file, const KVNMachOSliceBlock& block) {
    // A record that was never opened, or was already destroyed, enumerates nothing.
    if (file == nullptr || file->mappedAddress == nullptr || file->size <= 0) {
        return;
    }
    EnumerateSlices(file->mappedAddress, static_cast<std::uint64_t>(file->size), block);
}

void KVNMachOEnumerateSlicesAtAddress(const void* address, const KVNMachOSliceBlock& block) {
    // A size of 0 marks an image in memory: a thin header is trusted for its own bounds, and a fat
    // one yields nothing.
    EnumerateSlices(address, 0, block);
}

void KVNMachOEnumerateSlicesInBuffer(const void* address, std::uint64_t size,
                                     const KVNMachOSliceBlock& block) {
    // Returning here keeps an empty buffer from being taken as an image in memory of unknown
    // extent.
    if (size == 0) {
        return;
    }
    EnumerateSlices(address, size, block);
}

// A command whose size is below the 8-byte command header, 0 included, or that runs past the
// end of the slice ends the walk: nothing after it can be located safely.
void KVNMachOSliceEnumerateLoadCommands(KVNMachOSliceRecord* slice,
                                        const KVNMachOLoadCommandBlock& block) {
    if (slice == nullptr || !block) {
        return;
    }
    const auto header = ReadSliceHeader(*slice);
    if (!header) {
        return;
    }
    // The cpu fields are rewritten from the header itself, replacing any that a fat entry
    // supplied.
    slice->cpuType = header->cpuType;
    slice->cpuSubtype = header->cpuSubtype;
    // For a swapped header the cpu fields are still set, but no command is reported.
    if (header->swapped) {
        return;
    }
    const std::uint8_t* command = header->commands;
    for (std::uint32_t i = 0; i < header->commandCount; ++i) {
        // Without these checks, a command of size 0 would leave the pointer in place and be
        // reported again for each remaining count.
        if (header->end - command < std::ptrdiff_t(kLoadCommandHeaderSize)) {
            return;
        }
        const std::uint32_t kind = LoadLE32(command);
        const std::uint32_t size = LoadLE32(command + 4);
        if (size < kLoadCommandHeaderSize || size > std::uint64_t(header->end - command)) {
            return;
        }
        block(kind, size, command);
        // Commands follow one another with no gap: each starts where the previous one's size ends.
        command += size;
    }
}

const char* KVNMachOSliceGetArchitectureName(const KVNMachOSliceRecord* slice) {
    if (slice == nullptr) {
        return "unknown";
    }
    return KVNMachOGetArchitectureName(slice->cpuType, slice->cpuSubtype);
}

const std::uint8_t* KVNMachOGetUUID(const void* command) {
    // The command kind is not checked here; the size check keeps the UUID bytes inside the
    // command, and the result points into it rather than being a copy.
    if (command == nullptr || CommandSize(command) < kUUIDOffset + kUUIDSize) {
        return nullptr;
    }
    return static_cast<const std::uint8_t*>(command) + kUUIDOffset;
}

// Each byte becomes two lower-case hex digits, high nibble first, with no dashes: byte 0xA7 gives
// "a7", so the text is 2 × kUUIDSize characters long.
std::optional<std::string> KVNMachONormalizeUUID(const std::uint8_t* uuidBytes) {
    if (uuidBytes == nullptr) {
        return std::nullopt;
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * kUUIDSize);
    for (std::uint32_t i = 0; i < kUUIDSize; ++i) {
        text.push_back(kDigits[uuidBytes[i] >> 4]);
        text.push_back(kDigits[uuidBytes[i] & 0x0f]);
    }
    return text;
}

// The path must start inside the command and end with a NUL before the command does.
const char* KVNMachOGetDylibPath(const void* command) {
    if (command == nullptr) {
        return nullptr;
    }
    const std::uint32_t size = CommandSize(command);
    if (size < kDylibNameOffset + 4) {
        return nullptr;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(command);
    const std::uint32_t offset = LoadLE32(bytes + kDylibNameOffset);
    // Example: a command of size 48 with the name at offset 24 must hold a NUL within bytes 24 to
    // 47; an offset of 48 or more is refused before any search.
    if (offset >= size || std::memchr(bytes + offset, 0, size - offset) == nullptr) {
        return nullptr;
    }
    return reinterpret_cast<const char*>(bytes + offset);
}

namespace {

KVNMachOVersion DecodeVersion(std::uint32_t packed) {
    // Major sits in the top 16 bits, and minor and patch take one byte each: 0x000A0F02 decodes to
    // 10.15.2.
    return KVNMachOVersion{packed >> 16, (packed >> 8) & 0xff, packed & 0xff};
}

KVNMachOVersion VersionAt(const void* command, std::uint32_t offset) {
    // A null or too-short command yields the default version.
    if (command == nullptr || CommandSize(command) < offset + 4) {
        return KVNMachOVersion{};
    }
    return DecodeVersion(LoadLE32(static_cast<const std::uint8_t*>(command) + offset));
}

} // namespace

KVNMachOVersion KVNMachOGetMinimumOSVersion(const void* command) {
    return VersionAt(command, kVersionMinVersionOffset);
}

KVNMachOVersion KVNMachOGetLinkedSDKVersion(const void* command) {
    return VersionAt(command, kVersionMinSDKOffset);
}

std::optional<std::string> KVNMachOFormatVersion(const KVNMachOVersion* version) {
    if (version == nullptr) {
        return std::nullopt;
    }
    // 40 bytes hold the longest possible text: three 10-digit numbers, two dots and the NUL make
    // 33.
    char text[40];
    std::snprintf(text, sizeof text, "%u.%u.%u", version->major, version->minor, version->patch);
    return std::string(text);
}

KVNMachOSegmentCommand KVNMachOGetSegmentCommand(const void* command) {
    KVNMachOSegmentCommand segment;
    if (command == nullptr) {
        return segment;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(command);
    const std::uint32_t kind = LoadLE32(bytes);
    const std::uint32_t size = CommandSize(command);
    // Only 32-bit and 64-bit segment commands long enough for their fixed part are read; any other
    // command returns the default record with no name copied.
    if (kind == kLoadCommandSegment64 && size >= kSegment64Size) {
        segment.vmaddr = LoadLE64(bytes + kSegment64VMAddress);
        segment.vmsize = LoadLE64(bytes + kSegment64VMSize);
    } else if (kind == kLoadCommandSegment && size >= kSegment32Size) {
        segment.vmaddr = LoadLE32(bytes + kSegment32VMAddress);
        segment.vmsize = LoadLE32(bytes + kSegment32VMSize);
    } else {
        return segment;
    }
    std::memcpy(segment.segname, bytes + kSegmentNameOffset, kNameFieldSize);
    return segment;
}

bool KVNMachOGetEncrypted(const void* command) {
    if (command == nullptr || CommandSize(command) < kEncryptionCryptIdOffset + 4) {
        return false;
    }
    // Any nonzero crypt id counts as encrypted; a command too short to hold the id counts as not
    // encrypted.
    return LoadLE32(static_cast<const std::uint8_t*>(command) + kEncryptionCryptIdOffset) != 0;
}

KVNMachOSliceRecord KVNMachOFileSliceWithArchitectureName(const KVNMachOFile* file,
                                                          const char* name) {
    KVNMachOSliceRecord found;
    if (name == nullptr) {
        return found;
    }
    // The walk does not stop at a match, so when several slices share the name the last one is
    // returned; with no match, the default record is returned.
    KVNMachOFileEnumerateSlices(file, [&](KVNMachOSliceRecord* slice) {
        // Names come from the fat entry's cpu fields, so a slice with no start can still match.
        if (std::strcmp(KVNMachOSliceGetArchitectureName(slice), name) == 0) {
            found = *slice;
        }
    });
    return found;
}

KVNMachOSliceRecord KVNMachOSliceWithHeader(const void* header) {
    KVNMachOSliceRecord slice;
    // Only the start is set; KVNMachOSliceEnumerateLoadCommands fills the cpu fields later from
    // the header.
    slice.startAddress = header;
    return slice;
}

bool KVNMachOSliceIs64Bit(const KVNMachOSliceRecord* slice) {
    // Decided from the 64-bit ABI flag of the cpu type rather than from the header magic, so the
    // result depends on whichever cpu fields the record holds.
    return slice != nullptr && (slice->cpuType & kCpuArchABI64) != 0;
}
