// cSYM generation with the real component, loaded as the program loads it: the exact text of a
// small hand-checked fixture, one file per slice beside the dSYM, and what leaves no file.
#include "platform/Files.h"
#include "symbolication/CSYMGenerator.h"
#include "symbolication/KVNCSYMGeneratorUtilities.h"
#include "symbolication/KVNSymbolProcessor.h"
#include "symbolication/KVNSymbolicationProxy.h"
#include "symbolication/SymbolicationTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <unistd.h>

namespace {

using symbolication::CSYMGenerator;
using symbolication::KVNCSYMGeneratorUtilities;
using symbolication::KVNSymbolProcessor;

class GeneratorTest : public testing::Test {
protected:
    // The component is loaded once for the whole suite, before any SetUp runs. SetUp then asserts
    // that every function of the table resolved, so no test runs against a partial table.
    static void SetUpTestSuite() { KVNSymbolProcessor::load(); }

    void SetUp() override {
        SYMTEST_REQUIRE_FIXTURES();
        ASSERT_TRUE(symbolication::KVNSymbolicationProxy::isFullyResolved());
        // The directory name carries the process id, so two runs of the suite at the same time get
        // different directories. It is cleared first because an earlier run with the same id may
        // have left files that csymFiles would count.
        directory_ = platform::JoinPath(platform::TemporaryDirectory(),
                                        "generator-test-" + std::to_string(::getpid()));
        platform::RemoveTree(directory_);
        std::filesystem::create_directories(directory_);
    }
    void TearDown() override {
        // If SetUp returned before directory_ was assigned, for instance on a failed fixture check
        // or assertion, the path is empty and nothing is removed.
        if (!directory_.empty()) {
            platform::RemoveTree(directory_);
        }
    }

    // A copy of a fixture, so that the cSYM files land in our own directory.
    std::string copy(const std::string& fixture) {
        // The copy keeps the fixture's last path component. The generated file names are built
        // beside this path, so they stay predictable.
        const std::string target =
            platform::JoinPath(directory_, platform::LastPathComponent(fixture));
        // The copy is recursive because a dSYM is a directory bundle, and a flat copy would leave
        // out its DWARF file.
        std::filesystem::copy(fixture, target, std::filesystem::copy_options::recursive);
        return target;
    }

    // Returns the names, not paths, of the .csym files directly in directory_. A directory that
    // cannot be listed counts as having none. A set makes comparisons independent of listing
    // order.
    std::set<std::string> csymFiles() const {
        std::set<std::string> names;
        for (const auto& name :
             platform::ListDirectory(directory_).value_or(std::vector<std::string>{})) {
            if (name.ends_with(".csym")) {
                names.insert(name);
            }
        }
        return names;
    }

    std::string directory_;
};

// Checked by hand against the fixture's line tables (llvm-dwarfdump --debug-line) and symbol
// table: shape_area ends with one byte of padding that no row covers, fibonacci has a row of
// line 0, cpp_entry is C++ from another file, asm_add has no debug information at all.
TEST_F(GeneratorTest, TextOfASmallFixtureByteForByte) {
    const std::string dsym = copy(symtest::MachOFixture("Thin.app.dSYM"));
    const auto slices = symtest::ReaderSlices(symtest::DwarfFileOf(dsym));
    // The single slice's UUID comes from the Mach-O reader, not from the component. It keys both
    // the result map and the file name, so the two sources must agree.
    ASSERT_EQ(slices.size(), 1u);
    ASSERT_TRUE(slices[0].uuid.has_value());
    const std::string uuid = *slices[0].uuid;

    // The result maps each slice whose file was written to that slice's architecture name.
    const auto result = CSYMGenerator::generateCSYMsFromDSYMAtPath(dsym);
    EXPECT_EQ(result, (std::map<std::string, std::string>{{uuid, "x86_64"}}));
    const auto text = platform::ReadFile(
        KVNCSYMGeneratorUtilities::csymPathForArchitecture("x86_64", uuid, dsym));
    ASSERT_TRUE(text.has_value());

    // The file section holds absolute source paths as recorded in the debug information, so the
    // expectation is built from the source directory.
    const std::string sources = std::string(MAPSEND_SOURCE_DIR) + "/tests/fixtures/src/";
    const std::string expected = "code_mapping\t1\tdsym\t" + uuid +
                                 "\tx86_64\t2\t5\t22\n"
                                 "files\t2\n" +
                                 sources + "shapes.c\n" + sources + "geometry.cpp\n" +
                                 "symbols\t5\n"
                                 "shape_area\n"
                                 "fibonacci\n"
                                 "main\n"
                                 "cpp_entry\n"
                                 "asm_add\n"
                                 "ranges\t22\n"
                                 "784\t4\t0\t0\t15\n"
                                 "788\t5\t0\t0\t16\n"
                                 "793\t44\t0\t0\t9\n"
                                 "837\t26\t0\t0\t18\n"
                                 "863\t1\t0\t-1\t-1\n"
                                 "864\t12\t1\t0\t21\n"
                                 "876\t5\t1\t0\t22\n"
                                 "881\t15\t1\t0\t0\n"
                                 "896\t32\t1\t0\t22\n"
                                 "928\t4\t2\t0\t28\n"
                                 "932\t34\t2\t0\t32\n"
                                 "966\t10\t2\t-1\t-1\n"
                                 "976\t4\t3\t1\t28\n"
                                 "980\t5\t3\t1\t8\n"
                                 "985\t3\t3\t1\t9\n"
                                 "988\t3\t3\t1\t8\n"
                                 "991\t2\t3\t1\t19\n"
                                 "993\t2\t3\t1\t8\n"
                                 "995\t5\t3\t1\t12\n"
                                 "1000\t2\t3\t1\t33\n"
                                 "1002\t6\t3\t-1\t-1\n"
                                 "1008\t4\t4\t-1\t-1\n";
    EXPECT_EQ(*text, expected);
}

TEST_F(GeneratorTest, OneFilePerSliceBesideTheDSYMReplacingEarlierOnes) {
    const std::string dsym = copy(symtest::MachOFixture("Fat.app.dSYM"));
    const auto slices = symtest::ReaderSlices(symtest::DwarfFileOf(dsym));
    ASSERT_EQ(slices.size(), 2u);
    // A file is planted at the exact path the x86_64 slice will use. The name set checked below
    // then shows it was replaced, not kept beside a new file.
    const std::string stale =
        KVNCSYMGeneratorUtilities::csymPathForArchitecture("x86_64", *slices[0].uuid, dsym);
    ASSERT_TRUE(platform::WriteFileAtomically(stale, "stale"));

    const auto result = CSYMGenerator::generateCSYMsFromDSYMAtPath(dsym);
    EXPECT_EQ(result, (std::map<std::string, std::string>{{*slices[0].uuid, "x86_64"},
                                                          {*slices[1].uuid, "arm64"}}));
    // Each file is named architecture-UUID.csym and sits in directory_, which is the directory
    // holding the copied dSYM.
    EXPECT_EQ(csymFiles(), (std::set<std::string>{"x86_64-" + *slices[0].uuid + ".csym",
                                                  "arm64-" + *slices[1].uuid + ".csym"}));
    for (const auto& slice : slices) {
        const auto text = platform::ReadFile(
            platform::JoinPath(directory_, slice.architecture + "-" + *slice.uuid + ".csym"));
        ASSERT_TRUE(text.has_value());
        // Only the header prefix is checked: both slices have 2 files and 5 symbols, and the range
        // count is left open.
        EXPECT_TRUE(text->starts_with("code_mapping\t1\tdsym\t" + *slice.uuid + "\t" +
                                      slice.architecture + "\t2\t5\t"));
        EXPECT_TRUE(text->ends_with("\n"));
    }
}

TEST_F(GeneratorTest, SlicesThatFailOrCannotBeWrittenLeaveNoEntry) {
    // No LC_UUID in objects: code 2, nothing written.
    const std::string objects = copy(symtest::CorpusFixture("Objects5.o"));
    EXPECT_TRUE(CSYMGenerator::generateCSYMsFromDSYMAtPath(objects).empty());
    // This is checked after the failing call, to show that a slice that fails leaves no partial
    // file behind.
    EXPECT_TRUE(csymFiles().empty());

    // A dSYM without DWARF file is an error, not a crash.
    const std::string empty = copy(symtest::MachOFixture("EmptyDWARF.app.dSYM"));
    // Both a dSYM with no DWARF file and a path that does not exist return an empty map instead of
    // failing the process.
    EXPECT_TRUE(CSYMGenerator::generateCSYMsFromDSYMAtPath(empty).empty());
    EXPECT_TRUE(CSYMGenerator::generateCSYMsFromDSYMAtPath(
                    platform::JoinPath(directory_, "Missing.app.dSYM"))
                    .empty());

    // One slice's file cannot be created (a directory is in its place); the other still is.
    const std::string dsym = copy(symtest::MachOFixture("Fat.app.dSYM"));
    const auto slices = symtest::ReaderSlices(symtest::DwarfFileOf(dsym));
    ASSERT_EQ(slices.size(), 2u);
    // A directory created at the arm64 file's path makes only that one write fail.
    std::filesystem::create_directories(
        KVNCSYMGeneratorUtilities::csymPathForArchitecture("arm64", *slices[1].uuid, dsym));
    const auto result = CSYMGenerator::generateCSYMsFromDSYMAtPath(dsym);
    // The slice whose write failed is absent from the map, while the other slice is still
    // reported.
    EXPECT_EQ(result, (std::map<std::string, std::string>{{*slices[0].uuid, "x86_64"}}));
}

// The text is written straight from the component; it must equal the text of the lists.
TEST_F(GeneratorTest, TextEqualsTheFormattedListsOnRealFiles) {
    // The inputs are a fat dSYM, a corpus dSYM and a bare object file, and each is expected to
    // give two slices.
    for (const std::string& path :
         {symtest::MachOFixture("Fat.app.dSYM"), symtest::CorpusFixture("Corpus4.app.dSYM"),
          symtest::CorpusFixture("Objects5.o")}) {
        SCOPED_TRACE(path);
        std::vector<std::string> texts;
        // This pass formats straight from the component. The second pass collects the lists and
        // formats them with formattedDataVersion. Both must agree slice by slice, in the same
        // order.
        KVNSymbolProcessor::enumerateFormattedDataVersion(
            1, path, [&](auto, const auto&, const auto&, const std::string& data, const auto&) {
                texts.push_back(data);
            });
        std::vector<std::string> fromLists;
        KVNSymbolProcessor::enumerateSymbolicationDataFromFile(
            path, [&](auto type, const auto& uuid, const auto& architecture, const auto& files,
                      const auto& symbols, const auto& ranges, const auto&) {
                fromLists.push_back(KVNSymbolProcessor::formattedDataVersion(
                    1, type, uuid, architecture, files, symbols, ranges));
            });
        EXPECT_EQ(texts.size(), 2u);
        EXPECT_TRUE(texts == fromLists);
    }
}

// Large texts are handed on in pieces that add up to the whole text; a refused piece ends the
// text without closing it.
TEST_F(GeneratorTest, TextsWrittenInPiecesAddUpAndStopWhenRefused) {
    // The sink appends every piece it receives, counts the pieces, and records whether close was
    // called. Its state lives in per-slice slots owned by the test loop, so it can be inspected
    // after the write.
    class RecordingSink final : public symbolication::TextSink {
    public:
        RecordingSink(std::string& text, int& pieces, bool& closed, int refuseAt)
            : text_(text), pieces_(pieces), closed_(closed), refuseAt_(refuseAt) {}
        bool write(std::string_view bytes) override {
            text_.append(bytes);
            // The count is raised before the comparison. So refuseAt 0 never matches and every
            // piece is accepted, while refuseAt 3 refuses the third piece.
            return ++pieces_ != refuseAt_;
        }
        void close() override { closed_ = true; }

    private:
        std::string& text_;
        int& pieces_;
        bool& closed_;
        int refuseAt_;
    };
    const std::string path = symtest::CorpusFixture("Corpus4.app.dSYM");
    std::vector<std::string> whole;
    // The whole texts are taken first, so that the piecewise writes can be compared against them.
    KVNSymbolProcessor::enumerateFormattedDataVersion(
        1, path, [&](auto, const auto&, const auto&, const std::string& data, const auto&) {
            whole.push_back(data);
        });
    ASSERT_EQ(whole.size(), 2u);
    // With 0 the write runs to completion; with 3 it is stopped at the third piece.
    for (const int refuseAt : {0, 3}) {
        SCOPED_TRACE(refuseAt);
        std::vector<std::string> texts(2);
        std::vector<int> pieces(2, 0);
        bool closed[2] = {false, false};
        std::size_t owner = 0;
        // The factory is called once per slice and returns a fresh sink. owner counts the calls
        // and picks the slot for that slice.
        KVNSymbolProcessor::writeFormattedDataVersion(
            1, path,
            [&](auto, const auto&, const auto&,
                const platform::ErrorPtr& error) -> std::unique_ptr<symbolication::TextSink> {
                EXPECT_EQ(error, nullptr);
                const std::size_t i = owner++;
                return std::make_unique<RecordingSink>(texts[i], pieces[i], closed[i], refuseAt);
            });
        ASSERT_EQ(owner, 2u);
        for (std::size_t i = 0; i < 2; ++i) {
            if (refuseAt == 0) {
                // More than three pieces for the complete text also means the refuseAt 3 run
                // really ends before the whole text.
                EXPECT_GT(pieces[i], 3) << "a text this large comes in several pieces";
                EXPECT_TRUE(texts[i] == whole[i]);
                EXPECT_TRUE(closed[i]);
            } else {
                // After a refusal no further piece is written, so the count stays at the refused
                // piece. The refused text is never closed.
                EXPECT_EQ(pieces[i], refuseAt);
                EXPECT_FALSE(closed[i]);
            }
        }
    }
}

// Both slices of the fat fixture carry five symbols. A multiset would keep duplicates, so equality
// shows that each name is reported once across all slices.
TEST_F(GeneratorTest, DistinctNamesOfAllSlices) {
    std::multiset<std::string> names;
    platform::ErrorPtr error;
    EXPECT_TRUE(KVNSymbolProcessor::enumerateSymbolsFromFile(
        symtest::MachOFixture("Fat.app.dSYM"), &error,
        [&](const std::string& name) { names.insert(name); }));
    // On success the call returns true and leaves error null.
    EXPECT_EQ(error, nullptr);
    EXPECT_EQ(names, (std::multiset<std::string>{"asm_add", "cpp_entry", "fibonacci", "main",
                                                 "shape_area"}));
}

} // namespace
