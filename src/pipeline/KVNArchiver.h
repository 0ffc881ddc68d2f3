#pragma once

#include <optional>
#include <string>

inline constexpr const char* KVNSystemArchiverPath = "/usr/bin/ditto";
inline constexpr const char* KVNBundledArchiverName = "mapsend-ditto";

// The zip archiver to run: the program named by the setting MAPSEND_ARCHIVER when it is set;
// otherwise the system's ditto where it is an executable file; otherwise our own archiver
// installed beside the mapsend executable. Nothing when the chosen program is not an executable
// file.
std::optional<std::string> KVNArchiverPath();
