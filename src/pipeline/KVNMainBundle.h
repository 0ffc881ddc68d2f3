#pragma once

#include <optional>
#include <string>

// The tool's information dictionary. A build has none unless an Info.plist (XML or binary) is
// placed beside the mapsend executable; it is read once.
std::optional<std::string> KVNMainBundleInfoValue(const std::string& key);
