#pragma once

#include "network/HTTPHeaders.h"
#include "network/Security.h"

#include <memory>
#include <optional>
#include <string>

namespace network {

// Session settings. A configuration is made for the primary session or for the fallback, as the
// session selection rule decides when it is created.
class KVNURLSessionConfiguration {
public:
    enum class Flavor { Primary, Fallback };

    static std::shared_ptr<KVNURLSessionConfiguration> defaultSessionConfiguration();
    static std::shared_ptr<KVNURLSessionConfiguration> ephemeralSessionConfiguration();
    // Null for the fallback, which has no background sessions. The primary treats the
    // configuration as a default one carrying the identifier.
    static std::shared_ptr<KVNURLSessionConfiguration>
    backgroundSessionConfigurationWithIdentifier(const std::string& identifier);
    static std::shared_ptr<KVNURLSessionConfiguration>
    backgroundSessionConfiguration(const std::string& identifier);

    explicit KVNURLSessionConfiguration(Flavor flavor);

    Flavor flavor() const { return flavor_; }
    const std::optional<std::string>& identifier() const { return identifier_; }

    // Added to every request of the session (appended to a value the request already has).
    const HTTPHeaders& HTTPAdditionalHeaders() const { return additionalHeaders_; }
    void setHTTPAdditionalHeaders(HTTPHeaders headers) { additionalHeaders_ = std::move(headers); }

    // Stored, not used.
    unsigned HTTPCookieAcceptPolicy() const { return cookieAcceptPolicy_; }
    void setHTTPCookieAcceptPolicy(unsigned policy) { cookieAcceptPolicy_ = policy; }

    // Always false for the fallback, where setting it has no effect.
    bool sessionSendsLaunchEvents() const { return sessionSendsLaunchEvents_; }
    void setSessionSendsLaunchEvents(bool sends);

    // Upper bound on a whole transfer, in seconds (primary session).
    double timeoutIntervalForResource() const { return timeoutIntervalForResource_; }
    void setTimeoutIntervalForResource(double seconds) { timeoutIntervalForResource_ = seconds; }

    // Trust anchors for the default server-trust evaluation, read from SSL_CERT_FILE and
    // SSL_CERT_DIR when the configuration is made.
    const TrustStoreLocations& trustStore() const { return trustStore_; }
    void setTrustStore(TrustStoreLocations locations) { trustStore_ = std::move(locations); }

    // A fallback copy carries only the additional headers; a primary copy carries everything.
    std::shared_ptr<KVNURLSessionConfiguration> copy() const;

private:
    Flavor flavor_;
    std::optional<std::string> identifier_;
    HTTPHeaders additionalHeaders_;
    unsigned cookieAcceptPolicy_ = 2; // "only from the main document domain", the default
    bool sessionSendsLaunchEvents_ = false;
    double timeoutIntervalForResource_ = 7 * 24 * 3600.0;
    TrustStoreLocations trustStore_;
};

using KVNURLSessionConfigurationPtr = std::shared_ptr<KVNURLSessionConfiguration>;

} // namespace network
