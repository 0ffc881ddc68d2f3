#include "symbolication/component/TextIndex.h"

#include <algorithm>

namespace symbolication::component {

namespace {

constexpr std::uint32_t kUnassigned = UINT32_MAX;

// Clips to the text section and to the next symbol-table entry, orders by address and removes
// overlaps; equal starts keep the function that came first. The symbol table bounds functions
// because damaged debug information (such as a linker's half-supported DWARF version) can give
// ranges that run over several functions, while the symbol table's addresses are the ones the
// program was linked with.
std::vector<FunctionRange> Disjoint(TextBounds text, std::vector<FunctionRange> functions,
                                    const std::vector<TableSymbol>& table) {
    std::vector<FunctionRange> clipped;
    clipped.reserve(functions.size());
    for (auto range : functions) {
        range.start = std::max(range.start, text.start);
        range.end = std::min(range.end, text.end);
        auto next = std::upper_bound(table.begin(), table.end(), range.start,
                                     [](std::uint64_t address, const TableSymbol& symbol) {
                                         return address < symbol.address;
                                     });
        if (next != table.end()) {
            range.end = std::min(range.end, next->address);
        }
        if (range.start < range.end) {
            clipped.push_back(range);
        }
    }
    std::stable_sort(clipped.begin(), clipped.end(),
                     [](const auto& a, const auto& b) { return a.start < b.start; });
    std::vector<FunctionRange> out;
    out.reserve(clipped.size());
    std::uint64_t covered = text.start;
    for (auto range : clipped) {
        if (range.end <= covered) {
            continue;
        }
        range.start = std::max(range.start, covered);
        out.push_back(range);
        covered = range.end;
    }
    return out;
}

// Adds the code between the described functions: symbol-table entries that start in a gap
// become symbols of their own (numbered after the functions), and the part of a gap in front
// of them stays with the function before it.
class GapFiller {
public:
    GapFiller(const std::vector<TableSymbol>& table, std::uint32_t firstTableSymbol,
              std::vector<FunctionRange>& out)
        : table_(table), firstTableSymbol_(firstTableSymbol), out_(out) {}

    void fill(std::uint64_t gapStart, std::uint64_t gapEnd) {
        while (next_ < table_.size() && table_[next_].address < gapStart) {
            ++next_;
        }
        const bool tableSymbolInGap = next_ < table_.size() && table_[next_].address < gapEnd;
        const std::uint64_t prefixEnd = tableSymbolInGap ? table_[next_].address : gapEnd;
        if (!out_.empty() && out_.back().end == gapStart && prefixEnd > gapStart) {
            out_.back().end = prefixEnd;
        }
        for (; next_ < table_.size() && table_[next_].address < gapEnd; ++next_) {
            const bool last = next_ + 1 == table_.size() || table_[next_ + 1].address >= gapEnd;
            const std::uint64_t end = last ? gapEnd : table_[next_ + 1].address;
            out_.push_back({table_[next_].address, end,
                            firstTableSymbol_ + static_cast<std::uint32_t>(next_)});
        }
    }

private:
    const std::vector<TableSymbol>& table_;
    std::uint32_t firstTableSymbol_;
    std::vector<FunctionRange>& out_;
    std::size_t next_ = 0;
};

} // namespace

void LayoutSymbols(TextBounds text, std::vector<FunctionRange> functions,
                   const std::vector<const char*>& functionNames,
                   const std::vector<TableSymbol>& table, TextIndex& index) {
    if (text.end - text.start > TextIndex::kMaximumTextSize) {
        text.end = text.start + TextIndex::kMaximumTextSize;
    }
    index.base = text.start;
    const auto functionCount = static_cast<std::uint32_t>(functionNames.size());
    std::vector<FunctionRange> laid;
    {
        const std::vector<FunctionRange> described = Disjoint(text, std::move(functions), table);
        laid.reserve(described.size() + table.size());
        GapFiller gaps(table, functionCount, laid);
        std::uint64_t position = text.start;
        for (const auto& range : described) {
            gaps.fill(position, range.start);
            laid.push_back(range);
            position = range.end;
        }
        if (position < text.end) {
            gaps.fill(position, text.end);
        }
    }

    // Symbols are numbered in the order of their lowest address.
    std::vector<std::uint32_t> symbolOf(functionCount + table.size(), kUnassigned);
    std::vector<std::uint32_t> rangeCounts;
    index.symbols.clear();
    index.ranges.clear();
    index.ranges.reserve(laid.size());
    for (const auto& range : laid) {
        std::uint32_t& symbol = symbolOf[range.function];
        if (symbol == kUnassigned) {
            symbol = static_cast<std::uint32_t>(index.symbols.size());
            const char* name = range.function < functionCount
                                   ? functionNames[range.function]
                                   : table[range.function - functionCount].name;
            index.symbols.push_back({name, 0, 0});
            rangeCounts.push_back(0);
        }
        ++rangeCounts[symbol];
        index.ranges.push_back({range.start, range.end, symbol, 0, 0});
    }

    // Group the range numbers by symbol, keeping address order inside each group.
    std::uint32_t offset = 0;
    for (std::size_t s = 0; s < index.symbols.size(); ++s) {
        index.symbols[s].firstRange = offset;
        offset += rangeCounts[s];
    }
    index.rangeOrder.assign(index.ranges.size(), 0);
    for (std::uint32_t r = 0; r < index.ranges.size(); ++r) {
        auto& symbol = index.symbols[index.ranges[r].symbol];
        index.rangeOrder[symbol.firstRange + symbol.rangeCount++] = r;
    }
}

std::size_t LineCollector::firstRangeEndingAfter(std::uint64_t address) const {
    auto it = std::upper_bound(ranges_.begin(), ranges_.end(), address,
                               [](std::uint64_t a, const auto& range) { return a < range.end; });
    return static_cast<std::size_t>(it - ranges_.begin());
}

void LineCollector::addSegment(std::uint64_t start, std::uint64_t end, std::uint32_t path,
                               std::uint32_t line) {
    if (start >= end) {
        return;
    }
    // Rows of a sequence ascend, so the cursor only moves forward within one.
    if (cursor_ == kNoCursor || cursor_ >= ranges_.size() || ranges_[cursor_].start > start) {
        cursor_ = firstRangeEndingAfter(start);
    }
    while (cursor_ < ranges_.size() && ranges_[cursor_].end <= start) {
        ++cursor_;
    }
    for (std::size_t r = cursor_; r < ranges_.size() && ranges_[r].start < end; ++r) {
        const std::uint64_t lo = std::max(start, ranges_[r].start);
        const std::uint64_t hi = std::min(end, ranges_[r].end);
        if (lo < hi) {
            pieces_.push_back({static_cast<std::uint32_t>(lo - base_),
                               static_cast<std::uint32_t>(hi - base_), path, line});
        }
        if (ranges_[r].end >= end) {
            break;
        }
    }
}

namespace {

constexpr std::uint64_t kLargestEntryOffset = (std::uint64_t{1} << 31) - 64;

// Orders by start; equal starts keep the row seen first. Rows usually come in order already.
template <typename Piece> void SortByStart(ChunkedVector<Piece>& pieces) {
    bool sorted = true;
    for (std::size_t i = 1; i < pieces.size() && sorted; ++i) {
        sorted = pieces[i - 1].start <= pieces[i].start;
    }
    if (sorted) {
        return;
    }
    std::vector<Piece> copy(pieces.size());
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        copy[i] = pieces[i];
    }
    std::stable_sort(copy.begin(), copy.end(),
                     [](const auto& a, const auto& b) { return a.start < b.start; });
    for (std::size_t i = 0; i < copy.size(); ++i) {
        pieces[i] = copy[i];
    }
}

} // namespace

void LineCollector::finish(TextIndex& index) {
    SortByStart(pieces_);
    std::size_t p = 0;
    for (auto& range : index.ranges) {
        range.firstEntry = index.entries.size();
        range.entryCount = 0;
        const auto rangeStart = static_cast<std::uint32_t>(range.start - base_);
        const auto rangeEnd = static_cast<std::uint32_t>(range.end - base_);
        std::uint32_t written = rangeStart; // end of the last entry written
        std::optional<Piece> pending;       // held back in case the next row continues it
        const auto flush = [&] {
            // Entry numbers keep a stream offset in 31 bits; past that, rows are left out and
            // their code is reported without line information.
            if (pending && index.entries.size() < kLargestEntryOffset) {
                index.entries.append({pending->start - written, pending->end - pending->start,
                                      pending->path, pending->line});
                written = pending->end;
                ++range.entryCount;
            }
        };
        std::uint32_t covered = rangeStart;
        for (; p < pieces_.size() && pieces_[p].start < rangeEnd; ++p) {
            const Piece piece = pieces_[p];
            const std::uint32_t start = std::max(piece.start, covered);
            if (start >= piece.end) {
                continue; // hidden by an earlier row at the same addresses
            }
            if (pending && pending->end == start && pending->path == piece.path &&
                pending->line == piece.line) {
                pending->end = piece.end;
            } else {
                flush();
                pending = Piece{start, piece.end, piece.path, piece.line};
            }
            covered = piece.end;
        }
        flush();
    }
    pieces_.clear();
}

std::optional<TextIndex::Entry> TextIndex::info(std::uint64_t number) const {
    if ((number & kGapFlag) != 0) {
        const std::uint64_t start = base + ((number & ~kGapFlag) >> 31);
        return Entry{start, start + (number & kLongestGap)};
    }
    if (number == lastNumber_) {
        return last_;
    }
    const auto decoded = entries.decode(number >> 32);
    if (!decoded) {
        return std::nullopt;
    }
    const std::uint64_t start = base + (number & UINT32_MAX);
    const EntryStream::Entry& e = decoded->entry;
    return Entry{start, start + e.length, e.path, e.line};
}

} // namespace symbolication::component
