#pragma once

// The Mach-O file reader: opens a thin or fat Mach-O file by mapping it read-only, enumerates
// its architecture slices, walks a slice's load commands and decodes the few commands the tool
// needs. Every read stays inside the mapping: fat entries, slice extents, command counts and
// command sizes are checked before they are used (see MachO.cpp for what happens to bad ones).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// An opened file. Owns the descriptor and the mapping from a successful open until
// KVNMachOFileDestroy; every pointer handed out for it points into the mapping.
struct KVNMachOFile {
    std::int32_t descriptor = -1;
    std::int64_t size = 0;
    const void* mappedAddress = nullptr;
};

// One architecture slice; a plain value.
struct KVNMachOSliceRecord {
    const void* startAddress = nullptr;
    std::int32_t cpuType = 0;
    std::int32_t cpuSubtype = 0;
    // Our addition: how many bytes from startAddress belong to the slice (clamped to the end
    // of the mapping). 0 means "not known": a header in a loaded image, whose load-command walk
    // is then bounded by the header's own size-of-commands field.
    std::uint64_t size = 0;
};

struct KVNMachOVersion {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::uint32_t patch = 0;
};

struct KVNMachOSection {
    std::uint64_t address = 0;
    std::uint64_t size = 0;
    std::uint32_t offset = 0;
};

struct KVNMachOSegmentCommand {
    char segname[16] = {};
    std::uint64_t vmaddr = 0;
    std::uint64_t vmsize = 0;
};

using KVNMachOSliceBlock = std::function<void(KVNMachOSliceRecord* slice)>;
using KVNMachOLoadCommandBlock =
    std::function<void(std::uint32_t command, std::uint32_t commandSize, const void* pointer)>;

// Opening and closing.
bool KVNMachOFileInitWithPath(KVNMachOFile* file, const char* path);
void KVNMachOFileDestroy(KVNMachOFile* file);

// Slices. The file form is bounded by the mapped size.
void KVNMachOFileEnumerateSlices(const KVNMachOFile* file, const KVNMachOSliceBlock& block);
// For a header in memory whose extent is not known (a loaded image): a thin header gives one
// slice of unknown size; a fat header gives none, since its offsets cannot be checked.
void KVNMachOEnumerateSlicesAtAddress(const void* address, const KVNMachOSliceBlock& block);
// Our addition: enumeration over a buffer of known size (what the file form uses).
void KVNMachOEnumerateSlicesInBuffer(const void* address, std::uint64_t size,
                                     const KVNMachOSliceBlock& block);

// Load commands, in file order. Also refreshes the slice's cpu fields from its own header.
void KVNMachOSliceEnumerateLoadCommands(KVNMachOSliceRecord* slice,
                                        const KVNMachOLoadCommandBlock& block);

// Architecture names: "unknown" when the pair has no name.
const char* KVNMachOSliceGetArchitectureName(const KVNMachOSliceRecord* slice);
// Our addition: the same name for a bare (cpu type, cpu subtype) pair.
const char* KVNMachOGetArchitectureName(std::int32_t cpuType, std::int32_t cpuSubtype);

// Decoders for one load command, given the pointer a walk handed out. Each checks the command's
// own size first and answers null / zero when the command is too short for the field.
const std::uint8_t* KVNMachOGetUUID(const void* command);
std::optional<std::string> KVNMachONormalizeUUID(const std::uint8_t* uuidBytes);
const char* KVNMachOGetDylibPath(const void* command);
KVNMachOVersion KVNMachOGetMinimumOSVersion(const void* command);
KVNMachOVersion KVNMachOGetLinkedSDKVersion(const void* command);
std::optional<std::string> KVNMachOFormatVersion(const KVNMachOVersion* version);
KVNMachOSegmentCommand KVNMachOGetSegmentCommand(const void* command);
bool KVNMachOGetEncrypted(const void* command);

// The slice whose architecture name equals name (the last one when several do); all zero when
// none does.
KVNMachOSliceRecord KVNMachOFileSliceWithArchitectureName(const KVNMachOFile* file,
                                                          const char* name);

// Slice helpers.
KVNMachOSliceRecord KVNMachOSliceWithHeader(const void* header);
bool KVNMachOSliceIs64Bit(const KVNMachOSliceRecord* slice);
bool KVNMachOSliceInitSectionByName(const KVNMachOSliceRecord* slice, const char* segment,
                                    const char* section, KVNMachOSection* out);
bool KVNMachOSliceGetSectionByName(const KVNMachOSliceRecord* slice, const char* segment,
                                   const char* section, const void** outPointer);

// In-process lookups of the running executable (see MachOInProcess.cpp for what they answer
// when the running executable is not a Mach-O image).
KVNMachOSliceRecord KVNMachOSliceGetCurrent();
bool KVNMachOFileInitWithCurrent(KVNMachOFile* file);
const char* KVNMachOSliceGetExecutablePath(const KVNMachOSliceRecord* slice);
bool KVNMachOSliceGetUnwindInformation(const KVNMachOSliceRecord* slice, std::uintptr_t* ehFrameOut,
                                       std::uintptr_t* unwindInfoOut);
