/*
 * Turns typed, optional event fields into predefined attributes. Each subclass constructor first
 * lets the base record the event type and filter the custom attributes. It then converts each
 * field through a serialize helper where needed, wraps it with AsObject and passes it to
 * addPredefinedString or addPredefinedNumber. These decide by the object's kind and then hand the
 * value to the shared attribute rule with a string key. The add calls run in the order the
 * attributes are offered to the dictionary, and an absent field is dropped before any check.
 */
#include "analytics/KVNTallionPredefinedEvent.h"

#include "analytics/KVNTallionConstants.h"

namespace analytics {

namespace {

// An absent optional stays absent; otherwise the KVNObject constructor matching T is used: a
// string becomes a string object, a KVNNumber a number object, and any other type, such as
// KVNDecimal, goes through the templated constructor and ends as a KVNNumber.
template <class T> std::optional<KVNObject> AsObject(const std::optional<T>& value) {
    if (!value) {
        return std::nullopt;
    }
    return KVNObject(*value);
}

} // namespace

// The type name is stored as given, without the truncation a custom event's name gets; the base
// constructor filters the custom attributes before any predefined attribute is added.
KVNTallionPredefinedEvent::KVNTallionPredefinedEvent(std::string predefinedEventType,
                                                     const KVNDictionary& customAttributes)
    : KVNTallionEvent(
          KVNTallionPredefinedEventKey,
          {{KVNTallionPredefinedEventTypeJSONPayloadKey, std::move(predefinedEventType)}},
          customAttributes) {}

// Prints the predefined attributes first, then the custom ones after a customAttributes= label,
// for example KVNTallionLoginEvent { ... customAttributes=...}.
std::string KVNTallionPredefinedEvent::description() const {
    return std::string(className()) + " { " + predefinedAttributes().description() +
           " customAttributes=" + customAttributes().description() + "}";
}

void KVNTallionPredefinedEvent::addPredefinedAttribute(const std::optional<KVNObject>& value,
                                                       const std::string& key) {
    // Wrapping the key as a string object means the key-type check always passes; the count limit,
    // value check, truncation and logging still apply, here to the predefined dictionary.
    addAttribute(value, KVNObject(key), mutablePredefinedAttributes());
}

void KVNTallionPredefinedEvent::addPredefinedNumber(const std::optional<KVNObject>& value,
                                                    const std::string& key) {
    // A string holding digits, such as "42", is dropped here without a message; a real number is
    // passed on whole and reaches the shared rule unchanged.
    if (value && value->number()) {
        addPredefinedAttribute(value, key);
    }
}

void KVNTallionPredefinedEvent::addPredefinedString(const std::optional<KVNObject>& value,
                                                    const std::string& key) {
    if (!value) {
        return;
    }
    // A string goes on as it is, so it may still be cut to 100 units.
    if (value->string()) {
        addPredefinedAttribute(value, key);
    } else if (const auto* number = value->number()) {
        // A number becomes its stringValue text, so a numeric item id reaches the payload as a
        // string; null, arrays and dictionaries fall through both branches and are dropped
        // silently.
        addPredefinedAttribute(KVNObject(number->stringValue()), key);
    }
}

std::optional<std::string>
KVNTallionPredefinedEvent::serializeSuccess(const KVNOptionalNumber& success) {
    if (!success) {
        return std::nullopt;
    }
    // The flag travels as text: a true value yields "true", which addPredefinedString then stores
    // as a string.
    return success->boolValue() ? KVNTallionPredefinedEventTrueString
                                : KVNTallionPredefinedEventFalseString;
}

KVNOptionalDecimal
KVNTallionPredefinedEvent::serializePriceToMicros(const KVNOptionalDecimal& price) {
    if (!price) {
        return std::nullopt;
    }
    // Micros example: a price of 9.99 gives 9990000, and 0.5 gives 500000.
    return price->multiplying(KVNDecimal(1000000));
}

KVNOptionalNumber
KVNTallionPredefinedEvent::serializeNSNumberAsInteger(const KVNOptionalNumber& number) {
    if (!number) {
        return std::nullopt;
    }
    // Only the number's integerValue is kept; a whole rating such as 4 stays 4.
    return KVNNumber(number->integerValue());
}

KVNTallionInviteEvent::KVNTallionInviteEvent(const KVNOptionalString& method,
                                             const KVNDictionary& customAttributes)
    : KVNTallionPredefinedEvent(KVNTallionInviteEventPredefinedEventType, customAttributes) {
    addPredefinedString(AsObject(method), KVNTallionPredefinedEventMethodJSONPayloadKey);
}

KVNTallionSignUpEvent::KVNTallionSignUpEvent(const KVNOptionalString& method,
                                             const KVNOptionalNumber& success,
                                             const KVNDictionary& customAttributes)
    : KVNTallionPredefinedEvent(KVNTallionSignupEventPredefinedEventType, customAttributes) {
    // serializeSuccess keeps absence, so nothing is added when success was not given; otherwise
    // the success key gets "true" or "false", ahead of method.
    addPredefinedString(AsObject(serializeSuccess(success)),
                        KVNTallionPredefinedEventSuccessJSONPayloadKey);
    addPredefinedString(AsObject(method), KVNTallionPredefinedEventMethodJSONPayloadKey);
}

KVNTallionLoginEvent::KVNTallionLoginEvent(const KVNOptionalString& method,
                                           const KVNOptionalNumber& success,
                                           const KVNDictionary& customAttributes)
    : KVNTallionPredefinedEvent(KVNTallionLoginEventPredefinedEventType, customAttributes) {
    // Same order as sign-up: success first, then method.
    addPredefinedString(AsObject(serializeSuccess(success)),
                        KVNTallionPredefinedEventSuccessJSONPayloadKey);
    addPredefinedString(AsObject(method), KVNTallionPredefinedEventMethodJSONPayloadKey);
}

KVNTallionShareEvent::KVNTallionShareEvent(const KVNOptionalString& method,
                                           const KVNOptionalString& contentName,
                                           const KVNOptionalString& contentType,
                                           const KVNOptionalString& contentId,
                                           const KVNDictionary& customAttributes)
    : KVNTallionPredefinedEvent(KVNTallionShareEventPredefinedEventType, customAttributes) {
    // Four independent string fields; any of them may be absent without affecting the others.
    addPredefinedString(AsObject(method), KVNTallionPredefinedEventMethodJSONPayloadKey);
    addPredefinedString(AsObject(contentName), KVNTallionPredefinedEventContentNameJSONPayloadKey);
    addPredefinedString(AsObject(contentType), KVNTallionPredefinedEventContentTypeJSONPayloadKey);
    addPredefinedString(AsObject(contentId), KVNTallionPredefinedEventContentIDJSONPayloadKey);
}

KVNTallionPurchaseEvent::KVNTallionPurchaseEvent(const KVNOptionalDecimal& price,
                                                 const KVNOptionalString& currency,
                                                 const KVNOptionalNumber& success,
                                                 const KVNOptionalString& itemName,
                                                 const KVNOptionalString& itemId,
                                                 const KVNOptionalString& itemType,
                                                 const KVNDictionary& customAttributes)
    : KVNTallionPredefinedEvent(KVNTallionPurchaseEventPredefinedEventType, customAttributes) {
    // The decimal price becomes micros and then a number object; if serializePriceToMicros yields
    // absent, item_price is simply missing.
    addPredefinedNumber(AsObject(serializePriceToMicros(price)),
                        KVNTallionPredefinedEventItemPriceJSONPayloadKey);
    addPredefinedString(AsObject(currency), KVNTallionPredefinedEventCurrencyJSONPayloadKey);
    addPredefinedString(AsObject(serializeSuccess(success)),
                        KVNTallionPredefinedEventSuccessJSONPayloadKey);
    // Item name, id and type are added in that order, matching this constructor's parameter order.
    addPredefinedString(AsObject(itemName), KVNTallionPredefinedEventItemNameJSONPayloadKey);
    addPredefinedString(AsObject(itemId), KVNTallionPredefinedEventItemIDJSONPayloadKey);
    addPredefinedString(AsObject(itemType), KVNTallionPredefinedEventItemTypeJSONPayloadKey);
}

KVNTallionLevelStartEvent::KVNTallionLevelStartEvent(const KVNOptionalString& levelName,
                                                     const KVNDictionary& customAttributes)
    : KVNTallionPredefinedEvent(KVNTallionLevelStartEventPredefinedEventType, customAttributes) {
    addPredefinedString(AsObject(levelName), KVNTallionPredefinedEventLevelNameJSONPayloadKey);
}

KVNTallionLevelEndEvent::KVNTallionLevelEndEvent(const KVNOptionalString& levelName,
                                                 const KVNOptionalNumber& score,
                                                 const KVNOptionalNumber& success,
                                                 const KVNDictionary& customAttributes)
    : KVNTallionPredefinedEvent(KVNTallionLeveEndEventPredefinedEventType, customAttributes) {
    addPredefinedString(AsObject(levelName), KVNTallionPredefinedEventLevelNameJSONPayloadKey);
    // The score goes through addPredefinedNumber without integer conversion, so a fractional score
    // is kept as given, unlike rating and item_count.
    addPredefinedNumber(AsObject(score), KVNTallionLeveEndEventLevelScoreJSONKey);
    addPredefinedString(AsObject(serializeSuccess(success)),
                        KVNTallionPredefinedEventSuccessJSONPayloadKey);
}

KVNTallionAddToCartEvent::KVNTallionAddToCartEvent(const KVNOptionalDecimal& price,
                                                   const KVNOptionalString& currency,
                                                   const KVNOptionalString& itemName,
                                                   const KVNOptionalString& itemType,
                                                   const KVNOptionalString& itemId,
                                                   const KVNDictionary& customAttributes)
    : KVNTallionPredefinedEvent(KVNTallionAddToCartEventPredefinedEventType, customAttributes) {
    // Same micros conversion and key as purchase; the three item strings follow in name, type, id
    // order, matching this constructor's parameters.
    addPredefinedNumber(AsObject(serializePriceToMicros(price)),
                        KVNTallionPredefinedEventItemPriceJSONPayloadKey);
    addPredefinedString(AsObject(currency), KVNTallionPredefinedEventCurrencyJSONPayloadKey);
    addPredefinedString(AsObject(itemName), KVNTallionPredefinedEventItemNameJSONPayloadKey);
    addPredefinedString(AsObject(itemType), KVNTallionPredefinedEventItemTypeJSONPayloadKey);
    addPredefinedString(AsObject(itemId), KVNTallionPredefinedEventItemIDJSONPayloadKey);
}

KVNTallionStartCheckoutEvent::KVNTallionStartCheckoutEvent(const KVNOptionalDecimal& price,
                                                           const KVNOptionalString& currency,
                                                           const KVNOptionalNumber& itemCount,
                                                           const KVNDictionary& customAttributes)
    : KVNTallionPredefinedEvent(KVNTallionStartCheckoutEventPredefinedEventType, customAttributes) {
    // The price is stored under total_price, not item_price.
    addPredefinedNumber(AsObject(serializePriceToMicros(price)),
                        KVNTallionStartCheckoutEventTotalPriceJSONPayloadKey);
    addPredefinedString(AsObject(currency), KVNTallionPredefinedEventCurrencyJSONPayloadKey);
    // itemCount is reduced to its integer value before it is stored as a number.
    addPredefinedNumber(AsObject(serializeNSNumberAsInteger(itemCount)),
                        KVNTallionStartCheckoutItemCountJSONPayloadKey);
}

KVNTallionRateEvent::KVNTallionRateEvent(const KVNOptionalNumber& rating,
                                         const KVNOptionalString& contentName,
                                         const KVNOptionalString& contentType,
                                         const KVNOptionalString& contentId,
                                         const KVNDictionary& customAttributes)
    : KVNTallionPredefinedEvent(KVNTallionRateEventPredefinedEventType, customAttributes) {
    // rating is both this event's type and its attribute key, which holds the integer value of the
    // caller's number.
    addPredefinedNumber(AsObject(serializeNSNumberAsInteger(rating)),
                        KVNTallionRateEventRatingJSONPayloadKey);
    addPredefinedString(AsObject(contentName), KVNTallionPredefinedEventContentNameJSONPayloadKey);
    addPredefinedString(AsObject(contentType), KVNTallionPredefinedEventContentTypeJSONPayloadKey);
    addPredefinedString(AsObject(contentId), KVNTallionPredefinedEventContentIDJSONPayloadKey);
}

KVNTallionContentViewEvent::KVNTallionContentViewEvent(const KVNOptionalString& contentName,
                                                       const KVNOptionalString& contentType,
                                                       const KVNOptionalString& contentId,
                                                       const KVNDictionary& customAttributes)
    : KVNTallionPredefinedEvent(KVNTallionContentViewEventPredefinedEventType, customAttributes) {
    // Content view carries the same three content strings as rate and share, with no number.
    addPredefinedString(AsObject(contentName), KVNTallionPredefinedEventContentNameJSONPayloadKey);
    addPredefinedString(AsObject(contentType), KVNTallionPredefinedEventContentTypeJSONPayloadKey);
    addPredefinedString(AsObject(contentId), KVNTallionPredefinedEventContentIDJSONPayloadKey);
}

KVNTallionSearchEvent::KVNTallionSearchEvent(const KVNOptionalString& query,
                                             const KVNDictionary& customAttributes)
    : KVNTallionPredefinedEvent(KVNTallionSearchEventPredefinedEventType, customAttributes) {
    // An over-long query is cut to 100 UTF-16 units and the cut is logged.
    addPredefinedString(AsObject(query), KVNTallionSearchEventQueryJSONPayloadKey);
}

} // namespace analytics
