// The cSYM text built from given lists, the range value, the naming of cSYM files, and the
// UTF-8 check names and paths go through.
#include "symbolication/KVNCSYMGeneratorUtilities.h"
#include "symbolication/KVNSymbolProcessor.h"
#include "symbolication/KVNSymbolRange.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using symbolication::KVNCSYMGeneratorUtilities;
using symbolication::KVNSymbolProcessor;
using symbolication::KVNSymbolRange;
using symbolication::KVNSymbolSourceType;

// Builds a range through its setters only, so the path stays unset.
KVNSymbolRange Range(std::uint64_t location, std::uint64_t length, std::int64_t symbol,
                     std::int64_t file, std::int64_t line) {
    KVNSymbolRange range;
    range.setRange({location, length});
    range.setSymbolIndex(symbol);
    range.setFileIndex(file);
    range.setLineNumber(line);
    return range;
}

// The header line carries "code_mapping", the version, the source kind's name, the UUID or
// "(null)", the architecture and the three counts. After it come files, symbols and ranges, each
// section a count line followed by one item per line. Every range is printed as location, length,
// symbol, file and line, separated by tabs.
TEST(FormatTest, TextOfGivenLists) {
    const std::string uuid = "0123456789abcdef0123456789abcdef";
    struct Case {
        const char* what;
        int version;
        KVNSymbolSourceType type;
        std::optional<std::string> uuid;
        std::vector<std::string> files;
        std::vector<std::string> symbols;
        std::vector<KVNSymbolRange> ranges;
        std::string expected;
    };
    // In the first case the ranges 4096+32 and 4128+16 are contiguous. The third range uses -1 for
    // file and line, and these are printed unchanged.
    const Case cases[] = {
        {"one file, two symbols, three ranges",
         1,
         KVNSymbolSourceType::Dsym,
         uuid,
         {"/src/App/main.m"},
         {"main", "-[AppDelegate application:didFinishLaunchingWithOptions:]"},
         {Range(4096, 32, 0, 0, 12), Range(4128, 16, 0, 0, 13), Range(4144, 64, 1, -1, -1)},
         "code_mapping\t1\tdsym\t" + uuid +
             "\tarm64\t1\t2\t3\n"
             "files\t1\n/src/App/main.m\n"
             "symbols\t2\nmain\n-[AppDelegate application:didFinishLaunchingWithOptions:]\n"
             "ranges\t3\n4096\t32\t0\t0\t12\n4128\t16\t0\t0\t13\n4144\t64\t1\t-1\t-1\n"},
        {"no lists at all still prints every count line; version 7 reads 1",
         7,
         KVNSymbolSourceType::Unknown,
         uuid,
         {},
         {},
         {},
         "code_mapping\t1\tunknown\t" + uuid +
             "\tarm64\t0\t0\t0\nfiles\t0\nsymbols\t0\nranges\t0\n"},
        {"nothing is escaped; a missing UUID reads (null)",
         1,
         KVNSymbolSourceType::Static,
         std::nullopt,
         {"/src/with\ttab and space.c"},
         {"operator<<(std::ostream&, Foo const&)"},
         {Range(0, 1, 0, 0, 0)},
         "code_mapping\t1\tstatic\t(null)\tarm64\t1\t1\t1\nfiles\t1\n/src/with\ttab and space.c\n"
         "symbols\t1\noperator<<(std::ostream&, Foo const&)\nranges\t1\n0\t1\t0\t0\t0\n"},
    };
    // Labels each failure with its case's description.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(KVNSymbolProcessor::formattedDataVersion(c.version, c.type, c.uuid, "arm64",
                                                           c.files, c.symbols, c.ranges),
                  c.expected);
    }
}

// A value outside the enum, such as 9, maps to "unknown" rather than failing.
TEST(FormatTest, SourceKindNames) {
    EXPECT_STREQ(symbolication::KVNSymbolSourceTypeName(KVNSymbolSourceType::Dsym), "dsym");
    EXPECT_STREQ(symbolication::KVNSymbolSourceTypeName(KVNSymbolSourceType::Dylib), "dylib");
    EXPECT_STREQ(symbolication::KVNSymbolSourceTypeName(KVNSymbolSourceType::DyldSharedCache),
                 "dyld-shared-cache");
    EXPECT_STREQ(symbolication::KVNSymbolSourceTypeName(KVNSymbolSourceType::Static), "static");
    EXPECT_STREQ(symbolication::KVNSymbolSourceTypeName(KVNSymbolSourceType::Unknown), "unknown");
    EXPECT_STREQ(symbolication::KVNSymbolSourceTypeName(static_cast<KVNSymbolSourceType>(9)),
                 "unknown");
}

// A fresh range has location and length 0, and -1 for line, symbol and file.
TEST(SymbolRangeTest, DefaultsComparisonAndDescription) {
    const KVNSymbolRange fresh;
    EXPECT_EQ(fresh.range().location, 0u);
    EXPECT_EQ(fresh.range().length, 0u);
    EXPECT_EQ(fresh.path(), nullptr);
    EXPECT_EQ(fresh.lineNumber(), -1);
    EXPECT_EQ(fresh.symbolIndex(), -1);
    EXPECT_EQ(fresh.fileIndex(), -1);
    EXPECT_EQ(fresh.filePath(), std::nullopt);

    const KVNSymbolRange range = Range(100, 10, 2, 3, 44);
    struct Case {
        std::uint64_t address;
        int expected;
    };
    // For range 100+10, addresses below 100 give -1, addresses 100 through 109 give 0, and 110 or
    // beyond gives 1. containsAddress agrees exactly when the comparison is 0.
    for (const Case c : {Case{99, -1}, Case{100, 0}, Case{109, 0}, Case{110, 1}, Case{500, 1}}) {
        EXPECT_EQ(range.compareToAddress(c.address), c.expected) << c.address;
        EXPECT_EQ(range.containsAddress(c.address), c.expected == 0) << c.address;
    }
    // With length 0, address 5 is not below the start and not inside [5, 5), so the comparison
    // gives 1.
    EXPECT_EQ(Range(5, 0, 0, 0, 0).compareToAddress(5), 1); // empty: contains nothing
    EXPECT_EQ(range.description(), "<Range: 100 10, symbol: 2, file: 3, line: 44>");

    // filePath returns text only when the stored path passes the UTF-8 check; setPath itself
    // accepts any bytes.
    KVNSymbolRange withPath;
    withPath.setPath("/src/a.c");
    EXPECT_EQ(withPath.filePath(), "/src/a.c");
    withPath.setPath("/src/\xc0\xaf.c"); // overlong: no text
    EXPECT_EQ(withPath.filePath(), std::nullopt);
}

// Rejected inputs are truncated sequences, lone continuations, overlong forms, surrogates, values
// past U+10FFFF, the byte 0xff and a lead byte followed by a non-continuation byte.
TEST(SymbolRangeTest, StrictUTF8) {
    struct Case {
        std::string bytes;
        bool valid;
    };
    const Case cases[] = {
        {"", true},
        {"plain", true},
        {"caf\xc3\xa9", true},
        {"\xe2\x82\xac", true},
        {"\xf0\x9f\x98\x80", true},
        {"\xf4\x8f\xbf\xbf", true},
        {"\xc3", false},             // cut off
        {"\xe2\x82", false},         // cut off
        {"\x80", false},             // continuation without lead
        {"\xc0\xaf", false},         // overlong
        {"\xe0\x80\xaf", false},     // overlong
        {"\xed\xa0\x80", false},     // surrogate
        {"\xf4\x90\x80\x80", false}, // past U+10FFFF
        {"\xff", false},
        {"\xc3\x28", false}, // bad continuation
    };
    // Passing an explicit size keeps the empty case at length 0, and it counts as valid.
    for (const auto& c : cases) {
        EXPECT_EQ(symbolication::IsValidUTF8(c.bytes.data(), c.bytes.size()), c.valid)
            << testing::PrintToString(c.bytes);
    }
}

// The cSYM name is "<architecture>-<uuid>.csym", placed in the directory holding the dSYM. A
// trailing slash is dropped first, a dSYM at the root gives "/", and a bare name gives no
// directory.
TEST(GeneratorUtilitiesTest, CSYMFileNames) {
    struct Case {
        const char* dsym;
        const char* expected;
    };
    const Case cases[] = {
        {"/builds/App.app.dSYM", "/builds/x86_64-00112233445566778899aabbccddeeff.csym"},
        {"/builds/App.app.dSYM/", "/builds/x86_64-00112233445566778899aabbccddeeff.csym"},
        {"/App.app.dSYM", "/x86_64-00112233445566778899aabbccddeeff.csym"},
        {"App.app.dSYM", "x86_64-00112233445566778899aabbccddeeff.csym"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(KVNCSYMGeneratorUtilities::csymPathForArchitecture(
                      "x86_64", "00112233445566778899aabbccddeeff", c.dsym),
                  c.expected)
            << c.dsym;
    }
}

} // namespace
