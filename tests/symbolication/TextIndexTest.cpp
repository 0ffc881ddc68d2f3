// The component's rules for turning debug-information functions, symbol-table entries and
// line-table rows into symbols, ranges and source entries, on made-up input.
#include "symbolication/component/TextIndex.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace {

using symbolication::component::EntryStream;
using symbolication::component::FunctionRange;
using symbolication::component::LayoutSymbols;
using symbolication::component::LineCollector;
using symbolication::component::PathTable;
using symbolication::component::TableSymbol;
using symbolication::component::TextBounds;
using symbolication::component::TextIndex;

// (name, start, end) of every range in address order.
using LaidRange = std::tuple<std::string, std::uint64_t, std::uint64_t>;

// One LayoutSymbols case: the text bounds, the debug-information ranges as (start, end, index into
// functionNames), the symbol table as (address, name), and the expected ranges and symbol names.
struct LayoutCase {
    const char* what;
    TextBounds text;
    std::vector<FunctionRange> functions;
    std::vector<const char*> functionNames;
    std::vector<TableSymbol> table;
    std::vector<LaidRange> expected;
    std::vector<std::string> expectedSymbols; // in symbol order
};

std::vector<LaidRange> Laid(const TextIndex& index) {
    std::vector<LaidRange> out;
    for (const auto& range : index.ranges) {
        const char* name = index.symbols[range.symbol].name;
        out.emplace_back(name ? name : "<none>", range.start, range.end);
    }
    return out;
}

class LayoutSymbolsTest : public testing::TestWithParam<LayoutCase> {};

TEST_P(LayoutSymbolsTest, LaysOutSymbolsAndRanges) {
    const LayoutCase& c = GetParam();
    TextIndex index;
    // LayoutSymbols fills index.symbols, index.ranges and index.rangeOrder, which the checks below
    // read.
    LayoutSymbols(c.text, c.functions, c.functionNames, c.table, index);
    EXPECT_EQ(Laid(index), c.expected) << c.what;
    std::vector<std::string> symbols;
    for (const auto& symbol : index.symbols) {
        symbols.emplace_back(symbol.name ? symbol.name : "<none>");
    }
    EXPECT_EQ(symbols, c.expectedSymbols) << c.what;

    // Every range is listed under its own symbol exactly once, in address order.
    std::vector<int> seen(index.ranges.size(), 0);
    // Each symbol owns the slice of rangeOrder from firstRange for rangeCount entries. In the
    // "split" case symbol 0 owns the ranges at 0x100 and 0x130, in that order. The seen tally
    // proves that these slices together list every range exactly once.
    for (std::uint32_t s = 0; s < index.symbols.size(); ++s) {
        const auto& symbol = index.symbols[s];
        std::uint64_t previous = 0;
        for (std::uint32_t i = 0; i < symbol.rangeCount; ++i) {
            const std::uint32_t r = index.rangeOrder[symbol.firstRange + i];
            // An assertion, so the test stops before an out-of-range r indexes seen.
            ASSERT_LT(r, index.ranges.size());
            EXPECT_EQ(index.ranges[r].symbol, s) << c.what;
            EXPECT_GE(index.ranges[r].start, previous) << c.what;
            previous = index.ranges[r].start;
            ++seen[r];
        }
    }
    for (int count : seen) {
        EXPECT_EQ(count, 1) << c.what;
    }
}

// Take the padding case: a ends at 0x11b and b starts at 0x120. The gap 0x11b..0x120 goes to a,
// and b's tail after 0x13d reaches the text end at 0x140. In the damaged case the table symbols at
// 0x110 and 0x120 cut the overlapping ranges. "a-again" starts where a does and does not appear at
// all.
INSTANTIATE_TEST_SUITE_P(
    Cases, LayoutSymbolsTest,
    testing::Values(
        LayoutCase{"adjacent functions stay as they are",
                   {0x100, 0x140},
                   {{0x100, 0x120, 0}, {0x120, 0x140, 1}},
                   {"a", "b"},
                   {{0x100, "a"}, {0x120, "b"}},
                   {{"a", 0x100, 0x120}, {"b", 0x120, 0x140}},
                   {"a", "b"}},
        LayoutCase{"padding between functions stays with the one in front",
                   {0x100, 0x140},
                   {{0x100, 0x11b, 0}, {0x120, 0x13d, 1}},
                   {"a", "b"},
                   {{0x100, "a"}, {0x120, "b"}},
                   {{"a", 0x100, 0x120}, {"b", 0x120, 0x140}},
                   {"a", "b"}},
        LayoutCase{"code without debug information becomes its table symbol",
                   {0x100, 0x140},
                   {{0x100, 0x11b, 0}, {0x130, 0x140, 1}},
                   {"a", "b"},
                   {{0x100, "a"}, {0x124, "asm"}, {0x130, "b"}},
                   {{"a", 0x100, 0x124}, {"asm", 0x124, 0x130}, {"b", 0x130, 0x140}},
                   {"a", "asm", "b"}},
        LayoutCase{"a described function ends where the next table symbol starts",
                   {0x100, 0x140},
                   {{0x100, 0x140, 0}},
                   {"a"},
                   {{0x100, "a"}, {0x110, "b"}},
                   {{"a", 0x100, 0x110}, {"b", 0x110, 0x140}},
                   {"a", "b"}},
        LayoutCase{"damaged ranges over several functions are bounded by the symbol table",
                   {0x100, 0x140},
                   {{0x100, 0x13f, 0}, {0x100, 0x120, 1}, {0x110, 0x130, 2}},
                   {"a", "a-again", "b"},
                   {{0x100, "a"}, {0x110, "b"}, {0x120, "c"}},
                   {{"a", 0x100, 0x110}, {"b", 0x110, 0x120}, {"c", 0x120, 0x140}},
                   {"a", "b", "c"}},
        LayoutCase{"overlapping functions: the earlier keeps the overlap",
                   {0x100, 0x140},
                   {{0x100, 0x130, 0}, {0x120, 0x140, 1}},
                   {"a", "b"},
                   {},
                   {{"a", 0x100, 0x130}, {"b", 0x130, 0x140}},
                   {"a", "b"}},
        LayoutCase{"functions folded onto the same code are listed once",
                   {0x100, 0x140},
                   {{0x100, 0x140, 0}, {0x100, 0x140, 1}},
                   {"first", "folded"},
                   {},
                   {{"first", 0x100, 0x140}},
                   {"first"}},
        LayoutCase{"a function nested in another's range is dropped",
                   {0x100, 0x140},
                   {{0x100, 0x140, 0}, {0x110, 0x120, 1}},
                   {"outer", "inner"},
                   {},
                   {{"outer", 0x100, 0x140}},
                   {"outer"}},
        LayoutCase{"a function with two ranges around another keeps both",
                   {0x100, 0x140},
                   {{0x100, 0x110, 0}, {0x130, 0x140, 0}, {0x110, 0x130, 1}},
                   {"split", "middle"},
                   {},
                   {{"split", 0x100, 0x110}, {"middle", 0x110, 0x130}, {"split", 0x130, 0x140}},
                   {"split", "middle"}},
        LayoutCase{"ranges are clipped to the text section, ranges outside it dropped",
                   {0x100, 0x140},
                   {{0x80, 0x110, 0}, {0x130, 0x180, 1}, {0x200, 0x240, 2}},
                   {"a", "b", "elsewhere"},
                   {{0x110, "gap"}},
                   {{"a", 0x100, 0x110}, {"gap", 0x110, 0x130}, {"b", 0x130, 0x140}},
                   {"a", "gap", "b"}},
        LayoutCase{"code before the first symbol belongs to no one",
                   {0x100, 0x140},
                   {{0x120, 0x140, 0}},
                   {"a"},
                   {},
                   {{"a", 0x120, 0x140}},
                   {"a"}},
        LayoutCase{"symbol table only: each entry reaches the next one, the last the end",
                   {0x100, 0x140},
                   {},
                   {},
                   {{0x100, "a"}, {0x108, "b"}, {0x130, "c"}},
                   {{"a", 0x100, 0x108}, {"b", 0x108, 0x130}, {"c", 0x130, 0x140}},
                   {"a", "b", "c"}},
        LayoutCase{"a function without a name is still a symbol",
                   {0x100, 0x140},
                   {{0x100, 0x140, 0}},
                   {nullptr},
                   {},
                   {{"<none>", 0x100, 0x140}},
                   {"<none>"}},
        LayoutCase{"an empty text section has no symbols",
                   {0x100, 0x100},
                   {{0x100, 0x120, 0}},
                   {"a"},
                   {{0x100, "a"}},
                   {},
                   {}}),
    [](const testing::TestParamInfo<LayoutCase>& param) {
        // Names are generated from the index because the case descriptions contain spaces and
        // punctuation, which gtest does not allow in test names.
        return "Case" + std::to_string(param.index);
    });

// (start, length, path or -1, line or -1) of every entry of every range, and per range the
// (first, count) slice.
using EntryRow = std::tuple<std::uint64_t, std::uint64_t, int, long>;

// One line-table row covering [start, end) with a path index and a line; newSequence starts a new
// sequence before this row is added.
struct Segment {
    bool newSequence;
    std::uint64_t start;
    std::uint64_t end;
    std::uint32_t path;
    std::uint32_t line;
};

struct LineCase {
    const char* what;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
    std::vector<Segment> segments;
    std::vector<EntryRow> expected;
};

// Sentinels for a missing path or line, shown as -1 in the expected rows.
constexpr std::uint32_t kNoPath = PathTable::kNone;
constexpr std::uint32_t kNoLine = TextIndex::kNoLine;

class LineCollectorTest : public testing::TestWithParam<LineCase> {};

TEST_P(LineCollectorTest, CoversEveryRangeExactlyOnce) {
    const LineCase& c = GetParam();
    TextIndex index;
    for (std::uint32_t i = 0; i < c.ranges.size(); ++i) {
        // Ranges are built directly, without LayoutSymbols, so each case sets the exact boundaries
        // the collector must cut rows at; range i names symbol i.
        index.ranges.push_back({c.ranges[i].first, c.ranges[i].second, i, 0, 0});
    }
    // Order of use: construct from the index, call beginSequence before each sequence's first row,
    // add rows with addSegment, then write the entries back with finish.
    LineCollector lines(index);
    for (const auto& segment : c.segments) {
        if (segment.newSequence) {
            lines.beginSequence();
        }
        lines.addSegment(segment.start, segment.end, segment.path, segment.line);
    }
    lines.finish(index);

    std::vector<EntryRow> rows;
    for (std::uint32_t r = 0; r < index.ranges.size(); ++r) {
        // Each range's source infos tile it: no gap, no overlap, nothing of length 0; each is
        // found again by its number.
        std::uint64_t at = index.ranges[r].start;
        // forEachInfo hands over each entry together with its number; info(number) must return the
        // same entry, so the numbers must be usable for direct lookup.
        index.forEachInfo(r, [&](std::uint64_t number, const TextIndex::Entry& entry) {
            rows.emplace_back(entry.start, entry.end - entry.start,
                              entry.path == kNoPath ? -1 : static_cast<int>(entry.path),
                              entry.line == kNoLine ? -1L : static_cast<long>(entry.line));
            EXPECT_EQ(entry.start, at) << c.what;
            EXPECT_GT(entry.end, entry.start) << c.what;
            at = entry.end;
            const auto again = index.info(number);
            ASSERT_TRUE(again.has_value()) << c.what;
            EXPECT_EQ(again->start, entry.start) << c.what;
            EXPECT_EQ(again->end, entry.end) << c.what;
            EXPECT_EQ(again->path, entry.path) << c.what;
            EXPECT_EQ(again->line, entry.line) << c.what;
        });
        // The last entry must end exactly at the range end, so no code at the end of a range is
        // left without an entry.
        EXPECT_EQ(at, index.ranges[r].end) << c.what;
    }
    EXPECT_EQ(rows, c.expected) << c.what;
    // A number made by shifting entries.size() up 32 bits lies beyond every stored entry and must
    // give no result.
    EXPECT_FALSE(index.info(index.entries.size() << 32).has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LineCollectorTest,
    testing::Values(
        LineCase{"rows with the same file and line join",
                 {{0x100, 0x120}},
                 {{true, 0x100, 0x108, 0, 10},
                  {false, 0x108, 0x110, 0, 10},
                  {false, 0x110, 0x120, 0, 11}},
                 {{0x100, 0x10, 0, 10}, {0x110, 0x10, 0, 11}}},
        LineCase{"the same line in another file does not join",
                 {{0x100, 0x120}},
                 {{true, 0x100, 0x110, 0, 10}, {false, 0x110, 0x120, 1, 10}},
                 {{0x100, 0x10, 0, 10}, {0x110, 0x10, 1, 10}}},
        LineCase{"a sequence spanning two functions is cut at the boundary",
                 {{0x100, 0x110}, {0x110, 0x120}},
                 {{true, 0x100, 0x118, 0, 5}, {false, 0x118, 0x120, 0, 6}},
                 {{0x100, 0x10, 0, 5}, {0x110, 0x8, 0, 5}, {0x118, 0x8, 0, 6}}},
        LineCase{"line 0 stays an entry with line 0",
                 {{0x100, 0x120}},
                 {{true, 0x100, 0x110, 0, 7}, {false, 0x110, 0x120, 0, 0}},
                 {{0x100, 0x10, 0, 7}, {0x110, 0x10, 0, 0}}},
        LineCase{"code no row covers gets an entry without file and line",
                 {{0x100, 0x130}},
                 {{true, 0x108, 0x110, 0, 7}, {true, 0x120, 0x128, 0, 8}},
                 {{0x100, 0x8, -1, -1},
                  {0x108, 0x8, 0, 7},
                  {0x110, 0x10, -1, -1},
                  {0x120, 0x8, 0, 8},
                  {0x128, 0x8, -1, -1}}},
        LineCase{"a range without rows is one entry without file and line",
                 {{0x100, 0x110}, {0x110, 0x118}},
                 {{true, 0x100, 0x110, 0, 3}},
                 {{0x100, 0x10, 0, 3}, {0x110, 0x8, -1, -1}}},
        LineCase{"rows outside every range are dropped",
                 {{0x100, 0x110}, {0x200, 0x210}},
                 {{true, 0x80, 0x100, 0, 1},
                  {false, 0x100, 0x110, 0, 2},
                  {false, 0x110, 0x200, 0, 3},
                  {false, 0x200, 0x210, 0, 4},
                  {false, 0x210, 0x300, 0, 5}},
                 {{0x100, 0x10, 0, 2}, {0x200, 0x10, 0, 4}}},
        LineCase{
            "sequences in any order; at the same addresses the first one seen counts",
            {{0x100, 0x120}},
            {{true, 0x110, 0x120, 1, 20}, {true, 0x100, 0x110, 0, 10}, {true, 0x110, 0x120, 2, 99}},
            {{0x100, 0x10, 0, 10}, {0x110, 0x10, 1, 20}}},
        LineCase{"a partly hidden row keeps its visible part",
                 {{0x100, 0x120}},
                 {{true, 0x100, 0x110, 0, 10}, {true, 0x108, 0x118, 1, 20}},
                 {{0x100, 0x10, 0, 10}, {0x110, 0x8, 1, 20}, {0x118, 0x8, -1, -1}}},
        LineCase{"an empty row is ignored",
                 {{0x100, 0x110}},
                 {{true, 0x100, 0x100, 0, 1}, {false, 0x100, 0x110, 0, 2}},
                 {{0x100, 0x10, 0, 2}}},
        LineCase{
            "a sequence that starts behind the previous one is looked up again",
            {{0x100, 0x110}, {0x110, 0x120}, {0x120, 0x130}},
            {{true, 0x120, 0x130, 0, 3}, {false, 0x100, 0x110, 0, 1}, {false, 0x110, 0x120, 0, 2}},
            {{0x100, 0x10, 0, 1}, {0x110, 0x10, 0, 2}, {0x120, 0x10, 0, 3}}}),
    [](const testing::TestParamInfo<LineCase>& param) {
        return "Case" + std::to_string(param.index);
    });

// Enough entries to span several storage chunks, with numbers of every encoded length.
TEST(EntryStreamTest, DecodesWhatWasAppendedAcrossChunks) {
    // Entries are appended at random while each one's offset is recorded, then decoded back from
    // offset 0 by following next.
    EntryStream stream;
    std::vector<EntryStream::Entry> appended;
    std::vector<std::uint64_t> offsets;
    // The fixed seed makes every run build the same stream.
    std::mt19937 random(7);
    // The samples sit on either side of 2^7, 2^14 and 2^21 and near the top of the 32-bit range,
    // covering each encoded length.
    const std::uint32_t samples[] = {0,     1,       127,     128,           16383,
                                     16384, 2097151, 2097152, UINT32_MAX - 1};
    // Appending stops once size() passes 3 << 20, which by the test's own comment spans several
    // storage chunks.
    while (stream.size() < 3 * (std::uint64_t{1} << 20)) {
        EntryStream::Entry entry{
            samples[random() % std::size(samples)], samples[random() % std::size(samples)],
            random() % 5 == 0 ? EntryStream::kNone : static_cast<std::uint32_t>(random() % 3000),
            random() % 7 == 0 ? EntryStream::kNone : static_cast<std::uint32_t>(random() % 100000)};
        offsets.push_back(stream.size());
        stream.append(entry);
        appended.push_back(entry);
    }
    std::uint64_t offset = 0;
    for (std::size_t i = 0; i < appended.size(); ++i) {
        // Each entry's offset must equal the previous entry's next; that proves decode reports how
        // many bytes it read.
        ASSERT_EQ(offset, offsets[i]);
        const auto decoded = stream.decode(offset);
        ASSERT_TRUE(decoded.has_value()) << i;
        EXPECT_EQ(decoded->entry.gapBefore, appended[i].gapBefore) << i;
        EXPECT_EQ(decoded->entry.length, appended[i].length) << i;
        EXPECT_EQ(decoded->entry.path, appended[i].path) << i;
        EXPECT_EQ(decoded->entry.line, appended[i].line) << i;
        offset = decoded->next;
    }
    EXPECT_EQ(offset, stream.size());
    // Decoding at the very end yields nothing; one byte before it, the last entry is incomplete
    // and must also be rejected.
    EXPECT_FALSE(stream.decode(stream.size()).has_value());
    EXPECT_FALSE(stream.decode(stream.size() - 1).has_value()); // cut off
}

// The same text must intern to the same id, and pointers returned by path() must stay valid while
// 20000 more paths are added.
TEST(PathTableTest, KeepsOnePathPerTextAndStablePointers) {
    PathTable paths;
    const auto a = paths.intern("/src/a.c");
    std::vector<const char*> pointers;
    for (int i = 0; i < 20000; ++i) {
        pointers.push_back(paths.path(paths.intern("/src/file" + std::to_string(i) + ".c")));
    }
    EXPECT_EQ(paths.intern(std::string("/src/a.c")), a);
    EXPECT_STREQ(paths.path(a), "/src/a.c");
    // A stride of 997 checks 21 of the early pointers after all the growth.
    for (int i = 0; i < 20000; i += 997) {
        EXPECT_STREQ(pointers[static_cast<std::size_t>(i)],
                     ("/src/file" + std::to_string(i) + ".c").c_str());
    }
    // kNone maps to a null pointer, not a string.
    EXPECT_EQ(paths.path(PathTable::kNone), nullptr);
    // 20000 generated paths plus "/src/a.c", which was interned twice but stored once.
    EXPECT_EQ(paths.size(), 20001u);
}

} // namespace
