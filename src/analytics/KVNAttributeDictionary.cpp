/*
 * Keeps attributes as a vector of key and value pairs in insertion order, so find and set are
 * linear scans. set replaces a value in place and keeps its position. The initializer-list
 * constructor goes through set, so a repeated key keeps its first position and its last value.
 * object() converts the entries into the generic dictionary form, with string keys.
 */
#include "analytics/KVNAttributeDictionary.h"

namespace analytics {

KVNObject ToObject(const KVNAttributeValue& value) {
    if (const auto* text = std::get_if<std::string>(&value)) {
        return KVNObject(*text);
    }
    // Any value that is not a string holds the variant's only other alternative, the number.
    return KVNObject(std::get<KVNNumber>(value));
}

KVNAttributeDictionary::KVNAttributeDictionary(std::initializer_list<Entry> entries) {
    for (const auto& entry : entries) {
        set(entry.first, entry.second);
    }
}

const KVNAttributeValue* KVNAttributeDictionary::find(std::string_view key) const {
    for (const auto& entry : entries_) {
        if (entry.first == key) {
            return &entry.second;
        }
    }
    return nullptr;
}

const std::string* KVNAttributeDictionary::stringForKey(std::string_view key) const {
    const auto* value = find(key);
    // Null both for a missing key and for a key whose value is a number.
    return value ? std::get_if<std::string>(value) : nullptr;
}

const KVNNumber* KVNAttributeDictionary::numberForKey(std::string_view key) const {
    const auto* value = find(key);
    return value ? std::get_if<KVNNumber>(value) : nullptr;
}

void KVNAttributeDictionary::set(std::string key, KVNAttributeValue value) {
    for (auto& entry : entries_) {
        if (entry.first == key) {
            entry.second = std::move(value);
            return;
        }
    }
    entries_.emplace_back(std::move(key), std::move(value));
}

KVNDictionary KVNAttributeDictionary::object() const {
    KVNDictionary out;
    out.reserve(entries_.size());
    for (const auto& [key, value] : entries_) {
        out.emplace_back(KVNObject(key), ToObject(value));
    }
    return out;
}

} // namespace analytics
