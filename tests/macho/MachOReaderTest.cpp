/*
 * Unit tests for the reader on byte images made in memory with MachOBuilder and FatFile, written
 * to temporary files where a path is needed. They cover opening and mapping, slice enumeration
 * from thin and fat headers with its bounds checks, the load-command walk and where it stops, the
 * decoders for single commands, and architecture naming and selection. Most tests are tables of
 * cases whose name is attached to each failure message.
 */
#include "macho/MachO.h"
#include "macho/MachOBuilder.h"
#include "macho/MachOFormat.h"
#include "macho/MachOTestSupport.h"

#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace machotest;
using namespace macho;

namespace {

// Bytes run from 00 to ff in steps of 0x11, so the normalized hex form is easy to check by eye.
const std::array<std::uint8_t, 16> kUUID = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                            0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};

// A one-command image: a header plus a 24-byte UUID command. With the default 64-bit magic the
// header is 32 bytes, so the image is 56 bytes in all.
std::string ThinWithUUID(std::int32_t cpu = kCpuTypeX86_64, std::int32_t sub = 3,
                         std::uint32_t magic = kMagic64) {
    return MachOBuilder(magic, cpu, sub).uuid(kUUID).build();
}

} // namespace

TEST(MachOOpen, FailsOnBadPathsAndKeepsNothing) {
    // 15 bytes is below the minimum size the open accepts, while 16 zero bytes open even though
    // they hold no Mach-O header.
    TempFile fifteen(std::string(15, '\xcf'));
    TempFile sixteen(std::string(16, '\0'));
    const std::string directory = testing::TempDir();
    struct Case {
        const char* what;
        const char* path;
        bool opens;
    };
    const Case cases[] = {
        {"15-byte file", fifteen.path().c_str(), false},
        {"16-byte file", sixteen.path().c_str(), true},
        {"directory", directory.c_str(), false},
        {"missing path", "/nonexistent/macho-test", false},
        {"null path", nullptr, false},
        {"character device", "/dev/zero", false},
    };
    for (const auto& c : cases) {
        KVNMachOFile file;
        EXPECT_EQ(KVNMachOFileInitWithPath(&file, c.path), c.opens) << c.what;
        // A failed open leaves the record cleared: no mapping and size 0.
        if (!c.opens) {
            EXPECT_EQ(file.mappedAddress, nullptr) << c.what;
            EXPECT_EQ(file.size, 0) << c.what;
        }
        KVNMachOFileDestroy(&file);
        KVNMachOFileDestroy(&file); // a second destroy is harmless
    }
    // A null record is refused even for a file that would open.
    EXPECT_FALSE(KVNMachOFileInitWithPath(nullptr, sixteen.path().c_str()));
}

// A record that never opened (all zero, as a C caller would clear it) must not close
// descriptor 0 when destroyed.
TEST(MachOOpen, DestroyingAnUnopenedRecordClosesNothing) {
    // Descriptor 0 here means the record was never opened. Destroying such a record, or a null
    // one, must leave standard input open.
    KVNMachOFile zeroed{0, 0, nullptr};
    KVNMachOFileDestroy(&zeroed);
    KVNMachOFileDestroy(nullptr);
    // F_GETFD returns -1 for a closed descriptor, so this passes only if descriptor 0 is still
    // open.
    EXPECT_NE(::fcntl(0, F_GETFD), -1);
}

TEST(MachOOpen, MapsTheWholeFileAndReleasesItOnDestroy) {
    const std::string bytes = ThinWithUUID();
    TempFile temp(bytes);
    KVNMachOFile file;
    ASSERT_TRUE(KVNMachOFileInitWithPath(&file, temp.path().c_str()));
    EXPECT_EQ(file.size, static_cast<std::int64_t>(bytes.size()));
    ASSERT_NE(file.mappedAddress, nullptr);
    // The mapping covers the entire file byte for byte, not only the header.
    EXPECT_EQ(std::memcmp(file.mappedAddress, bytes.data(), bytes.size()), 0);
    const int fd = file.descriptor;
    EXPECT_NE(::fcntl(fd, F_GETFD), -1);
    KVNMachOFileDestroy(&file);
    EXPECT_EQ(file.mappedAddress, nullptr);
    // After destroy the mapping is cleared and the descriptor closed, which F_GETFD confirms by
    // returning -1.
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
}

TEST(MachOSlices, EnumerationFollowsTheFileLayout) {
    const std::string x86 = ThinWithUUID();
    const std::string arm = ThinWithUUID(kCpuTypeARM64, 0);
    struct Expected {
        std::int32_t cpuType, cpuSubtype;
        bool hasStart;
    };
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<Expected> slices;
    };
    // Both fat magics are accepted, and entries keep file order. An empty fat header is only 8
    // bytes, so 16 zero bytes bring it to the size an open needs. An unrecognized magic gives one
    // slice with zero cpu fields but a start. Fat entries outside the file, or with size 0, keep
    // their cpu fields but get no start.
    const Case cases[] = {
        {"thin 64-bit", x86, {{kCpuTypeX86_64, 3, true}}},
        {"thin 32-bit", ThinWithUUID(kCpuTypeARM, 9, kMagic32), {{kCpuTypeARM, 9, true}}},
        {"fat, on-disk magic",
         FatFile({{kCpuTypeX86_64, 3, x86}, {kCpuTypeARM64, 0, arm}}),
         {{kCpuTypeX86_64, 3, true}, {kCpuTypeARM64, 0, true}}},
        {"fat, other magic",
         FatFile({{kCpuTypeARM64, 0, arm}, {kCpuTypeX86_64, 3, x86}}, kFatMagic),
         {{kCpuTypeARM64, 0, true}, {kCpuTypeX86_64, 3, true}}},
        {"fat with no architectures", FatFile({}) + std::string(16, '\0'), {}},
        {"garbage magic", "\x12\x34\x56\x78" + std::string(60, '\x01'), {{0, 0, true}}},
        {"opposite byte order: cpu fields swapped",
         std::string("\xfe\xed\xfa\xcf\x01\x00\x00\x12\x00\x00\x00\x00", 12) +
             std::string(20, '\0'),
         {{kCpuTypePowerPC64, 0, true}}},
        // Entries that lie outside the file keep their cpu fields but get no start.
        {"fat offsets past the end",
         FatFile(
             {{kCpuTypeX86_64, 3, "", 0x10000, 0x1000}, {kCpuTypeARM64, 0, "", 0xfffffff0, 64}}),
         {{kCpuTypeX86_64, 3, false}, {kCpuTypeARM64, 0, false}}},
        {"fat entry with size 0",
         FatFile({{kCpuTypeARM64, 0, arm, 0, 0}}),
         {{kCpuTypeARM64, 0, false}}},
    };
    for (const auto& c : cases) {
        TempFile temp(c.bytes);
        OpenFile open(temp.path());
        ASSERT_TRUE(open.opened()) << c.what;
        const auto slices = open.slices();
        ASSERT_EQ(slices.size(), c.slices.size()) << c.what;
        for (std::size_t i = 0; i < slices.size(); ++i) {
            EXPECT_EQ(slices[i].cpuType, c.slices[i].cpuType) << c.what << " #" << i;
            EXPECT_EQ(slices[i].cpuSubtype, c.slices[i].cpuSubtype) << c.what << " #" << i;
            // hasStart compares only whether startAddress is set, not where it points.
            EXPECT_EQ(slices[i].startAddress != nullptr, c.slices[i].hasStart)
                << c.what << " #" << i;
        }
    }
}

TEST(MachOSlices, FatEntriesAreBoundedByTheFile) {
    const std::string arm = ThinWithUUID(kCpuTypeARM64, 0);
    // A count far larger than the entries present: only whole entries inside the file are read.
    std::string huge = FatFile({{kCpuTypeARM64, 0, arm}});
    // The count is overwritten with 0xffffffff. The file is 8 header bytes, one 20-byte entry,
    // padding up to 32, and a 56-byte slice, 88 bytes in all. So (88 - 8) / 20 = 4 entries fit,
    // and the later three are read from padding and slice bytes.
    PutBE32(huge, 4, 0xffffffff);
    {
        TempFile temp(huge);
        OpenFile open(temp.path());
        const auto slices = open.slices();
        EXPECT_EQ(slices.size(), (huge.size() - 8) / 20);
        EXPECT_EQ(slices.at(0).cpuType, kCpuTypeARM64);
    }
    // A slice whose recorded size runs past the end is clamped to the end of the file.
    std::string truncated = FatFile({{kCpuTypeARM64, 0, arm, 0, 0x100000}});
    TempFile temp(truncated);
    OpenFile open(temp.path());
    const auto slices = open.slices();
    ASSERT_EQ(slices.size(), 1u);
    const auto* base = static_cast<const std::uint8_t*>(open.file()->mappedAddress);
    const auto offset = static_cast<const std::uint8_t*>(slices[0].startAddress) - base;
    // The recorded 0x100000 is replaced by the number of bytes from the slice's start to the
    // file's end.
    EXPECT_EQ(slices[0].size, truncated.size() - offset);
}

TEST(MachOSlices, AddressFormsAndNullArguments) {
    const std::string thin = ThinWithUUID();
    int calls = 0;
    KVNMachOEnumerateSlicesAtAddress(thin.data(), [&](KVNMachOSliceRecord* s) {
        ++calls;
        EXPECT_EQ(s->size, 0u); // extent unknown
        EXPECT_EQ(s->cpuType, kCpuTypeX86_64);
    });
    EXPECT_EQ(calls, 1);
    // A fat header at a bare address cannot be bounded: no slices.
    const std::string fat = FatFile({{kCpuTypeX86_64, 3, thin}});
    KVNMachOEnumerateSlicesAtAddress(fat.data(), [&](KVNMachOSliceRecord*) { ++calls; });
    // The same fat bytes given with their length do yield the one slice, so the count reaches 2
    // only through this call.
    KVNMachOEnumerateSlicesInBuffer(fat.data(), fat.size(), [&](KVNMachOSliceRecord*) { ++calls; });
    EXPECT_EQ(calls, 2);
    KVNMachOEnumerateSlicesAtAddress(nullptr, [&](KVNMachOSliceRecord*) { ++calls; });
    KVNMachOEnumerateSlicesInBuffer(thin.data(), 3, [&](KVNMachOSliceRecord*) { ++calls; });
    KVNMachOFileEnumerateSlices(nullptr, [&](KVNMachOSliceRecord*) { ++calls; });
    KVNMachOFile closed;
    KVNMachOFileEnumerateSlices(&closed, [&](KVNMachOSliceRecord*) { ++calls; });
    KVNMachOEnumerateSlicesAtAddress(thin.data(), nullptr);
    // A null address, a 3-byte buffer, a null or never-opened file, and a null callback each
    // produce no callback, so the count stays at 2.
    EXPECT_EQ(calls, 2);
}

TEST(MachOWalk, VisitsCommandsInOrderAndStopsAtBadSizes) {
    const std::string uuidPayload(kUUID.begin(), kUUID.end());
    struct Case {
        const char* what;
        MachOBuilder builder;
        std::vector<std::uint32_t> kinds;
    };
    // Each case lists the kinds the walk should visit. A count of 0 visits nothing even though a
    // command is present. A recorded size of 0, a size below the 8-byte command header, or a size
    // past the slice ends the walk at that command. A count larger than the commands present stops
    // at the slice's end, and a header in the opposite byte order is not walked.
    const Case cases[] = {
        {"three commands",
         MachOBuilder()
             .uuid(kUUID)
             .dylib("/usr/lib/libz.dylib")
             .versionMin(kLoadCommandVersionMinMacOSX, 0x0a0b01, 0x0a0c00),
         {kLoadCommandUUID, kLoadCommandLoadDylib, kLoadCommandVersionMinMacOSX}},
        {"count 0", MachOBuilder().uuid(kUUID).commandCount(0), {}},
        {"size 0 ends the walk",
         MachOBuilder().uuid(kUUID).raw(kLoadCommandUUID, 0, uuidPayload).uuid(kUUID),
         {kLoadCommandUUID}},
        {"size below the command header ends the walk",
         MachOBuilder().raw(kLoadCommandUUID, 4, uuidPayload).uuid(kUUID),
         {}},
        {"size past the slice ends the walk",
         MachOBuilder().uuid(kUUID).raw(kLoadCommandUUID, 0x7fffffff, uuidPayload),
         {kLoadCommandUUID}},
        {"count larger than the commands present",
         MachOBuilder().uuid(kUUID).commandCount(1000000),
         {kLoadCommandUUID}},
        {"32-bit header", MachOBuilder(kMagic32, kCpuTypeARM, 11).uuid(kUUID), {kLoadCommandUUID}},
        {"opposite byte order is not walked", MachOBuilder(kMagic64Swapped).uuid(kUUID), {}},
    };
    for (const auto& c : cases) {
        const std::string bytes = c.builder.build();
        KVNMachOSliceRecord slice = SliceOver(bytes);
        std::vector<std::uint32_t> kinds;
        for (const auto& command : Walk(slice)) {
            kinds.push_back(command.kind);
            const auto* p = static_cast<const char*>(command.pointer);
            // Every visited command, together with its recorded size, must lie wholly inside the
            // built bytes.
            EXPECT_GE(p, bytes.data()) << c.what;
            EXPECT_LE(p + command.size, bytes.data() + bytes.size()) << c.what;
        }
        EXPECT_EQ(kinds, c.kinds) << c.what;
    }
}

TEST(MachOWalk, RefreshesCpuFieldsFromTheSliceHeader) {
    const std::string inner = MachOBuilder(kMagic32, kCpuTypeARM, 11).uuid(kUUID).build();
    // The fat entry claims armv7; the slice's own header says armv7s.
    TempFile temp(FatFile({{kCpuTypeARM, 9, inner}}));
    OpenFile open(temp.path());
    auto slices = open.slices();
    ASSERT_EQ(slices.size(), 1u);
    // Before the walk the name comes from the fat entry's subtype 9. The walk reads the slice's
    // own header and overwrites the subtype with 11, which changes the name.
    EXPECT_STREQ(KVNMachOSliceGetArchitectureName(&slices[0]), "armv7");
    EXPECT_EQ(Walk(slices[0]).size(), 1u);
    EXPECT_EQ(slices[0].cpuSubtype, 11);
    EXPECT_STREQ(KVNMachOSliceGetArchitectureName(&slices[0]), "armv7s");

    // Not a Mach-O header: nothing visited, cpu fields untouched.
    const std::string garbage = "\x12\x34\x56\x78" + std::string(60, '\0');
    KVNMachOSliceRecord slice = SliceOver(garbage);
    slice.cpuType = 42;
    EXPECT_TRUE(Walk(slice).empty());
    EXPECT_EQ(slice.cpuType, 42);
    // A slice too short for its header.
    const std::string whole = ThinWithUUID();
    KVNMachOSliceRecord shortSlice = SliceOver(whole);
    // 20 bytes is less than the 32-byte 64-bit header, so nothing is walked.
    shortSlice.size = 20;
    EXPECT_TRUE(Walk(shortSlice).empty());
    // A null slice must be accepted without crashing.
    KVNMachOSliceEnumerateLoadCommands(nullptr, [](std::uint32_t, std::uint32_t, const void*) {});
}

// A header in memory has no known extent: the walk stays within its size-of-commands field.
TEST(MachOWalk, UnknownExtentIsBoundedBySizeOfCommands) {
    std::string bytes = MachOBuilder().uuid(kUUID).uuid(kUUID).build();
    // Offset 20 holds the size-of-commands field. 24 is exactly one UUID command: 8 header bytes
    // plus 16 payload bytes.
    PutLE32(bytes, 20, 24); // room for the first command only
    KVNMachOSliceRecord slice = KVNMachOSliceWithHeader(bytes.data());
    EXPECT_EQ(Walk(slice).size(), 1u);
    // The record made from a bare header takes its cpu type from that header.
    EXPECT_EQ(slice.cpuType, kCpuTypeX86_64);
}

TEST(MachODecoders, UUIDAndDylibPath) {
    EXPECT_EQ(KVNMachONormalizeUUID(kUUID.data()), "00112233445566778899aabbccddeeff");
    EXPECT_EQ(KVNMachONormalizeUUID(nullptr), std::nullopt);

    // A padding of 12 puts the first path at name offset 36, and a padding of 0 puts the second at
    // 24, so each path must be found through the offset field rather than at a fixed position.
    const std::string bytes = MachOBuilder()
                                  .uuid(kUUID)
                                  .dylib("/usr/lib/libSystem.B.dylib", 12)
                                  .dylib("/usr/lib/libz.1.dylib", 0)
                                  .build();
    KVNMachOSliceRecord slice = SliceOver(bytes);
    const auto commands = Walk(slice);
    ASSERT_EQ(commands.size(), 3u);
    EXPECT_EQ(KVNMachONormalizeUUID(KVNMachOGetUUID(commands[0].pointer)),
              "00112233445566778899aabbccddeeff");
    EXPECT_STREQ(KVNMachOGetDylibPath(commands[1].pointer), "/usr/lib/libSystem.B.dylib");
    EXPECT_STREQ(KVNMachOGetDylibPath(commands[2].pointer), "/usr/lib/libz.1.dylib");
    EXPECT_EQ(KVNMachOGetUUID(nullptr), nullptr);
    EXPECT_EQ(KVNMachOGetDylibPath(nullptr), nullptr);
}

TEST(MachODecoders, MalformedCommandsGiveNothing) {
    struct Case {
        const char* what;
        std::string command; // one whole command: kind, size, payload
    };
    // Unlike MachOBuilder::command, this adds no padding: the recorded size is exactly 8 plus the
    // payload.
    const auto cmd = [](std::uint32_t kind, const std::string& payload) {
        return LE32(kind) + LE32(static_cast<std::uint32_t>(8 + payload.size())) + payload;
    };
    // The first command is 28 bytes, so a name offset of 400 points outside it. The second
    // command's name runs from 12 to the end with no NUL. The third has no room for the offset.
    const Case paths[] = {
        {"name offset past the command",
         cmd(kLoadCommandLoadDylib, LE32(400) + std::string(16, 'a'))},
        {"name without terminator", cmd(kLoadCommandLoadDylib, LE32(12) + std::string(16, 'a'))},
        {"too short for the offset", cmd(kLoadCommandLoadDylib, "")},
    };
    for (const auto& c : paths) {
        EXPECT_EQ(KVNMachOGetDylibPath(c.command.data()), nullptr) << c.what;
    }
    const std::string shortUUID = cmd(kLoadCommandUUID, std::string(8, '\x01'));
    // A 16-byte command cannot hold 8 header bytes plus a 16-byte UUID.
    EXPECT_EQ(KVNMachOGetUUID(shortUUID.data()), nullptr);
    const std::string shortVersion = cmd(kLoadCommandVersionMinMacOSX, LE32(0x0a0b01));
    // Fields are decoded one by one. The version that is present gives major 10, from 0x0a0b01 >>
    // 16, while the missing SDK field gives 0.
    EXPECT_EQ(KVNMachOGetMinimumOSVersion(shortVersion.data()).major, 10u);
    EXPECT_EQ(KVNMachOGetLinkedSDKVersion(shortVersion.data()).major, 0u);
    const std::string shortSegment = cmd(kLoadCommandSegment64, Name16("__TEXT") + LE64(1));
    // The vmaddr bytes are present, but a command shorter than the whole segment layout decodes as
    // all zero.
    EXPECT_EQ(KVNMachOGetSegmentCommand(shortSegment.data()).vmaddr, 0u);
    const std::string shortCrypt = cmd(kLoadCommandEncryptionInfo, LE32(0) + LE32(0));
    // Without the third field there is no cryptid, so the command reports unencrypted.
    EXPECT_FALSE(KVNMachOGetEncrypted(shortCrypt.data()));
}

TEST(MachODecoders, VersionsSegmentsAndEncryption) {
    // Major, minor and patch are packed as 16, 8 and 8 bits, giving 10.11.1 here. The SDK value
    // (12 << 16) | (4 << 8) formats as 12.4.0.
    const std::uint32_t packed = (10u << 16) | (11u << 8) | 1u;
    const std::string bytes =
        MachOBuilder()
            .versionMin(kLoadCommandVersionMinIPhoneOS, packed, (12u << 16) | (4u << 8))
            .segment64("__TEXT", 0x100000000, 0x4000)
            .segment32("__DATA_CONST_LONG", 0x8000, 0x1000) // 17 characters: cut to 16
            .command(kLoadCommandEncryptionInfo, LE32(0x4000) + LE32(0x1000) + LE32(1))
            .command(kLoadCommandEncryptionInfo64, LE32(0x4000) + LE32(0x1000) + LE32(0) + LE32(0))
            .build();
    KVNMachOSliceRecord slice = SliceOver(bytes);
    const auto commands = Walk(slice);
    ASSERT_EQ(commands.size(), 5u);

    const KVNMachOVersion minimum = KVNMachOGetMinimumOSVersion(commands[0].pointer);
    EXPECT_EQ(minimum.major, 10u);
    EXPECT_EQ(minimum.minor, 11u);
    EXPECT_EQ(minimum.patch, 1u);
    EXPECT_EQ(KVNMachOFormatVersion(&minimum), "10.11.1");
    const KVNMachOVersion sdk = KVNMachOGetLinkedSDKVersion(commands[0].pointer);
    EXPECT_EQ(KVNMachOFormatVersion(&sdk), "12.4.0");
    EXPECT_EQ(KVNMachOFormatVersion(nullptr), std::nullopt);

    const KVNMachOSegmentCommand text = KVNMachOGetSegmentCommand(commands[1].pointer);
    // segname is a fixed 16-byte field, so strnlen bounds the read when the name is NUL-padded.
    EXPECT_EQ(std::string(text.segname, strnlen(text.segname, 16)), "__TEXT");
    EXPECT_EQ(text.vmaddr, 0x100000000u);
    EXPECT_EQ(text.vmsize, 0x4000u);
    const KVNMachOSegmentCommand data = KVNMachOGetSegmentCommand(commands[2].pointer);
    // The 17-character name fills all 16 bytes with no terminator, so the comparison takes the
    // field length directly.
    EXPECT_EQ(std::string(data.segname, 16), "__DATA_CONST_LON");
    EXPECT_EQ(data.vmaddr, 0x8000u);
    // commands[3] is an encryption command, not a segment, so the decoder returns a zeroed record.
    const KVNMachOSegmentCommand other = KVNMachOGetSegmentCommand(commands[3].pointer);
    EXPECT_EQ(other.vmaddr, 0u);
    EXPECT_EQ(other.segname[0], '\0');
    EXPECT_EQ(KVNMachOGetSegmentCommand(nullptr).vmsize, 0u);

    // The 32-bit encryption command has cryptid 1; the 64-bit one has cryptid 0.
    EXPECT_TRUE(KVNMachOGetEncrypted(commands[3].pointer));
    EXPECT_FALSE(KVNMachOGetEncrypted(commands[4].pointer));
    EXPECT_FALSE(KVNMachOGetEncrypted(nullptr));
}

TEST(MachOArchitecture, NamesForCpuPairs) {
    struct Case {
        std::int32_t cpuType;
        std::uint32_t cpuSubtype;
        const char* name;
    };
    // Capability bits in the top byte of the subtype are ignored, so 0x80000003 is named like 3
    // and 0x80000002 like 2. Unlisted subtypes of known types, and unknown types, give unknown.
    const Case cases[] = {
        {kCpuTypeX86, 3, "i386"},
        {kCpuTypeX86_64, 3, "x86_64"},
        {kCpuTypeX86_64, 0x80000003, "x86_64"}, // 64-bit library capability bit
        {kCpuTypeX86_64, 8, "x86_64h"},
        {kCpuTypeARM, 5, "armv4t"},
        {kCpuTypeARM, 6, "armv6"},
        {kCpuTypeARM, 7, "armv5"},
        {kCpuTypeARM, 9, "armv7"},
        {kCpuTypeARM, 10, "armv7f"},
        {kCpuTypeARM, 11, "armv7s"},
        {kCpuTypeARM, 12, "armv7k"},
        {kCpuTypeARM, 13, "armv8"},
        {kCpuTypeARM, 14, "armv6m"},
        {kCpuTypeARM, 15, "armv7m"},
        {kCpuTypeARM, 16, "armv7em"},
        {kCpuTypeARM64, 0, "arm64"},
        {kCpuTypeARM64, 1, "arm64v8"},
        {kCpuTypeARM64, 2, "arm64e"},
        {kCpuTypeARM64, 0x80000002, "arm64e"}, // pointer-authentication ABI bit
        {kCpuTypeARM64_32, 1, "arm64_32"},
        {kCpuTypePowerPC, 0, "ppc"},
        {kCpuTypePowerPC, 100, "ppc970"},
        {kCpuTypePowerPC64, 0, "ppc64"},
        {kCpuTypeMC680x0, 1, "m68k"},
        {kCpuTypeSPARC, 0, "sparc"},
        {kCpuTypeHPPA, 0, "hppa"},
        {kCpuTypeARM, 99, "unknown"},
        {kCpuTypeARM64, 77, "unknown"},
        {0, 0, "unknown"},
        {0x12345, 0, "unknown"},
    };
    for (const auto& c : cases) {
        KVNMachOSliceRecord slice;
        slice.cpuType = c.cpuType;
        slice.cpuSubtype = static_cast<std::int32_t>(c.cpuSubtype);
        EXPECT_STREQ(KVNMachOSliceGetArchitectureName(&slice), c.name)
            << std::hex << c.cpuType << "/" << c.cpuSubtype;
    }
    EXPECT_STREQ(KVNMachOSliceGetArchitectureName(nullptr), "unknown");
}

TEST(MachOArchitecture, SliceWithArchitectureNamePicksTheLastMatch) {
    const std::string a = MachOBuilder(kMagic64, kCpuTypeARM64, 0).uuid(kUUID).build();
    const std::string b = MachOBuilder(kMagic64, kCpuTypeX86_64, 3).build();
    const std::string c = MachOBuilder(kMagic64, kCpuTypeARM64, 0).build();
    // Two arm64 slices surround an x86_64 one, so the chosen arm64 slice shows whether the first
    // or the last match wins.
    TempFile temp(FatFile({{kCpuTypeARM64, 0, a}, {kCpuTypeX86_64, 3, b}, {kCpuTypeARM64, 0, c}}));
    OpenFile open(temp.path());
    const auto slices = open.slices();
    ASSERT_EQ(slices.size(), 3u);

    EXPECT_EQ(KVNMachOFileSliceWithArchitectureName(open.file(), "arm64").startAddress,
              slices[2].startAddress);
    EXPECT_EQ(KVNMachOFileSliceWithArchitectureName(open.file(), "x86_64").startAddress,
              slices[1].startAddress);
    // Names must match exactly: a trailing space, an empty name or null finds nothing, and the
    // returned record is all zero.
    for (const char* missing : {"armv7", "", "arm64 ", static_cast<const char*>(nullptr)}) {
        const auto none = KVNMachOFileSliceWithArchitectureName(open.file(), missing);
        EXPECT_EQ(none.startAddress, nullptr);
        EXPECT_EQ(none.cpuType, 0);
        EXPECT_EQ(none.cpuSubtype, 0);
    }
}

TEST(MachOArchitecture, SixtyFourBitIsTheCpuTypeBit) {
    // arm64_32 is not 64-bit despite its name, since only the cpu type bit decides.
    const std::pair<std::int32_t, bool> cases[] = {
        {kCpuTypeX86_64, true}, {kCpuTypeARM64, true}, {kCpuTypeARM64_32, false},
        {kCpuTypeARM, false},   {kCpuTypeX86, false},
    };
    for (const auto& [cpu, is64] : cases) {
        KVNMachOSliceRecord slice;
        slice.cpuType = cpu;
        EXPECT_EQ(KVNMachOSliceIs64Bit(&slice), is64) << std::hex << cpu;
    }
    EXPECT_FALSE(KVNMachOSliceIs64Bit(nullptr));
}
