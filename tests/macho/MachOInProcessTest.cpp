/*
 * Runs the reader on the test process itself, which here is an ELF executable, so the in-memory
 * slice functions meet a non-Mach-O image. The current slice starts at the ELF header and has no
 * load commands, and paths and unwind data come from the loader. Results are compared with dladdr
 * and platform::ExecutablePath.
 */
#include "macho/MachO.h"
#include "macho/MachOTestSupport.h"
#include "platform/Files.h"

#include <cstring>
#include <dlfcn.h>
#include <gtest/gtest.h>

using namespace machotest;

namespace {

// Its address lies inside the executable's code but not at an image start, which makes it a probe
// for both kinds of lookup.
int LocalFunction() {
    return 7;
}

} // namespace

// The running test is an ELF executable: the current slice starts at its ELF header.
TEST(MachOInProcess, CurrentSliceIsTheMainExecutable) {
    KVNMachOSliceRecord current = KVNMachOSliceGetCurrent();
    ASSERT_NE(current.startAddress, nullptr);
    EXPECT_EQ(std::memcmp(current.startAddress,
                          "\x7f"
                          "ELF",
                          4),
              0);
#if defined(__x86_64__)
    EXPECT_STREQ(KVNMachOSliceGetArchitectureName(&current), "x86_64");
#endif
    EXPECT_TRUE(Walk(current).empty()); // not a Mach-O header
    const char* path = KVNMachOSliceGetExecutablePath(&current);
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(std::string(path), platform::ExecutablePath());

    KVNMachOFile file;
    ASSERT_TRUE(KVNMachOFileInitWithCurrent(&file));
    std::vector<KVNMachOSliceRecord> slices;
    KVNMachOFileEnumerateSlices(&file, [&](KVNMachOSliceRecord* s) { slices.push_back(*s); });
    ASSERT_EQ(slices.size(), 1u);
    // Enumerating the file opened from the current image names its one slice unknown, while the
    // in-memory record above was named x86_64 on that build.
    EXPECT_STREQ(KVNMachOSliceGetArchitectureName(&slices[0]), "unknown");
    KVNMachOFileDestroy(&file);
}

TEST(MachOInProcess, ExecutablePathOfAddresses) {
    // An address in a shared library: the same file the loader names for it.
    void* inLibrary = ::dlsym(RTLD_DEFAULT, "dlsym");
    ASSERT_NE(inLibrary, nullptr);
    Dl_info info{};
    ASSERT_NE(::dladdr(inLibrary, &info), 0);
    KVNMachOSliceRecord library = KVNMachOSliceWithHeader(inLibrary);
    ASSERT_NE(KVNMachOSliceGetExecutablePath(&library), nullptr);
    EXPECT_STREQ(KVNMachOSliceGetExecutablePath(&library), info.dli_fname);

    KVNMachOSliceRecord local =
        KVNMachOSliceWithHeader(reinterpret_cast<const void*>(&LocalFunction));
    ASSERT_NE(KVNMachOSliceGetExecutablePath(&local), nullptr);
    EXPECT_EQ(std::string(KVNMachOSliceGetExecutablePath(&local)), platform::ExecutablePath());

    // Address 16 is in no loaded image, so no path is found; a null record also gives null.
    KVNMachOSliceRecord nowhere = KVNMachOSliceWithHeader(reinterpret_cast<const void*>(16));
    EXPECT_EQ(KVNMachOSliceGetExecutablePath(&nowhere), nullptr);
    EXPECT_EQ(KVNMachOSliceGetExecutablePath(nullptr), nullptr);
}

TEST(MachOInProcess, UnwindInformation) {
    const KVNMachOSliceRecord current = KVNMachOSliceGetCurrent();
    // Outputs start at 1 so the expectations prove that the call wrote them.
    std::uintptr_t ehFrame = 1, unwindInfo = 1;
    ASSERT_TRUE(KVNMachOSliceGetUnwindInformation(&current, &ehFrame, &unwindInfo));
    EXPECT_EQ(unwindInfo, 0u); // ELF images carry no compact unwind section
    ASSERT_NE(ehFrame, 0u);
    // The eh_frame lies inside the executable itself.
    const KVNMachOSliceRecord atEhFrame =
        KVNMachOSliceWithHeader(reinterpret_cast<const void*>(ehFrame));
    ASSERT_NE(KVNMachOSliceGetExecutablePath(&atEhFrame), nullptr);
    EXPECT_EQ(std::string(KVNMachOSliceGetExecutablePath(&atEhFrame)), platform::ExecutablePath());
    // Null output pointers are accepted, and the call still succeeds.
    EXPECT_TRUE(KVNMachOSliceGetUnwindInformation(&current, nullptr, nullptr));

    // Not the start of a loaded image.
    const KVNMachOSliceRecord inside =
        KVNMachOSliceWithHeader(reinterpret_cast<const void*>(&LocalFunction));
    ehFrame = unwindInfo = 1;
    // An address inside code is not an image start, so the call fails and writes 0 to both
    // outputs.
    EXPECT_FALSE(KVNMachOSliceGetUnwindInformation(&inside, &ehFrame, &unwindInfo));
    EXPECT_EQ(ehFrame, 0u);
    EXPECT_EQ(unwindInfo, 0u);
}
