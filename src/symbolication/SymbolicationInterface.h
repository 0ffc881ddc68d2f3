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

// The functions, in the order in which the loader resolves them, each named by what follows
// its "CS" prefix: the component exports CS<name>, and the loader keeps the resolved address in
// KVN<name> of the type KVNCS<name>Function. Each Foreach function answers how many times it
// called the callback.
#define KVNCS_FUNCTIONS(X)                                                                         \
    X(SymbolicatorForeachSymbolicatorWithPath, int64_t,                                            \
      (const char* path, KVNCSSymbolicatorCallback callback, void* context))                       \
    X(SymbolOwnerGetBaseAddress, uint64_t, (KVNCSSymbolOwnerRef owner))                            \
    X(SymbolicatorForeachSymbolOwnerAtTime, int64_t,                                               \
      (KVNCSSymbolicatorRef symbolicator, uint64_t time, KVNCSSymbolOwnerCallback callback,        \
       void* context))                                                                             \
    X(SymbolOwnerGetRegionWithName, KVNCSRegionRef, (KVNCSSymbolOwnerRef owner, const char* name)) \
    X(RegionForeachSymbol, int64_t,                                                                \
      (KVNCSRegionRef region, KVNCSSymbolCallback callback, void* context))                        \
    X(SymbolGetName, const char*, (KVNCSSymbolRef symbol))                                         \
    X(SymbolForeachSourceInfo, int64_t,                                                            \
      (KVNCSSymbolRef symbol, KVNCSSourceInfoCallback callback, void* context))                    \
    X(SourceInfoGetPath, const char*, (KVNCSSourceInfoRef sourceInfo))                             \
    X(SourceInfoGetLineNumber, int64_t, (KVNCSSourceInfoRef sourceInfo))                           \
    X(SourceInfoGetRange, KVNCSRange, (KVNCSSourceInfoRef sourceInfo))                             \
    X(SymbolGetRange, KVNCSRange, (KVNCSSymbolRef symbol))                                         \
    X(SymbolOwnerGetCFUUIDBytes, const uint8_t*, (KVNCSSymbolOwnerRef owner))                      \
    X(SymbolOwnerIsDsym, bool, (KVNCSSymbolOwnerRef owner))                                        \
    X(SymbolOwnerIsDylib, bool, (KVNCSSymbolOwnerRef owner))                                       \
    X(SymbolOwnerIsDyldSharedCache, bool, (KVNCSSymbolOwnerRef owner))                             \
    X(SymbolOwnerIsObject, bool, (KVNCSSymbolOwnerRef owner))                                      \
    X(ArchitectureIs64Bit, bool, (KVNCSArchitecture architecture))                                 \
    X(ArchitectureIsX86_64, bool, (KVNCSArchitecture architecture))                                \
    X(ArchitectureGetFamilyName, const char*, (KVNCSArchitecture architecture))                    \
    X(IsNull, bool, (KVNCSHandle handle))                                                          \
    X(SymbolicatorGetArchitecture, KVNCSArchitecture, (KVNCSSymbolicatorRef symbolicator))

#define KVNCS_DECLARE_FUNCTION_TYPE(name, result, parameters)                                      \
    typedef result(*KVNCS##name##Function) parameters;
KVNCS_FUNCTIONS(KVNCS_DECLARE_FUNCTION_TYPE)
#undef KVNCS_DECLARE_FUNCTION_TYPE

// The component's own declarations. Programs never call these directly (that would link the
// component); they call the resolved pointers of the loader.
#define KVNCS_DECLARE_FUNCTION(name, result, parameters) result CS##name parameters;
KVNCS_FUNCTIONS(KVNCS_DECLARE_FUNCTION)
#undef KVNCS_DECLARE_FUNCTION

#ifdef __cplusplus
}
#endif
