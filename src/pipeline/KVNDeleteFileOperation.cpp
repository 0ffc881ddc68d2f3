/*
 * Removes the path as a whole tree. A missing path or a failed removal is only logged and never
 * reported as a failure.
 */
#include "pipeline/KVNDeleteFileOperation.h"

#include "pipeline/KVNLog.h"
#include "platform/Files.h"

#include <cerrno>
#include <cstring>

void KVNDeleteFileOperation::deleteFile() {
    if (!platform::FileExists(path_)) {
        KVNLog("[dSYM] File does not exist at path.");
        return;
    }
    if (!platform::RemoveTree(path_)) {
        KVNLog(std::string("[dSYM] Unable to remove file due to error ") + std::strerror(errno));
    }
}
