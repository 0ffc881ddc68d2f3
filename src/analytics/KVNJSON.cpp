/*
 * Serializes KVNObject trees into compact JSON by recursion. Append writes each kind of object
 * into one growing string and returns false when any part cannot be encoded, which makes the
 * public encoder return nothing. Strings are escaped, and numbers use their own string form except
 * for booleans and non-finite doubles. Dictionaries keep their stored entry order.
 */
#include "analytics/KVNJSON.h"

#include <cmath>
#include <cstdio>

namespace analytics {

namespace {

void AppendString(const std::string& text, std::string& out) {
    out += '"';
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
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
                out += escape;
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

bool AppendNumber(const KVNNumber& number, std::string& out) {
    if (const auto* flag = std::get_if<bool>(&number.storage())) {
        out += *flag ? "true" : "false";
        return true;
    }
    // NaN and infinities have no JSON form, and their stringValue text such as "nan" or "inf"
    // would not parse as JSON.
    if (const auto* real = std::get_if<double>(&number.storage()); real && !std::isfinite(*real)) {
        return false;
    }
    // Integers, finite doubles and decimals all print their stringValue, which is valid JSON
    // number text for these kinds.
    out += number.stringValue();
    return true;
}

bool Append(const KVNObject& object, std::string& out) {
    if (const auto* text = object.string()) {
        AppendString(*text, out);
        return true;
    }
    if (const auto* number = object.number()) {
        return AppendNumber(*number, out);
    }
    if (const auto* items = object.array()) {
        out += '[';
        for (std::size_t i = 0; i < items->size(); ++i) {
            out += i ? "," : "";
            if (!Append((*items)[i], out)) {
                // On failure, out holds partial text; the encoder discards it by returning
                // nothing.
                return false;
            }
        }
        out += ']';
        return true;
    }
    if (const auto* entries = object.dictionary()) {
        out += '{';
        bool first = true;
        for (const auto& [key, value] : *entries) {
            // JSON object keys must be strings, so one non-string key fails the whole encoding.
            if (!key.string()) {
                return false;
            }
            out += first ? "" : ",";
            first = false;
            AppendString(*key.string(), out);
            out += ':';
            if (!Append(value, out)) {
                return false;
            }
        }
        out += '}';
        return true;
    }
    // An object of none of these kinds is written as null.
    out += "null";
    return true;
}

} // namespace

std::optional<std::string> KVNJSONEncode(const KVNObject& object) {
    // Only an array or a dictionary is accepted at the top level.
    if (!object.array() && !object.dictionary()) {
        return std::nullopt;
    }
    std::string out;
    if (!Append(object, out)) {
        return std::nullopt;
    }
    return out;
}

} // namespace analytics
