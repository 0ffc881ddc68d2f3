#pragma once

#include "analytics/KVNAttributeDictionary.h"
#include "analytics/KVNObject.h"

#include <memory>
#include <optional>
#include <string>

namespace analytics {

// An analytics event: its kind, one metadata entry naming its type, and the validated custom
// and predefined attributes. Immutable once built.
class KVNTallionEvent {
public:
    // Designated initialiser: the custom attributes go through filterCustomAttributes.
    KVNTallionEvent(std::string key, KVNAttributeDictionary metadata,
                    const KVNDictionary& customAttributes);
    virtual ~KVNTallionEvent() = default;
    KVNTallionEvent(const KVNTallionEvent&) = delete;
    KVNTallionEvent& operator=(const KVNTallionEvent&) = delete;

    const std::string& key() const { return key_; }
    const KVNAttributeDictionary& metadata() const { return metadata_; }
    const KVNAttributeDictionary& customAttributes() const { return customAttributes_; }
    const KVNAttributeDictionary& predefinedAttributes() const { return predefinedAttributes_; }

    // The event body the controller records: the metadata entry, then "predefined_attributes"
    // and "custom_attributes" (both always present).
    KVNDictionary payloadDictionary() const;

    virtual const char* className() const { return "KVNTallionEvent"; }
    virtual std::string description() const;

    // Validates every entry of the dictionary, in its order, into a new one. Rejected and
    // truncated entries are logged.
    static KVNAttributeDictionary filterCustomAttributes(const KVNDictionary& attributes);
    // The attribute rule: absent key or value is skipped silently; a full target, a non-string
    // key or a value that is neither string nor number is logged and skipped; otherwise value
    // and key are truncated and stored, replacing an entry of the same key.
    static void addAttribute(const std::optional<KVNObject>& value,
                             const std::optional<KVNObject>& key, KVNAttributeDictionary& target);
    static bool validAttributeValue(const KVNObject& value);
    // Strings longer than 100 UTF-16 code units are logged and cut to that length (a surrogate
    // pair at the cut is dropped whole); everything else is returned unchanged.
    static KVNObject truncateAttribute(const KVNObject& attribute);
    static std::string truncateAttribute(const std::string& attribute);

protected:
    KVNAttributeDictionary& mutablePredefinedAttributes() { return predefinedAttributes_; }

private:
    std::string key_;
    KVNAttributeDictionary metadata_;
    KVNAttributeDictionary customAttributes_;
    KVNAttributeDictionary predefinedAttributes_;
};

// An event named by the caller. The base class's designated initialiser is not available here:
// a custom event is only made from a name.
class KVNTallionCustomEvent : public KVNTallionEvent {
public:
    // No event when the name is absent; the name is truncated like an attribute.
    static std::shared_ptr<KVNTallionCustomEvent>
    initWithName(const std::optional<std::string>& name,
                 const KVNDictionary& customAttributes = {});

    const char* className() const override { return "KVNTallionCustomEvent"; }

private:
    KVNTallionCustomEvent(const std::string& name, const KVNDictionary& customAttributes);
};

} // namespace analytics
