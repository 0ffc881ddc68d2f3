#pragma once

#include "analytics/KVNObject.h"

#include <optional>
#include <string>

namespace analytics {

// Compact JSON text of a dictionary or array of objects (an event payload, for instance), in
// the objects' own order. Booleans become true/false, decimals keep every digit, null becomes
// null. Nothing when the object cannot be encoded: a top level that is not a collection, a
// dictionary key that is not a string, or a NaN or infinite number.
std::optional<std::string> KVNJSONEncode(const KVNObject& object);

} // namespace analytics
