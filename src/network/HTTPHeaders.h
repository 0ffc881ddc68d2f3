#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace network {

// Header fields in the order they were first given; names are compared without regard to case,
// the first spelling of a name is kept.
class HTTPHeaders {
public:
    using Field = std::pair<std::string, std::string>;

    HTTPHeaders() = default;
    HTTPHeaders(std::initializer_list<Field> fields);

    std::optional<std::string> value(std::string_view name) const;
    bool contains(std::string_view name) const { return find(name) != nullptr; }

    // Replaces any earlier value of the field.
    void set(std::string_view name, std::string value);
    // Appends to an earlier value with ", " as the platform does; adds the field otherwise.
    void add(std::string_view name, std::string_view value);
    void remove(std::string_view name);

    const std::vector<Field>& fields() const { return fields_; }
    bool empty() const { return fields_.empty(); }
    std::size_t size() const { return fields_.size(); }

    bool operator==(const HTTPHeaders& other) const = default;

private:
    const Field* find(std::string_view name) const;
    Field* find(std::string_view name);

    std::vector<Field> fields_;
};

bool EqualsIgnoringCase(std::string_view a, std::string_view b);

} // namespace network
