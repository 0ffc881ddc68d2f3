/*
 * Resolves the service settings at run time. The endpoint comes from the app's information
 * dictionary, then the environment, then a default; the user agent is built from the app's short
 * version; the developer token comes from the environment or a default.
 */
#include "pipeline/KVNWebAPIClientEndpoints.h"

#include "pipeline/KVNMainBundle.h"

#include <cstdlib>

namespace {

std::optional<std::string> environmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

} // namespace

std::string KVNWebAPIClientEndpoints::CMEndpoint() {
    if (auto value = KVNMainBundleInfoValue("KorvaneAPIEndpoint")) {
        return *value;
    }
    if (auto value = environmentValue("KorvaneAPIEndpoint")) {
        return *value;
    }
    return KVNWebAPIClientDefaultCMEndpoint;
}

std::string KVNWebAPIClientEndpoints::userAgent() {
    return "Korvane for Mac/" +
           KVNMainBundleInfoValue("CFBundleShortVersionString").value_or("(null)");
}

std::string KVNWebAPIClientEndpoints::developerToken() {
    return environmentValue("MAPSEND_DEVELOPER_TOKEN")
        .value_or(KVNWebAPIClientDefaultDeveloperToken);
}
