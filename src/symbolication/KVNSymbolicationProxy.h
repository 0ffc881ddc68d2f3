#pragma once

// Finds the newest installed copy of the symbolication component, loads it at run time and
// resolves its functions into the process-wide pointers below, which the symbol processor
// calls. Nothing here links the component: a process without it runs, and the processor then
// reports every slice as failed instead of calling a function it does not have.
//
// Installation directories take the place of a developer-tools application: each holds the
// library and a version.plist whose "CFBundleVersion" (read as a float) ranks the copies.

#include "symbolication/SymbolicationInterface.h"

#include <optional>
#include <string>
#include <vector>

// The resolved functions, null until resolved: KVN<name> holds the component's CS<name>.
#define KVNCS_DECLARE_POINTER(name, result, parameters) extern KVNCS##name##Function KVN##name;
KVNCS_FUNCTIONS(KVNCS_DECLARE_POINTER)
#undef KVNCS_DECLARE_POINTER

namespace symbolication {

class KVNSymbolicationProxy {
public:
    static constexpr const char* kLibraryName = "libmapsend-symbolication.so";
    static constexpr const char* kVersionFileName = "version.plist";
    // A directory that holds another copy of the component (a setting of the user).
    static constexpr const char* kPathVariable = "MAPSEND_SYMBOLICATION_PATH";

    // Finds, loads and resolves the newest copy. Does nothing when none is found, when that
    // copy is already loaded, or when it does not load.
    static void dynamicallyLoadLatestCoreSymbolication();

    // The library of the newest copy among installationDirectories(), or none.
    static std::optional<std::string> pathToLatestCoreSymbolication();
    // The same choice among the given directories, in order: a copy counts when its
    // version.plist reads; a strictly higher version wins, so equal ones keep the earlier
    // directory, and a version of 0 or less never wins.
    static std::optional<std::string>
    pathToLatestCoreSymbolication(const std::vector<std::string>& directories);

    // Resolves the functions in their fixed order, stopping at the first name the handle lacks:
    // that pointer and every later one are left null.
    static void dynamicallyLoadCoreSymbolicationFunctionsFromHandle(void* handle);

    // Where copies are looked for, in order: the directory named by MAPSEND_SYMBOLICATION_PATH;
    // the build tree's copy when the running program lives in the build tree; the library
    // directory beside the program's bin directory; the configured installation prefix.
    static std::vector<std::string> installationDirectories();

    // True when every function is resolved; the processor calls none of them otherwise.
    static bool isFullyResolved();

    // A "CFBundleVersion" text as a float: the longest leading decimal number, 0 when there
    // is none ("1.2.3" reads 1.2, "abc" reads 0).
    static float versionValue(const std::string& text);
};

} // namespace symbolication
