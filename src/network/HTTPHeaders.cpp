/*
 * Implements a header list whose names match without regard to ASCII case. The private find
 * returns the first matching field, and value, set and add all build on it, while remove erases
 * every match.
 */
#include "network/HTTPHeaders.h"

#include <algorithm>

namespace network {

// Only A–Z are folded, so "Content-Type" equals "content-type", but other bytes must match
// exactly.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

// Goes through add, so {"Accept","a"},{"accept","b"} yields one field "Accept" with value "a, b".
HTTPHeaders::HTTPHeaders(std::initializer_list<Field> fields) {
    for (const auto& field : fields) {
        add(field.first, field.second);
    }
}

const HTTPHeaders::Field* HTTPHeaders::find(std::string_view name) const {
    auto it = std::find_if(fields_.begin(), fields_.end(), [&](const Field& field) {
        return EqualsIgnoringCase(field.first, name);
    });
    return it == fields_.end() ? nullptr : &*it;
}

// Reuses the const lookup, and casting const away is valid because this object is non-const.
HTTPHeaders::Field* HTTPHeaders::find(std::string_view name) {
    return const_cast<Field*>(static_cast<const HTTPHeaders*>(this)->find(name));
}

std::optional<std::string> HTTPHeaders::value(std::string_view name) const {
    const Field* field = find(name);
    if (field == nullptr) {
        return std::nullopt;
    }
    return field->second;
}

// An existing field keeps its first spelling of the name, and only its value is replaced.
void HTTPHeaders::set(std::string_view name, std::string value) {
    if (Field* field = find(name)) {
        field->second = std::move(value);
        return;
    }
    fields_.emplace_back(std::string(name), std::move(value));
}

void HTTPHeaders::add(std::string_view name, std::string_view value) {
    if (Field* field = find(name)) {
        field->second.append(", ");
        field->second.append(value);
        return;
    }
    fields_.emplace_back(std::string(name), std::string(value));
}

// Erases all fields whose names match.
void HTTPHeaders::remove(std::string_view name) {
    std::erase_if(fields_,
                  [&](const Field& field) { return EqualsIgnoringCase(field.first, name); });
}

} // namespace network
