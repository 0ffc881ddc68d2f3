#pragma once

#include <string>

namespace archiver {

// Writes a PKZip archive (deflated) of the directory or file at `source` to `destination`.
// With keepParent the archive's single top-level entry is the source itself
// ("App.dSYM/Contents/..."); without it the entries are the source's contents.
// Symbolic links are stored as links, never followed. On failure the partial archive is removed
// and the reason is returned in `error`.
bool ZipDirectory(const std::string& source, const std::string& destination, bool keepParent,
                  std::string& error);

} // namespace archiver
