// What the model reports for the real fixtures equals what the LLVM tools report.
#include "macho/FixtureSupport.h"
#include "model/KVNCodeMapping.h"
#include "model/KVNMachOBinary.h"

#include <gtest/gtest.h>

using namespace machotest;

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// (uuid, arch) for slices with a UUID, and every slice's arch, as the model reports them.
void Collect(const std::function<void(const KVNUUIDBlock&)>& enumerate, Pairs& uuids,
             std::vector<std::string>& archs) {
    // archs gets every slice and uuids only those with a UUID, both in enumeration order, so the
    // lists can be compared in order with the tools' output.
    enumerate([&](const std::optional<std::string>& uuid, const std::string& arch) {
        archs.push_back(arch);
        if (uuid) {
            uuids.emplace_back(*uuid, arch);
        }
    });
}

} // namespace

// Each bundle names its expected slice count. The UUID pairs must equal DwarfdumpUUIDs on the
// bundle, and the architectures must equal LipoArchs on the executable the bundle resolves.
TEST(ModelFixtures, DSYMBundlesAgreeWithDwarfdump) {
    MAPSEND_REQUIRE_FIXTURES();
    struct Case {
        const char* bundle;
        std::size_t slices;
    };
    const Case cases[] = {
        {"Thin.app.dSYM", 1}, {"Thin5.app.dSYM", 1}, {"Fat.app.dSYM", 2},
        {"Fat5.app.dSYM", 2}, {"Watch.app.dSYM", 1}, {"Arm32.app.dSYM", 3},
    };
    for (const auto& c : cases) {
        const std::string path = Fixture(c.bundle);
        const auto file = KVNDSYMFile::initWithURL(path);
        ASSERT_TRUE(file) << c.bundle;
        Pairs uuids;
        std::vector<std::string> archs;
        Collect([&](const KVNUUIDBlock& block) { file->enumerateUUIDs(block); }, uuids, archs);
        EXPECT_EQ(archs.size(), c.slices) << c.bundle;
        EXPECT_EQ(uuids, DwarfdumpUUIDs(path)) << c.bundle;
        // executablePath is dereferenced, so every listed bundle must resolve an executable path.
        EXPECT_EQ(archs, LipoArchs(*file->dsym()->executablePath())) << c.bundle;
    }
}

TEST(ModelFixtures, EveryBuiltFileAgreesWithDwarfdumpAndLipo) {
    MAPSEND_REQUIRE_FIXTURES();
    // Every path RealMachOFixtures lists must open and agree with both tools, order included.
    for (const auto& relative : RealMachOFixtures()) {
        const auto binary = KVNMachOBinary::initWithURL(Fixture(relative));
        ASSERT_TRUE(binary) << relative;
        Pairs uuids;
        std::vector<std::string> archs;
        Collect([&](const KVNUUIDBlock& block) { binary->enumerateUUIDs(block); }, uuids, archs);
        EXPECT_EQ(uuids, DwarfdumpUUIDs(Fixture(relative))) << relative;
        EXPECT_EQ(archs, LipoArchs(Fixture(relative))) << relative;
    }
}
