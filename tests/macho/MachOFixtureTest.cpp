/*
 * Checks the Mach-O reader against files on disk. There are two kinds: hand-made broken files,
 * whose expected outcome each case lists, and real files from the fixture builder, whose
 * architecture names, UUIDs and symbols must equal what llvm-lipo, llvm-dwarfdump and llvm-nm
 * print. Summarize reduces every slice to a SliceSummary, so a whole file is compared in one
 * expectation. Tests on real fixtures skip when the fixture toolchain is absent.
 */
#include "macho/FixtureSupport.h"
#include "macho/MachO.h"
#include "macho/MachOFormat.h"
#include "macho/MachOSymbols.h"
#include "macho/MachOTestSupport.h"

#include <gtest/gtest.h>
#include <optional>
#include <set>
#include <sstream>

using namespace machotest;

namespace {

// hasStart defaults to true, so case tables only spell it out for slices that have no start
// address. The defaulted equality compares all four fields.
struct SliceSummary {
    std::string arch;
    std::optional<std::string> uuid;
    std::size_t commands = 0;
    bool hasStart = true;

    bool operator==(const SliceSummary&) const = default;
};

// Lets gtest print a mismatch as arch/uuid/count, with a dash for no UUID and a /no-start suffix
// only when the slice has no start.
std::ostream& operator<<(std::ostream& out, const SliceSummary& s) {
    return out << s.arch << "/" << s.uuid.value_or("-") << "/" << s.commands
               << (s.hasStart ? "" : "/no-start");
}

std::vector<SliceSummary> Summarize(const OpenFile& open) {
    std::vector<SliceSummary> out;
    for (auto slice : open.slices()) {
        SliceSummary summary;
        summary.hasStart = slice.startAddress != nullptr;
        for (const auto& command : Walk(slice)) {
            ++summary.commands;
            if (command.kind == macho::kLoadCommandUUID) {
                // If a slice held several UUID commands, the last one would win, since each
                // assignment replaces the previous value.
                summary.uuid = KVNMachONormalizeUUID(KVNMachOGetUUID(command.pointer));
            }
        }
        // Read after the walk, which refreshes the slice's cpu fields from its own header, so the
        // name reflects the slice rather than its fat entry.
        summary.arch = KVNMachOSliceGetArchitectureName(&slice);
        out.push_back(summary);
    }
    return out;
}

// Lower-case hex form of the UUID expected in the zero-command-size fixture.
const std::string kUUID = "00112233445566778899aabbccddeeff";

} // namespace

// Each case names a file under the test-data macho directory, whether it opens, and the summary of
// each slice when it does. For example, the zero-command-size file yields one command, which
// carries the UUID, because the walk stops at the command whose size is 0.
TEST(MachOFixtures, BrokenFilesOpenOrFailAsDocumented) {
    struct Case {
        const char* file;
        bool opens;
        std::vector<SliceSummary> slices;
    };
    const Case cases[] = {
        {"short-15-bytes.bin", false, {}},
        {"garbage-magic.bin", true, {{"unknown", std::nullopt, 0}}},
        {"fat-offsets-past-end.bin",
         true,
         {{"x86_64", std::nullopt, 0, false}, {"arm64", std::nullopt, 0, false}}},
        {"zero-command-size.bin", true, {{"x86_64", kUUID, 1}}},
        {"no-uuid.bin", true, {{"x86_64", std::nullopt, 3}}},
        {"opposite-byte-order.bin", true, {{"ppc", std::nullopt, 0}}},
        {"SubdirFirst.app.dSYM/Contents/Resources/DWARF/0-nested", false, {}},
    };
    for (const auto& c : cases) {
        OpenFile open(BrokenFixture(c.file));
        EXPECT_EQ(open.opened(), c.opens) << c.file;
        if (open.opened()) {
            EXPECT_EQ(Summarize(open), c.slices) << c.file;
        }
    }
}

TEST(MachOFixtures, DylibAndVersionsOfAHandMadeFile) {
    OpenFile open(BrokenFixture("no-uuid.bin"));
    ASSERT_TRUE(open.opened());
    auto slices = open.slices();
    ASSERT_EQ(slices.size(), 1u);
    std::vector<std::string> dylibs, versions;
    // The enumerator hands each command's kind, recorded size and start pointer to the callback;
    // only dylib and macOS version-min commands are collected here.
    KVNMachOSliceEnumerateLoadCommands(
        &slices[0], [&](std::uint32_t kind, std::uint32_t, const void* command) {
            if (kind == macho::kLoadCommandLoadDylib) {
                dylibs.push_back(KVNMachOGetDylibPath(command));
            } else if (kind == macho::kLoadCommandVersionMinMacOSX) {
                const auto minimum = KVNMachOGetMinimumOSVersion(command);
                const auto sdk = KVNMachOGetLinkedSDKVersion(command);
                // One version-min command carries both the minimum OS and the SDK. The optionals
                // are dereferenced without a check, since both are expected to format here.
                versions = {*KVNMachOFormatVersion(&minimum), *KVNMachOFormatVersion(&sdk)};
            }
        });
    EXPECT_EQ(dylibs, (std::vector<std::string>{"/usr/lib/libSystem.B.dylib"}));
    EXPECT_EQ(versions, (std::vector<std::string>{"10.11.1", "10.12.0"}));
}

// Architecture names agree with llvm-lipo for every slice, and UUIDs with llvm-dwarfdump.
TEST(MachOFixtures, RealFilesAgreeWithTheLLVMTools) {
    MAPSEND_REQUIRE_FIXTURES();
    // Every real fixture must open. Its per-slice architecture list must equal lipo's in file
    // order, and its (UUID, arch) pairs must equal dwarfdump's; slices lacking a UUID contribute
    // no pair.
    for (const auto& relative : RealMachOFixtures()) {
        const std::string path = Fixture(relative);
        OpenFile open(path);
        ASSERT_TRUE(open.opened()) << relative;
        const auto slices = Summarize(open);
        std::vector<std::string> archs;
        std::vector<std::pair<std::string, std::string>> uuids;
        for (const auto& s : slices) {
            archs.push_back(s.arch);
            if (s.uuid) {
                uuids.emplace_back(*s.uuid, s.arch);
            }
            // Each slice of a real file must yield at least one load command.
            EXPECT_GT(s.commands, 0u) << relative;
        }
        EXPECT_EQ(archs, LipoArchs(path)) << relative;
        EXPECT_EQ(uuids, DwarfdumpUUIDs(path)) << relative;
    }
}

TEST(MachOFixtures, LinkedFilesCarryDylibsAndVersions) {
    MAPSEND_REQUIRE_FIXTURES();
    OpenFile open(Fixture("bin/Fat"));
    ASSERT_TRUE(open.opened());
    // Selection by name returns a record with a null start when no slice matches, which the next
    // assertion rules out.
    KVNMachOSliceRecord x86 = KVNMachOFileSliceWithArchitectureName(open.file(), "x86_64");
    ASSERT_NE(x86.startAddress, nullptr);
    std::vector<std::string> dylibs;
    std::optional<std::string> minimum;
    KVNMachOSliceEnumerateLoadCommands(
        &x86, [&](std::uint32_t kind, std::uint32_t, const void* command) {
            if (kind == macho::kLoadCommandLoadDylib) {
                dylibs.push_back(KVNMachOGetDylibPath(command));
            } else if (kind == macho::kLoadCommandVersionMinMacOSX) {
                const auto version = KVNMachOGetMinimumOSVersion(command);
                minimum = KVNMachOFormatVersion(&version);
            }
        });
    EXPECT_EQ(dylibs, (std::vector<std::string>{"/usr/lib/libSystem.B.dylib"}));
    EXPECT_EQ(minimum, "10.11.0");
}

// The symbol tables read through the reader list what llvm-nm lists: defined, non-debugging
// symbols with their addresses.
TEST(MachOFixtures, SymbolTablesAgreeWithNm) {
    MAPSEND_REQUIRE_FIXTURES();
    struct Case {
        const char* file;
        const char* arch;
    };
    const Case cases[] = {
        {"bin/Thin", "x86_64"},
        {"Fat.app.dSYM/Contents/Resources/DWARF/Fat", "x86_64"},
        {"Fat.app.dSYM/Contents/Resources/DWARF/Fat", "arm64"},
        {"Watch.app.dSYM/Contents/Resources/DWARF/Watch", "arm64_32"},
    };
    for (const auto& c : cases) {
        OpenFile open(Fixture(c.file));
        ASSERT_TRUE(open.opened()) << c.file;
        const KVNMachOSliceRecord slice =
            KVNMachOFileSliceWithArchitectureName(open.file(), c.arch);
        KVNMachOSymbolTable table;
        ASSERT_TRUE(KVNMachOSliceGetSymbolTable(&slice, &table)) << c.file;
        std::set<std::string> ours;
        for (std::uint32_t i = 0; i < table.count; ++i) {
            KVNMachOSymbol symbol;
            ASSERT_TRUE(KVNMachOSymbolTableGetSymbol(&table, i, &symbol));
            // Keeps symbols with no debugging bits whose kind is defined-in-a-section, the set nm
            // lists as defined. Each becomes "hex-value name" in a set, so order and duplicates do
            // not matter.
            if ((symbol.type & macho::kSymbolTypeDebugMask) == 0 &&
                (symbol.type & macho::kSymbolTypeKindMask) == macho::kSymbolKindSection) {
                ASSERT_NE(symbol.name, nullptr);
                std::ostringstream line;
                line << std::hex << symbol.value << " " << symbol.name;
                ours.insert(line.str());
            }
        }
        std::set<std::string> theirs;
        std::istringstream lines(
            testsupport::RunShell(std::string(MAPSEND_NM_PATH) + " --defined-only -arch " + c.arch +
                                  " " + testsupport::ShellQuote(Fixture(c.file)) + " 2>/dev/null"));
        std::string value, type, name;
        // Each nm line is read as value, type letter and name. The value is reparsed and printed
        // in the same unpadded hex, so 0000000100003f50 becomes 100003f50 as in our lines.
        while (lines >> value >> type >> name) {
            std::ostringstream line;
            line << std::hex << std::stoull(value, nullptr, 16) << " " << name;
            theirs.insert(line.str());
        }
        EXPECT_EQ(ours, theirs) << c.file << " " << c.arch;
        // Requiring at least five symbols means two empty sets cannot pass the comparison above.
        EXPECT_TRUE(ours.size() >= 5) << c.file;
    }
}

TEST(MachOFixtures, TextSectionHoldsTheFunctions) {
    MAPSEND_REQUIRE_FIXTURES();
    OpenFile open(Fixture("bin/Thin"));
    ASSERT_TRUE(open.opened());
    const KVNMachOSliceRecord slice = open.slices().at(0);
    KVNMachOSection text;
    // The section is read two ways: its header record, which gives address and size, and a pointer
    // to its contents; both must succeed.
    ASSERT_TRUE(KVNMachOSliceInitSectionByName(&slice, "__TEXT", "__text", &text));
    const void* contents = nullptr;
    ASSERT_TRUE(KVNMachOSliceGetSectionByName(&slice, "__TEXT", "__text", &contents));
    KVNMachOSymbolTable table;
    ASSERT_TRUE(KVNMachOSliceGetSymbolTable(&slice, &table));
    std::uint32_t textOrdinal = 0;
    // Section ordinals from the enumeration are what symbols record in their section field; the
    // ordinal stays 0 if __TEXT,__text is never seen.
    KVNMachOSliceEnumerateSections(&slice, [&](const KVNMachOSectionInfo& s) {
        if (std::string(s.segmentName) == "__TEXT" && std::string(s.sectionName) == "__text") {
            textOrdinal = s.ordinal;
        }
    });
    ASSERT_NE(textOrdinal, 0u);
    std::set<std::string> functions;
    for (std::uint32_t i = 0; i < table.count; ++i) {
        KVNMachOSymbol symbol;
        ASSERT_TRUE(KVNMachOSymbolTableGetSymbol(&table, i, &symbol));
        // The linker files the image's header symbol under the first section, at the image base.
        if (symbol.section == textOrdinal && (symbol.type & macho::kSymbolTypeDebugMask) == 0 &&
            std::string(symbol.name) != "__mh_execute_header") {
            EXPECT_GE(symbol.value, text.address) << symbol.name;
            EXPECT_LT(symbol.value, text.address + text.size) << symbol.name;
            functions.insert(symbol.name);
        }
    }
    // C symbols carry a leading underscore in Mach-O, hence _main rather than main.
    for (const char* name : {"_main", "_shape_area", "_fibonacci", "_cpp_entry", "_asm_add"}) {
        EXPECT_TRUE(functions.count(name)) << name;
    }
}
