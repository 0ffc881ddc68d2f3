/*
 * Builds session configurations tagged with the flavor that the session selection rule gives at
 * the moment of creation, and copies them according to that flavor. The fallback flavor refuses
 * background configurations, ignores the launch-events setting and keeps only the additional
 * headers when copied; the primary flavor keeps every field.
 */
#include "network/KVNURLSessionConfiguration.h"

#include "network/KVNURLSession.h"

namespace network {

namespace {

// Reads the selection rule again on each call, so configurations made before and after
// SetImplementation can differ in flavor.
KVNURLSessionConfiguration::Flavor CurrentFlavor() {
    return KVNURLSession::NSURLSessionShouldBeUsed() ? KVNURLSessionConfiguration::Flavor::Primary
                                                     : KVNURLSessionConfiguration::Flavor::Fallback;
}

} // namespace

KVNURLSessionConfiguration::KVNURLSessionConfiguration(Flavor flavor)
    : flavor_(flavor), trustStore_(TrustStoreLocations::FromEnvironment()) {}

KVNURLSessionConfigurationPtr KVNURLSessionConfiguration::defaultSessionConfiguration() {
    return std::make_shared<KVNURLSessionConfiguration>(CurrentFlavor());
}

// Built exactly like the default configuration.
KVNURLSessionConfigurationPtr KVNURLSessionConfiguration::ephemeralSessionConfiguration() {
    return std::make_shared<KVNURLSessionConfiguration>(CurrentFlavor());
}

KVNURLSessionConfigurationPtr
KVNURLSessionConfiguration::backgroundSessionConfigurationWithIdentifier(
    const std::string& identifier) {
    if (CurrentFlavor() == Flavor::Fallback) {
        return nullptr;
    }
    auto configuration = std::make_shared<KVNURLSessionConfiguration>(Flavor::Primary);
    configuration->identifier_ = identifier;
    return configuration;
}

KVNURLSessionConfigurationPtr
KVNURLSessionConfiguration::backgroundSessionConfiguration(const std::string& identifier) {
    return backgroundSessionConfigurationWithIdentifier(identifier);
}

void KVNURLSessionConfiguration::setSessionSendsLaunchEvents(bool sends) {
    if (flavor_ == Flavor::Primary) {
        sessionSendsLaunchEvents_ = sends;
    }
}

// A fallback copy is built from scratch. Its trust store is read from the environment again, and
// every field other than the headers returns to its default.
KVNURLSessionConfigurationPtr KVNURLSessionConfiguration::copy() const {
    if (flavor_ == Flavor::Primary) {
        return std::make_shared<KVNURLSessionConfiguration>(*this);
    }
    auto copied = std::make_shared<KVNURLSessionConfiguration>(Flavor::Fallback);
    copied->additionalHeaders_ = additionalHeaders_;
    return copied;
}

} // namespace network
