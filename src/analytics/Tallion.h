#pragma once

#include "analytics/KVNAnalyticsEventRecorder.h"
#include "analytics/KVNTallionPredefinedEvent.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace analytics {

// The analytics kit's facade. Every call builds and validates an event and hands it to the
// analytics controller; while there is none (the kit was never started) the event is dropped.
// Safe to call from any thread.
class Tallion {
public:
    // Makes the controller at start: given the analytics root directory and the beta token, it
    // returns the controller, or null when the controller is not supported here.
    using ControllerFactory = std::function<std::shared_ptr<KVNAnalyticsEventRecorder>(
        const std::string& rootDirectory, const std::optional<std::string>& betaToken)>;

    Tallion() = default; // no controller
    Tallion(const Tallion&) = delete;
    Tallion& operator=(const Tallion&) = delete;

    static std::shared_ptr<Tallion> sharedInstance();

    std::shared_ptr<KVNAnalyticsEventRecorder> analyticsController() const;
    void setAnalyticsController(std::shared_ptr<KVNAnalyticsEventRecorder> controller);
    // The instance's start: tried once per instance, whatever the token; later calls do nothing.
    void instanceStartWithBetaToken(const std::optional<std::string>& betaToken);

    // Kit identity.
    static std::string bundleIdentifier() { return "com.hollin.tallion.mac"; }
    static std::string kitDisplayVersion() { return "1.0.1"; }
    static std::string kitBuildVersion() { return "4"; }

    // The controller registers how it is made; with none registered, starting creates nothing.
    static void setControllerFactory(ControllerFactory factory);
    // caches / "com.korvane.data" / application identifier / "analytics".
    static std::string analyticsRootDirectory();
    static void startWithBetaToken(const std::optional<std::string>& betaToken);
    static void initializeIfNeeded();

    static void logCustomEventWithName(const std::optional<std::string>& name,
                                       const KVNDictionary& customAttributes = {});
    static void logPredefinedEvent(const std::shared_ptr<const KVNTallionPredefinedEvent>& event);
    static void logPreviousSessionCrashedOnDate(
        const std::optional<std::chrono::system_clock::time_point>& date);

    static void logInviteWithMethod(const KVNOptionalString& method,
                                    const KVNDictionary& customAttributes = {});
    static void logSignUpWithMethod(const KVNOptionalString& method,
                                    const KVNOptionalNumber& success,
                                    const KVNDictionary& customAttributes = {});
    static void logLoginWithMethod(const KVNOptionalString& method,
                                   const KVNOptionalNumber& success,
                                   const KVNDictionary& customAttributes = {});
    static void logShareWithMethod(const KVNOptionalString& method,
                                   const KVNOptionalString& contentName,
                                   const KVNOptionalString& contentType,
                                   const KVNOptionalString& contentId,
                                   const KVNDictionary& customAttributes = {});
    // Item type before item id here; each still goes to its own attribute.
    static void
    logPurchaseWithPrice(const KVNOptionalDecimal& price, const KVNOptionalString& currency,
                         const KVNOptionalNumber& success, const KVNOptionalString& itemName,
                         const KVNOptionalString& itemType, const KVNOptionalString& itemId,
                         const KVNDictionary& customAttributes = {});
    static void logLevelStart(const KVNOptionalString& levelName,
                              const KVNDictionary& customAttributes = {});
    static void logLevelEnd(const KVNOptionalString& levelName, const KVNOptionalNumber& score,
                            const KVNOptionalNumber& success,
                            const KVNDictionary& customAttributes = {});
    static void logAddToCartWithPrice(const KVNOptionalDecimal& price,
                                      const KVNOptionalString& currency,
                                      const KVNOptionalString& itemName,
                                      const KVNOptionalString& itemType,
                                      const KVNOptionalString& itemId,
                                      const KVNDictionary& customAttributes = {});
    static void logStartCheckoutWithPrice(const KVNOptionalDecimal& price,
                                          const KVNOptionalString& currency,
                                          const KVNOptionalNumber& itemCount,
                                          const KVNDictionary& customAttributes = {});
    static void logRating(const KVNOptionalNumber& rating, const KVNOptionalString& contentName,
                          const KVNOptionalString& contentType, const KVNOptionalString& contentId,
                          const KVNDictionary& customAttributes = {});
    static void logContentViewWithName(const KVNOptionalString& contentName,
                                       const KVNOptionalString& contentType,
                                       const KVNOptionalString& contentId,
                                       const KVNDictionary& customAttributes = {});
    static void logSearchWithQuery(const KVNOptionalString& query,
                                   const KVNDictionary& customAttributes = {});

private:
    mutable std::mutex mutex_;
    std::shared_ptr<KVNAnalyticsEventRecorder> analyticsController_;
    std::once_flag startOnce_;
};

} // namespace analytics
