/*
 * Returns resident memory to the system: whole pages of a file mapping through madvise, and freed
 * heap through malloc_trim when glibc is used.
 */
#include "symbolication/component/ResidentPages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace symbolication::component {

void ReleaseMappedPages(const void* begin, const void* end) {
    static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    // The start rounds up and the end rounds down, so only whole pages are dropped: with 4096-byte
    // pages, [0x1010, 0x3008) gives [0x2000, 0x3000).
    const std::uintptr_t low = (reinterpret_cast<std::uintptr_t>(begin) + page - 1) & ~(page - 1);
    const std::uintptr_t high = reinterpret_cast<std::uintptr_t>(end) & ~(page - 1);
    if (low < high) {
        ::madvise(reinterpret_cast<void*>(low), high - low, MADV_DONTNEED);
    }
}

void ReleaseFreedHeap() {
#ifdef __GLIBC__
    ::malloc_trim(0);
#endif
}

} // namespace symbolication::component
