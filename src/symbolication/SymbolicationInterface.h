#pragma once

// The C interface of the symbolication component (libmapsend-symbolication.so), shared by the
// component, which defines the functions, and the loader, which resolves them by name at run
// time. Plain C types only, so that the two sides need nothing else in common.
//
// Lifetimes: a symbolicator, its symbol owner, the owner's region, symbols and source infos
// are valid only inside the callback of CSSymbolicatorForeachSymbolicatorWithPath that handed
// out the symbolicator; so are all strings and bytes they return. Every function accepts a
// null handle and answers a neutral value (0, false, null, an empty range, no callback).

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// A reference to an object of the component: the object and a position inside it.
typedef struct KVNCSHandle {
    const void* object;
    uint64_t index;
} KVNCSHandle;

typedef KVNCSHandle KVNCSSymbolicatorRef;
typedef KVNCSHandle KVNCSSymbolOwnerRef;
typedef KVNCSHandle KVNCSRegionRef;
typedef KVNCSHandle KVNCSSymbolRef;
typedef KVNCSHandle KVNCSSourceInfoRef;

// The Mach-O cpu type and subtype of a slice, in one 64-bit value.
typedef struct KVNCSArchitecture {
    int32_t cpuType;
    int32_t cpuSubtype;
} KVNCSArchitecture;

typedef struct KVNCSRange {
    uint64_t location;
    uint64_t length;
} KVNCSRange;

// Line number of a source info that covers code the line tables say nothing about.
#define KVNCS_NO_LINE_NUMBER (-1)

typedef void (*KVNCSSymbolicatorCallback)(void* context, KVNCSSymbolicatorRef symbolicator);
typedef void (*KVNCSSymbolOwnerCallback)(void* context, KVNCSSymbolOwnerRef owner);
typedef void (*KVNCSSymbolCallback)(void* context, KVNCSSymbolRef symbol);
typedef void (*KVNCSSourceInfoCallback)(void* context, KVNCSSourceInfoRef sourceInfo);

// The functions, in the order in which the loader resolves them. Each Foreach function answers
// how many times it called the callback.
#define KVNCS_FUNCTION_TYPES(X)                                                                    \
    X(CSSymbolicatorForeachSymbolicatorWithPath, int64_t,                                          \
      (const char* path, KVNCSSymbolicatorCallback callback, void* context))                       \
    X(CSSymbolOwnerGetBaseAddress, uint64_t, (KVNCSSymbolOwnerRef owner))                          \
    X(CSSymbolicatorForeachSymbolOwnerAtTime, int64_t,                                             \
      (KVNCSSymbolicatorRef symbolicator, uint64_t time, KVNCSSymbolOwnerCallback callback,        \
       void* context))                                                                             \
    X(CSSymbolOwnerGetRegionWithName, KVNCSRegionRef, (KVNCSSymbolOwnerRef owner, const char* name)) \
    X(CSRegionForeachSymbol, int64_t,                                                              \
      (KVNCSRegionRef region, KVNCSSymbolCallback callback, void* context))                        \
    X(CSSymbolGetName, const char*, (KVNCSSymbolRef symbol))                                       \
    X(CSSymbolForeachSourceInfo, int64_t,                                                          \
      (KVNCSSymbolRef symbol, KVNCSSourceInfoCallback callback, void* context))                    \
    X(CSSourceInfoGetPath, const char*, (KVNCSSourceInfoRef sourceInfo))                           \
    X(CSSourceInfoGetLineNumber, int64_t, (KVNCSSourceInfoRef sourceInfo))                         \
    X(CSSourceInfoGetRange, KVNCSRange, (KVNCSSourceInfoRef sourceInfo))                           \
    X(CSSymbolGetRange, KVNCSRange, (KVNCSSymbolRef symbol))                                       \
    X(CSSymbolOwnerGetCFUUIDBytes, const uint8_t*, (KVNCSSymbolOwnerRef owner))                    \
    X(CSSymbolOwnerIsDsym, bool, (KVNCSSymbolOwnerRef owner))                                      \
    X(CSSymbolOwnerIsDylib, bool, (KVNCSSymbolOwnerRef owner))                                     \
    X(CSSymbolOwnerIsDyldSharedCache, bool, (KVNCSSymbolOwnerRef owner))                           \
    X(CSSymbolOwnerIsObject, bool, (KVNCSSymbolOwnerRef owner))                                    \
    X(CSArchitectureIs64Bit, bool, (KVNCSArchitecture architecture))                               \
    X(CSArchitectureIsX86_64, bool, (KVNCSArchitecture architecture))                              \
    X(CSArchitectureGetFamilyName, const char*, (KVNCSArchitecture architecture))                  \
    X(CSIsNull, bool, (KVNCSHandle handle))                                                        \
    X(CSSymbolicatorGetArchitecture, KVNCSArchitecture, (KVNCSSymbolicatorRef symbolicator))

// One function type per entry: CSIsNull has the type KVNCSIsNullFunction, and so on.
#define KVNCS_DECLARE_FUNCTION_TYPE(name, result, parameters) typedef result(*name##Function) parameters;
KVNCS_FUNCTION_TYPES(KVNCS_DECLARE_FUNCTION_TYPE)
#undef KVNCS_DECLARE_FUNCTION_TYPE

#ifdef __cplusplus
}
#endif
