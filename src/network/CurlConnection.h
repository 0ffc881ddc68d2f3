#pragma once

#include "network/Security.h"
#include "network/URLRequest.h"
#include "platform/Error.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace network {

// What a connection reports, from its own thread, in this order: response, data (any number of
// times), then either failure or the end of loading.
class URLConnectionDelegate {
public:
    virtual ~URLConnectionDelegate() = default;
    virtual void connectionDidReceiveResponse(URLResponsePtr response) = 0;
    virtual void connectionDidReceiveData(DataPtr data) = 0;
    virtual void connectionDidFailWithError(platform::ErrorPtr error) = 0;
    virtual void connectionDidFinishLoading() = 0;
};

// One request as a simple blocking libcurl transfer on a thread of the shared pool. Certificates
// get the standard verification against the trust store; redirects are followed.
class CurlConnection : public std::enable_shared_from_this<CurlConnection> {
public:
    CurlConnection(URLRequest request, std::shared_ptr<URLConnectionDelegate> delegate,
                   TrustStoreLocations trustStore);

    // Starts the transfer once; later calls do nothing.
    void start();
    // Stops the transfer; the delegate hears nothing more from it.
    void cancel();

private:
    void run();
    std::shared_ptr<URLConnectionDelegate> currentDelegate();

    const URLRequest request_;
    const TrustStoreLocations trustStore_;
    std::atomic<bool> started_{false};
    std::atomic<bool> cancelled_{false};
    std::mutex mutex_;
    // Held while the transfer runs, released at its end or on cancel.
    std::shared_ptr<URLConnectionDelegate> delegate_;
};

} // namespace network
