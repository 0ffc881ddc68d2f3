// How well our cSYMs symbolicate: for every fixture slice, sampled addresses of the text
// section are looked up in the cSYM (ranges are relative to the __TEXT segment's address, 0 for
// object files) and compared with llvm-symbolizer --inlining=false on the same DWARF file:
// function name after demangling, file and line. Prints agreement and coverage per slice.
#include "platform/Files.h"
#include "symbolication/KVNSymbolProcessor.h"
#include "symbolication/KVNSymbolicationProxy.h"
#include "symbolication/SymbolicationTestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <iomanip>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace {

using symbolication::KVNSymbolProcessor;

// Slices whose text section has at most this many bytes are checked at every address; larger ones
// get exactly this many random samples.
constexpr std::size_t kSamples = 4000;
// Agreement and coverage must each reach this fraction on their own. With 4000 samples, at most 20
// misses of each kind still pass.
constexpr double kRequired = 0.995;

// Holds a cSYM text as Parse reads it back. Ranges keep the file's order, which Lookup's binary
// search relies on and MeasureSlice checks.
struct ParsedCSYM {
    std::string architecture;
    std::string uuid;
    std::vector<std::string> files;
    std::vector<std::string> symbols;
    // One line of the ranges section holds start and length relative to the base, then an index
    // into symbols, an index into files, and a line number. Lookup treats a negative file or line
    // as unknown.
    struct Row {
        std::uint64_t start;
        std::uint64_t length;
        std::int64_t symbol;
        std::int64_t file;
        std::int64_t line;
    };
    std::vector<Row> ranges;
};

// Splits at every separator and keeps empty fields. "a\t\tb" gives three fields, an empty string
// gives one empty field, and a trailing separator gives a trailing empty field.
std::vector<std::string> Split(const std::string& line, char separator) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t at; (at = line.find(separator, start)) != std::string::npos; start = at + 1) {
        fields.push_back(line.substr(start, at - start));
    }
    fields.push_back(line.substr(start));
    return fields;
}

// Reads a cSYM text back, checking its layout on the way.
ParsedCSYM Parse(const std::string& text) {
    ParsedCSYM out;
    EXPECT_TRUE(text.ends_with("\n"));
    // The text ends in a line feed, so Split yields one empty last element, which is dropped next.
    std::vector<std::string> lines = Split(text, '\n');
    lines.pop_back(); // after the final line feed
    std::size_t at = 0;
    // The header has 8 tab-separated fields. Field 3 is the UUID and field 4 the architecture.
    // Fields 5 to 7 are the counts of files, symbols and ranges, which the sections below must
    // match.
    const auto header = Split(lines.at(at++), '\t');
    EXPECT_EQ(header.size(), 8u);
    EXPECT_EQ(header.at(0), "code_mapping");
    EXPECT_EQ(header.at(1), "1");
    out.uuid = header.at(3);
    out.architecture = header.at(4);
    // Each section opens with a "name<TAB>count" line whose count must repeat the header's count.
    const auto section = [&](const std::string& name, std::size_t expected) {
        const auto fields = Split(lines.at(at++), '\t');
        EXPECT_EQ(fields.size(), 2u);
        EXPECT_EQ(fields.at(0), name);
        EXPECT_EQ(std::stoull(fields.at(1)), expected);
    };
    // If the text has fewer lines than these counts promise, lines.at throws std::out_of_range,
    // and gtest reports it as a failure of the test.
    const std::size_t files = std::stoull(header.at(5));
    const std::size_t symbols = std::stoull(header.at(6));
    const std::size_t ranges = std::stoull(header.at(7));
    section("files", files);
    for (std::size_t i = 0; i < files; ++i) {
        out.files.push_back(lines.at(at++));
    }
    section("symbols", symbols);
    for (std::size_t i = 0; i < symbols; ++i) {
        out.symbols.push_back(lines.at(at++));
    }
    section("ranges", ranges);
    for (std::size_t i = 0; i < ranges; ++i) {
        const auto f = Split(lines.at(at++), '\t');
        EXPECT_EQ(f.size(), 5u);
        out.ranges.push_back({std::stoull(f.at(0)), std::stoull(f.at(1)), std::stoll(f.at(2)),
                              std::stoll(f.at(3)), std::stoll(f.at(4))});
    }
    // Every line must be consumed, so stray lines after the ranges fail here.
    EXPECT_EQ(at, lines.size());
    return out;
}

// (function, file, line); empty texts and 0 for "unknown".
using Answer = std::tuple<std::string, std::string, std::int64_t>;

// upper_bound finds the first row that starts after the address; stepping back gives the last row
// starting at or before it. With rows {0x10, 8} and {0x20, 4}, address 0x14 is covered by the
// first row. Address 0x1a lands on the first row but lies past its end 0x18, so it is uncovered.
// Address 0x8 lands before every row and is also uncovered.
Answer Lookup(const ParsedCSYM& csym, std::uint64_t relative, bool* covered) {
    auto it = std::upper_bound(csym.ranges.begin(), csym.ranges.end(), relative,
                               [](std::uint64_t a, const auto& row) { return a < row.start; });
    *covered = false;
    if (it == csym.ranges.begin()) {
        return {"", "", 0};
    }
    --it;
    if (relative >= it->start + it->length) {
        return {"", "", 0};
    }
    *covered = true;
    return {csym.symbols.at(static_cast<std::size_t>(it->symbol)),
            it->file >= 0 ? csym.files.at(static_cast<std::size_t>(it->file)) : "",
            it->line >= 0 ? it->line : 0};
}

// Turns llvm-symbolizer's placeholders for unknown values into empty text, so they equal Lookup's
// unknowns.
std::string Known(const std::string& text) {
    return text == "??" || text == "<invalid>" ? "" : text;
}

// llvm-symbolizer's answers for the addresses, in order.
std::vector<Answer> Symbolize(const std::string& file, const std::string& architecture,
                              const std::vector<std::uint64_t>& addresses) {
    // The process id in the name keeps test processes that run at the same time from sharing the
    // input file.
    const std::string input = platform::JoinPath(platform::TemporaryDirectory(),
                                                 "accuracy-" + std::to_string(::getpid()) + ".txt");
    std::ostringstream lines;
    for (auto address : addresses) {
        // Writes one hex address per line for llvm-symbolizer's standard input. std::hex stays set
        // on this stream, which is fine because only addresses are written to it.
        lines << "0x" << std::hex << address << "\n";
    }
    EXPECT_TRUE(platform::WriteFileAtomically(input, lines.str()));
    // Asks for no inlined frames, demangled names and one JSON object per line, in the same order
    // as the input addresses. Standard error is discarded.
    const std::string output = testsupport::RunShell(
        std::string(MAPSEND_SYMBOLIZER_PATH) + " --obj=" + testsupport::ShellQuote(file) +
        " --default-arch=" + architecture +
        " --inlining=false --demangle --functions=linkage --output-style=JSON < " +
        testsupport::ShellQuote(input) + " 2>/dev/null");
    platform::RemoveFile(input);
    std::vector<Answer> answers;
    // Skips empty lines, including the one after the final line feed.
    for (const auto& line : Split(output, '\n')) {
        if (line.empty()) {
            continue;
        }
        const auto json = nlohmann::json::parse(line);
        // Only the first entry of the Symbol array is read. Missing fields default to "" and 0,
        // matching the unknowns from Lookup.
        const auto& symbol = json.at("Symbol").at(0);
        answers.emplace_back(Known(symbol.value("FunctionName", "")),
                             Known(symbol.value("FileName", "")), symbol.value("Line", 0));
    }
    return answers;
}

// Returns addresses in [start, end), sorted.
std::vector<std::uint64_t> SampleAddresses(std::uint64_t start, std::uint64_t end) {
    std::vector<std::uint64_t> addresses;
    // A text of 3000 bytes yields all 3000 addresses; a text of 50000 bytes yields 4000 samples.
    if (end - start <= kSamples) {
        for (std::uint64_t a = start; a < end; ++a) {
            addresses.push_back(a);
        }
        return addresses;
    }
    // Seeded from the bounds, so a slice gets the same samples on every run. Picks may repeat, and
    // each repeat is counted separately.
    std::mt19937_64 random(start ^ end);
    std::uniform_int_distribution<std::uint64_t> pick(start, end - 1);
    while (addresses.size() < kSamples) {
        addresses.push_back(pick(random));
    }
    // Sorted so that the printed disagreements come in address order.
    std::sort(addresses.begin(), addresses.end());
    return addresses;
}

// Counts for one slice, or summed over slices: addresses checked, addresses where both answers are
// equal, and addresses inside some cSYM range.
struct Figures {
    std::size_t total = 0;
    std::size_t agreed = 0;
    std::size_t covered = 0;
};

// Prints one line with percentages of the total. For example, 3990 agreed of 4000 prints 99.75.
void Report(const std::string& label, const Figures& f) {
    const auto percent = [&](std::size_t n) {
        return 100.0 * static_cast<double>(n) / f.total;
    };
    std::cout << "[accuracy] " << std::left << std::setw(28) << label << std::right << std::setw(6)
              << f.total << " addresses  agreement " << std::fixed << std::setprecision(2)
              << std::setw(6) << percent(f.agreed) << "%  coverage " << std::setw(6)
              << percent(f.covered) << "%" << std::endl;
}

class AccuracyTest : public testing::Test {
protected:
    // Runs once before the first test of the suite, so every case uses the loaded processor.
    static void SetUpTestSuite() { KVNSymbolProcessor::load(); }
    // Summed over every slice of every case run so far in this process, and printed after each
    // case.
    static Figures overall_;
};
Figures AccuracyTest::overall_;

// Checks the cSYM's range invariants, then compares our lookup with llvm-symbolizer address by
// address over the sampled text section.
Figures MeasureSlice(const std::string& file, const symtest::SliceFacts& slice,
                     const std::string& text) {
    const ParsedCSYM csym = Parse(text);
    // The component's promise: ranges in address order, none empty, none overlapping.
    for (std::size_t i = 0; i < csym.ranges.size(); ++i) {
        EXPECT_GT(csym.ranges[i].length, 0u);
        if (i > 0) {
            EXPECT_LE(csym.ranges[i - 1].start + csym.ranges[i - 1].length, csym.ranges[i].start);
        }
    }
    // Samples are absolute addresses, as llvm-symbolizer wants them. Lookup gets them with the
    // slice's base subtracted.
    const auto addresses = SampleAddresses(slice.textStart, slice.textEnd);
    const auto theirs = Symbolize(file, slice.architecture, addresses);
    EXPECT_EQ(theirs.size(), addresses.size());
    Figures figures;
    int shown = 0;
    // The loop stays within both vectors if llvm-symbolizer answered fewer lines; the size
    // mismatch is already reported above.
    for (std::size_t i = 0; i < std::min(theirs.size(), addresses.size()); ++i) {
        bool covered = false;
        const Answer ours = Lookup(csym, addresses[i] - slice.base, &covered);
        ++figures.total;
        figures.covered += covered ? 1 : 0;
        if (ours == theirs[i]) {
            ++figures.agreed;
        } else if (shown++ < 5) {
            std::cout << "  0x" << std::hex << addresses[i] << std::dec
                      << " ours: " << std::get<0>(ours) << " " << std::get<1>(ours) << ":"
                      << std::get<2>(ours) << "  llvm-symbolizer: " << std::get<0>(theirs[i]) << " "
                      << std::get<1>(theirs[i]) << ":" << std::get<2>(theirs[i]) << "\n";
        }
    }
    return figures;
}

struct AccuracyCase {
    const char* label;
    bool corpus; // our generated fixtures, else the Mach-O fixtures
    // The path below the fixture root that corpus selects: a dSYM bundle or an object file.
    const char* relative;
};

class AccuracyPerFixture : public AccuracyTest, public testing::WithParamInterface<AccuracyCase> {};

TEST_P(AccuracyPerFixture, AgreesWithLLVMSymbolizer) {
    SYMTEST_REQUIRE_FIXTURES();
    // The test stops here unless the proxy reports itself fully resolved.
    ASSERT_TRUE(symbolication::KVNSymbolicationProxy::isFullyResolved());
    const AccuracyCase& c = GetParam();
    const std::string input =
        c.corpus ? symtest::CorpusFixture(c.relative) : symtest::MachOFixture(c.relative);
    // The processor gets the bundle as it is. The reader and llvm-symbolizer get the DWARF file
    // inside it.
    const std::string file = input.ends_with("dSYM") ? symtest::DwarfFileOf(input) : input;
    std::vector<std::string> texts;
    // Asks for version 1 and gets one callback per slice. Texts are paired with the reader's
    // Mach-O slices by position, so both must list the slices in the same order.
    KVNSymbolProcessor::enumerateFormattedDataVersion(
        1, input,
        [&](auto, const auto&, const std::string&, const std::string& data, const auto& error) {
            // Objects have no UUID (code 2), but their text is still made.
            EXPECT_TRUE(error == nullptr || error->code() == 2);
            texts.push_back(data);
        });
    auto slices = symtest::ReaderSlices(file);
    // Keeps only the Mach-O slices, so their count can be compared with the number of texts.
    std::erase_if(slices, [](const auto& slice) { return !slice.isMachO; });
    ASSERT_EQ(texts.size(), slices.size());
    for (std::size_t i = 0; i < slices.size(); ++i) {
        const Figures f = MeasureSlice(file, slices[i], texts[i]);
        Report(std::string(c.label) + " " + slices[i].architecture, f);
        overall_.total += f.total;
        overall_.agreed += f.agreed;
        overall_.covered += f.covered;
        // This runs after the totals are summed but before the ratios, so an empty slice fails
        // here instead of being divided by zero.
        ASSERT_GT(f.total, 0u);
        EXPECT_GE(static_cast<double>(f.agreed) / f.total, kRequired) << slices[i].architecture;
        EXPECT_GE(static_cast<double>(f.covered) / f.total, kRequired) << slices[i].architecture;
    }
    Report("all slices measured so far", overall_);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, AccuracyPerFixture,
    testing::Values(AccuracyCase{"Thin (C, C++, asm; DWARF 4)", false, "Thin.app.dSYM"},
                    AccuracyCase{"Thin5 (DWARF 5)", false, "Thin5.app.dSYM"},
                    AccuracyCase{"Fat (DWARF 4)", false, "Fat.app.dSYM"},
                    AccuracyCase{"Fat5 (DWARF 5)", false, "Fat5.app.dSYM"},
                    AccuracyCase{"Watch (DWARF 4)", false, "Watch.app.dSYM"},
                    AccuracyCase{"Corpus4 (-O2 C/C++, DWARF 4)", true, "Corpus4.app.dSYM"},
                    AccuracyCase{"Corpus5 (-O2 C/C++, DWARF 5)", true, "Corpus5.app.dSYM"},
                    AccuracyCase{"Corpus3 (-O2 C/C++, DWARF 3)", true, "Corpus3.app.dSYM"},
                    AccuracyCase{"Corpus2 (-O2 C/C++, DWARF 2)", true, "Corpus2.app.dSYM"},
                    AccuracyCase{"Objects5 (object, DWARF 5)", true, "Objects5.o"}),
    [](const testing::TestParamInfo<AccuracyCase>& param) {
        // The test name is the fixture path up to its first dot: "Thin5.app.dSYM" becomes "Thin5"
        // and "Objects5.o" becomes "Objects5".
        std::string name = param.param.relative;
        name = name.substr(0, name.find('.'));
        return name;
    });

} // namespace
