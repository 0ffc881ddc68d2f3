#pragma once

// A scratch directory for bundles made by a test, removed when it goes.

#include "platform/Files.h"
#include "platform/Identifiers.h"

#include <gtest/gtest.h>
#include <map>
#include <string>

namespace modeltest {

class ScratchDirectory {
public:
    ScratchDirectory()
        : path_(
              platform::JoinPath(testing::TempDir(), "model-" + platform::GloballyUniqueString())) {
        EXPECT_EQ(::system(("mkdir -p '" + path_ + "'").c_str()), 0);
    }
    ~ScratchDirectory() { platform::RemoveTree(path_); }
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    const std::string& path() const { return path_; }
    std::string at(const std::string& relative) const {
        return platform::JoinPath(path_, relative);
    }

    // Writes a file, making its directories.
    void write(const std::string& relative, const std::string& contents) const {
        makeDirectory(platform::DeletingLastPathComponent(relative));
        EXPECT_TRUE(platform::WriteFileAtomically(at(relative), contents));
    }
    void makeDirectory(const std::string& relative) const {
        EXPECT_EQ(::system(("mkdir -p '" + at(relative) + "'").c_str()), 0);
    }
    // A bundle directory with an XML Info.plist of the given strings.
    std::string bundle(const std::string& name,
                       const std::map<std::string, std::string>& info) const {
        makeDirectory(name + "/Contents/Resources/DWARF");
        EXPECT_TRUE(
            platform::WriteStringDictionaryPlist(at(name + "/Contents/Info.plist"), info, false));
        return at(name);
    }

private:
    std::string path_;
};

} // namespace modeltest
