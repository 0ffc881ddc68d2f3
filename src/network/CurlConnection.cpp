/*
 * Runs one request as a blocking CurlTransfer on a thread of the global dispatch queue and reports
 * to a delegate. start posts run at most once. cancel raises an atomic flag and drops the delegate
 * under the mutex, so later reports find none.
 */
#include "network/CurlConnection.h"

#include "network/CurlTransfer.h"
#include "platform/Dispatch.h"

namespace network {

CurlConnection::CurlConnection(URLRequest request, std::shared_ptr<URLConnectionDelegate> delegate,
                               TrustStoreLocations trustStore)
    : request_(std::move(request)), trustStore_(std::move(trustStore)),
      delegate_(std::move(delegate)) {}

void CurlConnection::start() {
    if (started_.exchange(true)) {
        return;
    }
    // The posted block holds a strong reference, so the connection lives until run returns even if
    // its owner lets go.
    auto self = shared_from_this();
    platform::DispatchQueue::Global()->async([self] { self->run(); });
}

void CurlConnection::cancel() {
    // The flag goes up before the lock: the sink then refuses the next chunk, the progress check
    // aborts the transfer and run reports nothing at its end.
    cancelled_ = true;
    std::lock_guard<std::mutex> guard(mutex_);
    delegate_.reset();
}

std::shared_ptr<URLConnectionDelegate> CurlConnection::currentDelegate() {
    std::lock_guard<std::mutex> guard(mutex_);
    return delegate_;
}

void CurlConnection::run() {
    CurlTransfer transfer(request_, CurlTransferSettings{trustStore_, 0});
    bool responded = false;
    // Reports the response once, just before the first body chunk or at a success that brought no
    // body bytes.
    auto respond = [&] {
        if (!responded) {
            responded = true;
            if (auto delegate = currentDelegate()) {
                delegate->connectionDidReceiveResponse(transfer.response());
            }
        }
    };
    auto sink = [&](const char* bytes, std::size_t length) {
        if (cancelled_) {
            return false;
        }
        respond();
        if (auto delegate = currentDelegate()) {
            delegate->connectionDidReceiveData(std::make_shared<const std::string>(bytes, length));
        }
        return true;
    };
    // No decider is given, so libcurl's standard certificate and host checks apply; the progress
    // callback polls cancelled_.
    platform::ErrorPtr error =
        transfer.prepare(sink, nullptr, [this] { return cancelled_.load(); });
    if (!error) {
        const CURLcode code = curl_easy_perform(transfer.handle());
        if (code == CURLE_OK) {
            respond();
        } else {
            error = transfer.errorFor(code);
        }
    }
    std::shared_ptr<URLConnectionDelegate> delegate;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        delegate = std::move(delegate_);
    }
    if (!delegate || cancelled_) {
        return;
    }
    if (error) {
        delegate->connectionDidFailWithError(std::move(error));
    } else {
        delegate->connectionDidFinishLoading();
    }
}

} // namespace network
