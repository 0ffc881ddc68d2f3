#pragma once

#include <functional>

namespace network {

// The network client's challenge handler reads the kit platform's shared-instance debug flag.
// The kit platform builds on this library, so it registers the reader (which also brings its
// shared instance into being); until then the flag reads as clear.
using DebugFlagReader = std::function<bool()>;
void SetSharedInstanceDebugFlagReader(DebugFlagReader reader);
bool SharedInstanceDebugFlag();

} // namespace network
