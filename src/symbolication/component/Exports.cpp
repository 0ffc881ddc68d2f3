// The exported C functions of the component. Everything else in the shared library is hidden.

#include "macho/MachO.h"
#include "platform/Files.h"
#include "symbolication/SymbolicationInterface.h"
#include "symbolication/component/SliceOwner.h"

#include <cstring>
#include <optional>
#include <type_traits>
#include <vector>

// Default visibility overrides the library's hidden default, and extern "C" keeps the names
// unmangled so they can be looked up by name.
#define KVNCS_EXPORT extern "C" __attribute__((visibility("default")))

using symbolication::component::SliceOwner;
using symbolication::component::TextIndex;

namespace {

constexpr std::int32_t kCpuArchABI64 = 0x01000000;
constexpr std::int32_t kCpuTypeX86_64 = 0x01000007;
// Mach-O file types, compared with the header's file type in the CSSymbolOwnerIs functions.
constexpr std::uint32_t kFileTypeObject = 0x1;
constexpr std::uint32_t kFileTypeDylib = 0x6;
constexpr std::uint32_t kFileTypeDylibStub = 0x9;
constexpr std::uint32_t kFileTypeDsym = 0xa;
constexpr const char* kTextRegionName = "__TEXT __text";

// Every handle kind shares one layout: object is the SliceOwner, and index picks an item within
// it. Const is cast away because textIndex builds the index on first use.
SliceOwner* Owner(KVNCSHandle handle) {
    return static_cast<SliceOwner*>(const_cast<void*>(handle.object));
}

KVNCSHandle Handle(SliceOwner* owner, std::uint64_t index) {
    return KVNCSHandle{owner, index};
}

// The text index behind a region, symbol or source-info handle, or null.
const TextIndex* Index(KVNCSHandle handle) {
    SliceOwner* owner = Owner(handle);
    return owner != nullptr ? owner->textIndex() : nullptr;
}

// Null for a missing owner or index, and for a symbol number past the end of the symbol list.
const TextIndex::Symbol* SymbolOf(KVNCSSymbolRef symbol) {
    const TextIndex* index = Index(symbol);
    return index != nullptr && symbol.index < index->symbols.size() ? &index->symbols[symbol.index]
                                                                    : nullptr;
}

// Source-info handles carry the entry number that forEachInfo reported, which info turns back into
// an entry.
std::optional<TextIndex::Entry> EntryOf(KVNCSSourceInfoRef info) {
    const TextIndex* index = Index(info);
    return index != nullptr ? index->info(info.index) : std::nullopt;
}

} // namespace

// Each Mach-O slice gets a SliceOwner on the stack that lives only through its callback, and the
// mapping lives only through this call. Handles, names and paths obtained in a callback are valid
// only until it returns. Returns the number of slices reported, or 0 for null arguments or a file
// that cannot be mapped.
KVNCS_EXPORT int64_t CSSymbolicatorForeachSymbolicatorWithPath(const char* path,
                                                               KVNCSSymbolicatorCallback callback,
                                                               void* context) {
    if (path == nullptr || callback == nullptr) {
        return 0;
    }
    // The component maps the file itself, read-only: the slices' bytes lie in this mapping,
    // which is what lets an owner give back the pages it has read (SliceOwner).
    const auto mapped = platform::MappedFile::Open(path);
    if (!mapped) {
        return 0;
    }
    std::vector<KVNMachOSliceRecord> slices;
    // Slices are collected first, so non-Mach-O members are dropped and callbacks run after
    // enumeration has finished.
    KVNMachOEnumerateSlicesInBuffer(mapped->data(), mapped->size(),
                                    [&](KVNMachOSliceRecord* slice) {
                                        if (SliceOwner::IsMachO(*slice)) {
                                            slices.push_back(*slice);
                                        }
                                    });
    std::int64_t count = 0;
    for (const auto& slice : slices) {
        // The owner's text index is built only if a callback asks for it, and it is freed with the
        // owner.
        SliceOwner owner(slice);
        callback(context, Handle(&owner, 0));
        ++count;
    }
    return count;
}

KVNCS_EXPORT uint64_t CSSymbolOwnerGetBaseAddress(KVNCSSymbolOwnerRef owner) {
    return Owner(owner) != nullptr ? Owner(owner)->baseAddress() : 0;
}

KVNCS_EXPORT int64_t CSSymbolicatorForeachSymbolOwnerAtTime(KVNCSSymbolicatorRef symbolicator,
                                                            uint64_t /*time*/,
                                                            KVNCSSymbolOwnerCallback callback,
                                                            void* context) {
    // Time is ignored: each symbolicator has one owner, and the owner handle is the symbolicator
    // handle itself.
    if (Owner(symbolicator) == nullptr || callback == nullptr) {
        return 0;
    }
    callback(context, Handle(Owner(symbolicator), 0));
    return 1;
}

KVNCS_EXPORT KVNCSRegionRef CSSymbolOwnerGetRegionWithName(KVNCSSymbolOwnerRef owner,
                                                           const char* name) {
    // Only the text region is served; any other name, or a slice without that section, gives a
    // handle for which CSIsNull is true.
    if (name == nullptr || std::strcmp(name, kTextRegionName) != 0 || Index(owner) == nullptr) {
        return KVNCSRegionRef{nullptr, 0};
    }
    return Handle(Owner(owner), 0);
}

KVNCS_EXPORT int64_t CSRegionForeachSymbol(KVNCSRegionRef region, KVNCSSymbolCallback callback,
                                           void* context) {
    const TextIndex* index = Index(region);
    if (index == nullptr || callback == nullptr) {
        return 0;
    }
    // A symbol handle's index is the symbol's position in symbols, which SymbolOf checks against
    // the size.
    const auto count = static_cast<std::int64_t>(index->symbols.size());
    for (std::int64_t i = 0; i < count; ++i) {
        callback(context, Handle(Owner(region), static_cast<std::uint64_t>(i)));
    }
    return count;
}

KVNCS_EXPORT const char* CSSymbolGetName(KVNCSSymbolRef symbol) {
    const auto* found = SymbolOf(symbol);
    return found != nullptr ? found->name : nullptr;
}

KVNCS_EXPORT int64_t CSSymbolForeachSourceInfo(KVNCSSymbolRef symbol,
                                               KVNCSSourceInfoCallback callback, void* context) {
    const auto* found = SymbolOf(symbol);
    if (found == nullptr || callback == nullptr) {
        return 0;
    }
    // Safe to dereference, since SymbolOf returned non-null only after Index did.
    const TextIndex& index = *Index(symbol);
    std::int64_t count = 0;
    // The symbol's ranges are found through rangeOrder starting at firstRange; every entry number
    // that forEachInfo yields for a range becomes one source-info handle.
    for (std::uint32_t i = 0; i < found->rangeCount; ++i) {
        index.forEachInfo(index.rangeOrder[found->firstRange + i],
                          [&](std::uint64_t number, const TextIndex::Entry&) {
                              callback(context, Handle(Owner(symbol), number));
                              ++count;
                          });
    }
    return count;
}

KVNCS_EXPORT const char* CSSourceInfoGetPath(KVNCSSourceInfoRef info) {
    const auto entry = EntryOf(info);
    // Null for an invalid handle or for a path id outside the table, such as kNone.
    return entry ? Index(info)->paths.path(entry->path) : nullptr;
}

KVNCS_EXPORT int64_t CSSourceInfoGetLineNumber(KVNCSSourceInfoRef info) {
    const auto entry = EntryOf(info);
    // An invalid handle and an entry without a line both give KVNCS_NO_LINE_NUMBER.
    if (!entry || entry->line == TextIndex::kNoLine) {
        return KVNCS_NO_LINE_NUMBER;
    }
    return entry->line;
}

KVNCS_EXPORT KVNCSRange CSSourceInfoGetRange(KVNCSSourceInfoRef info) {
    const auto entry = EntryOf(info);
    // Start and length: an entry covering [0x1000, 0x1040) gives {0x1000, 0x40}.
    return entry ? KVNCSRange{entry->start, entry->end - entry->start} : KVNCSRange{0, 0};
}

// A symbol's own range is its lowest one: a symbol with several ranges may have other code
// between them.
KVNCS_EXPORT KVNCSRange CSSymbolGetRange(KVNCSSymbolRef symbol) {
    const auto* found = SymbolOf(symbol);
    if (found == nullptr || found->rangeCount == 0) {
        return KVNCSRange{0, 0};
    }
    // A symbol with no ranges was already answered above, so rangeOrder[firstRange] exists.
    const auto& range = Index(symbol)->ranges[Index(symbol)->rangeOrder[found->firstRange]];
    return KVNCSRange{range.start, range.end - range.start};
}

KVNCS_EXPORT const uint8_t* CSSymbolOwnerGetCFUUIDBytes(KVNCSSymbolOwnerRef owner) {
    return Owner(owner) != nullptr ? Owner(owner)->uuid() : nullptr;
}

KVNCS_EXPORT bool CSSymbolOwnerIsDsym(KVNCSSymbolOwnerRef owner) {
    return Owner(owner) != nullptr && Owner(owner)->fileType() == kFileTypeDsym;
}

KVNCS_EXPORT bool CSSymbolOwnerIsDylib(KVNCSSymbolOwnerRef owner) {
    return Owner(owner) != nullptr && (Owner(owner)->fileType() == kFileTypeDylib ||
                                       Owner(owner)->fileType() == kFileTypeDylibStub);
}

// Files read from disk are never part of a shared cache.
KVNCS_EXPORT bool CSSymbolOwnerIsDyldSharedCache(KVNCSSymbolOwnerRef) {
    return false;
}

KVNCS_EXPORT bool CSSymbolOwnerIsObject(KVNCSSymbolOwnerRef owner) {
    return Owner(owner) != nullptr && Owner(owner)->fileType() == kFileTypeObject;
}

KVNCS_EXPORT bool CSArchitectureIs64Bit(KVNCSArchitecture architecture) {
    // Only the 64-bit ABI bit of the CPU type is tested.
    return (architecture.cpuType & kCpuArchABI64) != 0;
}

// Every subtype of the 64-bit Intel type (x86_64h too), so that its name comes from the
// family name below.
KVNCS_EXPORT bool CSArchitectureIsX86_64(KVNCSArchitecture architecture) {
    return architecture.cpuType == kCpuTypeX86_64;
}

// The Mach-O reader's names, so that files named after them are found again by that name.
KVNCS_EXPORT const char* CSArchitectureGetFamilyName(KVNCSArchitecture architecture) {
    return KVNMachOGetArchitectureName(architecture.cpuType, architecture.cpuSubtype);
}

KVNCS_EXPORT bool CSIsNull(KVNCSHandle handle) {
    return handle.object == nullptr;
}

KVNCS_EXPORT KVNCSArchitecture CSSymbolicatorGetArchitecture(KVNCSSymbolicatorRef symbolicator) {
    return Owner(symbolicator) != nullptr ? Owner(symbolicator)->architecture()
                                          : KVNCSArchitecture{0, 0};
}

// The exported functions have exactly the types the loader resolves them as.
#define KVNCS_CHECK_SIGNATURE(name, result, parameters)                                            \
    static_assert(std::is_same_v<decltype(&CS##name), KVNCS##name##Function>, "CS" #name);
// One static_assert per listed function: an exported definition whose type differs from its
// function-pointer type stops the build.
KVNCS_FUNCTIONS(KVNCS_CHECK_SIGNATURE)
#undef KVNCS_CHECK_SIGNATURE
