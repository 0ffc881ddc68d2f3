/*
 * Prints the failed check's function, file, line and expression to standard error and flushes it
 * so the message survives, then aborts.
 */
#include "platform/Assert.h"

#include <cstdio>
#include <cstdlib>

namespace platform {

void AssertionFailed(const char* expression, const char* function, const char* file, int line) {
    std::fprintf(stderr, "*** Assertion failure in %s, %s:%d: %s\n", function, file, line,
                 expression);
    std::fflush(stderr);
    std::abort();
}

} // namespace platform
