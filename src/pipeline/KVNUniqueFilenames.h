#pragma once

#include <string>

// Fresh names for temporary files; every call gives a new one.
struct KVNUniqueFilenames {
    static std::string kvn_uniqueString();
    // <temporary directory>/<unique string>.zip
    static std::string kvn_uniqueZipFilePath();
    // <unique string>/gz: the file name of a dSYM archive's file part in an upload.
    static std::string kvn_uniqueGZipFileName();
};
