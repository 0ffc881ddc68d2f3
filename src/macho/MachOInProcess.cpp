// In-process lookups. Here the running executable and its libraries are ELF images, so these
// answer from the dynamic loader's list of loaded images (dl_iterate_phdr): an image's "header"
// is the address at which its ELF header is mapped. Such a header carries no Mach-O magic, so
// a load-command walk over it visits nothing.

#include "macho/MachO.h"

#include "macho/MachOFormat.h"
#include "platform/Files.h"

#include <cstring>
#include <elf.h>
#include <link.h>
#include <string>

using namespace macho;

namespace {

// The loaded image that a search is about, as the loader describes it.
struct LoadedImage {
    const char* name = nullptr; // empty for the main executable
    std::uintptr_t header = 0;  // where the ELF header is mapped
    const dl_phdr_info* info = nullptr;
};

std::uintptr_t HeaderAddress(const dl_phdr_info* info) {
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& phdr = info->dlpi_phdr[i];
        if (phdr.p_type == PT_LOAD && phdr.p_offset == 0) {
            return info->dlpi_addr + phdr.p_vaddr;
        }
    }
    return 0;
}

bool Contains(const dl_phdr_info* info, std::uintptr_t address) {
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& phdr = info->dlpi_phdr[i];
        const std::uintptr_t start = info->dlpi_addr + phdr.p_vaddr;
        if (phdr.p_type == PT_LOAD && address >= start && address - start < phdr.p_memsz) {
            return true;
        }
    }
    return false;
}

// Runs match over the loaded images in the loader's order (main executable first) and then
// use on the first image that matches, while the loader's list is still held.
template <typename Match, typename Use> bool FindImage(Match match, Use use) {
    struct Search {
        Match& match;
        Use& use;
        bool found;
    } search{match, use, false};
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* context) -> int {
            auto* s = static_cast<Search*>(context);
            LoadedImage image{info->dlpi_name, HeaderAddress(info), info};
            if (!s->match(image)) {
                return 0;
            }
            s->use(image);
            s->found = true;
            return 1;
        },
        &search);
    return search.found;
}

const char* MainExecutablePath() {
    static const std::string path = platform::ExecutablePath();
    return path.empty() ? nullptr : path.c_str();
}

void HostCpu(KVNMachOSliceRecord* slice) {
#if defined(__x86_64__)
    slice->cpuType = kCpuTypeX86_64;
    slice->cpuSubtype = 3;
#elif defined(__aarch64__)
    slice->cpuType = kCpuTypeARM64;
    slice->cpuSubtype = 0;
#elif defined(__i386__)
    slice->cpuType = kCpuTypeX86;
    slice->cpuSubtype = 3;
#endif
}

// Reads the pointer to .eh_frame stored in .eh_frame_hdr in the encodings linkers use.
std::uintptr_t EhFrameFromHeader(const std::uint8_t* hdr) {
    if (hdr[0] != 1) {
        return 0;
    }
    const std::uint8_t encoding = hdr[1];
    const std::uint8_t* field = hdr + 4;
    std::int64_t value = 0;
    switch (encoding & 0x0f) {
    case 0x03: { // udata4
        std::uint32_t v;
        std::memcpy(&v, field, 4);
        value = v;
        break;
    }
    case 0x0b: { // sdata4
        std::int32_t v;
        std::memcpy(&v, field, 4);
        value = v;
        break;
    }
    case 0x00: // absolute pointer
    case 0x04: // udata8
    case 0x0c: // sdata8
        std::memcpy(&value, field, 8);
        break;
    default:
        return 0;
    }
    switch (encoding & 0x70) {
    case 0x00:
        return static_cast<std::uintptr_t>(value);
    case 0x10: // relative to the field
        return reinterpret_cast<std::uintptr_t>(field) + static_cast<std::uintptr_t>(value);
    case 0x30: // relative to the start of .eh_frame_hdr
        return reinterpret_cast<std::uintptr_t>(hdr) + static_cast<std::uintptr_t>(value);
    default:
        return 0;
    }
}

std::uintptr_t EhFrameOf(const dl_phdr_info* info) {
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& phdr = info->dlpi_phdr[i];
        if (phdr.p_type == PT_GNU_EH_FRAME && phdr.p_memsz >= 8) {
            return EhFrameFromHeader(
                reinterpret_cast<const std::uint8_t*>(info->dlpi_addr + phdr.p_vaddr));
        }
    }
    return 0;
}

} // namespace

// The main executable's header and the host's architecture. There is no Mach-O header to
// find, so the start is where the executable's ELF header is mapped.
KVNMachOSliceRecord KVNMachOSliceGetCurrent() {
    KVNMachOSliceRecord slice;
    FindImage([](const LoadedImage&) { return true; },
              [&](const LoadedImage& image) {
                  slice.startAddress = reinterpret_cast<const void*>(image.header);
              });
    HostCpu(&slice);
    return slice;
}

bool KVNMachOFileInitWithCurrent(KVNMachOFile* file) {
    const KVNMachOSliceRecord current = KVNMachOSliceGetCurrent();
    const char* path = KVNMachOSliceGetExecutablePath(&current);
    return path != nullptr && KVNMachOFileInitWithPath(file, path);
}

const char* KVNMachOSliceGetExecutablePath(const KVNMachOSliceRecord* slice) {
    if (slice == nullptr || slice->startAddress == nullptr) {
        return nullptr;
    }
    const auto address = reinterpret_cast<std::uintptr_t>(slice->startAddress);
    const char* path = nullptr;
    bool isMain = false;
    const bool found =
        FindImage([&](const LoadedImage& image) { return Contains(image.info, address); },
                  [&](const LoadedImage& image) {
                      isMain = image.name == nullptr || image.name[0] == '\0';
                      path = image.name;
                  });
    if (!found) {
        return nullptr;
    }
    return isMain ? MainExecutablePath() : path;
}

// eh_frame: the image's .eh_frame as the loader's eh_frame_hdr names it. unwind info: always 0,
// since ELF images carry no compact unwind section. False when no loaded image starts at the
// slice's start.
bool KVNMachOSliceGetUnwindInformation(const KVNMachOSliceRecord* slice, std::uintptr_t* ehFrameOut,
                                       std::uintptr_t* unwindInfoOut) {
    if (ehFrameOut != nullptr) {
        *ehFrameOut = 0;
    }
    if (unwindInfoOut != nullptr) {
        *unwindInfoOut = 0;
    }
    if (slice == nullptr || slice->startAddress == nullptr) {
        return false;
    }
    const auto header = reinterpret_cast<std::uintptr_t>(slice->startAddress);
    std::uintptr_t ehFrame = 0;
    const bool found =
        FindImage([&](const LoadedImage& image) { return image.header == header; },
                  [&](const LoadedImage& image) { ehFrame = EhFrameOf(image.info); });
    if (found && ehFrameOut != nullptr) {
        *ehFrameOut = ehFrame;
    }
    return found;
}
