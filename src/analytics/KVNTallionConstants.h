/*
 * Fixes the string keys and type names that build event payloads, and the limits that attribute
 * validation enforces. A custom event carries its name under custom_type and a predefined event
 * its type under predefined_type; both carry predefined and custom attribute dictionaries under
 * the paired keys.
 */
#pragma once

namespace analytics {

// Event kinds and payload keys.
inline constexpr const char* KVNTallionCustomEventKey = "custom";
inline constexpr const char* KVNTallionCustomEventTypeJSONPayloadKey = "custom_type";
inline constexpr const char* KVNTallionCustomEventAttributesJSONPayloadKey = "custom_attributes";
inline constexpr const char* KVNTallionPredefinedEventKey = "predefined";
inline constexpr const char* KVNTallionPredefinedEventTypeJSONPayloadKey = "predefined_type";
inline constexpr const char* KVNTallionPredefinedEventAttributesJSONPayloadKey =
    "predefined_attributes";

// Predefined attribute keys and flag values.
inline constexpr const char* KVNTallionPredefinedEventTrueString = "true";
inline constexpr const char* KVNTallionPredefinedEventFalseString = "false";
inline constexpr const char* KVNTallionPredefinedEventMethodJSONPayloadKey = "method";
inline constexpr const char* KVNTallionPredefinedEventSuccessJSONPayloadKey = "success";
inline constexpr const char* KVNTallionPredefinedEventContentNameJSONPayloadKey = "content_name";
inline constexpr const char* KVNTallionPredefinedEventContentTypeJSONPayloadKey = "content_type";
inline constexpr const char* KVNTallionPredefinedEventContentIDJSONPayloadKey = "content_id";
// item_price holds the price multiplied by 1000000, stored as a number.
inline constexpr const char* KVNTallionPredefinedEventItemPriceJSONPayloadKey = "item_price";
inline constexpr const char* KVNTallionPredefinedEventCurrencyJSONPayloadKey = "currency";
inline constexpr const char* KVNTallionPredefinedEventItemNameJSONPayloadKey = "item_name";
inline constexpr const char* KVNTallionPredefinedEventItemTypeJSONPayloadKey = "item_type";
inline constexpr const char* KVNTallionPredefinedEventItemIDJSONPayloadKey = "item_id";
inline constexpr const char* KVNTallionPredefinedEventLevelNameJSONPayloadKey = "level_name";
// Used only by the level end event, which stores the score as given rather than as an integer.
inline constexpr const char* KVNTallionLeveEndEventLevelScoreJSONKey = "score";
// Same text as the rate event's type name below; one names the event, the other its attribute.
inline constexpr const char* KVNTallionRateEventRatingJSONPayloadKey = "rating";
// Start checkout puts its price here, in micros, instead of under item_price.
inline constexpr const char* KVNTallionStartCheckoutEventTotalPriceJSONPayloadKey = "total_price";
// Stored as the integer value of the caller's number.
inline constexpr const char* KVNTallionStartCheckoutItemCountJSONPayloadKey = "item_count";
inline constexpr const char* KVNTallionSearchEventQueryJSONPayloadKey = "query";

// Predefined event types.
inline constexpr const char* KVNTallionInviteEventPredefinedEventType = "invite";
inline constexpr const char* KVNTallionSignupEventPredefinedEventType = "sign_up";
inline constexpr const char* KVNTallionLoginEventPredefinedEventType = "login";
inline constexpr const char* KVNTallionShareEventPredefinedEventType = "share";
inline constexpr const char* KVNTallionPurchaseEventPredefinedEventType = "purchase";
inline constexpr const char* KVNTallionLevelStartEventPredefinedEventType = "level_start";
inline constexpr const char* KVNTallionLeveEndEventPredefinedEventType = "level_end";
inline constexpr const char* KVNTallionAddToCartEventPredefinedEventType = "add_to_cart";
inline constexpr const char* KVNTallionStartCheckoutEventPredefinedEventType = "start_checkout";
inline constexpr const char* KVNTallionRateEventPredefinedEventType = "rating";
inline constexpr const char* KVNTallionContentViewEventPredefinedEventType = "content_view";
inline constexpr const char* KVNTallionSearchEventPredefinedEventType = "search";

// Attribute limits: lengths in UTF-16 code units; entries per attribute dictionary.
inline constexpr unsigned KVNTallionMaximumAttributeLength = 100;
// Counted separately for custom and predefined attributes: once 21 entries are held, a 22nd is
// rejected and logged.
inline constexpr unsigned KVNTallionMaximumAttributeCount = 21;

} // namespace analytics
