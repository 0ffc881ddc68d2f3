/*
 * Exercises the platform file helpers: path splitting, directory listing, whole-file and mapped
 * reads, atomic writes in one call or in pieces, recursive removal, and directories taken from
 * environment variables; RunProcess is checked at the end. Each test works in its own directory
 * under the gtest temp dir and removes it first, so a leftover from an earlier run cannot change
 * the results.
 */
#include "platform/Files.h"

#include <cstdlib>
#include <gtest/gtest.h>

using namespace platform;

TEST(Files, PathComponents) {
    struct Case {
        std::string path, last, parent, extension;
    };
    // A trailing slash is ignored, a bare name has an empty parent, "/" is the parent of a
    // top-level path, a leading dot is not an extension, and only the last dot counts ("b.tar.gz"
    // gives "gz").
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
    // The shell creates the directory and its "sub" child; the quotes keep a temp path with spaces
    // as one word.
    ASSERT_EQ(::system(("mkdir -p '" + dir + "/sub'").c_str()), 0);
    for (const char* name : {"b", "a", "C"}) {
        // The contents hold a NUL byte, so writes and reads must treat data as bytes, not C
        // strings.
        ASSERT_TRUE(WriteFileAtomically(JoinPath(dir, name), std::string("x\0y", 3)));
    }
    // The sort is by byte value, so "C" comes before "a", and subdirectories are listed too.
    EXPECT_EQ(ListDirectory(dir), (std::vector<std::string>{"C", "a", "b", "sub"}));
    EXPECT_EQ(ReadFile(JoinPath(dir, "a")), std::string("x\0y", 3));
    EXPECT_TRUE(IsDirectory(JoinPath(dir, "sub")));
    // Reading a directory or listing a missing path gives a result that tests false.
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

TEST(Files, PieceWiseWritesAppearOnlyWhenCommitted) {
    const std::string dir = JoinPath(testing::TempDir(), "files-writer-dir");
    RemoveTree(dir);
    ASSERT_EQ(::system(("mkdir -p '" + dir + "'").c_str()), 0);
    const std::string path = JoinPath(dir, "out");
    ASSERT_TRUE(WriteFileAtomically(path, "old"));
    {
        AtomicFileWriter writer(path);
        EXPECT_TRUE(writer.write("new "));
        EXPECT_TRUE(writer.write(std::string(3, '\0')));
        EXPECT_EQ(ReadFile(path), "old") << "the old file stays until the commit";
        EXPECT_TRUE(writer.commit());
    }
    EXPECT_EQ(ReadFile(path), std::string("new \0\0\0", 7));
    {
        // A writer destroyed without commit leaves the old contents and no temporary file behind.
        AtomicFileWriter abandoned(path);
        EXPECT_TRUE(abandoned.write("partial"));
    }
    EXPECT_EQ(ReadFile(path), std::string("new \0\0\0", 7));
    EXPECT_EQ(ListDirectory(dir), std::vector<std::string>{"out"}) << "no temporary file left";

    // When the parent directory is missing, both write and commit report failure.
    AtomicFileWriter nowhere(JoinPath(dir, "missing/out"));
    EXPECT_FALSE(nowhere.write("x"));
    EXPECT_FALSE(nowhere.commit());
    EXPECT_TRUE(RemoveTree(dir));
}

TEST(Files, UserDirectoriesFollowTheEnvironment) {
    ::setenv("TMPDIR", "/custom/tmp/", 1);
    // A trailing slash in TMPDIR is dropped, and "/tmp" is used when TMPDIR is unset.
    EXPECT_EQ(TemporaryDirectory(), "/custom/tmp");
    ::unsetenv("TMPDIR");
    EXPECT_EQ(TemporaryDirectory(), "/tmp");
    ::setenv("XDG_CACHE_HOME", "/c", 1);
    EXPECT_EQ(CachesDirectory(), "/c");
    ::unsetenv("XDG_CACHE_HOME");
}

#include "platform/Process.h"

TEST(Process, ReportsExitStatusAndKeepsChildOutputAway) {
    struct Case {
        std::string path;
        std::vector<std::string> arguments;
        std::optional<int> status;
    };
    // Each case expects an exit status, or no value when the program cannot start or the child
    // dies from a signal.
    const Case cases[] = {
        {"/bin/sh", {"-c", "exit 0"}, 0},
        {"/bin/sh", {"-c", "exit 3"}, 3},
        // More output than a pipe holds must not block the child.
        {"/bin/sh", {"-c", "head -c 1000000 /dev/zero; head -c 1000000 /dev/zero >&2; exit 0"}, 0},
        // Arguments are never seen by a shell.
        {"/bin/echo", {"$(exit 9)", ";", "|"}, 0},
        {"/no/such/program", {}, std::nullopt},
        {"/bin/sh", {"-c", "kill -9 $$"}, std::nullopt},
    };
    for (const auto& c : cases) {
        // Capturing both streams shows that nothing from the child reaches the test's own output.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const auto status = RunProcess(c.path, c.arguments);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(status, c.status)
            << c.path << " " << (c.arguments.empty() ? "" : c.arguments.back());
    }
}
