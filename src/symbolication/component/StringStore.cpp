/*
 * Packs strings into large blocks that are never moved or freed while the store lives; PathTable
 * builds on this to store each path once, and a path's id is its position in paths_.
 */
#include "symbolication/component/StringStore.h"

#include <algorithm>
#include <cstring>

namespace symbolication::component {

const char* StringStore::save(std::string_view text) {
    const std::size_t needed = text.size() + 1;
    if (needed > left_) {
        // A string larger than a block gets a block of exactly its own size; the unused tail of
        // the previous block is abandoned.
        const std::size_t size = std::max(kBlockSize, needed);
        blocks_.push_back(std::make_unique<char[]>(size));
        cursor_ = blocks_.back().get();
        left_ = size;
    }
    char* out = cursor_;
    std::memcpy(out, text.data(), text.size());
    out[text.size()] = '\0';
    cursor_ += needed;
    left_ -= needed;
    return out;
}

std::uint32_t PathTable::intern(std::string_view path) {
    if (auto found = ids_.find(path); found != ids_.end()) {
        return found->second;
    }
    const char* saved = store_.save(path);
    const auto id = static_cast<std::uint32_t>(paths_.size());
    paths_.push_back(saved);
    // The key views the saved copy rather than the caller's text, so it stays valid after the
    // argument is gone.
    ids_.emplace(std::string_view(saved, path.size()), id);
    return id;
}

} // namespace symbolication::component
