/*
 * Points the symbolication proxy's KVN function pointers at local functions that answer from a
 * FakeFile reached through the global gFile. Each handle holds a raw pointer into that file's data
 * plus an index, and the accessors cast the pointer back. Symbolicator, owner and region handles
 * all point at the same FakeOwner. The constructor saves every pointer, sets gFile and installs
 * the fakes; the destructor restores them and clears gFile. Handles point into vector elements, so
 * the FakeFile must outlive the object and keep its vectors unresized while handles are in use.
 */
#include "symbolication/FakeComponent.h"

#include <cstring>

namespace symtest {

namespace {

// Read by every callback below without a null check; it is set only between a FakeComponent's
// construction and destruction, and a second live FakeComponent would replace it.
FakeFile* gFile = nullptr;

// Handles: symbolicator and owner point at the FakeOwner, the region too (index 1), a symbol
// at its FakeSymbol, a source info at its FakeInfo.
KVNCSHandle Handle(const void* object, std::uint64_t index = 0) {
    // Only the object pointer is ever read back; the index defaults to 0 and is nonzero only for
    // regions and symbols.
    return KVNCSHandle{object, index};
}

// Serves symbolicator, owner and region handles alike, since all three carry the same FakeOwner
// pointer.
const FakeOwner* OwnerOf(KVNCSHandle handle) {
    return static_cast<const FakeOwner*>(handle.object);
}

// The path is ignored. The count returned includes owners whose handle was replaced by a null one.
int64_t ForeachSymbolicator(const char*, KVNCSSymbolicatorCallback callback, void* context) {
    ++gFile->symbolicatorCalls;
    for (const auto& owner : gFile->owners) {
        callback(context, owner.nullSymbolicator ? Handle(nullptr) : Handle(&owner));
    }
    return static_cast<int64_t>(gFile->owners.size());
}

uint64_t BaseAddress(KVNCSSymbolOwnerRef owner) {
    return OwnerOf(owner)->base;
}

// The time argument is ignored. Each symbolicator yields exactly one owner, its own FakeOwner, and
// reports 1 even when that handle is null.
int64_t ForeachOwner(KVNCSSymbolicatorRef symbolicator, uint64_t, KVNCSSymbolOwnerCallback callback,
                     void* context) {
    const FakeOwner* owner = OwnerOf(symbolicator);
    callback(context, owner->nullOwner ? Handle(nullptr) : Handle(owner));
    return 1;
}

// Only the exact name "__TEXT __text" on an owner with hasText set yields a region; anything else
// gets a null handle.
KVNCSRegionRef RegionWithName(KVNCSSymbolOwnerRef owner, const char* name) {
    if (std::strcmp(name, "__TEXT __text") != 0 || !OwnerOf(owner)->hasText) {
        return Handle(nullptr);
    }
    return Handle(OwnerOf(owner), 1);
}

// A null region, as returned for an owner without text, reports zero symbols and makes no
// callbacks.
int64_t ForeachSymbol(KVNCSRegionRef region, KVNCSSymbolCallback callback, void* context) {
    const FakeOwner* owner = OwnerOf(region);
    if (owner == nullptr) {
        return 0;
    }
    for (const auto& symbol : owner->symbols) {
        callback(context, owner->nullSymbols ? Handle(nullptr) : Handle(&symbol, 7));
    }
    return static_cast<int64_t>(owner->symbols.size());
}

const FakeSymbol* SymbolOf(KVNCSSymbolRef symbol) {
    return static_cast<const FakeSymbol*>(symbol.object);
}

const char* SymbolName(KVNCSSymbolRef symbol) {
    return SymbolOf(symbol)->name;
}

// Each handle points at an element of the symbol's infos vector; nullInfos hands out null handles
// while still counting every info.
int64_t ForeachInfo(KVNCSSymbolRef symbol, KVNCSSourceInfoCallback callback, void* context) {
    for (const auto& info : SymbolOf(symbol)->infos) {
        callback(context, SymbolOf(symbol)->nullInfos ? Handle(nullptr) : Handle(&info));
    }
    return static_cast<int64_t>(SymbolOf(symbol)->infos.size());
}

const FakeInfo* InfoOf(KVNCSSourceInfoRef info) {
    return static_cast<const FakeInfo*>(info.object);
}

const char* InfoPath(KVNCSSourceInfoRef info) {
    return InfoOf(info)->path;
}

int64_t InfoLine(KVNCSSourceInfoRef info) {
    return InfoOf(info)->line;
}

KVNCSRange InfoRange(KVNCSSourceInfoRef info) {
    return KVNCSRange{InfoOf(info)->location, InfoOf(info)->length};
}

KVNCSRange SymbolRange(KVNCSSymbolRef symbol) {
    return KVNCSRange{SymbolOf(symbol)->location, SymbolOf(symbol)->length};
}

// Owners without a UUID give a null pointer rather than zero bytes.
const uint8_t* UUIDOf(KVNCSSymbolOwnerRef owner) {
    return OwnerOf(owner)->uuid ? OwnerOf(owner)->uuid->data() : nullptr;
}

bool IsDsym(KVNCSSymbolOwnerRef owner) {
    return OwnerOf(owner)->dsym;
}
bool IsDylib(KVNCSSymbolOwnerRef owner) {
    return OwnerOf(owner)->dylib;
}
bool IsSharedCache(KVNCSSymbolOwnerRef owner) {
    return OwnerOf(owner)->sharedCache;
}
bool IsObject(KVNCSSymbolOwnerRef owner) {
    return OwnerOf(owner)->object;
}

// Tests bit 0x01000000 of the CPU type: 0x0100000c gives true, 12 gives false.
bool Is64Bit(KVNCSArchitecture architecture) {
    return (architecture.cpuType & 0x01000000) != 0;
}
bool IsX86_64(KVNCSArchitecture architecture) {
    return architecture.cpuType == 0x01000007;
}
// The subtype only chooses between the two variants of a type. Any unlisted type, such as 7, falls
// through to "i386".
const char* FamilyName(KVNCSArchitecture architecture) {
    switch (architecture.cpuType) {
    case 0x01000007:
        return architecture.cpuSubtype == 8 ? "x86_64h" : "x86_64";
    case 0x0100000c:
        return architecture.cpuSubtype == 2 ? "arm64e" : "arm64";
    case 0x0200000c:
        return "arm64_32";
    case 12:
        return "armv7";
    default:
        return "i386";
    }
}

// Looks only at the object pointer, so a null object with a nonzero index still counts as null.
bool IsNull(KVNCSHandle handle) {
    return handle.object == nullptr;
}

// Unlike the other accessors this one tolerates a null handle and answers {0, 0}.
KVNCSArchitecture ArchitectureOf(KVNCSSymbolicatorRef symbolicator) {
    return OwnerOf(symbolicator) ? OwnerOf(symbolicator)->architecture : KVNCSArchitecture{0, 0};
}

} // namespace

// The save step expands once per function in KVNCS_FUNCTIONS, so all pointers are saved before any
// is replaced. Any listed function not assigned below keeps its current pointer.
FakeComponent::FakeComponent(FakeFile& file) {
#define SYMTEST_SAVE(name, result, parameters) saved##name##_ = KVN##name;
    KVNCS_FUNCTIONS(SYMTEST_SAVE)
#undef SYMTEST_SAVE
    gFile = &file;
    KVNSymbolicatorForeachSymbolicatorWithPath = ForeachSymbolicator;
    KVNSymbolOwnerGetBaseAddress = BaseAddress;
    KVNSymbolicatorForeachSymbolOwnerAtTime = ForeachOwner;
    KVNSymbolOwnerGetRegionWithName = RegionWithName;
    KVNRegionForeachSymbol = ForeachSymbol;
    KVNSymbolGetName = SymbolName;
    KVNSymbolForeachSourceInfo = ForeachInfo;
    KVNSourceInfoGetPath = InfoPath;
    KVNSourceInfoGetLineNumber = InfoLine;
    KVNSourceInfoGetRange = InfoRange;
    KVNSymbolGetRange = SymbolRange;
    KVNSymbolOwnerGetCFUUIDBytes = UUIDOf;
    KVNSymbolOwnerIsDsym = IsDsym;
    KVNSymbolOwnerIsDylib = IsDylib;
    KVNSymbolOwnerIsDyldSharedCache = IsSharedCache;
    KVNSymbolOwnerIsObject = IsObject;
    KVNArchitectureIs64Bit = Is64Bit;
    KVNArchitectureIsX86_64 = IsX86_64;
    KVNArchitectureGetFamilyName = FamilyName;
    KVNIsNull = IsNull;
    KVNSymbolicatorGetArchitecture = ArchitectureOf;
}

// Restores every saved pointer, including ones the constructor never replaced.
FakeComponent::~FakeComponent() {
#define SYMTEST_RESTORE(name, result, parameters) KVN##name = saved##name##_;
    KVNCS_FUNCTIONS(SYMTEST_RESTORE)
#undef SYMTEST_RESTORE
    gFile = nullptr;
}

// Byte i is first + 0x11 * i cut to 8 bits. With first 0 this gives 00 11 22 … ff; with first 0x10
// the last byte wraps from 0x10f to 0x0f.
std::array<std::uint8_t, 16> UUIDBytes(std::uint8_t first) {
    std::array<std::uint8_t, 16> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(first + i * 0x11);
    }
    return bytes;
}

} // namespace symtest
