/*
 * Produces the platform-style text of an object tree, with strings, numbers, arrays in parentheses
 * and dictionaries in braces, indented four spaces per level, and finds a dictionary value by
 * string key. describe recurses with the depth and a nested flag. Only nested strings get quotes,
 * and only when NeedsQuotes says so, so a string at the top level prints raw.
 */
#include "analytics/KVNObject.h"

#include <algorithm>

namespace analytics {

namespace {

constexpr int kIndentWidth = 4;

// Strings made only of letters, digits and _ . $ / : print bare; any other string is quoted, the
// empty one included. So "v1.2" stays bare and "a b" gets quotes.
bool NeedsQuotes(const std::string& text) {
    if (text.empty()) {
        return true;
    }
    return !std::all_of(text.begin(), text.end(), [](char c) {
        const bool alnum =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        return alnum || c == '_' || c == '.' || c == '$' || c == '/' || c == ':';
    });
}

std::string Quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += c;
        }
    }
    out += '"';
    return out;
}

// Four spaces per level: indent 2 gives 8 spaces.
std::string Spaces(int indent) {
    return std::string(static_cast<std::size_t>(indent * kIndentWidth), ' ');
}

} // namespace

bool operator==(const KVNObject& a, const KVNObject& b) {
    return a.value_ == b.value_;
}

std::string KVNObject::description() const {
    return describe(0, false);
}

std::string KVNObject::describe(int indent, bool nested) const {
    if (const auto* text = string()) {
        return nested && NeedsQuotes(*text) ? Quoted(*text) : *text;
    }
    if (const auto* value = number()) {
        return value->stringValue();
    }
    if (const auto* items = array()) {
        std::string out = "(\n";
        for (std::size_t i = 0; i < items->size(); ++i) {
            out += Spaces(indent + 1) + (*items)[i].describe(indent + 1, true);
            // A comma follows every item but the last.
            out += i + 1 < items->size() ? ",\n" : "\n";
        }
        return out + Spaces(indent) + ")";
    }
    if (const auto* entries = dictionary()) {
        // Listed by ascending key when every key is a string, as the platform does.
        std::vector<const std::pair<KVNObject, KVNObject>*> order;
        for (const auto& entry : *entries) {
            order.push_back(&entry);
        }
        const bool allStrings = std::all_of(
            order.begin(), order.end(), [](const auto* entry) { return entry->first.string(); });
        if (allStrings) {
            // stable_sort keeps entries with equal keys in their stored order; when any key is not
            // a string, the stored order is used unchanged.
            std::stable_sort(order.begin(), order.end(), [](const auto* a, const auto* b) {
                return *a->first.string() < *b->first.string();
            });
        }
        std::string out = "{\n";
        for (const auto* entry : order) {
            out += Spaces(indent + 1) + entry->first.describe(indent + 1, true) + " = " +
                   entry->second.describe(indent + 1, true) + ";\n";
        }
        return out + Spaces(indent) + "}";
    }
    // An object of no other kind prints as "<null>".
    return "<null>";
}

// Linear scan that returns the first entry whose key is a string equal to key, skipping non-string
// keys; null when none matches.
const KVNObject* FindValue(const KVNDictionary& dictionary, std::string_view key) {
    for (const auto& [entryKey, value] : dictionary) {
        if (const auto* text = entryKey.string(); text && *text == key) {
            return &value;
        }
    }
    return nullptr;
}

} // namespace analytics
