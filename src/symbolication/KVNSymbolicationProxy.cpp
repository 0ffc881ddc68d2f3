/*
 * Finds the newest installed copy of the symbolication component, opens it with dlopen and fills
 * the process-wide KVN pointers with dlsym. installationDirectories lists the candidate
 * directories, and CopyVersion reads each one's version.plist. pathToLatestCoreSymbolication keeps
 * the strictly highest version, and dynamicallyLoadLatestCoreSymbolication opens that library and
 * resolves the functions in KVNCS_FUNCTIONS order. The pointers start null, so isFullyResolved
 * tells callers whether any call can be made.
 */
#include "symbolication/KVNSymbolicationProxy.h"

#include "platform/Files.h"
#include "platform/PropertyList.h"

#include <dlfcn.h>

#include <bit>
#include <cctype>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>

// Defines one null pointer for each entry of KVNCS_FUNCTIONS, matching the header's extern
// declarations.
#define KVNCS_DEFINE_POINTER(name, result, parameters) KVNCS##name##Function KVN##name = nullptr;
KVNCS_FUNCTIONS(KVNCS_DEFINE_POINTER)
#undef KVNCS_DEFINE_POINTER

namespace symbolication {

namespace {

// The version of a copy, or none when its version.plist is missing or no property list.
std::optional<float> CopyVersion(const std::string& directory) {
    const auto plist = platform::ReadPropertyListFile(
        platform::JoinPath(directory, KVNSymbolicationProxy::kVersionFileName));
    // A missing or unreadable file gives none, and the directory is skipped. Every later failure
    // answers 0, which can never beat the starting best either.
    if (!plist) {
        return std::nullopt;
    }
    const platform::PlistDict* dictionary = plist->asDict();
    if (dictionary == nullptr) {
        return 0.0f;
    }
    const auto found = dictionary->find("CFBundleVersion");
    if (found == dictionary->end()) {
        return 0.0f;
    }
    const auto& value = found->second.value;
    if (const auto* text = std::get_if<std::string>(&value)) {
        return KVNSymbolicationProxy::versionValue(*text);
    }
    if (const auto* integer = std::get_if<std::int64_t>(&value)) {
        return static_cast<float>(*integer);
    }
    if (const auto* real = std::get_if<double>(&value)) {
        return static_cast<float>(*real);
    }
    return 0.0f;
}

// The '/' check keeps "/opt/build" from matching "/opt/build2/tool". The size check keeps the
// directory itself from matching.
bool StartsWithDirectory(const std::string& path, const std::string& directory) {
    return !directory.empty() && path.size() > directory.size() &&
           path.compare(0, directory.size(), directory) == 0 && path[directory.size()] == '/';
}

} // namespace

float KVNSymbolicationProxy::versionValue(const std::string& text) {
    std::size_t i = 0;
    // std::from_chars neither skips whitespace nor accepts a leading '+', so both are handled here
    // and the sign is applied afterwards.
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // Only plain decimal numbers: no "inf", "nan" or hexadecimal forms.
    const bool digitFirst = i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]));
    // A point must be followed by a digit, so "." and ".x" read 0.
    const bool pointFirst = i + 1 < text.size() && text[i] == '.' &&
                            std::isdigit(static_cast<unsigned char>(text[i + 1]));
    if (!digitFirst && !pointFirst) {
        return 0.0f;
    }
    double value = 0.0; // left at 0 when the number does not fit even a double
    // Parsing stops at the first character that cannot continue the number, so "1.2.3" reads 1.2.
    // The general format also takes exponents, so "1e2" reads 100.
    std::from_chars(text.data() + i, text.data() + text.size(), value, std::chars_format::general);
    // A double above FLT_MAX becomes infinity instead of going through an out-of-range conversion.
    // Example: "1e300".
    const float magnitude = value > FLT_MAX ? HUGE_VALF : static_cast<float>(value);
    return negative ? -magnitude : magnitude;
}

std::vector<std::string> KVNSymbolicationProxy::installationDirectories() {
    std::vector<std::string> directories;
    // An empty setting counts as unset.
    if (const char* setting = std::getenv(kPathVariable); setting != nullptr && *setting != '\0') {
        directories.emplace_back(setting);
    }
    const std::string executable = platform::ExecutablePath();
#if defined(MAPSEND_SYMBOLICATION_BUILD_DIR) && defined(MAPSEND_BUILD_ROOT)
    if (StartsWithDirectory(executable, MAPSEND_BUILD_ROOT)) {
        directories.emplace_back(MAPSEND_SYMBOLICATION_BUILD_DIR);
    }
#endif
#ifdef MAPSEND_SYMBOLICATION_RELATIVE_DIR
    if (!executable.empty()) {
        directories.push_back(platform::JoinPath(platform::DeletingLastPathComponent(executable),
                                                 MAPSEND_SYMBOLICATION_RELATIVE_DIR));
    }
#endif
#ifdef MAPSEND_SYMBOLICATION_INSTALL_DIR
    directories.emplace_back(MAPSEND_SYMBOLICATION_INSTALL_DIR);
#endif
    return directories;
}

std::optional<std::string> KVNSymbolicationProxy::pathToLatestCoreSymbolication() {
    return pathToLatestCoreSymbolication(installationDirectories());
}

std::optional<std::string>
KVNSymbolicationProxy::pathToLatestCoreSymbolication(const std::vector<std::string>& directories) {
    float best = std::bit_cast<float>(std::uint32_t{0x00800000}); // smallest positive normal
    std::optional<std::string> bestPath;
    // Directories are compared in list order, so the user's setting wins ties.
    for (const auto& directory : directories) {
        const auto version = CopyVersion(directory);
        if (version && *version > best) {
            best = *version;
            // Only the version file has been read, so a missing library shows up only when dlopen
            // fails.
            bestPath = platform::JoinPath(directory, kLibraryName);
        }
    }
    return bestPath;
}

void KVNSymbolicationProxy::dynamicallyLoadLatestCoreSymbolication() {
    const auto path = pathToLatestCoreSymbolication();
    if (!path || path->empty()) {
        return;
    }
    // RTLD_NOLOAD opens nothing new and succeeds only for a library already in the process. Its
    // handle still raises the reference count, which dlclose balances.
    if (void* loaded = ::dlopen(path->c_str(), RTLD_LAZY | RTLD_NOLOAD)) {
        ::dlclose(loaded); // only probed: someone else loaded this copy
        return;
    }
    // Kept open for the life of the process: the resolved pointers refer into it.
    void* handle = ::dlopen(path->c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (handle == nullptr) {
        return;
    }
    dynamicallyLoadCoreSymbolicationFunctionsFromHandle(handle);
}

void KVNSymbolicationProxy::dynamicallyLoadCoreSymbolicationFunctionsFromHandle(void* handle) {
    // A null handle leaves every pointer null.
    bool missing = handle == nullptr;
#define KVNCS_RESOLVE(name, result, parameters)                                                    \
    KVN##name =                                                                                    \
        missing ? nullptr : reinterpret_cast<KVNCS##name##Function>(::dlsym(handle, "CS" #name));  \
    missing = missing || KVN##name == nullptr;
    // Every pointer is assigned on each call, so a second call with another handle replaces all
    // earlier values.
    KVNCS_FUNCTIONS(KVNCS_RESOLVE)
#undef KVNCS_RESOLVE
}

bool KVNSymbolicationProxy::isFullyResolved() {
    bool resolved = true;
// Stops checking after the first null pointer.
#define KVNCS_CHECK(name, result, parameters) resolved = resolved && KVN##name != nullptr;
    KVNCS_FUNCTIONS(KVNCS_CHECK)
#undef KVNCS_CHECK
    return resolved;
}

} // namespace symbolication
