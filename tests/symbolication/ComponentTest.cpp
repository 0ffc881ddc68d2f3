// The component's C interface on real files: what every slice of every fixture yields.
#include "symbolication/SymbolicationInterface.h"
#include "symbolication/SymbolicationTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// One source info copied out of the interface into plain values. The path is absent when the
// interface returns null.
struct InfoData {
    KVNCSRange range;
    std::optional<std::string> path;
    std::int64_t line;
};

// The name is absent when CSSymbolGetName returns null.
struct SymbolData {
    std::optional<std::string> name;
    KVNCSRange range;
    std::vector<InfoData> infos;
};

// What one symbolicator yields. ownerCount and symbolCount are the counts the foreach calls
// return, kept so they can be compared with what the callbacks collected. If there were several
// owners, the scalar fields would hold the last one's values.
struct OwnerData {
    KVNCSArchitecture architecture{};
    std::string family;
    bool is64Bit = false;
    bool isX86_64 = false;
    std::optional<std::vector<std::uint8_t>> uuid;
    std::uint64_t base = 0;
    bool dsym = false;
    bool dylib = false;
    bool sharedCache = false;
    bool object = false;
    bool hasText = false;
    std::int64_t ownerCount = 0;
    std::int64_t symbolCount = 0;
    std::vector<SymbolData> symbols;
};

// Lowercase hex, high nibble first: {0x0a, 0xff} becomes "0aff". This is the form in which the
// reader's UUID strings are compared.
std::string Hex(const std::vector<std::uint8_t>& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (auto byte : bytes) {
        out += digits[byte >> 4];
        out += digits[byte & 15];
    }
    return out;
}

// Trampoline for the C callbacks: the interface passes back the context pointer, which is cast to
// the callable that was given as context.
template <typename Handle, typename Callable> void Invoke(void* context, Handle handle) {
    (*static_cast<Callable*>(context))(handle);
}

// Deduces the callable's type from its argument and returns a plain function pointer. The same
// callable must be passed as the context and must live until the foreach call returns.
template <typename Handle, typename Callable> auto Callback(Callable&) {
    return &Invoke<Handle, Callable>;
}

// Copies one symbol's name, range and every source info into plain values.
SymbolData CollectSymbol(KVNCSSymbolRef symbol) {
    SymbolData data;
    if (const char* name = CSSymbolGetName(symbol)) {
        data.name = name;
    }
    data.range = CSSymbolGetRange(symbol);
    auto perInfo = [&](KVNCSSourceInfoRef info) {
        EXPECT_FALSE(CSIsNull(info));
        const char* path = CSSourceInfoGetPath(info);
        data.infos.push_back({CSSourceInfoGetRange(info),
                              path ? std::optional<std::string>(path) : std::nullopt,
                              CSSourceInfoGetLineNumber(info)});
    };
    const auto count =
        CSSymbolForeachSourceInfo(symbol, Callback<KVNCSSourceInfoRef>(perInfo), &perInfo);
    // The count the foreach returns must equal the number of callbacks made.
    EXPECT_EQ(count, static_cast<std::int64_t>(data.infos.size()));
    return data;
}

// Reads the architecture, then every owner at time 0 together with the symbols of its text region.
OwnerData CollectOwner(KVNCSSymbolicatorRef symbolicator) {
    OwnerData data;
    data.architecture = CSSymbolicatorGetArchitecture(symbolicator);
    data.family = CSArchitectureGetFamilyName(data.architecture);
    data.is64Bit = CSArchitectureIs64Bit(data.architecture);
    data.isX86_64 = CSArchitectureIsX86_64(data.architecture);
    auto perOwner = [&](KVNCSSymbolOwnerRef owner) {
        EXPECT_FALSE(CSIsNull(owner));
        // The UUID pointer is read as exactly 16 bytes; null means the owner has no UUID.
        if (const std::uint8_t* bytes = CSSymbolOwnerGetCFUUIDBytes(owner)) {
            data.uuid.emplace(bytes, bytes + 16);
        }
        data.base = CSSymbolOwnerGetBaseAddress(owner);
        data.dsym = CSSymbolOwnerIsDsym(owner);
        data.dylib = CSSymbolOwnerIsDylib(owner);
        data.sharedCache = CSSymbolOwnerIsDyldSharedCache(owner);
        data.object = CSSymbolOwnerIsObject(owner);
        const KVNCSRegionRef region = CSSymbolOwnerGetRegionWithName(owner, "__TEXT __text");
        // Without a text region the handle is null, and CSRegionForeachSymbol on a null handle
        // returns 0 without calling back, as the null-handle test checks.
        data.hasText = !CSIsNull(region);
        auto perSymbol = [&](KVNCSSymbolRef symbol) {
            EXPECT_FALSE(CSIsNull(symbol));
            data.symbols.push_back(CollectSymbol(symbol));
        };
        data.symbolCount =
            CSRegionForeachSymbol(region, Callback<KVNCSSymbolRef>(perSymbol), &perSymbol);
    };
    data.ownerCount = CSSymbolicatorForeachSymbolOwnerAtTime(
        symbolicator, 0, Callback<KVNCSSymbolOwnerRef>(perOwner), &perOwner);
    return data;
}

// Returns one OwnerData per symbolicator, in callback order. The count the call returns is stored
// in *count when it is given.
std::vector<OwnerData> Collect(const std::string& path, std::int64_t* count = nullptr) {
    std::vector<OwnerData> owners;
    auto perSymbolicator = [&](KVNCSSymbolicatorRef symbolicator) {
        EXPECT_FALSE(CSIsNull(symbolicator));
        owners.push_back(CollectOwner(symbolicator));
    };
    const auto n = CSSymbolicatorForeachSymbolicatorWithPath(
        path.c_str(), Callback<KVNCSSymbolicatorRef>(perSymbolicator), &perSymbolicator);
    if (count != nullptr) {
        *count = n;
    }
    return owners;
}

// Every Mach-O file the fixture builders make, and ours.
std::vector<std::string> AllFixtureFiles() {
    std::vector<std::string> files;
    // For each builder fixture, both the DWARF file of its dSYM and the built binary are included.
    for (const char* name : {"Thin", "Thin5", "Fat", "Fat5", "Watch"}) {
        files.push_back(
            symtest::DwarfFileOf(symtest::MachOFixture(std::string(name) + ".app.dSYM")));
        files.push_back(symtest::MachOFixture(std::string("bin/") + name));
    }
    for (const char* object :
         {"obj/Zoo", "obj/Arm32.o", "obj/armv7.o", "obj/i386.o", "obj/x86_64h.o", "obj/arm64e.o"}) {
        files.push_back(symtest::MachOFixture(object));
    }
    for (const char* name : {"Corpus4", "Corpus5", "Corpus3", "Corpus2"}) {
        files.push_back(
            symtest::DwarfFileOf(symtest::CorpusFixture(std::string(name) + ".app.dSYM")));
    }
    files.push_back(symtest::CorpusFixture("Objects5.o"));
    return files;
}

// For each file, the reader's Mach-O slices must match the symbolicators one to one and in order.
// Each symbolicator must have one owner whose architecture name, base and UUID agree with the
// reader's.
TEST(ComponentTest, EverySliceIsOneSymbolicatorWithOneOwnerNamedAsTheReaderNamesIt) {
    SYMTEST_REQUIRE_FIXTURES();
    for (const auto& file : AllFixtureFiles()) {
        SCOPED_TRACE(file);
        std::vector<symtest::SliceFacts> slices = symtest::ReaderSlices(file);
        std::erase_if(slices, [](const auto& slice) { return !slice.isMachO; });
        ASSERT_FALSE(slices.empty());
        std::int64_t count = 0;
        const auto owners = Collect(file, &count);
        ASSERT_EQ(owners.size(), slices.size());
        // The count returned by the path foreach must equal the number of callbacks.
        EXPECT_EQ(count, static_cast<std::int64_t>(owners.size()));
        for (std::size_t i = 0; i < owners.size(); ++i) {
            SCOPED_TRACE(slices[i].architecture);
            EXPECT_EQ(owners[i].ownerCount, 1);
            EXPECT_EQ(owners[i].family, slices[i].architecture);
            EXPECT_EQ(owners[i].base, slices[i].base);
            // A UUID must be present exactly when the reader found one, and then match it as hex.
            if (slices[i].uuid) {
                ASSERT_TRUE(owners[i].uuid.has_value());
                EXPECT_EQ(Hex(*owners[i].uuid), *slices[i].uuid);
            } else {
                EXPECT_FALSE(owners[i].uuid.has_value());
            }
        }
    }
}

// The promises the processor builds on: symbols in address order, each with at least one
// source info, every source info non-empty, inside the text section, and no two overlapping.
TEST(ComponentTest, SymbolsAndSourceInfosTileTheTextSectionWithoutOverlap) {
    SYMTEST_REQUIRE_FIXTURES();
    for (const auto& file : AllFixtureFiles()) {
        SCOPED_TRACE(file);
        std::vector<symtest::SliceFacts> slices = symtest::ReaderSlices(file);
        std::erase_if(slices, [](const auto& slice) { return !slice.isMachO; });
        const auto owners = Collect(file);
        ASSERT_EQ(owners.size(), slices.size());
        for (std::size_t i = 0; i < owners.size(); ++i) {
            SCOPED_TRACE(slices[i].architecture);
            const OwnerData& owner = owners[i];
            ASSERT_TRUE(owner.hasText);
            EXPECT_EQ(owner.symbolCount, static_cast<std::int64_t>(owner.symbols.size()));
            EXPECT_FALSE(owner.symbols.empty());
            // Collects every source info of the slice, so the overlap check after the symbol loop
            // spans all symbols.
            std::vector<KVNCSRange> all;
            std::uint64_t previousStart = 0;
            for (const auto& symbol : owner.symbols) {
                SCOPED_TRACE(symbol.name.value_or("<no name>"));
                // Starts must not decrease. The first symbol is compared with 0, so it always
                // passes.
                EXPECT_GE(symbol.range.location, previousStart);
                EXPECT_GT(symbol.range.length, 0u);
                previousStart = symbol.range.location;
                ASSERT_FALSE(symbol.infos.empty());
                for (const auto& info : symbol.infos) {
                    EXPECT_GT(info.range.length, 0u);
                    EXPECT_GE(info.range.location, symbol.range.location);
                    // Every source info must lie within the text section bounds that the reader
                    // reports.
                    EXPECT_GE(info.range.location, slices[i].textStart);
                    EXPECT_LE(info.range.location + info.range.length, slices[i].textEnd);
                    // No file, no line: a line number is only given with its file.
                    if (!info.path) {
                        EXPECT_EQ(info.line, KVNCS_NO_LINE_NUMBER);
                    }
                    all.push_back(info.range);
                }
                // A symbol's own range is covered by its source infos.
                std::uint64_t covered = 0;
                for (const auto& info : symbol.infos) {
                    // Adds up each source info's overlap with the symbol's range. The infos are
                    // checked to be disjoint below, so a sum equal to the length means no gap. For
                    // symbol [100,120) with infos [100,110) and [110,125), the sum is 10 + 10 =
                    // 20.
                    const std::uint64_t lo = std::max(info.range.location, symbol.range.location);
                    const std::uint64_t hi = std::min(info.range.location + info.range.length,
                                                      symbol.range.location + symbol.range.length);
                    covered += hi > lo ? hi - lo : 0;
                }
                EXPECT_EQ(covered, symbol.range.length);
            }
            // After sorting by start, each range must end at or before the next one starts. Ranges
            // that touch pass.
            std::sort(all.begin(), all.end(),
                      [](const auto& a, const auto& b) { return a.location < b.location; });
            for (std::size_t k = 1; k < all.size(); ++k) {
                EXPECT_LE(all[k - 1].location + all[k - 1].length, all[k].location);
            }
        }
    }
}

TEST(ComponentTest, NamesFollowThePlatformsConventions) {
    SYMTEST_REQUIRE_FIXTURES();
    // Thin has a single slice, so one symbolicator is expected.
    const auto thin = Collect(symtest::DwarfFileOf(symtest::MachOFixture("Thin.app.dSYM")));
    ASSERT_EQ(thin.size(), 1u);
    std::vector<std::string> names;
    for (const auto& symbol : thin[0].symbols) {
        names.push_back(symbol.name.value_or("<none>"));
    }
    // C and assembly names lose the Mach-O underscore.
    EXPECT_EQ(names, (std::vector<std::string>{"shape_area", "fibonacci", "main", "cpp_entry",
                                               "asm_add"}));

    const auto corpus = Collect(symtest::DwarfFileOf(symtest::CorpusFixture("Corpus4.app.dSYM")));
    ASSERT_FALSE(corpus.empty());
    std::vector<std::string> corpusNames;
    for (const auto& symbol : corpus[0].symbols) {
        corpusNames.push_back(symbol.name.value_or("<none>"));
    }
    // Checks only membership, not order, since the corpus has many symbols.
    const auto has = [&](const std::string& name) {
        return std::find(corpusNames.begin(), corpusNames.end(), name) != corpusNames.end();
    };
    // C++ names are demangled, C names are plain, static helpers are there too.
    EXPECT_TRUE(has("unit0::f0(int, int)"));
    EXPECT_TRUE(has("unit0::templates(int)"));
    EXPECT_TRUE(has("unit0_entry"));
    EXPECT_TRUE(has("unit3_c0"));
    EXPECT_TRUE(has("unit0::helper(int)"));
    // "_Z" is the Itanium mangling prefix, so any name starting with it was left mangled.
    for (const auto& name : corpusNames) {
        EXPECT_FALSE(name.starts_with("_Z")) << name;
    }
}

TEST(ComponentTest, SourceInfosCarryFullPathsAndLines) {
    SYMTEST_REQUIRE_FIXTURES();
    const auto thin = Collect(symtest::DwarfFileOf(symtest::MachOFixture("Thin.app.dSYM")));
    ASSERT_EQ(thin.size(), 1u);
    // Paths are expected to be absolute, under the source tree's fixture sources.
    const std::string sources = std::string(MAPSEND_SOURCE_DIR) + "/tests/fixtures/src/";
    // Index 0 is shape_area and index 3 is cpp_entry, following the order checked in the names
    // test.
    const auto& shapeArea = thin[0].symbols.at(0);
    ASSERT_FALSE(shapeArea.infos.empty());
    EXPECT_EQ(shapeArea.infos[0].path.value_or(""), sources + "shapes.c");
    EXPECT_EQ(shapeArea.infos[0].line, 15);
    const auto& cppEntry = thin[0].symbols.at(3);
    EXPECT_EQ(cppEntry.infos.at(0).path.value_or(""), sources + "geometry.cpp");

    // The header's inline helpers show up inside the corpus functions with the header's path.
    const auto corpus = Collect(symtest::DwarfFileOf(symtest::CorpusFixture("Corpus4.app.dSYM")));
    bool headerSeen = false;
    for (const auto& symbol : corpus.at(0).symbols) {
        for (const auto& info : symbol.infos) {
            // Matching on the path ending, so the header is found wherever the tree sits.
            headerSeen = headerSeen || info.path.value_or("").ends_with("/corpus_common.h");
        }
    }
    EXPECT_TRUE(headerSeen);
}

struct KindCase {
    const char* file;
    bool dsym;
    bool object;
};

TEST(ComponentTest, KindFlagsFollowTheFileType) {
    SYMTEST_REQUIRE_FIXTURES();
    // Covers a dSYM's DWARF file, a linked binary and an object file. None of them may be flagged
    // as a dylib or a shared cache.
    const KindCase cases[] = {
        {"Fat.app.dSYM/Contents/Resources/DWARF/Fat", true, false},
        {"bin/Thin", false, false},
        {"obj/armv7.o", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto owners = Collect(symtest::MachOFixture(c.file));
        ASSERT_FALSE(owners.empty());
        for (const auto& owner : owners) {
            EXPECT_EQ(owner.dsym, c.dsym);
            EXPECT_EQ(owner.object, c.object);
            EXPECT_FALSE(owner.dylib);
            EXPECT_FALSE(owner.sharedCache);
        }
    }
}

struct ArchitectureCase {
    KVNCSArchitecture architecture;
    const char* family;
    bool is64Bit;
    bool isX86_64;
};

TEST(ComponentTest, ArchitectureQueries) {
    // Needs no fixtures. Some rows share a first value and differ only in the second, so the
    // family name depends on both fields. A value that is not recognized gives "unknown" with both
    // flags false.
    const ArchitectureCase cases[] = {
        {{0x01000007, 3}, "x86_64", true, true},
        {{0x01000007, 8}, "x86_64h", true, true},
        {{0x0100000c, 0}, "arm64", true, false},
        {{0x0100000c, 2}, "arm64e", true, false},
        {{0x0100000c, static_cast<std::int32_t>(0x80000002)}, "arm64e", true, false},
        {{0x0200000c, 1}, "arm64_32", false, false},
        {{12, 9}, "armv7", false, false},
        {{7, 3}, "i386", false, false},
        {{0x12345, 0}, "unknown", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.family);
        EXPECT_STREQ(CSArchitectureGetFamilyName(c.architecture), c.family);
        EXPECT_EQ(CSArchitectureIs64Bit(c.architecture), c.is64Bit);
        EXPECT_EQ(CSArchitectureIsX86_64(c.architecture), c.isX86_64);
    }
}

// Passed wherever no callback may happen; the test fails if it is ever called.
void NeverCalled(void*, KVNCSHandle) {
    ADD_FAILURE() << "callback called";
}

TEST(ComponentTest, NullHandlesAndUnknownNamesAnswerNeutrally) {
    const KVNCSHandle null{nullptr, 0};
    EXPECT_TRUE(CSIsNull(null));
    // On a null handle, every call answers with a neutral value: 0 counts, null pointers, the
    // no-line constant, empty ranges, false flags and 0 values.
    EXPECT_EQ(CSSymbolicatorForeachSymbolOwnerAtTime(null, 0, NeverCalled, nullptr), 0);
    EXPECT_TRUE(CSIsNull(CSSymbolOwnerGetRegionWithName(null, "__TEXT __text")));
    EXPECT_EQ(CSRegionForeachSymbol(null, NeverCalled, nullptr), 0);
    EXPECT_EQ(CSSymbolForeachSourceInfo(null, NeverCalled, nullptr), 0);
    EXPECT_EQ(CSSymbolGetName(null), nullptr);
    EXPECT_EQ(CSSourceInfoGetPath(null), nullptr);
    EXPECT_EQ(CSSourceInfoGetLineNumber(null), KVNCS_NO_LINE_NUMBER);
    EXPECT_EQ(CSSourceInfoGetRange(null).length, 0u);
    EXPECT_EQ(CSSymbolGetRange(null).length, 0u);
    EXPECT_EQ(CSSymbolOwnerGetCFUUIDBytes(null), nullptr);
    EXPECT_EQ(CSSymbolOwnerGetBaseAddress(null), 0u);
    EXPECT_FALSE(CSSymbolOwnerIsDsym(null));
    EXPECT_FALSE(CSSymbolOwnerIsObject(null));
    EXPECT_EQ(CSSymbolicatorGetArchitecture(null).cpuType, 0);

    // Files that are no Mach-O, or missing, give no symbolicator.
    const std::string notMachO =
        std::string(MAPSEND_SOURCE_DIR) + "/tests/symbolication/ComponentTest.cpp";
    const std::string empty =
        platform::JoinPath(platform::TemporaryDirectory(), "empty-" + std::to_string(::getpid()));
    // Writes a file with no bytes, so that an empty input is tried as well.
    ASSERT_TRUE(platform::WriteFileAtomically(empty, ""));
    // Tries a text file, the empty file, a missing path and a directory; none may yield a
    // symbolicator.
    for (const std::string& path :
         {notMachO, empty, std::string("/nonexistent/file"), std::string("/")}) {
        EXPECT_EQ(CSSymbolicatorForeachSymbolicatorWithPath(path.c_str(), NeverCalled, nullptr), 0)
            << path;
    }
    // A null path must also yield no symbolicator.
    EXPECT_EQ(CSSymbolicatorForeachSymbolicatorWithPath(nullptr, NeverCalled, nullptr), 0);
    platform::RemoveFile(empty);
}

TEST(ComponentTest, OnlyTheTextRegionIsKnownAndHandlesOutOfRangeAreNeutral) {
    SYMTEST_REQUIRE_FIXTURES();
    const std::string file = symtest::DwarfFileOf(symtest::MachOFixture("Thin.app.dSYM"));
    bool checked = false;
    auto perSymbolicator = [&](KVNCSSymbolicatorRef symbolicator) {
        // The symbolicator handle is used directly as the owner handle here. Only "__TEXT __text"
        // resolves; another section, the segment name alone or a null name give a null handle.
        EXPECT_TRUE(CSIsNull(CSSymbolOwnerGetRegionWithName(symbolicator, "__DATA __data")));
        EXPECT_TRUE(CSIsNull(CSSymbolOwnerGetRegionWithName(symbolicator, "__TEXT")));
        EXPECT_TRUE(CSIsNull(CSSymbolOwnerGetRegionWithName(symbolicator, nullptr)));
        // Reuses the symbolicator's object with an index far past its entries; the accessors must
        // still answer neutrally.
        const KVNCSSymbolRef beyond{symbolicator.object, 1u << 30};
        EXPECT_EQ(CSSymbolGetName(beyond), nullptr);
        EXPECT_EQ(CSSymbolForeachSourceInfo(beyond, NeverCalled, nullptr), 0);
        const KVNCSSourceInfoRef pastTheEntries{symbolicator.object, std::uint64_t{1} << 62};
        EXPECT_EQ(CSSourceInfoGetPath(pastTheEntries), nullptr);
        EXPECT_EQ(CSSourceInfoGetRange(pastTheEntries).length, 0u);
        EXPECT_EQ(CSSourceInfoGetLineNumber(pastTheEntries), KVNCS_NO_LINE_NUMBER);
        // Proves that the callback ran, so the expectations inside it were evaluated.
        checked = true;
    };
    CSSymbolicatorForeachSymbolicatorWithPath(
        file.c_str(), Callback<KVNCSSymbolicatorRef>(perSymbolicator), &perSymbolicator);
    EXPECT_TRUE(checked);
}

// Damaged files (bytes changed in the load commands, the symbol table and the DWARF) are read
// as far as they go: no crash, and what comes out still keeps the promises above.
TEST(ComponentTest, DamagedFilesKeepThePromises) {
    SYMTEST_REQUIRE_FIXTURES();
    const auto original =
        platform::ReadFile(symtest::DwarfFileOf(symtest::MachOFixture("Fat.app.dSYM")));
    ASSERT_TRUE(original.has_value());
    const std::string path =
        platform::JoinPath(platform::TemporaryDirectory(), "damaged-" + std::to_string(::getpid()));
    // Each seed drives its own generator, so a failure can be reproduced from the seed the trace
    // reports.
    for (std::uint32_t seed = 0; seed < 120; ++seed) {
        std::mt19937 random(seed);
        std::string bytes = *original;
        // A third of the cases hit the headers and load commands, the rest anywhere.
        const std::size_t limit =
            seed % 3 == 0 ? std::min<std::size_t>(bytes.size(), 8192) : bytes.size();
        const int changes = 1 << (seed % 6);
        for (int i = 0; i < changes; ++i) {
            // Changes may land on the same byte more than once.
            bytes[random() % limit] = static_cast<char>(random());
        }
        // The same path is overwritten for every seed and removed once after the loop.
        ASSERT_TRUE(platform::WriteFileAtomically(path, bytes));
        SCOPED_TRACE(seed);
        // A damaged file may yield no owners at all. Only the non-empty and non-overlapping rules
        // are checked on whatever comes out.
        for (const auto& owner : Collect(path)) {
            std::vector<KVNCSRange> all;
            for (const auto& symbol : owner.symbols) {
                for (const auto& info : symbol.infos) {
                    EXPECT_GT(info.range.length, 0u);
                    all.push_back(info.range);
                }
            }
            std::sort(all.begin(), all.end(),
                      [](const auto& a, const auto& b) { return a.location < b.location; });
            for (std::size_t k = 1; k < all.size(); ++k) {
                EXPECT_LE(all[k - 1].location + all[k - 1].length, all[k].location);
            }
        }
    }
    platform::RemoveFile(path);
}

} // namespace
