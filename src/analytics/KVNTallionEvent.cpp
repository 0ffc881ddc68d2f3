/*
 * Builds immutable analytics events. The base constructor filters caller-supplied custom
 * attributes entry by entry through addAttribute, which checks capacity, then key type, then value
 * type, truncates long strings and stores what survives in a new attribute dictionary. Subclass
 * constructors use the same addAttribute path to fill the predefined attributes after the base is
 * built. payloadDictionary then joins the metadata entry with both attribute dictionaries.
 * Rejections and truncations are only logged, never reported back to the caller.
 */
#include "analytics/KVNTallionEvent.h"

#include "analytics/KVNTallionConstants.h"
#include "platform/Log.h"
#include "platform/Unicode.h"

namespace analytics {

namespace {

constexpr const char* kTooManyAttributesMessage =
    "[Korvane:Tallion] Maximum number of Event attributes exceeded. Ignoring attribute";
constexpr const char* kKeyTypeMessage =
    "[Korvane:Tallion] Event attribute keys must be of type NSString. Ignoring entry ";
constexpr const char* kValueTypeMessage = "[Korvane:Tallion] Event attribute values must be of "
                                          "type NSString or NSNumber. Ignoring entry ";

// Renders a rejected entry as key and value joined by a colon, each as KVNObject::description
// shows it.
std::string EntryText(const KVNObject& key, const KVNObject& value) {
    return key.description() + ":" + value.description();
}

} // namespace

// customAttributes_ is built in the initialiser list by a static filter, so it depends on no other
// member; predefinedAttributes_ starts empty and only subclasses fill it.
KVNTallionEvent::KVNTallionEvent(std::string key, KVNAttributeDictionary metadata,
                                 const KVNDictionary& customAttributes)
    : key_(std::move(key)), metadata_(std::move(metadata)),
      customAttributes_(filterCustomAttributes(customAttributes)) {}

// Metadata entries come first, then the two attribute dictionaries are appended under their fixed
// keys, so a login event's order is predefined_type, predefined_attributes, custom_attributes.
KVNDictionary KVNTallionEvent::payloadDictionary() const {
    KVNDictionary payload = metadata_.object();
    payload.emplace_back(KVNTallionPredefinedEventAttributesJSONPayloadKey,
                         predefinedAttributes_.object());
    payload.emplace_back(KVNTallionCustomEventAttributesJSONPayloadKey, customAttributes_.object());
    return payload;
}

std::string KVNTallionEvent::description() const {
    // className is virtual, so a custom event prints its own class name before the custom
    // attributes.
    return std::string(className()) + " { " + customAttributes_.description() + " }";
}

KVNAttributeDictionary KVNTallionEvent::filterCustomAttributes(const KVNDictionary& attributes) {
    KVNAttributeDictionary filtered;
    // Each key and value converts to an engaged optional, so the silent skip for absent input
    // never fires on this path.
    for (const auto& [key, value] : attributes) {
        addAttribute(value, key, filtered);
    }
    return filtered;
}

void KVNTallionEvent::addAttribute(const std::optional<KVNObject>& value,
                                   const std::optional<KVNObject>& key,
                                   KVNAttributeDictionary& target) {
    if (!value || !key) {
        return;
    }
    // Capacity is checked first: once the target is full, every later entry is dropped with the
    // same message, even one whose key is already present.
    if (target.size() >= KVNTallionMaximumAttributeCount) {
        platform::Log(kTooManyAttributesMessage);
        return;
    }
    // The type checks run only below the limit, and their messages carry the offending entry.
    if (!key->string()) {
        platform::Log(kKeyTypeMessage + EntryText(*key, *value));
        return;
    }
    if (!validAttributeValue(*value)) {
        platform::Log(kValueTypeMessage + EntryText(*key, *value));
        return;
    }
    // The value is truncated before the key, so an over-long value and an over-long key each log
    // once.
    const KVNObject truncatedValue = truncateAttribute(*value);
    std::string truncatedKey = truncateAttribute(*key->string());
    // validAttributeValue passed and truncation keeps numbers as numbers, so a non-string here is
    // always a number.
    if (const auto* text = truncatedValue.string()) {
        target.set(std::move(truncatedKey), *text);
    } else {
        target.set(std::move(truncatedKey), *truncatedValue.number());
    }
}

bool KVNTallionEvent::validAttributeValue(const KVNObject& value) {
    return value.string() != nullptr || value.number() != nullptr;
}

KVNObject KVNTallionEvent::truncateAttribute(const KVNObject& attribute) {
    if (const auto* text = attribute.string()) {
        return truncateAttribute(*text);
    }
    return attribute;
}

std::string KVNTallionEvent::truncateAttribute(const std::string& attribute) {
    // Counts UTF-16 units rather than bytes: a 60-letter string of two-byte UTF-8 letters has size
    // 120 but counts 60, so it is kept whole.
    if (platform::CountUTF16Units(attribute) <= KVNTallionMaximumAttributeLength) {
        return attribute;
    }
    platform::Log("[Korvane:Tallion] Maximum length for an Event attributes exceeded. Truncating "
                  "to " +
                  std::to_string(KVNTallionMaximumAttributeLength) + " characters.");
    // A 150-unit string comes back holding its first 100 units.
    return platform::TruncateToUTF16Units(attribute, KVNTallionMaximumAttributeLength);
}

std::shared_ptr<KVNTallionCustomEvent>
KVNTallionCustomEvent::initWithName(const std::optional<std::string>& name,
                                    const KVNDictionary& customAttributes) {
    if (!name) {
        return nullptr;
    }
    // The constructor is private, so std::make_shared cannot reach it and the object is created
    // with new.
    return std::shared_ptr<KVNTallionCustomEvent>(
        new KVNTallionCustomEvent(*name, customAttributes));
}

// The name is truncated like an attribute string and becomes the single metadata entry under
// custom_type; it needs no type check, since it is always a string.
KVNTallionCustomEvent::KVNTallionCustomEvent(const std::string& name,
                                             const KVNDictionary& customAttributes)
    : KVNTallionEvent(KVNTallionCustomEventKey,
                      {{KVNTallionCustomEventTypeJSONPayloadKey, truncateAttribute(name)}},
                      customAttributes) {}

} // namespace analytics
