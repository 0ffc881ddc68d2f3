/*
 * Reads XML and binary property lists through libplist, turns them into PlistValue trees, and
 * writes flat string dictionaries back. ParsePropertyList parses into a libplist tree, converts it
 * recursively through convert, convertDict and convertArray, and then frees that tree; the result
 * holds copies of all data. Dictionaries and arrays are held through shared pointers, so copying a
 * PlistValue shares its containers. The writer builds a libplist dictionary, serializes it and
 * stores it with WriteFileAtomically.
 */
#include "platform/PropertyList.h"

#include "platform/Files.h"

#include <plist/plist.h>

namespace platform {

// Null when the value holds anything but a dictionary. The pointer stays valid while this value,
// or a copy sharing its dictionary, lives.
const PlistDict* PlistValue::asDict() const {
    const auto* dict = std::get_if<std::shared_ptr<PlistDict>>(&value);
    return dict ? dict->get() : nullptr;
}

const PlistArray* PlistValue::asArray() const {
    const auto* array = std::get_if<std::shared_ptr<PlistArray>>(&value);
    return array ? array->get() : nullptr;
}

namespace {

struct PlistDeleter {
    void operator()(plist_t node) const { plist_free(node); }
};
using PlistHandle = std::unique_ptr<void, PlistDeleter>;

// Copies a string that libplist allocated and frees the original; a null pointer becomes the empty
// string.
std::string takeString(char* text) {
    std::string out = text ? text : "";
    free(text);
    return out;
}

PlistValue convert(plist_t node);

PlistValue convertDict(plist_t node) {
    auto dict = std::make_shared<PlistDict>();
    plist_dict_iter iter = nullptr;
    plist_dict_new_iter(node, &iter);
    for (;;) {
        char* key = nullptr;
        plist_t item = nullptr;
        plist_dict_next_item(node, iter, &key, &item);
        // The iterator reports a null key after the last item.
        if (!key) {
            break;
        }
        (*dict)[takeString(key)] = convert(item);
    }
    free(iter);
    return PlistValue{dict};
}

PlistValue convertArray(plist_t node) {
    auto array = std::make_shared<PlistArray>();
    const uint32_t count = plist_array_get_size(node);
    for (uint32_t i = 0; i < count; ++i) {
        array->push_back(convert(plist_array_get_item(node, i)));
    }
    return PlistValue{array};
}

PlistValue convert(plist_t node) {
    switch (plist_get_node_type(node)) {
    case PLIST_DICT:
        return convertDict(node);
    case PLIST_ARRAY:
        return convertArray(node);
    case PLIST_STRING:
    // Key nodes are read the same way as string nodes.
    case PLIST_KEY: {
        char* text = nullptr;
        plist_get_string_val(node, &text);
        return PlistValue{takeString(text)};
    }
    case PLIST_UINT: {
        uint64_t n = 0;
        plist_get_uint_val(node, &n);
        return PlistValue{static_cast<std::int64_t>(n)};
    }
    case PLIST_REAL: {
        double d = 0;
        plist_get_real_val(node, &d);
        return PlistValue{d};
    }
    case PLIST_BOOLEAN: {
        uint8_t b = 0;
        plist_get_bool_val(node, &b);
        return PlistValue{b != 0};
    }
    case PLIST_DATA: {
        char* bytes = nullptr;
        uint64_t length = 0;
        plist_get_data_val(node, &bytes, &length);
        std::vector<std::uint8_t> data(bytes, bytes + length);
        free(bytes);
        return PlistValue{std::move(data)};
    }
    // Node types without a case here, such as dates, become a default-constructed value.
    default:
        return PlistValue{};
    }
}

} // namespace

std::optional<PlistValue> ParsePropertyList(const std::string& bytes) {
    // Empty input is rejected before libplist sees it.
    if (bytes.empty()) {
        return std::nullopt;
    }
    plist_t root = nullptr;
    // The binary header decides which of the two parsers runs.
    if (plist_is_binary(bytes.data(), static_cast<uint32_t>(bytes.size()))) {
        plist_from_bin(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
    } else {
        plist_from_xml(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
    }
    if (!root) {
        return std::nullopt;
    }
    // Frees the libplist tree when the function returns, after convert has copied everything out
    // of it.
    PlistHandle handle(root);
    return convert(root);
}

std::optional<PlistValue> ReadPropertyListFile(const std::string& path) {
    auto bytes = ReadFile(path);
    if (!bytes) {
        return std::nullopt;
    }
    return ParsePropertyList(*bytes);
}

std::optional<std::string> StringForKey(const PlistValue& root, const std::string& key) {
    const auto* dict = root.asDict();
    if (!dict) {
        return std::nullopt;
    }
    auto it = dict->find(key);
    // Nothing when the key is missing or its value is not a string.
    if (it == dict->end() || !it->second.asString()) {
        return std::nullopt;
    }
    return *it->second.asString();
}

bool WriteStringDictionaryPlist(const std::string& path,
                                const std::map<std::string, std::string>& entries, bool binary) {
    PlistHandle dict(plist_new_dict());
    // std::map iterates in key order, so the written dictionary lists its keys sorted.
    for (const auto& [key, value] : entries) {
        plist_dict_set_item(dict.get(), key.c_str(), plist_new_string(value.c_str()));
    }
    char* out = nullptr;
    uint32_t length = 0;
    if (binary) {
        plist_to_bin(dict.get(), &out, &length);
    } else {
        plist_to_xml(dict.get(), &out, &length);
    }
    // No output from the serializer is treated as failure.
    if (!out) {
        return false;
    }
    std::string contents(out, length);
    free(out);
    return WriteFileAtomically(path, contents);
}

} // namespace platform
