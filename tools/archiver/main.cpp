// A minimal archiver that understands the one call the uploader makes:
//   mapsend-ditto -c -k [--keepParent] SOURCE DESTINATION
// and writes a deflated PKZip archive of SOURCE to DESTINATION.
#include "ZipDirectory.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

int usage() {
    std::fprintf(stderr, "usage: mapsend-ditto -c -k [--keepParent] source destination\n");
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    bool create = false;
    bool pkzip = false;
    bool keepParent = false;
    std::vector<std::string> paths;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-c") {
            create = true;
        } else if (arg == "-k") {
            pkzip = true;
        } else if (arg == "--keepParent") {
            keepParent = true;
        } else if (arg == "--sequesterRsrc" || arg == "--norsrc" || arg == "--noextattr") {
            // Resource forks and extended attributes do not exist here.
        } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
            std::fprintf(stderr, "mapsend-ditto: unsupported option %s\n", arg.c_str());
            return usage();
        } else {
            paths.push_back(arg);
        }
    }
    if (!create || !pkzip || paths.size() != 2) {
        return usage();
    }
    std::string error;
    if (!archiver::ZipDirectory(paths[0], paths[1], keepParent, error)) {
        std::fprintf(stderr, "mapsend-ditto: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
