#pragma once

// Pieces the symbol processor's enumeration and its cSYM text writer share. Internal.

#include "platform/Error.h"
#include "symbolication/KVNSymbolProcessor.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace symbolication::detail {

inline constexpr const char* kTextRegionName = "__TEXT __text";

// Adapts a C++ callable to the component's callback-plus-context convention.
template <typename Handle, typename Callable> void Invoke(void* context, Handle handle) {
    (*static_cast<Callable*>(context))(handle);
}

// Files-list indices by path, appending paths on first use. The component hands out the same
// pointer for the same path within an owner, so most look-ups end at the pointer; the text is
// compared only for a pointer not seen before. A path that is not UTF-8 has no file (-1).
class FileIndexer {
public:
    explicit FileIndexer(std::vector<std::string>& files) : files_(files) {}
    std::int64_t indexOf(const char* path);

private:
    std::int64_t indexOfText(const char* path);

    std::vector<std::string>& files_;
    std::unordered_map<const char*, std::int64_t> byPointer_;
    std::unordered_map<std::string, std::int64_t> byText_;
    const char* lastPointer_ = nullptr;
    std::int64_t lastIndex_ = -1;
};

// (UUID, architecture name) of every slice of a file, as the Mach-O reader sees them.
std::vector<std::pair<KVNSymbolProcessor::UUIDString, std::string>>
ReaderSlices(const std::string& file);

// Codes 0-2, checked in that order; none when the owner is complete.
platform::ErrorPtr OwnerError(std::size_t symbols, std::size_t ranges,
                              const KVNSymbolProcessor::UUIDString& uuid);

// Writes one owner's text straight from the component (see CSYMText.cpp) to the sink that
// `open` gives once the owner's kind and outcome are known.
using OpenOwnerSink =
    std::function<std::unique_ptr<TextSink>(KVNSymbolSourceType, const platform::ErrorPtr&)>;
void WriteOwner(KVNCSSymbolOwnerRef owner, const KVNSymbolProcessor::UUIDString& uuid,
                const std::string& architecture, const OpenOwnerSink& open);

// Formats one owner into one buffer and hands it to the block.
void FormatOwner(KVNCSSymbolOwnerRef owner, const KVNSymbolProcessor::UUIDString& uuid,
                 const std::string& architecture,
                 const KVNSymbolProcessor::FormattedDataBlock& block);

} // namespace symbolication::detail
