/*
 * Declares the predefined event family: one base class that records the event type and offers
 * typed add helpers, and one subclass per event type. Each subclass constructor takes optional
 * fields and then custom attributes. Fields arrive as optional strings, numbers or decimals; the
 * base's static serializers turn success flags, prices and counts into the forms stored, and the
 * protected helpers route each value to the shared attribute rule. Subclasses differ only in their
 * field lists and class names.
 */
#pragma once

#include "analytics/KVNDecimal.h"
#include "analytics/KVNNumber.h"
#include "analytics/KVNTallionEvent.h"

#include <optional>
#include <string>

namespace analytics {

using KVNOptionalString = std::optional<std::string>;
using KVNOptionalNumber = std::optional<KVNNumber>;
using KVNOptionalDecimal = std::optional<KVNDecimal>;

// An event of one of the kit's predefined types. The subclass's constructor fills the
// predefined attributes, in its listed order; missing values are left out silently.
class KVNTallionPredefinedEvent : public KVNTallionEvent {
public:
    // Public, so an event of any type name can be built directly with just custom attributes;
    // custom events, by contrast, come only from initWithName.
    KVNTallionPredefinedEvent(std::string predefinedEventType,
                              const KVNDictionary& customAttributes);

    // Each subclass overrides this, so description shows the concrete event's name.
    const char* className() const override { return "KVNTallionPredefinedEvent"; }
    // Unlike the base description, this one also prints the predefined attributes.
    std::string description() const override;

    // Absent stays absent; otherwise "true" or "false" by the value's truth.
    static std::optional<std::string> serializeSuccess(const KVNOptionalNumber& success);
    // price x 1000000, exactly. Absent, too, when the product leaves the decimal range.
    static KVNOptionalDecimal serializePriceToMicros(const KVNOptionalDecimal& price);
    // Absent stays absent; otherwise a new integer number holding the value's integer value.
    static KVNOptionalNumber serializeNSNumberAsInteger(const KVNOptionalNumber& number);

protected:
    // Validated like any attribute.
    void addPredefinedAttribute(const std::optional<KVNObject>& value, const std::string& key);
    // Only numbers; anything else is ignored without a message.
    void addPredefinedNumber(const std::optional<KVNObject>& value, const std::string& key);
    // Strings as they are, numbers as their string value; anything else is ignored silently.
    void addPredefinedString(const std::optional<KVNObject>& value, const std::string& key);
};

// Method under method, as a string; no success flag.
class KVNTallionInviteEvent : public KVNTallionPredefinedEvent {
public:
    KVNTallionInviteEvent(const KVNOptionalString& method,
                          const KVNDictionary& customAttributes = {});
    const char* className() const override { return "KVNTallionInviteEvent"; }
};

// Success is stored as the string true or false under success, next to method.
class KVNTallionSignUpEvent : public KVNTallionPredefinedEvent {
public:
    KVNTallionSignUpEvent(const KVNOptionalString& method, const KVNOptionalNumber& success,
                          const KVNDictionary& customAttributes = {});
    const char* className() const override { return "KVNTallionSignUpEvent"; }
};

// Same fields and storage as sign-up, under the login type.
class KVNTallionLoginEvent : public KVNTallionPredefinedEvent {
public:
    KVNTallionLoginEvent(const KVNOptionalString& method, const KVNOptionalNumber& success,
                         const KVNDictionary& customAttributes = {});
    const char* className() const override { return "KVNTallionLoginEvent"; }
};

// All four fields are optional strings, stored under method and the three content keys.
class KVNTallionShareEvent : public KVNTallionPredefinedEvent {
public:
    KVNTallionShareEvent(const KVNOptionalString& method, const KVNOptionalString& contentName,
                         const KVNOptionalString& contentType, const KVNOptionalString& contentId,
                         const KVNDictionary& customAttributes = {});
    const char* className() const override { return "KVNTallionShareEvent"; }
};

// Price becomes micros under item_price; success is stored as text.
class KVNTallionPurchaseEvent : public KVNTallionPredefinedEvent {
public:
    // Item id before item type, as the initialiser has always taken them.
    KVNTallionPurchaseEvent(const KVNOptionalDecimal& price, const KVNOptionalString& currency,
                            const KVNOptionalNumber& success, const KVNOptionalString& itemName,
                            const KVNOptionalString& itemId, const KVNOptionalString& itemType,
                            const KVNDictionary& customAttributes = {});
    const char* className() const override { return "KVNTallionPurchaseEvent"; }
};

// Carries a single optional level name under level_name.
class KVNTallionLevelStartEvent : public KVNTallionPredefinedEvent {
public:
    KVNTallionLevelStartEvent(const KVNOptionalString& levelName,
                              const KVNDictionary& customAttributes = {});
    const char* className() const override { return "KVNTallionLevelStartEvent"; }
};

// Score is kept as the caller's number, not converted to an integer.
class KVNTallionLevelEndEvent : public KVNTallionPredefinedEvent {
public:
    KVNTallionLevelEndEvent(const KVNOptionalString& levelName, const KVNOptionalNumber& score,
                            const KVNOptionalNumber& success,
                            const KVNDictionary& customAttributes = {});
    const char* className() const override { return "KVNTallionLevelEndEvent"; }
};

// Unlike purchase, its constructor takes item type before item id and has no success flag.
class KVNTallionAddToCartEvent : public KVNTallionPredefinedEvent {
public:
    KVNTallionAddToCartEvent(const KVNOptionalDecimal& price, const KVNOptionalString& currency,
                             const KVNOptionalString& itemName, const KVNOptionalString& itemType,
                             const KVNOptionalString& itemId,
                             const KVNDictionary& customAttributes = {});
    const char* className() const override { return "KVNTallionAddToCartEvent"; }
};

// Price goes under total_price in micros; item count is stored as an integer.
class KVNTallionStartCheckoutEvent : public KVNTallionPredefinedEvent {
public:
    KVNTallionStartCheckoutEvent(const KVNOptionalDecimal& price, const KVNOptionalString& currency,
                                 const KVNOptionalNumber& itemCount,
                                 const KVNDictionary& customAttributes = {});
    const char* className() const override { return "KVNTallionStartCheckoutEvent"; }
};

// Rating is stored as an integer under the key rating, alongside three content strings.
class KVNTallionRateEvent : public KVNTallionPredefinedEvent {
public:
    KVNTallionRateEvent(const KVNOptionalNumber& rating, const KVNOptionalString& contentName,
                        const KVNOptionalString& contentType, const KVNOptionalString& contentId,
                        const KVNDictionary& customAttributes = {});
    const char* className() const override { return "KVNTallionRateEvent"; }
};

// Three optional content strings and nothing else.
class KVNTallionContentViewEvent : public KVNTallionPredefinedEvent {
public:
    KVNTallionContentViewEvent(const KVNOptionalString& contentName,
                               const KVNOptionalString& contentType,
                               const KVNOptionalString& contentId,
                               const KVNDictionary& customAttributes = {});
    const char* className() const override { return "KVNTallionContentViewEvent"; }
};

// The query is stored as a string, cut to 100 UTF-16 units when longer.
class KVNTallionSearchEvent : public KVNTallionPredefinedEvent {
public:
    KVNTallionSearchEvent(const KVNOptionalString& query,
                          const KVNDictionary& customAttributes = {});
    const char* className() const override { return "KVNTallionSearchEvent"; }
};

} // namespace analytics
