#pragma once

#include <cstddef>

namespace symbolication::component {

// Gives back the resident pages that lie wholly inside [begin, end) of a read-only file
// mapping. Nothing is lost: a later read faults a page in again from the page cache. A large
// dSYM is read once from end to end, and without this every page read would stay counted
// against the process until the file is closed. Never call it on anything but such a mapping.
void ReleaseMappedPages(const void* begin, const void* end);

// Gives freed heap memory back to the system after the one-off peak of reading the DWARF.
void ReleaseFreedHeap();

} // namespace symbolication::component
