#include "platform/Files.h"

#include <cstdlib>
#include <gtest/gtest.h>

using namespace platform;

TEST(Files, PathComponents) {
    struct Case {
        std::string path, last, parent, extension;
    };
    const Case cases[] = {
        {"/a/b/App.dSYM", "App.dSYM", "/a/b", "dSYM"},
        {"/a/b/App.dSYM/", "App.dSYM", "/a/b", "dSYM"},
        {"App", "App", "", ""},
        {"/x", "x", "/", ""},
        {"/a/.hidden", ".hidden", "/a", ""},
        {"/a/b.tar.gz", "b.tar.gz", "/a", "gz"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LastPathComponent(c.path), c.last) << c.path;
        EXPECT_EQ(DeletingLastPathComponent(c.path), c.parent) << c.path;
        EXPECT_EQ(PathExtension(c.path), c.extension) << c.path;
    }
    EXPECT_EQ(JoinPath("/a/", "b"), "/a/b");
    EXPECT_EQ(JoinPath("/a", "b"), "/a/b");
}

TEST(Files, ListingIsSortedAndWritesAreWhole) {
    const std::string dir = JoinPath(testing::TempDir(), "files-test-dir");
    RemoveTree(dir);
    ASSERT_EQ(::system(("mkdir -p '" + dir + "/sub'").c_str()), 0);
    for (const char* name : {"b", "a", "C"}) {
        ASSERT_TRUE(WriteFileAtomically(JoinPath(dir, name), std::string("x\0y", 3)));
    }
    EXPECT_EQ(ListDirectory(dir), (std::vector<std::string>{"C", "a", "b", "sub"}));
    EXPECT_EQ(ReadFile(JoinPath(dir, "a")), std::string("x\0y", 3));
    EXPECT_TRUE(IsDirectory(JoinPath(dir, "sub")));
    EXPECT_FALSE(ReadFile(JoinPath(dir, "sub")));
    EXPECT_FALSE(ListDirectory(JoinPath(dir, "missing")));

    auto mapped = MappedFile::Open(JoinPath(dir, "b"));
    ASSERT_TRUE(mapped);
    ASSERT_EQ(mapped->size(), 3u);
    EXPECT_EQ(mapped->data()[2], 'y');
    EXPECT_FALSE(MappedFile::Open(JoinPath(dir, "sub")));

    EXPECT_TRUE(RemoveTree(dir));
    EXPECT_FALSE(FileExists(dir));
}

TEST(Files, UserDirectoriesFollowTheEnvironment) {
    ::setenv("TMPDIR", "/custom/tmp/", 1);
    EXPECT_EQ(TemporaryDirectory(), "/custom/tmp");
    ::unsetenv("TMPDIR");
    EXPECT_EQ(TemporaryDirectory(), "/tmp");
    ::setenv("XDG_CACHE_HOME", "/c", 1);
    EXPECT_EQ(CachesDirectory(), "/c");
    ::unsetenv("XDG_CACHE_HOME");
}
