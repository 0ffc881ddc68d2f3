#pragma once

#include "analytics/KVNObject.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace analytics {

// An accepted attribute value: a string or a number, nothing else.
using KVNAttributeValue = std::variant<std::string, KVNNumber>;

KVNObject ToObject(const KVNAttributeValue& value);

// Validated attributes: string keys, string or number values, in the order they were added.
// Storing under a key already present replaces that entry's value in place.
class KVNAttributeDictionary {
public:
    using Entry = std::pair<std::string, KVNAttributeValue>;

    KVNAttributeDictionary() = default;
    KVNAttributeDictionary(std::initializer_list<Entry> entries);

    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    const std::vector<Entry>& entries() const { return entries_; }
    std::vector<Entry>::const_iterator begin() const { return entries_.begin(); }
    std::vector<Entry>::const_iterator end() const { return entries_.end(); }

    const KVNAttributeValue* find(std::string_view key) const;
    const std::string* stringForKey(std::string_view key) const;
    const KVNNumber* numberForKey(std::string_view key) const;
    void set(std::string key, KVNAttributeValue value);

    KVNDictionary object() const;
    // The platform's dictionary notation, e.g. "{\n    key = value;\n}".
    std::string description() const { return KVNObject(object()).description(); }

    friend bool operator==(const KVNAttributeDictionary&, const KVNAttributeDictionary&) = default;

private:
    std::vector<Entry> entries_;
};

} // namespace analytics
