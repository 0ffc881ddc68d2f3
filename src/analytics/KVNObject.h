#pragma once

#include "analytics/KVNNumber.h"

#include <concepts>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace analytics {

// The null object that collections use for "no value".
struct KVNNull {
    friend bool operator==(KVNNull, KVNNull) = default;
};

class KVNObject;
using KVNArray = std::vector<KVNObject>;
// A dictionary of arbitrary objects, kept in its enumeration order (the order of its entries).
using KVNDictionary = std::vector<std::pair<KVNObject, KVNObject>>;

// Any object a caller can put into an attribute dictionary: a string, a number, null, an array
// or a dictionary. Attribute validation accepts only strings and numbers; the other kinds exist
// so that wrong input can be represented, rejected and reported.
class KVNObject {
public:
    using Storage = std::variant<KVNNull, std::string, KVNNumber, KVNArray, KVNDictionary>;

    KVNObject() = default;
    KVNObject(KVNNull) {}
    KVNObject(std::string value) : value_(std::move(value)) {}
    KVNObject(const char* value) : value_(std::string(value)) {}
    KVNObject(KVNNumber value) : value_(std::move(value)) {}
    template <class T>
    requires(!std::is_pointer_v<std::decay_t<T>> && !std::same_as<std::decay_t<T>, KVNNumber> &&
             std::constructible_from<KVNNumber, T>) KVNObject(T value)
        : value_(KVNNumber(value)) {}
    KVNObject(KVNArray value) : value_(std::move(value)) {}
    KVNObject(KVNDictionary value) : value_(std::move(value)) {}

    const Storage& storage() const { return value_; }
    bool isNull() const { return std::holds_alternative<KVNNull>(value_); }
    const std::string* string() const { return std::get_if<std::string>(&value_); }
    const KVNNumber* number() const { return std::get_if<KVNNumber>(&value_); }
    const KVNArray* array() const { return std::get_if<KVNArray>(&value_); }
    const KVNDictionary* dictionary() const { return std::get_if<KVNDictionary>(&value_); }

    // The object as a "%@" placeholder shows it: a string as itself, a number as its string
    // value, null as "<null>", collections in the platform's property-list notation.
    std::string description() const;

    friend bool operator==(const KVNObject&, const KVNObject&);

private:
    std::string describe(int indent, bool nested) const;

    Storage value_;
};

// Looks a string key up in a dictionary of objects; null when it is not there.
const KVNObject* FindValue(const KVNDictionary& dictionary, std::string_view key);

} // namespace analytics
