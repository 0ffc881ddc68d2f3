// libFuzzer entry point for the Mach-O reader: arbitrary bytes go through the bounded buffer
// enumeration (where AddressSanitizer sees every byte past the input) and through a real open
// and read-only mapping of a memory file holding the same bytes.
#include "macho/MachO.h"
#include "macho/MachOFormat.h"
#include "macho/MachOSymbols.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// Every value read is folded into this volatile sink, so the reads cannot be optimized away and
// each touched byte is actually loaded.
volatile std::size_t gSink;

// strlen walks to the terminator, so a name not terminated within the input's bytes makes the
// sanitizer report the read past them.
void Touch(const char* text) {
    if (text != nullptr) {
        gSink = gSink + std::strlen(text);
    }
}

// Dispatches on the load command kind to the accessor for that kind; every other kind is read as a
// segment command.
void ReadCommand(std::uint32_t kind, const void* command) {
    switch (kind) {
    case macho::kLoadCommandUUID:
        if (const auto text = KVNMachONormalizeUUID(KVNMachOGetUUID(command))) {
            gSink = gSink + text->size();
        }
        break;
    case macho::kLoadCommandLoadDylib:
        Touch(KVNMachOGetDylibPath(command));
        break;
    case macho::kLoadCommandVersionMinMacOSX:
    case macho::kLoadCommandVersionMinIPhoneOS:
    case macho::kLoadCommandVersionMinTVOS:
    case macho::kLoadCommandVersionMinWatchOS: {
        const KVNMachOVersion minimum = KVNMachOGetMinimumOSVersion(command);
        const KVNMachOVersion sdk = KVNMachOGetLinkedSDKVersion(command);
        // Both versions are formatted, so the formatter runs over whatever the input's version
        // fields hold.
        gSink =
            gSink + KVNMachOFormatVersion(&minimum)->size() + KVNMachOFormatVersion(&sdk)->size();
        break;
    }
    case macho::kLoadCommandEncryptionInfo:
    case macho::kLoadCommandEncryptionInfo64:
        gSink = gSink + KVNMachOGetEncrypted(command);
        break;
    default:
        gSink = gSink + KVNMachOGetSegmentCommand(command).vmsize;
    }
}

void ReadSlice(KVNMachOSliceRecord* slice) {
    Touch(KVNMachOSliceGetArchitectureName(slice));
    KVNMachOSliceEnumerateLoadCommands(
        slice,
        [](std::uint32_t kind, std::uint32_t, const void* command) { ReadCommand(kind, command); });
    Touch(KVNMachOSliceGetArchitectureName(slice));
    KVNMachOSliceEnumerateSections(
        slice, [](const KVNMachOSectionInfo& s) { gSink = gSink + s.address + s.size; });
    KVNMachOSection text;
    const void* contents = nullptr;
    if (KVNMachOSliceGetSectionByName(slice, "__TEXT", "__text", &contents) &&
        KVNMachOSliceInitSectionByName(slice, "__TEXT", "__text", &text) && text.size > 0) {
        // Reads the last byte of __text, which checks that the reported size stays within the
        // returned contents.
        gSink = gSink + static_cast<const std::uint8_t*>(contents)[text.size - 1];
    }
    KVNMachOSymbolTable table;
    if (KVNMachOSliceGetSymbolTable(slice, &table)) {
        // At most 4096 symbols are read per table, bounding the time one input can take through a
        // large claimed count.
        for (std::uint32_t i = 0; i < table.count && i < 4096; ++i) {
            KVNMachOSymbol symbol;
            if (KVNMachOSymbolTableGetSymbol(&table, i, &symbol)) {
                Touch(symbol.name);
            }
        }
    }
}

// One memory file reused for every input.
int MemoryFile() {
    // The static is created once, on the first call, and every later input reuses it.
    static const int fd = memfd_create("macho-fuzz", MFD_CLOEXEC);
    return fd;
}

void ReadThroughAFile(const std::uint8_t* data, std::size_t size) {
    const int fd = MemoryFile();
    // Truncating to 0 before writing drops the bytes left by a longer earlier input; if any step
    // fails, the file path is skipped for this input.
    if (fd < 0 || ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != ssize_t(size)) {
        return;
    }
    // The reader opens the memory file through its /proc/self/fd path, so the input goes through
    // the same open-by-path code as a file on disk.
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    KVNMachOFile file;
    if (!KVNMachOFileInitWithPath(&file, path.c_str())) {
        return;
    }
    KVNMachOFileEnumerateSlices(&file, [](KVNMachOSliceRecord* slice) { ReadSlice(slice); });
    // Lookup by name is tried with two names, and each returned slice is read whether or not a
    // slice matched.
    for (const char* name : {"arm64", "unknown"}) {
        KVNMachOSliceRecord slice = KVNMachOFileSliceWithArchitectureName(&file, name);
        ReadSlice(&slice);
    }
    KVNMachOFileDestroy(&file);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Each input goes through the in-buffer enumeration first and then through the file path;
    // libFuzzer expects a return of 0.
    KVNMachOEnumerateSlicesInBuffer(data, size,
                                    [](KVNMachOSliceRecord* slice) { ReadSlice(slice); });
    ReadThroughAFile(data, size);
    return 0;
}
