// The cSYM text: from collected lists, and straight from the component for one owner.
#include "platform/Assert.h"
#include "symbolication/KVNSymbolicationProxy.h"
#include "symbolication/ProcessorSupport.h"

#include <charconv>
#include <cstring>

namespace symbolication {

namespace detail {

// A null path maps to -1, the same value an invalid path gets.
std::int64_t FileIndexer::indexOf(const char* path) {
    if (path == nullptr) {
        return -1;
    }
    // Consecutive ranges often share one path pointer, so a one-entry memo answers repeated
    // pointers without a map lookup.
    if (path == lastPointer_) {
        return lastIndex_;
    }
    // The -1 placeholder goes in with a single lookup and is replaced at once; the map is keyed by
    // pointer value, and equal text behind different pointers is merged in indexOfText.
    auto [slot, added] = byPointer_.try_emplace(path, -1);
    if (added) {
        slot->second = indexOfText(path);
    }
    lastPointer_ = path;
    lastIndex_ = slot->second;
    return lastIndex_;
}

std::int64_t FileIndexer::indexOfText(const char* path) {
    const std::size_t length = std::strlen(path);
    // Text that is not valid UTF-8 gets -1 and is never added to the files list.
    if (!IsValidUTF8(path, length)) {
        return -1;
    }
    std::string text(path, length);
    // A new text gets files_.size() before it is pushed, so indices follow first-seen order:
    // "a.c", "b.c", "a.c" give 0, 1, 0.
    auto [slot, added] = byText_.try_emplace(text, static_cast<std::int64_t>(files_.size()));
    if (added) {
        files_.push_back(std::move(text));
    }
    return slot->second;
}

// Checks run in a fixed order and the first failure wins: with 0 symbols and no UUID the error is
// NoSymbols. No error is returned only when all three checks pass.
platform::ErrorPtr OwnerError(std::size_t symbols, std::size_t ranges,
                              const KVNSymbolProcessor::UUIDString& uuid) {
    if (symbols == 0) {
        return platform::Error::Make(KVNSymbolicationErrorDomain, KVNSymbolicationErrorNoSymbols);
    }
    if (ranges == 0) {
        return platform::Error::Make(KVNSymbolicationErrorDomain, KVNSymbolicationErrorNoRanges);
    }
    if (!uuid || uuid->empty()) {
        return platform::Error::Make(KVNSymbolicationErrorDomain, KVNSymbolicationErrorNoUUID);
    }
    return nullptr;
}

namespace {

// Signed decimal, without a temporary string.
void AppendInteger(std::string& out, std::int64_t value) {
    // Any int64 needs at most 20 characters including the sign, so 24 is enough; to_chars writes
    // no terminator, so only the bytes up to result.ptr are appended.
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, result.ptr);
}

void AppendCountLine(std::string& out, const char* label, std::size_t count) {
    out += label;
    AppendInteger(out, static_cast<std::int64_t>(count));
    out += '\n';
}

// The header line and the files section.
void AppendHead(std::string& out, KVNSymbolSourceType sourceType,
                const KVNSymbolProcessor::UUIDString& uuid, const std::string& arch,
                const std::vector<std::string>& files, std::size_t symbols, std::size_t ranges) {
    // The header is one tab-separated line: tag, version 1, source type, UUID, architecture, file
    // count, symbol count, range count, for example "code_mapping\t1\tdsym\tU\tarm64\t2\t10\t40".
    out += "code_mapping\t1\t";
    out += KVNSymbolSourceTypeName(sourceType);
    out += '\t';
    out += uuid ? *uuid : std::string("(null)");
    out += '\t';
    out += arch;
    out += '\t';
    AppendInteger(out, static_cast<std::int64_t>(files.size()));
    out += '\t';
    AppendInteger(out, static_cast<std::int64_t>(symbols));
    out += '\t';
    // The empty label only appends the range count followed by the newline that ends the header.
    AppendCountLine(out, "", ranges);
    AppendCountLine(out, "files\t", files.size());
    for (const auto& file : files) {
        out += file;
        out += '\n';
    }
}

// Fields are location, length, symbol index, file index and line; a range whose path is missing or
// invalid carries file index -1.
void AppendRange(std::string& out, KVNCSRange range, std::int64_t symbol, std::int64_t file,
                 std::int64_t line) {
    AppendInteger(out, static_cast<std::int64_t>(range.location));
    out += '\t';
    AppendInteger(out, static_cast<std::int64_t>(range.length));
    out += '\t';
    AppendInteger(out, symbol);
    out += '\t';
    AppendInteger(out, file);
    out += '\t';
    AppendInteger(out, line);
    out += '\n';
}

// This per-range byte guess is used only to size the reservation in formattedDataVersion; a low
// guess only costs a reallocation.
constexpr std::size_t kRangeLineEstimate = 28;
// Range lines are handed on in pieces of about this size.
constexpr std::size_t kFlushSize = std::size_t{64} << 10;

} // namespace

// The same bytes as collecting the lists and formatting them, without a range object per
// line-table entry (there can be millions): a first walk gathers the names, the files and the
// counts the header needs; a second walk writes the ranges, handing them on in pieces.
void WriteOwner(KVNCSSymbolOwnerRef owner, const KVNSymbolProcessor::UUIDString& uuid,
                const std::string& architecture, const OpenOwnerSink& open) {
    // Range locations are made relative to this base, so the text holds offsets into the owner
    // rather than load addresses.
    const std::uint64_t base = KVNSymbolOwnerGetBaseAddress(owner);
    std::vector<std::string> files;
    FileIndexer indexer(files);
    std::string symbolLines;
    // Holds one entry per text-region symbol in visit order, recording whether it had a usable
    // name; the second walk uses it to skip the same symbols, so symbol indices match the names
    // already written.
    std::vector<bool> named;
    std::size_t symbolCount = 0;
    std::size_t rangeCount = 0;
    KVNSymbolProcessor::enumerateTextRegionSymbolsForOwner(
        owner, [&](KVNCSSymbolRef symbol, const std::optional<std::string>& name) {
            // Pushed before the early return, so unnamed symbols also take a slot and the
            // positions of both walks stay aligned.
            named.push_back(name.has_value());
            if (!name) {
                return;
            }
            ++symbolCount;
            symbolLines += *name;
            symbolLines += '\n';
            KVNSymbolProcessor::enumerateSymbolRangesForSymbol(symbol, base,
                                                               [&](const KVNSymbolRange& range) {
                                                                   // Indexing every path in the first walk fixes the
                                                                   // file list before the header is written; in the
                                                                   // second walk indexOf only finds existing entries.
                                                                   indexer.indexOf(range.path());
                                                                   ++rangeCount;
                                                               });
        });

    const KVNSymbolSourceType sourceType = KVNSymbolProcessor::sourceTypeOfOwner(owner);
    // open learns the owner's error here and may decline with nullptr; the generator does this on
    // any error, so such owners get no output at all.
    const auto sink = open(sourceType, OwnerError(symbolCount, rangeCount, uuid));
    if (!sink) {
        return;
    }
    std::string out;
    AppendHead(out, sourceType, uuid, architecture, files, symbolCount, rangeCount);
    AppendCountLine(out, "symbols\t", symbolCount);
    // The && stops the names from being written after a failed header write.
    bool writing = sink->write(out) && sink->write(symbolLines);
    // Swapping with an empty string frees the names' memory before the range walk, which can be
    // large.
    std::string().swap(symbolLines);
    out.clear();
    // Leaves room for a full piece plus a little overshoot, so most appends after a flush do not
    // reallocate.
    out.reserve(kFlushSize + 128);
    // The ranges count line opens the first piece, right after the symbol names.
    AppendCountLine(out, "ranges\t", rangeCount);

    std::size_t position = 0;
    std::int64_t symbolIndex = -1;
    auto perSymbol = [&](KVNCSSymbolRef symbol) {
        MAPSEND_ASSERT(!KVNIsNull(symbol));
        // After a failed write, every remaining symbol is skipped. Unnamed symbols still advance
        // position. Symbols beyond the first walk's count are ignored.
        if (!writing || position >= named.size() || !named[position++]) {
            return;
        }
        // symbolIndex counts only named symbols from 0, the same order in which their names were
        // written.
        ++symbolIndex;
        KVNSymbolProcessor::enumerateSymbolRangesForSymbol(
            symbol, base, [&](const KVNSymbolRange& range) {
                AppendRange(out, range.range(), symbolIndex, indexer.indexOf(range.path()),
                            range.lineNumber());
            });
        // The size is checked after each whole symbol, so a piece can exceed kFlushSize by one
        // symbol's ranges.
        if (out.size() >= kFlushSize) {
            writing = sink->write(out);
            out.clear();
        }
    };
    // Walks the region directly instead of through enumerateTextRegionSymbolsForOwner, skipping
    // name reading and demangling; named already carries that result.
    KVNRegionForeachSymbol(KVNSymbolOwnerGetRegionWithName(owner, kTextRegionName),
                           &Invoke<KVNCSSymbolRef, decltype(perSymbol)>, &perSymbol);
    // The last partial piece is written, and close runs only if every write succeeded. For the
    // cSYM file sink, close commits the file, so a failed stream leaves no file.
    if (writing && sink->write(out)) {
        sink->close();
    }
}

// Runs WriteOwner with a sink that appends to one string. Its writes always succeed, so the full
// text is produced even when the owner has an error, and the block receives both.
void FormatOwner(KVNCSSymbolOwnerRef owner, const KVNSymbolProcessor::UUIDString& uuid,
                 const std::string& architecture,
                 const KVNSymbolProcessor::FormattedDataBlock& block) {
    class StringSink final : public TextSink {
    public:
        explicit StringSink(std::string& text) : text_(text) {}
        bool write(std::string_view bytes) override {
            text_.append(bytes);
            return true;
        }
        void close() override {}

    private:
        std::string& text_;
    };
    std::string text;
    KVNSymbolSourceType sourceType = KVNSymbolSourceType::Unknown;
    platform::ErrorPtr error;
    WriteOwner(owner, uuid, architecture,
               [&](KVNSymbolSourceType type, const platform::ErrorPtr& outcome) {
                   sourceType = type;
                   error = outcome;
                   return std::make_unique<StringSink>(text);
               });
    // sourceType and error are set inside the open callback, which WriteOwner calls once per owner
    // before it writes anything.
    block(sourceType, uuid, architecture, text, error);
}

} // namespace detail

// Unknown breaks out to the final return, so any value the switch does not match also yields
// "unknown".
const char* KVNSymbolSourceTypeName(KVNSymbolSourceType type) {
    switch (type) {
    case KVNSymbolSourceType::Dsym:
        return "dsym";
    case KVNSymbolSourceType::Dylib:
        return "dylib";
    case KVNSymbolSourceType::DyldSharedCache:
        return "dyld-shared-cache";
    case KVNSymbolSourceType::Static:
        return "static";
    case KVNSymbolSourceType::Unknown:
        break;
    }
    return "unknown";
}

// The version argument is ignored. The output matches WriteOwner byte for byte, except that each
// range's stored symbol and file indices are used as they are.
std::string KVNSymbolProcessor::formattedDataVersion(
    int /*version*/, KVNSymbolSourceType sourceType, const UUIDString& uuid,
    const std::string& arch, const std::vector<std::string>& files,
    const std::vector<std::string>& symbols, const std::vector<KVNSymbolRange>& ranges) {
    // Example: 2 files of 9 bytes, 3 names of 4 bytes and 100 ranges give 256 + 20 + 15 + 2800 =
    // 3091 bytes reserved.
    std::size_t estimate = 256 + ranges.size() * detail::kRangeLineEstimate;
    for (const auto& file : files) {
        estimate += file.size() + 1;
    }
    for (const auto& symbol : symbols) {
        estimate += symbol.size() + 1;
    }
    std::string out;
    out.reserve(estimate);
    detail::AppendHead(out, sourceType, uuid, arch, files, symbols.size(), ranges.size());
    detail::AppendCountLine(out, "symbols\t", symbols.size());
    for (const auto& symbol : symbols) {
        out += symbol;
        out += '\n';
    }
    detail::AppendCountLine(out, "ranges\t", ranges.size());
    for (const auto& range : ranges) {
        detail::AppendRange(out, range.range(), range.symbolIndex(), range.fileIndex(),
                            range.lineNumber());
    }
    return out;
}

} // namespace symbolication
