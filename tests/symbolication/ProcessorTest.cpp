// The symbol processor over a scripted component: collection, indices, limits, names, errors,
// architecture names, the cSYM text, and the assertions on null handles.
#include "symbolication/Demangler.h"
#include "symbolication/FakeComponent.h"
#include "symbolication/KVNSymbolProcessor.h"
#include "symbolication/SymbolicationTestSupport.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace {

using symbolication::KVNSymbolProcessor;
using symbolication::KVNSymbolSourceType;
using symtest::FakeComponent;
using symtest::FakeFile;
using symtest::FakeInfo;
using symtest::FakeOwner;
using symtest::FakeSymbol;

using RangeRow = std::tuple<std::uint64_t, std::uint64_t, std::int64_t, std::int64_t, std::int64_t>;

// Holds one callback's arguments after the call. Ranges are flattened into tuples of location,
// length, symbol index, file index and line, so whole lists can be compared.
struct Delivered {
    KVNSymbolSourceType type = KVNSymbolSourceType::Unknown;
    KVNSymbolProcessor::UUIDString uuid;
    std::string architecture;
    std::vector<std::string> files;
    std::vector<std::string> symbols;
    std::vector<RangeRow> ranges;
    platform::ErrorPtr error;
};

// Runs enumerateSymbolicationDataFromFile and keeps every delivery in callback order. The default
// path does not end in dSYM, so it is used as it stands, and the owners come from the installed
// FakeComponent.
std::vector<Delivered> Collect(const std::string& path = "/builds/App") {
    std::vector<Delivered> out;
    KVNSymbolProcessor::enumerateSymbolicationDataFromFile(
        path, [&](KVNSymbolSourceType type, const KVNSymbolProcessor::UUIDString& uuid,
                  const std::string& architecture, const std::vector<std::string>& files,
                  const std::vector<std::string>& symbols,
                  const std::vector<symbolication::KVNSymbolRange>& ranges,
                  const platform::ErrorPtr& error) {
            Delivered d{type, uuid, architecture, files, symbols, {}, error};
            for (const auto& r : ranges) {
                d.ranges.emplace_back(r.range().location, r.range().length, r.symbolIndex(),
                                      r.fileIndex(), r.lineNumber());
            }
            out.push_back(std::move(d));
        });
    return out;
}

// Collects the formatted texts of every delivery in order for the given version, dropping the
// other arguments.
std::vector<std::string> Texts(int version = 1, const std::string& path = "/builds/App") {
    std::vector<std::string> out;
    KVNSymbolProcessor::enumerateFormattedDataVersion(
        version, path,
        [&](KVNSymbolSourceType, const KVNSymbolProcessor::UUIDString&, const std::string&,
            const std::string& data, const platform::ErrorPtr&) { out.push_back(data); });
    return out;
}

// Builds a complete owner with a UUID, base kBase, the dsym flag and the given symbols. Tests
// clear fields of it to provoke the error paths.
FakeOwner Owner(std::vector<FakeSymbol> symbols) {
    FakeOwner owner;
    owner.uuid = symtest::UUIDBytes(0x10);
    owner.base = 0x100000000;
    owner.dsym = true;
    owner.symbols = std::move(symbols);
    return owner;
}

// kBase equals Owner's base, so addresses written as kBase + offset appear in the rows as the bare
// offset.
constexpr std::uint64_t kBase = 0x100000000;

TEST(ProcessorTest, CollectsFilesSymbolsAndRangesWithTheirIndices) {
    FakeFile file;
    file.owners.push_back(Owner({
        {"first",
         kBase + 0x100,
         0x30,
         {{kBase + 0x100, 0x10, "/src/a.c", 10},
          {kBase + 0x110, 0x10, "/src/b.h", 3},
          {kBase + 0x120, 0x10, "/src/a.c", 12}}},
        {"bare", kBase + 0x130, 0x20, {}},
        {"first", kBase + 0x150, 0x10, {{kBase + 0x150, 0x10, "/src/b.h", 4}}},
    }));
    FakeComponent fake(file);
    const auto delivered = Collect();
    ASSERT_EQ(delivered.size(), 1u);
    const Delivered& d = delivered[0];
    EXPECT_EQ(d.error, nullptr);
    EXPECT_EQ(d.type, KVNSymbolSourceType::Dsym);
    EXPECT_EQ(d.uuid, "102132435465768798a9bacbdcedfe0f");
    EXPECT_EQ(d.architecture, "x86_64");
    // The second file gets the next index on first use only; names are not de-duplicated.
    EXPECT_EQ(d.files, (std::vector<std::string>{"/src/a.c", "/src/b.h"}));
    EXPECT_EQ(d.symbols, (std::vector<std::string>{"first", "bare", "first"}));
    // Row locations are addresses minus the owner's base, e.g. kBase + 0x110 gives 0x110. File
    // indices follow first use: b.h first appears in the second row and gets 1, and the later a.c
    // row reuses 0.
    EXPECT_EQ(d.ranges, (std::vector<RangeRow>{
                            {0x100, 0x10, 0, 0, 10},
                            {0x110, 0x10, 0, 1, 3},
                            {0x120, 0x10, 0, 0, 12},
                            {0x130, 0x20, 1, -1, -1}, // no line entry: the whole symbol
                            {0x150, 0x10, 2, 1, 4},
                        }));
}

struct LineCase {
    std::int64_t line;
    const char* path;
    std::int64_t expectedLine;
    std::int64_t expectedFile;
};

TEST(ProcessorTest, LineNumbersAboveTheLimitAndMissingPaths) {
    const LineCase cases[] = {
        {99999, "/src/a.c", 99999, 0}, {100000, "/src/a.c", -1, 0}, {0, "/src/a.c", 0, 0},
        {42, nullptr, 42, -1},         {-1, nullptr, -1, -1},       {7, "\xff\xfe", 7, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        FakeFile file;
        file.owners.push_back(Owner({{"f", kBase, 4, {{kBase, 4, c.path, c.line}}}}));
        FakeComponent fake(file);
        const auto delivered = Collect();
        ASSERT_EQ(delivered.size(), 1u);
        ASSERT_EQ(delivered[0].ranges.size(), 1u);
        // Tuple slot 4 holds the line and slot 3 the file index.
        EXPECT_EQ(std::get<4>(delivered[0].ranges[0]), c.expectedLine);
        EXPECT_EQ(std::get<3>(delivered[0].ranges[0]), c.expectedFile);
    }
}

TEST(ProcessorTest, SymbolNames) {
    // swift is a mangled name that the demangler changes. notSwift starts alike but is expected
    // back unchanged.
    const std::string swift = "_TF3foolu3barSi";
    const std::string notSwift = "_Tnot-a-mangled-name";
    FakeFile file;
    file.owners.push_back(Owner({
        {swift.c_str(), kBase, 1, {}},
        {notSwift.c_str(), kBase + 1, 1, {}},
        {nullptr, kBase + 2, 1, {}},
        {"caf\xc3\xa9", kBase + 3, 1, {}},
        {"bad\xc3(", kBase + 4, 1, {}}, // not UTF-8: skipped with its ranges
        {"after", kBase + 5, 1, {}},
    }));
    FakeComponent fake(file);
    const auto delivered = Collect();
    ASSERT_EQ(delivered.size(), 1u);
    const std::string demangled = symbolication::Demangler::demangle(swift);
    EXPECT_NE(demangled, swift);
    // A null name becomes "(null)". The non-UTF-8 name is dropped together with its range, so
    // "after" gets symbol index 4, not 5, while its location stays 5.
    EXPECT_EQ(delivered[0].symbols,
              (std::vector<std::string>{demangled, notSwift, "(null)", "caf\xc3\xa9", "after"}));
    // Five rows for five kept symbols: a symbol without line entries gives one row covering the
    // whole symbol.
    ASSERT_EQ(delivered[0].ranges.size(), 5u);
    EXPECT_EQ(delivered[0].ranges[4], (RangeRow{5, 1, 4, -1, -1}));
}

struct ErrorCase {
    const char* what;
    bool hasUUID;
    bool emptyUUID;
    bool hasText;
    std::vector<FakeSymbol> symbols;
    std::int64_t expectedCode; // -1: no error
};

TEST(ProcessorTest, ErrorCodesInOrder) {
    // Code 2 marks a missing UUID and code 0 the other failures. When the symbols are empty and
    // the UUID is missing too, 0 is reported, so the empty check comes before the UUID check. A
    // list whose only name is not UTF-8 also counts as empty.
    const ErrorCase cases[] = {
        {"complete", true, false, true, {{"f", kBase, 4, {}}}, -1},
        {"no UUID", false, false, true, {{"f", kBase, 4, {}}}, 2},
        {"empty region, no UUID", false, false, true, {}, 0},
        {"no text region", true, false, false, {{"f", kBase, 4, {}}}, 0},
        {"only nameless symbols", true, false, true, {{"\xff", kBase, 4, {}}}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeFile file;
        FakeOwner owner = Owner(c.symbols);
        if (!c.hasUUID) {
            owner.uuid.reset();
        }
        owner.hasText = c.hasText;
        file.owners.push_back(owner);
        FakeComponent fake(file);
        const auto delivered = Collect();
        ASSERT_EQ(delivered.size(), 1u);
        if (c.expectedCode < 0) {
            EXPECT_EQ(delivered[0].error, nullptr);
        } else {
            ASSERT_NE(delivered[0].error, nullptr);
            // Errors carry this domain, the numeric code and an empty userInfo.
            EXPECT_EQ(delivered[0].error->domain(), "KVNSymbolicationErrorDomain");
            EXPECT_EQ(delivered[0].error->code(), c.expectedCode);
            EXPECT_TRUE(delivered[0].error->userInfo().empty());
        }
        // The lists and the text come also with an error.
        EXPECT_EQ(Texts().size(), 1u);
    }
}

struct ArchitectureCase {
    KVNCSArchitecture architecture;
    const char* expected;
};

TEST(ProcessorTest, ArchitectureNamesAndSourceKinds) {
    // Pairs of architecture values with the names expected for them. The three arm64 entries
    // differ only in the second value and share one name.
    const ArchitectureCase architectures[] = {
        {{0x01000007, 3}, "x86_64"}, {{0x01000007, 8}, "x86_64h"},
        {{0x0100000c, 0}, "arm64"},  {{0x0100000c, 2}, "arm64"},
        {{0x0100000c, 1}, "arm64"},  {{0x0200000c, 1}, "arm64_32"},
        {{12, 9}, "armv7"},          {{7, 3}, "i386"},
    };
    FakeFile file;
    for (const auto& a : architectures) {
        FakeOwner owner = Owner({{"f", kBase, 4, {}}});
        owner.architecture = a.architecture;
        file.owners.push_back(owner);
    }
    // Kind flags, first match wins.
    struct Kind {
        bool dsym, dylib, cache, object;
        KVNSymbolSourceType expected;
        const char* name;
    };
    // Each row clears one more flag from the front, so the expected types show the priority: dsym,
    // dylib, dyld-shared-cache, static, then unknown when no flag is set.
    const Kind kinds[] = {
        {true, true, true, true, KVNSymbolSourceType::Dsym, "dsym"},
        {false, true, true, true, KVNSymbolSourceType::Dylib, "dylib"},
        {false, false, true, true, KVNSymbolSourceType::DyldSharedCache, "dyld-shared-cache"},
        {false, false, false, true, KVNSymbolSourceType::Static, "static"},
        {false, false, false, false, KVNSymbolSourceType::Unknown, "unknown"},
    };
    // Only the first five owners get these flags. The rest keep Owner's dsym flag, and their type
    // is not checked.
    for (std::size_t i = 0; i < std::size(kinds); ++i) {
        FakeOwner& owner = file.owners[i];
        owner.dsym = kinds[i].dsym;
        owner.dylib = kinds[i].dylib;
        owner.sharedCache = kinds[i].cache;
        owner.object = kinds[i].object;
    }
    FakeComponent fake(file);
    const auto delivered = Collect();
    const auto texts = Texts();
    ASSERT_EQ(delivered.size(), std::size(architectures));
    ASSERT_EQ(texts.size(), std::size(architectures));
    for (std::size_t i = 0; i < delivered.size(); ++i) {
        EXPECT_EQ(delivered[i].architecture, architectures[i].expected) << i;
        if (i < std::size(kinds)) {
            EXPECT_EQ(delivered[i].type, kinds[i].expected) << i;
            // The third header field spells the source type with the names given in kinds.
            EXPECT_TRUE(texts[i].starts_with(std::string("code_mapping\t1\t") + kinds[i].name +
                                             "\t102132435465768798a9bacbdcedfe0f\t" +
                                             architectures[i].expected + "\t"))
                << texts[i];
        }
    }
}

TEST(ProcessorTest, FormattedTextOfACollectedOwner) {
    FakeFile file;
    file.owners.push_back(Owner({
        {"main",
         kBase + 0x1000,
         0x30,
         {{kBase + 0x1000, 0x20, "/src/main.c", 12}, {kBase + 0x1020, 0x10, "/src/main.c", 13}}},
        {"helper", kBase + 0x1030, 0x40, {}},
    }));
    FakeComponent fake(file);
    // Any version gives a version 1 text.
    for (int version : {1, 7}) {
        const auto texts = Texts(version);
        ASSERT_EQ(texts.size(), 1u);
        // The header holds version 1, type, UUID and architecture, then the counts of files (1),
        // symbols (2) and ranges (3). kBase + 0x1000 gives offset 4096, and length 0x20 gives 32.
        // helper at 0x1030 = 4144 has no line entries, so it gets one row with -1 file and line.
        EXPECT_EQ(texts[0],
                  "code_mapping\t1\tdsym\t102132435465768798a9bacbdcedfe0f\tx86_64\t1\t2\t3\n"
                  "files\t1\n"
                  "/src/main.c\n"
                  "symbols\t2\n"
                  "main\n"
                  "helper\n"
                  "ranges\t3\n"
                  "4096\t32\t0\t0\t12\n"
                  "4128\t16\t0\t0\t13\n"
                  "4144\t64\t1\t-1\t-1\n");
    }
}

// The text is written straight from the component; it must equal the text of the lists.
TEST(ProcessorTest, TextEqualsTheFormattedLists) {
    FakeFile file;
    // This owner mixes the cases that change the lists: a non-UTF-8 name whose file must never be
    // indexed, two files used in reverse order, a null name, and a line above the limit. A second
    // owner without a UUID adds a delivery with an error.
    file.owners.push_back(Owner({
        {"\xff", kBase, 8, {{kBase, 8, "/src/skipped.c", 1}}},
        {"a", kBase + 8, 8, {{kBase + 8, 4, "/src/b.c", 2}, {kBase + 12, 4, "/src/a.c", 3}}},
        {nullptr, kBase + 16, 8, {}},
        {"c", kBase + 24, 8, {{kBase + 24, 8, "/src/a.c", 100000}}},
    }));
    FakeOwner noUUID = Owner({});
    noUUID.uuid.reset();
    file.owners.push_back(noUUID);
    FakeComponent fake(file);
    std::vector<std::string> fromLists;
    KVNSymbolProcessor::enumerateSymbolicationDataFromFile(
        "/builds/App",
        [&](KVNSymbolSourceType type, const KVNSymbolProcessor::UUIDString& uuid,
            const std::string& architecture, const std::vector<std::string>& files,
            const std::vector<std::string>& symbols,
            const std::vector<symbolication::KVNSymbolRange>& ranges, const platform::ErrorPtr&) {
            fromLists.push_back(KVNSymbolProcessor::formattedDataVersion(
                1, type, uuid, architecture, files, symbols, ranges));
        });
    EXPECT_EQ(Texts(), fromLists);
    ASSERT_EQ(fromLists.size(), 2u);
    // skipped.c never appears because its symbol was dropped, so b.c, used first, takes index 0
    // before a.c.
    EXPECT_NE(fromLists[0].find("files\t2\n/src/b.c\n/src/a.c\n"), std::string::npos);
}

TEST(ProcessorTest, DistinctNamesLeaveOutBlockHelpersAndNull) {
    FakeFile file;
    file.owners.push_back(Owner({
        {"shared", kBase, 1, {}},
        {"only_first", kBase + 1, 1, {}},
        {"__copy_helper_block_e8_32s", kBase + 2, 1, {}},
        {"__destroy_helper_block_e8_32s", kBase + 3, 1, {}},
        {"__block_global_1", kBase + 4, 1, {}},
        {"", kBase + 5, 1, {}},
        {nullptr, kBase + 6, 1, {}},
        {"\xff", kBase + 7, 1, {}},
    }));
    FakeOwner second = Owner({{"shared", kBase, 1, {}}, {"only_second", kBase + 1, 1, {}}});
    second.uuid.reset(); // an owner with an error still contributes its names
    file.owners.push_back(second);
    FakeComponent fake(file);
    std::multiset<std::string> names;
    platform::ErrorPtr error;
    EXPECT_TRUE(KVNSymbolProcessor::enumerateSymbolsFromFile(
        "/builds/App", &error, [&](const std::string& name) { names.insert(name); }));
    EXPECT_EQ(error, nullptr);
    // The block copy, destroy and global helper names are left out, as are the empty name, the
    // null name and the non-UTF-8 name. "shared", present in both owners, is reported once.
    EXPECT_EQ(names, (std::multiset<std::string>{"only_first", "only_second", "shared"}));
}

TEST(ProcessorTest, OwnerEnumerationGivesUUIDAndName) {
    FakeFile file;
    file.owners.push_back(Owner({}));
    FakeOwner noUUID = Owner({});
    noUUID.uuid.reset();
    noUUID.architecture = {0x0100000c, 2};
    file.owners.push_back(noUUID);
    FakeComponent fake(file);
    std::vector<std::pair<KVNSymbolProcessor::UUIDString, std::string>> seen;
    // The callback receives the owner handle, the UUID as text or nullopt when the owner has none,
    // and the architecture name.
    KVNSymbolProcessor::enumerateSymbolOwnersAtPath(
        "/builds/App",
        [&](KVNCSSymbolOwnerRef, const KVNSymbolProcessor::UUIDString& uuid,
            const std::string& architecture) { seen.emplace_back(uuid, architecture); });
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].first, "102132435465768798a9bacbdcedfe0f");
    EXPECT_EQ(seen[0].second, "x86_64");
    EXPECT_EQ(seen[1].first, std::nullopt);
    EXPECT_EQ(seen[1].second, "arm64");
}

// A component that is absent or only partly resolved is never called: every slice of the file,
// as the Mach-O reader sees it, is reported with an error instead.
TEST(ProcessorTest, PartlyResolvedComponentFailsEverySliceWithoutCallingIt) {
    SYMTEST_REQUIRE_FIXTURES();
    const std::string dsym = symtest::MachOFixture("Fat.app.dSYM");
    const auto slices = symtest::ReaderSlices(symtest::DwarfFileOf(dsym));
    ASSERT_EQ(slices.size(), 2u);
    FakeFile file;
    FakeComponent fake(file);
    // Clearing one pointer after the fake is installed leaves the table only partly resolved.
    KVNSymbolOwnerIsObject = nullptr;
    // A real fixture path is used, so the slices with their UUIDs and architectures are read from
    // the Mach-O file itself rather than from the component.
    const auto delivered = Collect(dsym);
    // No symbolicator is requested from the component when the table is incomplete.
    EXPECT_EQ(file.symbolicatorCalls, 0);
    ASSERT_EQ(delivered.size(), slices.size());
    for (std::size_t i = 0; i < slices.size(); ++i) {
        ASSERT_NE(delivered[i].error, nullptr);
        EXPECT_EQ(delivered[i].error->domain(), "KVNSymbolicationErrorDomain");
        // Code 3 marks the unusable component and comes with a failure reason.
        EXPECT_EQ(delivered[i].error->code(), 3);
        EXPECT_TRUE(delivered[i].error->failureReason().has_value());
        EXPECT_EQ(delivered[i].uuid, slices[i].uuid);
        EXPECT_EQ(delivered[i].architecture, slices[i].architecture);
        EXPECT_TRUE(delivered[i].symbols.empty());
    }
    // The lower-level enumerations call nothing either.
    int calls = 0;
    KVNSymbolProcessor::enumerateSymbolOwnersAtPath(dsym, [&](KVNCSSymbolOwnerRef,
                                                              const KVNSymbolProcessor::UUIDString&,
                                                              const std::string&) { ++calls; });
    EXPECT_EQ(calls, 0);
    platform::ErrorPtr error;
    // The call still returns true; the failure is reported only through error.
    EXPECT_TRUE(KVNSymbolProcessor::enumerateSymbolsFromFile(dsym, &error,
                                                             [&](const std::string&) { ++calls; }));
    EXPECT_EQ(calls, 0);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code(), 3);
    EXPECT_EQ(file.symbolicatorCalls, 0);
}

TEST(ProcessorTest, DSYMWithoutDWARFFileIsAnError) {
    SYMTEST_REQUIRE_FIXTURES();
    FakeFile file;
    file.owners.push_back(Owner({{"f", kBase, 4, {}}}));
    FakeComponent fake(file);
    const std::string missing = "/nonexistent/Missing.app.dSYM";
    // A path that does not exist and a dSYM lacking its DWARF file both give one delivery with
    // code 4, whose failure reason includes the path.
    for (const std::string& path : {missing, symtest::MachOFixture("EmptyDWARF.app.dSYM")}) {
        SCOPED_TRACE(path);
        const auto delivered = Collect(path);
        ASSERT_EQ(delivered.size(), 1u);
        ASSERT_NE(delivered[0].error, nullptr);
        EXPECT_EQ(delivered[0].error->code(), 4);
        EXPECT_NE(delivered[0].error->failureReason().value_or("").find(path), std::string::npos);
        platform::ErrorPtr error;
        int names = 0;
        EXPECT_TRUE(KVNSymbolProcessor::enumerateSymbolsFromFile(
            path, &error, [&](const std::string&) { ++names; }));
        EXPECT_EQ(names, 0);
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->code(), 4);
    }
    // The component is not reached for either path.
    EXPECT_EQ(file.symbolicatorCalls, 0);
}

TEST(ProcessorTest, InputPaths) {
    SYMTEST_REQUIRE_FIXTURES();
    const std::string fat = symtest::MachOFixture("Fat.app.dSYM");
    // A dSYM bundle maps to the DWARF file named after the bundle's stem under
    // Contents/Resources/DWARF.
    EXPECT_EQ(KVNSymbolProcessor::executablePathForInputPath(fat),
              fat + "/Contents/Resources/DWARF/Fat");
    // Only a name ending in "dSYM" (no dot needed, case counts) is looked into.
    EXPECT_EQ(KVNSymbolProcessor::executablePathForInputPath("/builds/App"), "/builds/App");
    EXPECT_EQ(KVNSymbolProcessor::executablePathForInputPath("/builds/App.dsym"),
              "/builds/App.dsym");
    // "AppdSYM" is looked into but holds no DWARF file, so the result is nullopt, as for
    // EmptyDWARF below.
    EXPECT_EQ(KVNSymbolProcessor::executablePathForInputPath("/builds/AppdSYM"), std::nullopt);
    EXPECT_EQ(KVNSymbolProcessor::executablePathForInputPath(
                  symtest::MachOFixture("EmptyDWARF.app.dSYM")),
              std::nullopt);
}

class ProcessorDeathTest : public testing::Test {
protected:
    // The threadsafe style starts the test program again for each death statement and reruns the
    // test up to it, instead of forking the current process.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(ProcessorDeathTest, NullHandlesFromTheComponentStopTheProcess) {
    struct Case {
        const char* assertion;
        void (*spoil)(FakeOwner&);
    };
    // Each spoil makes the fake hand back a null handle at one stage. The death message must match
    // the assertion text, with parentheses escaped for the regular expression.
    const Case cases[] = {
        {"!KVNIsNull\\(symbolicator\\)",
         [](FakeOwner& o) {
             o.nullSymbolicator = true;
         }},
        {"!KVNIsNull\\(owner\\)",
         [](FakeOwner& o) {
             o.nullOwner = true;
         }},
        {"!KVNIsNull\\(symbol\\)",
         [](FakeOwner& o) {
             o.nullSymbols = true;
         }},
        {"!KVNIsNull\\(sourceInfo\\)",
         [](FakeOwner& o) {
             o.symbols[0].nullInfos = true;
         }},
    };
    for (const auto& c : cases) {
        FakeFile file;
        FakeOwner owner = Owner({{"f", kBase, 4, {{kBase, 4, "/a.c", 1}}}});
        c.spoil(owner);
        file.owners.push_back(owner);
        FakeComponent fake(file);
        // The process stops at the assertion on the first null handle met.
        EXPECT_DEATH(Collect(), c.assertion);
    }
}

TEST_F(ProcessorDeathTest, MissingBlockOrPathStopsTheProcess) {
    FakeFile file;
    FakeComponent fake(file);
    // A null callback or an empty path stops the process, with "block" or "path" in the message.
    EXPECT_DEATH(KVNSymbolProcessor::enumerateSymbolicationDataFromFile("/builds/App", nullptr),
                 "block");
    EXPECT_DEATH(KVNSymbolProcessor::enumerateSymbolicationDataFromFile(
                     "", [](auto, const auto&, const auto&, const auto&, const auto&, const auto&,
                            const auto&) {}),
                 "path");
    EXPECT_DEATH(
        KVNSymbolProcessor::enumerateSymbolOwnersAtPath("", [](auto, const auto&, const auto&) {}),
        "path");
    EXPECT_DEATH(KVNSymbolProcessor::enumerateSymbolOwnersAtPath("/builds/App", nullptr), "block");
}

} // namespace
