/*
 * Sends one code mapping as a multipart POST. makeRequest builds the URL from the configured
 * endpoint and the info's platform, sets the fixed client headers and the API key, and encodes the
 * project fields. It then hands the encoder to the subclass, which adds the type, the executables
 * and the file part. main builds the request, calls prepareToUpload and starts a data task whose
 * completion reports the error and marks the operation done. The base class's two hooks abort, so
 * only subclasses that override both can run.
 */
#include "pipeline/KVNUploadCodeMappingOperation.h"

#include "network/PLRNetworkClient.h"
#include "pipeline/KVNLog.h"
#include "pipeline/KVNUniqueFilenames.h"
#include "pipeline/KVNWebAPIClientEndpoints.h"
#include "platform/Assert.h"

#include <string_view>

namespace {

// Strips every trailing slash from the endpoint before appending the path, so a base ending in one
// slash or several still yields a single slash. A missing platform appears as "(null)" in the
// path.
std::string endpointURL(const std::optional<std::string>& platform) {
    std::string base = KVNWebAPIClientEndpoints::CMEndpoint();
    while (!base.empty() && base.back() == '/') {
        base.pop_back();
    }
    return base + "/api/v3/platforms/" + platform.value_or("(null)") + "/code_mappings";
}

// Logs, then fails the assertion, which aborts the process.
void abstractMethodCalled() {
    KVNNSLog("Abstract method implementation called. Should be invoking on subclass.");
    MAPSEND_ASSERT(0);
}

// A view over the info's bytes, without a copy; it stays valid only while those bytes are left
// unchanged. It has no value when the info holds no data.
std::optional<std::string_view> fileBytes(const KVNCodeMappingInfoContainer& info) {
    if (!info.data()) {
        return std::nullopt;
    }
    const auto& data = *info.data();
    return std::string_view(reinterpret_cast<const char*>(data.data()), data.size());
}

} // namespace

KVNUploadCodeMappingOperation::KVNUploadCodeMappingOperation(
    std::shared_ptr<KVNCodeMappingInfoContainer> codeMappingInfo,
    const std::shared_ptr<network::PLRNetworkClient>& networkClient)
    : codeMappingInfo_(std::move(codeMappingInfo)), networkClient_(networkClient) {}

// The project fields are encoded before the subclass's fields, and each subclass adds its file
// part last, so the file ends the body.
network::URLRequest KVNUploadCodeMappingOperation::makeRequest() {
    const auto& info = *codeMappingInfo_;
    network::URLRequest request(endpointURL(info.platform()),
                                network::URLRequestCachePolicy::ReloadIgnoringLocalCacheData,
                                KVNWebAPIClientDefaultTimeout);
    request.setHTTPMethod(KVNNetworkRequestHTTPMethodPOST);
    request.addValue(KVNWebAPIClientEndpoints::userAgent(), KVNNetworkRequestHeaderFieldUserAgent);
    request.addValue(KVNWebAPIClientEndpoints::developerToken(),
                     KVNNetworkRequestHeaderFieldDeveloperToken);
    request.addValue(KVNNetworkRequestHeaderValueClientID, KVNNetworkRequestHeaderFieldClientID);
    request.addValue(KVNNetworkClientDisplayVersion, KVNNetworkRequestHeaderFieldDisplayVersion);
    // A missing API key is sent as an empty header value rather than left out.
    request.addValue(info.APIKey().value_or(""), KVNNetworkRequestHeaderFieldAPIKey);
    request.addValue(KVNNetworkRequestHeaderValueClientTypeMacApp,
                     KVNNetworkRequestHeaderFieldClientType);
    request.addValue(KVNNetworkClientBuildVersion, KVNNetworkRequestHeaderFieldBuildVersion);
    network::PLRMultipartMimeStreamEncoder::populateRequest(
        request, [&](network::PLRMultipartMimeStreamEncoder& encoder) {
            encoder.addValue(info.bundleID(), KVNNetworkCodeMappingUploadMultipartFieldProjectID);
            encoder.addValue(info.buildVersion(),
                             KVNNetworkCodeMappingUploadMultipartFieldProjectBuildVersion);
            encoder.addValue(info.displayVersion(),
                             KVNNetworkCodeMappingUploadMultipartFieldProjectDisplayVersion);
            // The client's display version goes out both as a header and as this multipart field.
            encoder.addValue(std::string(KVNNetworkClientDisplayVersion),
                             KVNNetworkCodeMappingUploadMultipartFieldClientVersion);
            injectCodeMappingDataWithEncoder(encoder);
        });
    return request;
}

void KVNUploadCodeMappingOperation::main() {
    const network::URLRequest request = makeRequest();
    // Runs after the request has been built, so nothing it does can change this request.
    prepareToUpload();
    // Weak, so a pending network task does not keep the operation alive. If the operation is gone
    // when the task finishes, the completion does nothing, not even mark it done.
    std::weak_ptr<KVNUploadCodeMappingOperation> weakSelf =
        std::static_pointer_cast<KVNUploadCodeMappingOperation>(shared_from_this());
    // Response data and metadata are ignored; only the error decides the outcome.
    auto completion = [weakSelf](network::DataPtr, network::URLResponsePtr,
                                 platform::ErrorPtr error) {
        auto self = weakSelf.lock();
        if (!self) {
            return;
        }
        // A cancelled operation finishes silently: its handler is skipped, but it is still marked
        // done.
        if (auto handler = self->asyncCompletion(); handler && !self->isCancelled()) {
            handler(error);
        }
        self->markDone();
    };
    auto client = networkClient();
    if (!client) {
        // The run keeps its client alive; without one the upload could never report back.
        completion(nullptr, nullptr,
                   platform::Error::Make(network::PLRNetworkErrorDomain,
                                         network::PLRNetworkErrorTaskNotCreated));
        return;
    }
    client->startDataTaskWithRequest(request, network::PLRNetworkMaximumRetryCount, completion);
}

void KVNUploadCodeMappingOperation::injectCodeMappingDataWithEncoder(
    network::PLRMultipartMimeStreamEncoder&) {
    abstractMethodCalled();
}

void KVNUploadCodeMappingOperation::prepareToUpload() {
    abstractMethodCalled();
}

// Adds type "csym", one identifier and architecture pair for the slice, and the compressed bytes
// under a unique ".gz" name.
void KVNUploadCSYMOperation::injectCodeMappingDataWithEncoder(
    network::PLRMultipartMimeStreamEncoder& encoder) {
    const auto& info = *codeMappingInfo();
    encoder.addValue(std::string(KVNNetworkCodeMappingUploadMultipartValueCodeMappingTypeCSYM),
                     KVNNetworkCodeMappingUploadMultipartFieldCodeMappingType);
    encoder.addValue(info.UUID(), KVNNetworkCodeMappingUploadMultipartFieldCodeMappingID);
    encoder.addValue(info.architecture(),
                     KVNNetworkCodeMappingUploadMultipartFieldCodeMappingArchitecture);
    encoder.addFileData(fileBytes(info), KVNUniqueFilenames::kvn_uniqueString() + ".gz",
                        std::string(KVNNetworkRequestMIMETypeApplicationZip),
                        std::string(KVNNetworkCodeMappingUploadMultipartFieldFileName));
}

// Adds type "dsym" and, for each slice of the dSYM file, an identifier followed by its
// architecture, so the n-th identifier and the n-th architecture belong together. Without a dSYM
// file no pairs are sent, only the archive.
void KVNUploadDSYMOperation::injectCodeMappingDataWithEncoder(
    network::PLRMultipartMimeStreamEncoder& encoder) {
    const auto& info = *codeMappingInfo();
    encoder.addValue(std::string(KVNNetworkCodeMappingUploadMultipartValueCodeMappingTypeDSYM),
                     KVNNetworkCodeMappingUploadMultipartFieldCodeMappingType);
    if (const auto& file = info.dSYMFile()) {
        file->enumerateUUIDs(
            [&](const std::optional<std::string>& uuid, const std::string& architecture) {
                encoder.addValue(uuid, KVNNetworkCodeMappingUploadMultipartFieldCodeMappingID);
                encoder.addValue(architecture,
                                 KVNNetworkCodeMappingUploadMultipartFieldCodeMappingArchitecture);
            });
    }
    // The file name takes the form "<unique>/gz", although the bytes are a zip archive sent as
    // application/zip.
    encoder.addFileData(fileBytes(info), KVNUniqueFilenames::kvn_uniqueGZipFileName(),
                        std::string(KVNNetworkRequestMIMETypeApplicationZip),
                        std::string(KVNNetworkCodeMappingUploadMultipartFieldFileName));
}
