/*
 * Exercises the zip archiver both as a library call and as a command-line program. The fixture
 * builds a small bundle directory under a per-process temporary root and removes it afterwards.
 * The bundle holds a nested binary file, an empty directory, a small plain file and a symbolic
 * link. readArchive reopens each produced archive with libzip and reduces every entry to its
 * contents, unix mode and compression method, so the tests can compare names, bytes and file
 * types. The command-line test expects exit status 0 only for the create, pkzip and keepParent
 * form, and 1 for each other form.
 */
#include "ZipDirectory.h"
#include "platform/Files.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

namespace {

// Decoded view of one archive entry, in the form the tests compare it.
struct Entry {
    std::string contents;
    // Unix st_mode recovered from the entry's external attributes, so S_ISREG, S_ISDIR and S_ISLNK
    // apply to it directly.
    zip_uint32_t mode = 0;
    zip_uint16_t method = 0;
};

// Reads every entry of an archive: name -> contents, unix mode and compression method.
std::map<std::string, Entry> readArchive(const std::string& path) {
    std::map<std::string, Entry> entries;
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
    // EXPECT rather than ASSERT, because googletest's ASSERT macros can only be used in functions
    // returning void; the early return below then yields an empty map.
    EXPECT_NE(archive, nullptr) << path;
    if (!archive) {
        return entries;
    }
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st);
        Entry entry;
        entry.method = st.comp_method;
        zip_uint8_t os = 0;
        zip_uint32_t attributes = 0;
        zip_file_get_external_attributes(archive, static_cast<zip_uint64_t>(i), 0, &os,
                                         &attributes);
        // The archiver stores st_mode shifted left by 16, so shifting back recovers it; for
        // example, a regular file with mode 0100644 is stored as 0x81A40000.
        entry.mode = attributes >> 16;
        // Sized first so zip_fread writes straight into the string; entries of size zero, such as
        // directories, are never opened.
        entry.contents.resize(st.size);
        if (st.size > 0) {
            zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
            zip_fread(file, entry.contents.data(), st.size);
            zip_fclose(file);
        }
        // Keyed by name, so iteration follows sorted name order rather than archive order.
        entries[st.name] = entry;
    }
    zip_close(archive);
    return entries;
}

class Archiver : public testing::Test {
protected:
    void SetUp() override {
        // The process id keeps concurrent test processes apart, and RemoveTree clears anything an
        // earlier run with the same id left behind.
        root_ = platform::JoinPath(testing::TempDir(), "archiver-" + std::to_string(getpid()));
        platform::RemoveTree(root_);
        bundle_ = root_ + "/App.app.dSYM";
        // mkdir -p creates both nested paths; Contents/Empty stays empty, so the archive must
        // record it as a directory entry of its own.
        ASSERT_EQ(::system(("mkdir -p '" + bundle_ + "/Contents/Resources/DWARF' '" + bundle_ +
                            "/Contents/Empty'")
                               .c_str()),
                  0);
        ASSERT_TRUE(platform::WriteFileAtomically(bundle_ + "/Contents/Info.plist", "<plist/>"));
        // 300000 bytes of a varied pattern computed from the index, large enough to make the
        // deflate method and the byte-exact round trip meaningful; for i = 1 the byte is 7919 %
        // 251 = 138.
        dwarf_.assign(300000, '\0');
        for (std::size_t i = 0; i < dwarf_.size(); ++i) {
            dwarf_[i] = static_cast<char>((i * 7919) % 251);
        }
        ASSERT_TRUE(
            platform::WriteFileAtomically(bundle_ + "/Contents/Resources/DWARF/App", dwarf_));
        // A relative target, so the archive has to hold the link text itself rather than the file
        // it points to.
        ASSERT_EQ(::symlink("Info.plist", (bundle_ + "/Contents/Link").c_str()), 0);
    }
    void TearDown() override { platform::RemoveTree(root_); }

    std::string root_, bundle_, dwarf_;
};

TEST_F(Archiver, KeepsTheBundleAsTheSingleTopLevelEntry) {
    const std::string zip = root_ + "/out.zip";
    std::string error;
    ASSERT_TRUE(archiver::ZipDirectory(bundle_, zip, true, error)) << error;
    const auto entries = readArchive(zip);
    std::vector<std::string> names;
    for (const auto& [name, entry] : entries) {
        names.push_back(name);
        // rfind starting at position 0 can only match at the start, so this is a prefix check that
        // every entry sits under the bundle name.
        EXPECT_EQ(name.rfind("App.app.dSYM/", 0), 0u) << name;
    }
    // The expected list is in the map's lexicographic order, where a directory name ending in a
    // slash sorts before its children.
    EXPECT_EQ(names,
              (std::vector<std::string>{
                  "App.app.dSYM/", "App.app.dSYM/Contents/", "App.app.dSYM/Contents/Empty/",
                  "App.app.dSYM/Contents/Info.plist", "App.app.dSYM/Contents/Link",
                  "App.app.dSYM/Contents/Resources/", "App.app.dSYM/Contents/Resources/DWARF/",
                  "App.app.dSYM/Contents/Resources/DWARF/App"}));
    const auto& dwarf = entries.at("App.app.dSYM/Contents/Resources/DWARF/App");
    EXPECT_EQ(dwarf.contents, dwarf_);
    EXPECT_EQ(dwarf.method, ZIP_CM_DEFLATE);
    EXPECT_TRUE(S_ISREG(dwarf.mode));
    const auto& link = entries.at("App.app.dSYM/Contents/Link");
    EXPECT_TRUE(S_ISLNK(link.mode));
    // A stored link's contents are its target path, not the target file's bytes.
    EXPECT_EQ(link.contents, "Info.plist");
    EXPECT_TRUE(S_ISDIR(entries.at("App.app.dSYM/Contents/Empty/").mode));
}

TEST_F(Archiver, FailuresLeaveNoArchiveBehind) {
    std::string error;
    const std::string zip = root_ + "/missing.zip";
    // A missing source must fail before anything is left at the destination, and the error must
    // name the source path.
    EXPECT_FALSE(archiver::ZipDirectory(root_ + "/NoSuch.dSYM", zip, true, error));
    EXPECT_NE(error.find("NoSuch.dSYM"), std::string::npos);
    EXPECT_FALSE(platform::FileExists(zip));

    // Here the source is valid but the destination's parent directory does not exist, so opening
    // the archive fails.
    EXPECT_FALSE(archiver::ZipDirectory(bundle_, root_ + "/no/such/dir/out.zip", true, error));
    EXPECT_FALSE(error.empty());
}

TEST_F(Archiver, CommandLineAcceptsTheUploadersCallOnly) {
    const std::string exe = MAPSEND_DITTO_EXE;
    const std::string zip = root_ + "/cli.zip";
    struct Case {
        std::string args;
        int status;
    };
    // Only the first case is the accepted form; the others fail for a missing source, for extract
    // mode, and for a missing destination argument.
    const Case cases[] = {
        {"-c -k --keepParent '" + bundle_ + "' '" + zip + "'", 0},
        {"-c -k --keepParent '" + root_ + "/absent' '" + zip + ".2'", 1},
        {"-x -k '" + bundle_ + "' '" + zip + ".3'", 1},
        {"-c -k '" + bundle_ + "'", 1},
    };
    for (const auto& c : cases) {
        // system returns a wait status, so WEXITSTATUS extracts the exit code; stderr is discarded
        // because the failing cases print usage text.
        const int status = ::system((exe + " " + c.args + " 2>/dev/null").c_str());
        EXPECT_EQ(WEXITSTATUS(status), c.status) << c.args;
    }
    // Only the first case writes zip, and it must keep the bundle as the top-level entry.
    EXPECT_EQ(readArchive(zip).count("App.app.dSYM/Contents/Info.plist"), 1u);
}

} // namespace
