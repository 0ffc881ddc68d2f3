#pragma once

#include "network/ByteRanges.h"
#include "network/OutputStream.h"
#include "network/URLRequest.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace network {

// Writes a multipart/form-data body part by part into an output stream and counts the bytes the
// stream accepted. Used by one thread at a time.
class PLRMultipartMimeStreamEncoder {
public:
    using EncoderBlock = std::function<void(PLRMultipartMimeStreamEncoder& encoder)>;

    // Fills the request with a fresh body built by the block, and sets "Content-Type" and
    // "Content-Length" (replacing earlier values).
    static void populateRequest(URLRequest& request, const EncoderBlock& block);
    static std::string generateBoundary();
    static std::string contentTypeHTTPHeaderValueWithBoundary(const std::string& boundary);
    static std::shared_ptr<PLRMultipartMimeStreamEncoder>
    encoderWithStream(std::shared_ptr<OutputStream> stream, std::optional<std::string> boundary);

    // initWithStream: a missing boundary is replaced by a fresh one.
    PLRMultipartMimeStreamEncoder(std::shared_ptr<OutputStream> stream,
                                  std::optional<std::string> boundary);

    const std::string& boundary() const { return boundary_; }
    const std::shared_ptr<OutputStream>& outputStream() const { return outputStream_; }
    std::uint64_t length() const { return length_; }
    void setLength(std::uint64_t length) { length_ = length; }

    std::string headerData() const;
    std::string footerData() const;
    std::string contentTypeHTTPHeaderValue() const;
    std::string contentLengthHTTPHeaderValue() const;

    void encode(const std::function<void()>& block);
    void beginEncoding();
    void endEncoding();

    // An absent value or field name writes nothing.
    void addValue(const std::optional<std::string>& value,
                  const std::optional<std::string>& fieldName);
    void addValue(std::int64_t value, const std::optional<std::string>& fieldName);
    // Absent data, file name or field name writes nothing; an absent MIME type selects
    // "application/octet-stream".
    void addFileData(std::optional<std::string_view> data,
                     const std::optional<std::string>& fileName,
                     const std::optional<std::string>& mimeType,
                     const std::optional<std::string>& fieldName);
    // Reads the whole file first; an unreadable file leaves the part out.
    void addFile(const std::string& path, const std::optional<std::string>& fileName,
                 const std::optional<std::string>& mimeType,
                 const std::optional<std::string>& fieldName);

    // Range by range; a short write is logged and stops the rest of this data.
    void writeData(std::string_view data);
    void writeData(const SegmentedData& data);
    // One stream write; true when the stream accepted all of it.
    bool writeBytes(const std::uint8_t* bytes, std::size_t length);

private:
    void writeRange(const std::uint8_t* bytes, ByteRange range, bool* stop);

    std::string boundary_;
    std::shared_ptr<OutputStream> outputStream_;
    std::uint64_t length_ = 0;
};

} // namespace network
