#pragma once

// What the component knows about the text section of one slice: its symbols in address order,
// the address ranges of each symbol, and the source entries (file and line) of each range.
// Building it is split into steps that need no DWARF reader, so that the rules can be tested on
// made-up input:
//   LayoutSymbols   - functions from the debug information plus symbol-table entries for code
//                     the debug information does not describe -> symbols and ranges;
//   LineCollector   - line-table rows (as address segments) -> source entries of each range.

#include "symbolication/component/ChunkedVector.h"
#include "symbolication/component/EntryStream.h"
#include "symbolication/component/StringStore.h"

#include <algorithm>

#include <cstdint>
#include <optional>
#include <vector>

namespace symbolication::component {

struct TextBounds {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
};

// One address range of a function described by the debug information; function numbers the
// function (several ranges may share it).
struct FunctionRange {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::uint32_t function = 0;
};

// A symbol-table entry of the text section, its name without the Mach-O leading underscore.
struct TableSymbol {
    std::uint64_t address = 0;
    const char* name = nullptr;
};

class TextIndex {
public:
    static constexpr std::uint32_t kNoLine = UINT32_MAX;

    struct Symbol {
        const char* name = nullptr;
        std::uint32_t firstRange = 0; // into rangeOrder
        std::uint32_t rangeCount = 0;
    };
    struct Range {
        std::uint64_t start = 0;
        std::uint64_t end = 0;
        std::uint32_t symbol = 0;
        std::uint32_t entryCount = 0;
        std::uint64_t firstEntry = 0; // offset into entries
    };
    // A source info as the interface hands it out.
    struct Entry {
        std::uint64_t start = 0;
        std::uint64_t end = 0;
        std::uint32_t path = PathTable::kNone;
        std::uint32_t line = kNoLine;
    };
    // Entries are stored relative to base, which limits an index to this much of a section.
    static constexpr std::uint64_t kMaximumTextSize = UINT32_MAX;

    // The source infos of a range in address order: its entries and, in front of them,
    // between them and after them, the parts no line-table row covers (without file and line;
    // they are not stored). Each comes with the number that info() finds it again by.
    template <typename Callback> void forEachInfo(std::uint32_t range, Callback&& callback) const {
        const Range& r = ranges[range];
        std::uint64_t covered = r.start;
        std::uint64_t offset = r.firstEntry;
        for (std::uint32_t k = 0; k < r.entryCount; ++k) {
            const auto decoded = entries.decode(offset);
            if (!decoded) {
                break;
            }
            const EntryStream::Entry& e = decoded->entry;
            const std::uint64_t start = covered + e.gapBefore;
            forEachGap(covered, start, callback);
            // Callers ask for the path, line and range of the info they are handed, one after
            // the other: keep it at hand instead of decoding it three more times.
            lastNumber_ = EntryNumber(offset, start);
            last_ = Entry{start, start + e.length, e.path, e.line};
            callback(lastNumber_, last_);
            covered = start + e.length;
            offset = decoded->next;
        }
        forEachGap(covered, r.end, callback);
    }
    // The source info with that number, or none for a number no forEachInfo gave.
    std::optional<Entry> info(std::uint64_t number) const;

    std::vector<Symbol> symbols;           // by lowest address
    std::vector<Range> ranges;             // by address, never overlapping
    std::vector<std::uint32_t> rangeOrder; // each symbol's ranges, by address
    std::uint64_t base = 0;                // the text section's address
    EntryStream entries;                   // each range's entries in a row, by address, disjoint
    PathTable paths;
    StringStore names; // names that are not in the file itself (demangled ones)

private:
    // Numbers of source infos. An entry: its offset in the stream and its start (relative to
    // base). A part without rows: a flag, its start and its length.
    static constexpr std::uint64_t kGapFlag = std::uint64_t{1} << 63;
    static constexpr std::uint64_t kLongestGap = (std::uint64_t{1} << 31) - 1;
    std::uint64_t EntryNumber(std::uint64_t offset, std::uint64_t start) const {
        return (offset << 32) | (start - base);
    }
    mutable std::uint64_t lastNumber_ = kGapFlag;
    mutable Entry last_;

    template <typename Callback>
    void forEachGap(std::uint64_t from, std::uint64_t to, Callback& callback) const {
        while (from < to) {
            const std::uint64_t length = std::min(to - from, kLongestGap);
            callback(kGapFlag | ((from - base) << 31) | length, Entry{from, from + length});
            from += length;
        }
    }
};

// Fills base, symbols, ranges and rangeOrder. functionNames[f] names function f (may be null);
// table is sorted by address with one entry per address. Ranges are clipped to the text
// section and end at the next symbol-table entry; where functions overlap, the earlier one
// keeps the addresses. Code between functions
// goes to the symbol-table entries that start there; padding before the first such entry stays
// with the function in front of it, as a symbol table's implied sizes have it.
void LayoutSymbols(TextBounds text, std::vector<FunctionRange> functions,
                   const std::vector<const char*>& functionNames,
                   const std::vector<TableSymbol>& table, TextIndex& index);

// Turns line-table rows into the source entries of the index's ranges: a row covers the
// addresses up to the next row of its sequence. Rows are cut at range boundaries, rows of no
// length are dropped, where rows overlap the first one seen keeps the addresses, and
// neighbours with the same file and line become one entry. Together with the uncovered parts
// forEachInfo() adds, every range is covered exactly once.
class LineCollector {
public:
    explicit LineCollector(const TextIndex& index) : ranges_(index.ranges), base_(index.base) {}

    void beginSequence() { cursor_ = kNoCursor; }
    void addSegment(std::uint64_t start, std::uint64_t end, std::uint32_t path, std::uint32_t line);
    // Writes the entries and each range's firstEntry/entryCount.
    void finish(TextIndex& index);

private:
    static constexpr std::size_t kNoCursor = SIZE_MAX;

    std::size_t firstRangeEndingAfter(std::uint64_t address) const;

    const std::vector<TextIndex::Range>& ranges_;
    std::uint64_t base_;
    struct Piece {
        std::uint32_t start; // relative to base
        std::uint32_t end;
        std::uint32_t path;
        std::uint32_t line;
    };
    ChunkedVector<Piece> pieces_;
    std::size_t cursor_ = kNoCursor;
};

} // namespace symbolication::component
