#pragma once

// Fatal check for programming errors: names the expression, the function and the file, then aborts.
// Bad input must never reach one of these on the pipeline's paths.
#define MAPSEND_ASSERT(expr)                                                                       \
    ((expr) ? static_cast<void>(0) : ::platform::AssertionFailed(#expr, __func__, __FILE__, __LINE__))

namespace platform {

[[noreturn]] void AssertionFailed(const char* expression, const char* function, const char* file,
                                  int line);

} // namespace platform
