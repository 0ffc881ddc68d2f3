/*
 * Exercises segment, section and symbol-table reading on Mach-O images assembled in memory with
 * MachOBuilder and wrapped by SliceOver. ImageWithSymbols lays out a 64-bit image whose load
 * commands are followed by four nlist entries, a string table and the 16 bytes of __text, then
 * patches the __text file offset into its section header; most tests start from that image. The
 * section tests check enumeration order and 1-based ordinals, name lookup and what a miss leaves
 * in its outputs, and bounds on section contents, including offset-plus-size wraparound. The
 * symbol tests check entry decoding for both entry sizes, name checks against the string table,
 * and refusal of tables that do not fit the slice.
 */
#include "macho/MachO.h"
#include "macho/MachOBuilder.h"
#include "macho/MachOFormat.h"
#include "macho/MachOSymbols.h"
#include "macho/MachOTestSupport.h"

#include <gtest/gtest.h>

using namespace machotest;
using namespace macho;

namespace {

// Encodes a 64-bit nlist entry in little-endian order: a 4-byte string index, the type byte, the
// section byte, a zeroed 2-byte description and an 8-byte value, 16 bytes in all, which is the
// entrySize the symbol tests expect.
std::string Nlist64(std::uint32_t strx, std::uint8_t type, std::uint8_t sect, std::uint64_t value) {
    return LE32(strx) + std::string(1, char(type)) + std::string(1, char(sect)) +
           std::string(2, '\0') + LE64(value);
}

// 32-bit counterpart of Nlist64: the value takes 4 bytes, so each entry is 12 bytes.
std::string Nlist32(std::uint32_t strx, std::uint8_t type, std::uint8_t sect, std::uint32_t value) {
    return LE32(strx) + std::string(1, char(type)) + std::string(1, char(sect)) +
           std::string(2, '\0') + LE32(value);
}

// __TEXT with two sections, __DATA with one, then a symbol table after the commands. The
// __text contents are the 16 bytes at textOffset.
struct Image {
    // The whole image: load commands followed by the trailer built in ImageWithSymbols.
    std::string bytes;
    // File offset of the __text contents; it is also written into the section header, so lookups
    // can be checked against it.
    std::uint32_t textOffset = 0;
};

Image ImageWithSymbols() {
    MachOBuilder builder;
    builder
        .segment64(
            "__TEXT", 0x100000000, 0x1000,
            {{"__TEXT", "__text", 0x100000f00, 16, 0}, {"__TEXT", "__cstring", 0x100000f10, 8, 0}})
        .segment64("__DATA", 0x100001000, 0x1000, {{"__DATA", "__data", 0x100001000, 8, 0}});
    // Fix the section offsets once the layout is known: text right after the tables.
    const std::string strings = std::string("\0_main\0_helper\0_tail", 20); // last one unterminated
    // Symbol entries start just past the 24-byte LC_SYMTAB command that symtab appends, because
    // commandsEnd is read before that command is added.
    const std::uint32_t symoff = static_cast<std::uint32_t>(builder.commandsEnd() + 24);
    // Four 16-byte entries, so the strings begin 64 bytes after symoff.
    const std::uint32_t stroff = symoff + 4 * 16;
    // The text bytes follow the 20-byte string table directly, and this is the offset patched into
    // the header after build.
    const std::uint32_t textOffset = stroff + static_cast<std::uint32_t>(strings.size());
    // Name indices into the 20-byte string table: 1 is _main, 7 is _helper, 500 lies outside the
    // table, and 15 is _tail, which runs to the end with no NUL; types and sections are read back
    // unchanged by EntriesAndNamesAreChecked.
    builder.symtab(symoff, 4, stroff, static_cast<std::uint32_t>(strings.size()))
        .trailer(Nlist64(1, 0x0f, 1, 0x100000f00) + Nlist64(7, 0x0e, 1, 0x100000f08) +
                 Nlist64(500, 0x0f, 2, 0x100000f10) + Nlist64(15, 0x0e, 3, 0x100001000) + strings +
                 "0123456789abcdef");
    // The patch lands at byte 152: the 32-byte 64-bit header, the 72-byte segment command, then 48
    // bytes into the first section header (two 16-byte names, an 8-byte address and an 8-byte
    // size), where its 32-bit offset field sits.
    Image image{builder.build(), textOffset};
    // __text's offset field: first section header of the first segment command.
    PutLE32(image.bytes, 32 + 72 + 48, textOffset);
    return image;
}

} // namespace

// Segments come back in command order with their vmaddr, so 0x100000000 prints as 4294967296 and
// 0x100001000 as 4294971392. Section ordinals count from 1 across all segments, so __data, the
// only section of the second segment, is 3.
TEST(MachOSections, SegmentsAndSectionsWithOrdinals) {
    const Image image = ImageWithSymbols();
    const KVNMachOSliceRecord slice = SliceOver(image.bytes);

    std::vector<std::string> segments;
    KVNMachOSliceEnumerateSegments(&slice, [&](const KVNMachOSegmentInfo& s) {
        segments.push_back(std::string(s.name) + "@" + std::to_string(s.vmaddr));
    });
    EXPECT_EQ(segments, (std::vector<std::string>{"__TEXT@4294967296", "__DATA@4294971392"}));

    std::vector<std::string> sections;
    KVNMachOSliceEnumerateSections(&slice, [&](const KVNMachOSectionInfo& s) {
        sections.push_back(std::to_string(s.ordinal) + ":" + s.segmentName + "," + s.sectionName);
    });
    EXPECT_EQ(sections, (std::vector<std::string>{"1:__TEXT,__text", "2:__TEXT,__cstring",
                                                  "3:__DATA,__data"}));
}

TEST(MachOSections, LookupByName) {
    const Image image = ImageWithSymbols();
    const KVNMachOSliceRecord slice = SliceOver(image.bytes);

    KVNMachOSection text;
    // Init reports address, size and file offset from the header; Get yields a pointer at that
    // file offset, checked here against the 16 trailer bytes.
    ASSERT_TRUE(KVNMachOSliceInitSectionByName(&slice, "__TEXT", "__text", &text));
    EXPECT_EQ(text.address, 0x100000f00u);
    EXPECT_EQ(text.size, 16u);
    EXPECT_EQ(text.offset, image.textOffset);
    const void* contents = nullptr;
    ASSERT_TRUE(KVNMachOSliceGetSectionByName(&slice, "__TEXT", "__text", &contents));
    EXPECT_EQ(std::string(static_cast<const char*>(contents), 16), "0123456789abcdef");

    struct Miss {
        const char *segment, *section;
    };
    // Both names must match exactly: the wrong segment, a prefix, a longer name and a null for
    // either part all miss.
    const Miss misses[] = {{"__DATA", "__text"},
                           {"__TEXT", "__tex"},
                           {"__TEXT", "__text_long"},
                           {nullptr, "__text"},
                           {"__TEXT", nullptr}};
    for (const auto& m : misses) {
        // The outputs are seeded with nonzero fields and a non-null pointer, so the checks show
        // that a miss clears them rather than leaving them as they were.
        KVNMachOSection out{1, 1, 1};
        EXPECT_FALSE(KVNMachOSliceInitSectionByName(&slice, m.segment, m.section, &out));
        EXPECT_EQ(out.address, 0u);
        EXPECT_EQ(out.size, 0u);
        const void* pointer = &out;
        EXPECT_FALSE(KVNMachOSliceGetSectionByName(&slice, m.segment, m.section, &pointer));
        EXPECT_EQ(pointer, nullptr);
    }
    // A null slice or a null output is refused.
    EXPECT_FALSE(KVNMachOSliceInitSectionByName(nullptr, "__TEXT", "__text", &text));
    EXPECT_FALSE(KVNMachOSliceInitSectionByName(&slice, "__TEXT", "__text", nullptr));

    // A section whose bytes would lie past the end of the slice gives no pointer.
    KVNMachOSliceRecord cut = slice;
    // The cut slice ends 8 bytes into the 16-byte __text, so the header still resolves but the
    // contents do not fit.
    cut.size = image.textOffset + 8;
    const void* pointer = nullptr;
    EXPECT_TRUE(KVNMachOSliceInitSectionByName(&cut, "__TEXT", "__text", &text));
    EXPECT_FALSE(KVNMachOSliceGetSectionByName(&cut, "__TEXT", "__text", &pointer));
    EXPECT_EQ(pointer, nullptr);

    // Sizes whose sum with the offset (0x100) wraps around to 0 or into the slice are past the
    // end too.
    for (const std::uint64_t size : {0 - std::uint64_t{0x100}, 0 - std::uint64_t{0xf0}}) {
        // With offset 0x100, a size of 2^64 - 0x100 sums to exactly 0, and a size of 2^64 - 0xf0
        // sums to 0x10, inside the slice. In both cases the header lookup succeeds but no pointer
        // is given.
        const std::string huge =
            MachOBuilder()
                .segment64("__TEXT", 0x1000, 0x1000, {{"__TEXT", "__text", 0x1000, size, 0x100}})
                .build();
        const KVNMachOSliceRecord wrapped = SliceOver(huge);
        pointer = nullptr;
        EXPECT_TRUE(KVNMachOSliceInitSectionByName(&wrapped, "__TEXT", "__text", &text));
        EXPECT_FALSE(KVNMachOSliceGetSectionByName(&wrapped, "__TEXT", "__text", &pointer));
        EXPECT_EQ(pointer, nullptr);
    }
}

// The 64-bit segment's section count is raised so its headers cannot fit the command. Enumeration
// skips that segment's sections without giving them ordinals, so the 32-bit segment's __data is
// still ordinal 1.
TEST(MachOSections, SectionCountBeyondTheCommandSkipsItsSections) {
    std::string bytes =
        MachOBuilder()
            .segment64("__TEXT", 0x1000, 0x1000, {{"__TEXT", "__text", 0x1000, 4, 0}})
            .segment32("__DATA", 0x2000, 0x1000, {{"__DATA", "__data", 0x2000, 4, 0}})
            .build();
    // Offset 96 is the section-count field: 32 bytes of 64-bit header, then 64 bytes into the
    // segment command, past cmd, cmdsize, the name, four 8-byte address and size fields and two
    // protections.
    PutLE32(bytes, 32 + 64, 1000); // the 64-bit segment claims 1000 sections
    const KVNMachOSliceRecord slice = SliceOver(bytes);
    std::vector<std::string> sections;
    KVNMachOSliceEnumerateSections(&slice, [&](const KVNMachOSectionInfo& s) {
        sections.push_back(std::to_string(s.ordinal) + ":" + s.sectionName);
    });
    EXPECT_EQ(sections, (std::vector<std::string>{"1:__data"}));
}

TEST(MachOSymbols, EntriesAndNamesAreChecked) {
    const Image image = ImageWithSymbols();
    const KVNMachOSliceRecord slice = SliceOver(image.bytes);
    KVNMachOSymbolTable table;
    // The table reports all four entries and a 16-byte entry size, taken from the 64-bit header.
    ASSERT_TRUE(KVNMachOSliceGetSymbolTable(&slice, &table));
    EXPECT_EQ(table.count, 4u);
    EXPECT_EQ(table.entrySize, 16u);

    struct Expected {
        const char* name; // null: no usable name
        std::uint8_t type, section;
        std::uint64_t value;
    };
    const Expected expected[] = {
        {"_main", 0x0f, 1, 0x100000f00},
        {"_helper", 0x0e, 1, 0x100000f08},
        {nullptr, 0x0f, 2, 0x100000f10}, // string index outside the table
        {nullptr, 0x0e, 3, 0x100001000}, // name runs to the end without a NUL
    };
    // Each entry's type, section and value come back even when its name is rejected; in that case
    // the name is null.
    for (std::uint32_t i = 0; i < 4; ++i) {
        KVNMachOSymbol symbol;
        ASSERT_TRUE(KVNMachOSymbolTableGetSymbol(&table, i, &symbol));
        if (expected[i].name == nullptr) {
            EXPECT_EQ(symbol.name, nullptr) << i;
        } else {
            EXPECT_STREQ(symbol.name, expected[i].name) << i;
        }
        EXPECT_EQ(symbol.type, expected[i].type) << i;
        EXPECT_EQ(symbol.section, expected[i].section) << i;
        EXPECT_EQ(symbol.value, expected[i].value) << i;
    }
    KVNMachOSymbol symbol;
    // Index 4 equals the count and is out of range; a null table is refused as well.
    EXPECT_FALSE(KVNMachOSymbolTableGetSymbol(&table, 4, &symbol));
    EXPECT_FALSE(KVNMachOSymbolTableGetSymbol(nullptr, 0, &symbol));
}

TEST(MachOSymbols, ThirtyTwoBitEntries) {
    MachOBuilder builder(kMagic32, kCpuTypeARM, 9);
    const std::uint32_t symoff = static_cast<std::uint32_t>(builder.commandsEnd() + 24);
    // A 32-bit ARM header makes entries 12 bytes, so the 8-byte string table starts at symoff +
    // 12, and name index 1 points at _start.
    builder.symtab(symoff, 1, symoff + 12, 8)
        .trailer(Nlist32(1, 0x0f, 1, 0x8000) + std::string("\0_start\0", 8));
    const std::string bytes = builder.build();
    const KVNMachOSliceRecord slice = SliceOver(bytes);
    KVNMachOSymbolTable table;
    ASSERT_TRUE(KVNMachOSliceGetSymbolTable(&slice, &table));
    EXPECT_EQ(table.entrySize, 12u);
    KVNMachOSymbol symbol;
    ASSERT_TRUE(KVNMachOSymbolTableGetSymbol(&table, 0, &symbol));
    EXPECT_STREQ(symbol.name, "_start");
    EXPECT_EQ(symbol.value, 0x8000u);
}

TEST(MachOSymbols, TablesOutsideTheSliceAreRefused) {
    struct Case {
        const char* what;
        std::uint32_t symoff, nsyms, stroff, strsize;
    };
    // Each case breaks a different bound: symbols starting beyond the 64 trailer bytes, a count
    // whose 16-byte entries far exceed the slice, and a string table reaching past 4 GiB, whose
    // end 60 + 0xfffffff0 would wrap to 0x2c in 32-bit arithmetic.
    const Case cases[] = {
        {"symbols past the end", 0x10000, 1, 64, 1},
        {"symbol count overflowing", 64, 0xffffffff, 64, 1},
        {"strings past the end", 64, 0, 60, 0xfffffff0},
    };
    for (const auto& c : cases) {
        const std::string bytes = MachOBuilder()
                                      .symtab(c.symoff, c.nsyms, c.stroff, c.strsize)
                                      .trailer(std::string(64, '\0'))
                                      .build();
        const KVNMachOSliceRecord slice = SliceOver(bytes);
        KVNMachOSymbolTable table;
        // count is seeded so the check shows that a refusal resets it to 0.
        table.count = 7;
        EXPECT_FALSE(KVNMachOSliceGetSymbolTable(&slice, &table)) << c.what;
        EXPECT_EQ(table.count, 0u) << c.what;
    }
    // No LC_SYMTAB, or an extent that is not known.
    const std::string plain = MachOBuilder().build();
    KVNMachOSliceRecord slice = SliceOver(plain);
    KVNMachOSymbolTable table;
    EXPECT_FALSE(KVNMachOSliceGetSymbolTable(&slice, &table));
    const Image image = ImageWithSymbols();
    // KVNMachOSliceWithHeader gives a slice with no size, so even this valid image's table is
    // refused.
    slice = KVNMachOSliceWithHeader(image.bytes.data());
    EXPECT_FALSE(KVNMachOSliceGetSymbolTable(&slice, &table));
}
