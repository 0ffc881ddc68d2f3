/*
 * Builds synthetic Mach-O images with MachOBuilder and universal files with FatFile, then writes
 * them to TempFile paths. It checks what KVNMachOSlice decodes from load commands and how
 * KVNMachOBinary opens files and looks up slices. It also checks that slices keep their mapping
 * alive, how the instance identifier is derived, and the string hash. The last test reads real
 * fixture binaries.
 */
#include "macho/FixtureSupport.h"
#include "macho/MachOBuilder.h"
#include "macho/MachOTestSupport.h"
#include "model/KVNHashNSString.h"
#include "model/KVNMachOBinary.h"

#include <gtest/gtest.h>

using namespace machotest;
using namespace macho;

namespace {

// Sixteen identical bytes; a slice prints its UUID as 32 lowercase hex digits, so 0xab gives "ab"
// sixteen times over.
std::array<std::uint8_t, 16> UUIDOf(std::uint8_t first) {
    std::array<std::uint8_t, 16> bytes{};
    bytes.fill(first);
    return bytes;
}

// Formats a version through KVNMachOFormatVersion and dereferences the result, which these tests
// expect to be present for every version they pass.
std::string Version(const KVNMachOVersion& v) {
    return *KVNMachOFormatVersion(&v);
}

} // namespace

TEST(KVNMachOSlice, DecodesTheCommandsItNeeds) {
    const std::uint32_t kWeakDylib = 0x18 | 0x80000000u;
    // A thin image whose load commands mix what the slice reads with what it ignores. Version
    // words hold major, minor and patch one byte each, so 0x090300 formats as 9.3.0 and 0x0a0000
    // as 10.0.0.
    const std::string bytes =
        MachOBuilder()
            .versionMin(kLoadCommandVersionMinMacOSX, 0x0a0b01, 0x0a0c00)
            .dylib("/usr/lib/libSystem.B.dylib")
            .command(kWeakDylib, LE32(24) + std::string(24, '\0') + "/usr/lib/libweak.dylib")
            .dylib("/usr/lib/libz.1.dylib", 0)
            .uuid(UUIDOf(0xab))
            .versionMin(kLoadCommandVersionMinIPhoneOS, 0x090300, 0x0a0000) // the later one wins
            .build();
    KVNMachOSlice slice(SliceOver(bytes));
    EXPECT_EQ(slice.uuid(), "abababababababababababababababab");
    // MachOBuilder with no arguments produces an x86_64 header.
    EXPECT_EQ(slice.architectureName(), "x86_64");
    EXPECT_EQ(slice.linkedDylibs(),
              (std::vector<std::string>{"/usr/lib/libSystem.B.dylib", "/usr/lib/libz.1.dylib"}));
    EXPECT_EQ(Version(slice.minimumOSVersion()), "9.3.0");
    EXPECT_EQ(Version(slice.linkedSDKVersion()), "10.0.0");

    // A header with no load commands leaves every property at its empty default.
    KVNMachOSlice bare(SliceOver(MachOBuilder().build()));
    EXPECT_EQ(bare.uuid(), std::nullopt);
    EXPECT_TRUE(bare.linkedDylibs().empty());
    EXPECT_EQ(Version(bare.minimumOSVersion()), "0.0.0");
    EXPECT_EQ(Version(bare.linkedSDKVersion()), "0.0.0");
}

TEST(KVNMachOSlice, RunningSliceIsTheHost) {
    // runningSlice describes the test executable itself, not a built image.
    const auto running = KVNMachOSlice::runningSlice();
    ASSERT_TRUE(running);
    EXPECT_NE(running->slice().startAddress, nullptr);
    EXPECT_EQ(running->uuid(), std::nullopt); // an ELF executable has no LC_UUID
#if defined(__x86_64__)
    EXPECT_EQ(running->architectureName(), "x86_64");
#endif
}

TEST(KVNMachOBinary, SlicesLookupAndOpeningFailures) {
    // The x86_64 slice (subtype 3) comes first, then two arm64 slices that differ only in UUID.
    const std::string x86 = MachOBuilder(kMagic64, kCpuTypeX86_64, 3).uuid(UUIDOf(0xbb)).build();
    const std::string arm = MachOBuilder(kMagic64, kCpuTypeARM64, 0).uuid(UUIDOf(0xaa)).build();
    const std::string arm2 = MachOBuilder(kMagic64, kCpuTypeARM64, 0).uuid(UUIDOf(0xcc)).build();
    TempFile fat(
        FatFile({{kCpuTypeX86_64, 3, x86}, {kCpuTypeARM64, 0, arm}, {kCpuTypeARM64, 0, arm2}}));
    const auto binary = KVNMachOBinary::MachOBinaryWithPath(fat.path());
    ASSERT_TRUE(binary);
    EXPECT_EQ(binary->path(), fat.path());
    ASSERT_EQ(binary->slices().size(), 3u);
    // Two slices share the name arm64; lookup returns the earlier one, at index 1.
    EXPECT_EQ(binary->sliceForArchitecture("arm64"), binary->slices()[1]); // the first match
    EXPECT_EQ(binary->sliceForArchitecture("armv7"), nullptr);

    std::vector<std::string> seen;
    // enumerateUUIDs visits every slice in file order and passes the UUID, or none, with the
    // architecture name. The first two hex digits are enough to tell the slices apart.
    binary->enumerateUUIDs([&](const std::optional<std::string>& uuid, const std::string& arch) {
        seen.push_back(arch + "=" + uuid.value_or("-").substr(0, 2));
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"x86_64=bb", "arm64=aa", "arm64=cc"}));

    // Opening fails with an empty result for a 15-byte file, a directory and a missing path.
    TempFile tiny(std::string(15, '\0'));
    EXPECT_FALSE(KVNMachOBinary::initWithURL(tiny.path()));
    EXPECT_FALSE(KVNMachOBinary::initWithURL(testing::TempDir()));
    EXPECT_FALSE(KVNMachOBinary::MachOBinaryWithPath("/nonexistent/binary"));
}

// Slices keep the mapping alive: a slice held after its binary is gone can still be walked.
TEST(KVNMachOBinary, SlicesOutliveTheirBinary) {
    TempFile file(MachOBuilder().uuid(UUIDOf(0x42)).build());
    auto binary = KVNMachOBinary::initWithURL(file.path());
    ASSERT_TRUE(binary);
    const auto slice = binary->slices().at(0);
    binary.reset();
    // A copy of the slice record. Walk reads the load commands straight from the mapped bytes, so
    // this works only while the mapping lives.
    KVNMachOSliceRecord record = slice->slice();
    const auto commands = Walk(record);
    ASSERT_EQ(commands.size(), 1u);
    // Decoding the raw command gives the same UUID the slice reports after its binary went away.
    EXPECT_EQ(KVNMachONormalizeUUID(KVNMachOGetUUID(commands[0].pointer)), slice->uuid());
}

TEST(KVNMachOBinary, InstanceIdentifierHashesUUIDsInArchitectureOrder) {
    const std::string aUUID(32, 'a'), bUUID(32, 'b');
    const std::string x86 = MachOBuilder(kMagic64, kCpuTypeX86_64, 3).uuid(UUIDOf(0xbb)).build();
    const std::string arm = MachOBuilder(kMagic64, kCpuTypeARM64, 0).uuid(UUIDOf(0xaa)).build();
    TempFile fat(FatFile({{kCpuTypeX86_64, 3, x86}, {kCpuTypeARM64, 0, arm}}));
    const auto binary = KVNMachOBinary::initWithURL(fat.path());
    ASSERT_TRUE(binary);
    // The UUIDs are joined in architecture-name order, arm64's before x86_64's, even though x86_64
    // comes first in the file. The joined 64 hex digits are then hashed.
    const auto identifier = binary->instanceIdentifier();
    EXPECT_EQ(identifier, KVNHashNSString(aUUID + bUUID));
    // A second call returns the same value.
    EXPECT_EQ(binary->instanceIdentifier(), identifier);

    // A slice without UUID leaves nothing to identify the binary by.
    const std::string noUUID = MachOBuilder(kMagic64, kCpuTypeARM64, 0).build();
    TempFile partial(FatFile({{kCpuTypeX86_64, 3, x86}, {kCpuTypeARM64, 0, noUUID}}));
    const auto partialBinary = KVNMachOBinary::initWithURL(partial.path());
    ASSERT_TRUE(partialBinary);
    EXPECT_EQ(partialBinary->instanceIdentifier(), std::nullopt);
}

TEST(KVNHashNSString, KnownDigests) {
    // Each digest is 40 lowercase hex digits over the string's bytes; even the empty string has
    // one.
    const std::pair<std::string, std::string> cases[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"The quick brown fox jumps over the lazy dog", "2fd4e1c67a2d28fced849ee1bb76e7391b93eb12"},
        {"\xc3\xa9", "bf15be717ac1b080b4f1c456692825891ff5073d"}, // UTF-8 bytes, no terminator
    };
    for (const auto& [text, digest] : cases) {
        EXPECT_EQ(KVNHashNSString(text), digest) << text;
        // The static method on KVNMachOBinary gives the same results as the free function.
        EXPECT_EQ(KVNMachOBinary::hashNSString(text), digest) << text;
    }
}

TEST(KVNMachOSlice, LinkedFixtureSlices) {
    // Needs the built fixture tree; Fixture maps a relative name to its path there.
    MAPSEND_REQUIRE_FIXTURES();
    const auto binary = KVNMachOBinary::initWithURL(Fixture("bin/Fat"));
    ASSERT_TRUE(binary);
    // bin/Fat must contain both an x86_64 and an arm64 slice, as the asserts on each lookup
    // require.
    const auto x86 = binary->sliceForArchitecture("x86_64");
    ASSERT_TRUE(x86);
    EXPECT_EQ(x86->linkedDylibs(), (std::vector<std::string>{"/usr/lib/libSystem.B.dylib"}));
    EXPECT_EQ(Version(x86->minimumOSVersion()), "10.11.0");
    EXPECT_EQ(Version(x86->linkedSDKVersion()), "10.11.0");
    // The arm64 slice records its versions in a build-version command, which is not read.
    const auto arm = binary->sliceForArchitecture("arm64");
    ASSERT_TRUE(arm);
    EXPECT_EQ(Version(arm->minimumOSVersion()), "0.0.0");
    EXPECT_TRUE(arm->uuid().has_value());
}
