#pragma once

// Stable storage for the names and paths that the component hands out as C strings: they must
// stay put until the symbolicator goes, and there can be hundreds of thousands of them, so they
// are packed into large blocks instead of one allocation each.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace symbolication::component {

class StringStore {
public:
    // A NUL-terminated copy of text that lives as long as the store.
    const char* save(std::string_view text);

private:
    static constexpr std::size_t kBlockSize = 256 * 1024;
    std::vector<std::unique_ptr<char[]>> blocks_;
    char* cursor_ = nullptr;
    std::size_t left_ = 0;
};

// Source paths, each stored once and known by a small number.
class PathTable {
public:
    static constexpr std::uint32_t kNone = UINT32_MAX;

    std::uint32_t intern(std::string_view path);
    const char* path(std::uint32_t id) const { return id < paths_.size() ? paths_[id] : nullptr; }
    std::size_t size() const { return paths_.size(); }

private:
    StringStore store_;
    std::vector<const char*> paths_;
    std::unordered_map<std::string_view, std::uint32_t> ids_;
};

} // namespace symbolication::component
