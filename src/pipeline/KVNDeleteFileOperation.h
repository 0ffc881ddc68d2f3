#pragma once

#include "ops/Operation.h"

#include <string>

// Removes one file once its bytes are no longer needed.
class KVNDeleteFileOperation : public ops::Operation {
public:
    explicit KVNDeleteFileOperation(std::string path) : path_(std::move(path)) {}

    const std::string& path() const { return path_; }
    void main() override { deleteFile(); }
    void deleteFile();

private:
    const std::string path_;
};
