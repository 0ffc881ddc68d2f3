#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace platform {

// A property-list value read with libplist (XML or binary). Dates and data are kept as raw text
// or bytes; nothing here needs more.
struct PlistValue;
using PlistArray = std::vector<PlistValue>;
using PlistDict = std::map<std::string, PlistValue>;

struct PlistValue {
    std::variant<std::monostate, std::string, std::int64_t, double, bool, std::vector<std::uint8_t>,
                 std::shared_ptr<PlistArray>, std::shared_ptr<PlistDict>>
        value;

    const std::string* asString() const { return std::get_if<std::string>(&value); }
    const PlistDict* asDict() const;
    const PlistArray* asArray() const;
};

// Reads a property-list file. Answers nothing when the file is missing or not a property list.
std::optional<PlistValue> ReadPropertyListFile(const std::string& path);
std::optional<PlistValue> ParsePropertyList(const std::string& bytes);

// The string stored under the key of a top-level dictionary, if there is one.
std::optional<std::string> StringForKey(const PlistValue& root, const std::string& key);

// Writes a dictionary of strings as an XML property list (defaults stores, tests).
bool WriteStringDictionaryPlist(const std::string& path,
                                const std::map<std::string, std::string>& entries, bool binary);

} // namespace platform
