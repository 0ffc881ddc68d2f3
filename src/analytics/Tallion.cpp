/*
 * Implements the static logging facade over one process-wide Tallion instance: each log call
 * fetches that instance's controller and forwards an event to it, and drops the event while no
 * controller is set. Starting copies the registered controller factory, builds the controller
 * under the analytics root directory and installs it. The factory and the controller are each
 * guarded by their own mutex, so registration, start and logging can run on different threads.
 * setControllerFactory must be called before the first start for a controller to be made, because
 * a started instance never builds again.
 */
#include "analytics/Tallion.h"

#include "platform/Files.h"

namespace analytics {

namespace {

// Function-local statics are created on first use, so the factory and its lock exist whenever a
// caller reaches them, whatever the order of static initialization.
std::mutex& FactoryMutex() {
    static std::mutex mutex;
    return mutex;
}

// Every read or write of this factory happens while FactoryMutex is held.
Tallion::ControllerFactory& Factory() {
    static Tallion::ControllerFactory factory;
    return factory;
}

// Builds an immutable predefined event from the arguments in the order given and passes it on;
// each wrapper below relies on that order matching the event's constructor.
template <class Event, class... Args> void LogPredefined(const Args&... args) {
    Tallion::logPredefinedEvent(std::make_shared<const Event>(args...));
}

} // namespace

// Created on the first call and never replaced, so all the static methods work on the same
// controller; the static's initialization is thread-safe.
std::shared_ptr<Tallion> Tallion::sharedInstance() {
    static const std::shared_ptr<Tallion> instance = std::make_shared<Tallion>();
    return instance;
}

// Returns a copy of the pointer taken under the lock, so a caller keeps the controller alive even
// if another thread replaces it meanwhile.
std::shared_ptr<KVNAnalyticsEventRecorder> Tallion::analyticsController() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return analyticsController_;
}

void Tallion::setAnalyticsController(std::shared_ptr<KVNAnalyticsEventRecorder> controller) {
    std::lock_guard<std::mutex> guard(mutex_);
    analyticsController_ = std::move(controller);
}

// Affects only starts that have not yet run; an instance that has already started keeps whatever
// it built.
void Tallion::setControllerFactory(ControllerFactory factory) {
    std::lock_guard<std::mutex> guard(FactoryMutex());
    Factory() = std::move(factory);
}

std::string Tallion::analyticsRootDirectory() {
    // A command-line tool has no bundle; its executable's name stands for the application.
    const std::string application = platform::LastPathComponent(platform::ExecutablePath());
    std::string root = platform::JoinPath(platform::CachesDirectory(), "com.korvane.data");
    root = platform::JoinPath(root, application);
    return platform::JoinPath(root, "analytics");
}

void Tallion::instanceStartWithBetaToken(const std::optional<std::string>& betaToken) {
    // If the lambda throws, from the factory or a launch log, call_once leaves the flag unset and
    // a later call runs the start again.
    std::call_once(startOnce_, [&] {
        ControllerFactory factory;
        {
            // The factory is copied under the lock and called outside it, so a slow factory never
            // holds up setControllerFactory, and a factory that calls setControllerFactory does
            // not lock the non-recursive mutex twice.
            std::lock_guard<std::mutex> guard(FactoryMutex());
            factory = Factory();
        }
        // An empty factory, or one that returns null, leaves the instance without a controller;
        // every log call then drops its event.
        auto controller = factory ? factory(analyticsRootDirectory(), betaToken) : nullptr;
        if (!controller) {
            return;
        }
        // The controller is installed before the two launch events are logged, so log calls from
        // other threads reach it from that point on.
        setAnalyticsController(controller);
        controller->logAppInstalled();
        controller->logAppLaunched();
    });
}

void Tallion::startWithBetaToken(const std::optional<std::string>& betaToken) {
    sharedInstance()->instanceStartWithBetaToken(betaToken);
}

void Tallion::initializeIfNeeded() {
    // No other kit of the maker is present to take over the start.
    startWithBetaToken(std::nullopt);
}

void Tallion::logCustomEventWithName(const std::optional<std::string>& name,
                                     const KVNDictionary& customAttributes) {
    // A null event from initWithName is dropped, just like any event logged while there is no
    // controller.
    auto controller = sharedInstance()->analyticsController();
    std::shared_ptr<const KVNTallionCustomEvent> event =
        KVNTallionCustomEvent::initWithName(name, customAttributes);
    if (controller && event) {
        controller->logCustomEvent(event);
    }
}

void Tallion::logPredefinedEvent(const std::shared_ptr<const KVNTallionPredefinedEvent>& event) {
    // Entry for callers that build their own event; a null event is ignored here rather than
    // passed on.
    if (auto controller = sharedInstance()->analyticsController(); controller && event) {
        controller->logPredefinedEvent(event);
    }
}

void Tallion::logPreviousSessionCrashedOnDate(
    const std::optional<std::chrono::system_clock::time_point>& date) {
    // The date is forwarded as given, whether or not it holds a value.
    if (auto controller = sharedInstance()->analyticsController()) {
        controller->logPreviousSessionCrashedOnDate(date);
    }
}

void Tallion::logInviteWithMethod(const KVNOptionalString& method,
                                  const KVNDictionary& customAttributes) {
    // Each predefined-event method from here on wraps its arguments in the matching event type
    // through LogPredefined, so all of them share logPredefinedEvent's rule of dropping events
    // when there is no controller.
    LogPredefined<KVNTallionInviteEvent>(method, customAttributes);
}

void Tallion::logSignUpWithMethod(const KVNOptionalString& method, const KVNOptionalNumber& success,
                                  const KVNDictionary& customAttributes) {
    LogPredefined<KVNTallionSignUpEvent>(method, success, customAttributes);
}

void Tallion::logLoginWithMethod(const KVNOptionalString& method, const KVNOptionalNumber& success,
                                 const KVNDictionary& customAttributes) {
    LogPredefined<KVNTallionLoginEvent>(method, success, customAttributes);
}

void Tallion::logShareWithMethod(const KVNOptionalString& method,
                                 const KVNOptionalString& contentName,
                                 const KVNOptionalString& contentType,
                                 const KVNOptionalString& contentId,
                                 const KVNDictionary& customAttributes) {
    LogPredefined<KVNTallionShareEvent>(method, contentName, contentType, contentId,
                                        customAttributes);
}

void Tallion::logPurchaseWithPrice(const KVNOptionalDecimal& price,
                                   const KVNOptionalString& currency,
                                   const KVNOptionalNumber& success,
                                   const KVNOptionalString& itemName,
                                   const KVNOptionalString& itemType,
                                   const KVNOptionalString& itemId,
                                   const KVNDictionary& customAttributes) {
    LogPredefined<KVNTallionPurchaseEvent>(price, currency, success, itemName, itemId, itemType,
                                           customAttributes);
}

void Tallion::logLevelStart(const KVNOptionalString& levelName,
                            const KVNDictionary& customAttributes) {
    LogPredefined<KVNTallionLevelStartEvent>(levelName, customAttributes);
}

void Tallion::logLevelEnd(const KVNOptionalString& levelName, const KVNOptionalNumber& score,
                          const KVNOptionalNumber& success, const KVNDictionary& customAttributes) {
    LogPredefined<KVNTallionLevelEndEvent>(levelName, score, success, customAttributes);
}

void Tallion::logAddToCartWithPrice(const KVNOptionalDecimal& price,
                                    const KVNOptionalString& currency,
                                    const KVNOptionalString& itemName,
                                    const KVNOptionalString& itemType,
                                    const KVNOptionalString& itemId,
                                    const KVNDictionary& customAttributes) {
    LogPredefined<KVNTallionAddToCartEvent>(price, currency, itemName, itemType, itemId,
                                            customAttributes);
}

void Tallion::logStartCheckoutWithPrice(const KVNOptionalDecimal& price,
                                        const KVNOptionalString& currency,
                                        const KVNOptionalNumber& itemCount,
                                        const KVNDictionary& customAttributes) {
    LogPredefined<KVNTallionStartCheckoutEvent>(price, currency, itemCount, customAttributes);
}

void Tallion::logRating(const KVNOptionalNumber& rating, const KVNOptionalString& contentName,
                        const KVNOptionalString& contentType, const KVNOptionalString& contentId,
                        const KVNDictionary& customAttributes) {
    LogPredefined<KVNTallionRateEvent>(rating, contentName, contentType, contentId,
                                       customAttributes);
}

void Tallion::logContentViewWithName(const KVNOptionalString& contentName,
                                     const KVNOptionalString& contentType,
                                     const KVNOptionalString& contentId,
                                     const KVNDictionary& customAttributes) {
    LogPredefined<KVNTallionContentViewEvent>(contentName, contentType, contentId,
                                              customAttributes);
}

void Tallion::logSearchWithQuery(const KVNOptionalString& query,
                                 const KVNDictionary& customAttributes) {
    LogPredefined<KVNTallionSearchEvent>(query, customAttributes);
}

} // namespace analytics
