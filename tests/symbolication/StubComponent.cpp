// A component that lacks a function: the loader must stop resolving at the first missing name
// (CSSymbolOwnerGetRegionWithName), even though a later one (CSIsNull) is present.
#include "symbolication/SymbolicationInterface.h"

#define STUB_EXPORT extern "C" __attribute__((visibility("default")))

STUB_EXPORT int64_t CSSymbolicatorForeachSymbolicatorWithPath(const char*,
                                                              KVNCSSymbolicatorCallback, void*) {
    return 0;
}

STUB_EXPORT uint64_t CSSymbolOwnerGetBaseAddress(KVNCSSymbolOwnerRef) {
    return 0;
}

STUB_EXPORT int64_t CSSymbolicatorForeachSymbolOwnerAtTime(KVNCSSymbolicatorRef, uint64_t,
                                                           KVNCSSymbolOwnerCallback, void*) {
    return 0;
}

STUB_EXPORT bool CSIsNull(KVNCSHandle handle) {
    return handle.object == nullptr;
}
