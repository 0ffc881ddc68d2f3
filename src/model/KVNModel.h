#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

// Base of models filled from decoded JSON. There is no key-value coding here: a model's
// takePropertiesFromWebResponse assigns each member with assignKey, naming the member itself.
class KVNModel {
public:
    virtual ~KVNModel() = default;

    // The process-wide object context: set once (later calls are ignored); reading it before it
    // is set is a programming error.
    static void setGlobalContext(std::shared_ptr<void> context);
    static std::shared_ptr<void> globalContext();

    template <typename T = KVNModel> static std::shared_ptr<T> model() {
        return std::make_shared<T>();
    }
    // A new model filled from the object when it is a dictionary, else none.
    template <typename T = KVNModel>
    static std::shared_ptr<T> modelWithJSONObject(const nlohmann::json& object) {
        if (!object.is_object()) {
            return nullptr;
        }
        auto instance = model<T>();
        instance->takePropertiesFromWebResponse(object);
        return instance;
    }
    // One model per element of an array; elements that give none are skipped.
    template <typename T = KVNModel>
    static std::vector<std::shared_ptr<T>> modelArrayWithJSONObject(const nlohmann::json& object) {
        std::vector<std::shared_ptr<T>> models;
        if (!object.is_array()) {
            return models;
        }
        for (const auto& element : object) {
            if (auto instance = modelWithJSONObject<T>(element)) {
                models.push_back(std::move(instance));
            }
        }
        return models;
    }

    virtual void takePropertiesFromWebResponse(const nlohmann::json& response);

    // Sets the property from the dictionary's value unless it is absent, null, or of another
    // type than the property's.
    template <typename T>
    static void assignKey(const std::string& key, const nlohmann::json& dictionary,
                          std::optional<T>& property) {
        if (!dictionary.is_object()) {
            return;
        }
        const auto found = dictionary.find(key);
        if (found == dictionary.end() || found->is_null()) {
            return;
        }
        try {
            property = found->get<T>();
        } catch (const nlohmann::json::exception&) {
        }
    }

    // Parses "yyyy'-'MM'-'dd'T'HH':'mm':'ssZ" (e.g. 2015-06-01T12:30:00+0200); the default when
    // the text does not parse.
    using Date = std::chrono::system_clock::time_point;
    static Date dateFromString(const std::string& text, Date defaultDate);
};

// An organisation of the service; the tool uses only the API-key rule.
class KVNOrganization : public KVNModel {
public:
    std::optional<std::string> identifier, name, apiKey, buildSecret, alias;
    std::optional<std::map<std::string, std::int64_t>> appCountsByPlatform;
    std::optional<nlohmann::json> enrollments;

    // True exactly when the key is present and 40 UTF-16 code units long.
    static bool validAPIKey(const std::optional<std::string>& key);
};
