/*
 * Builds a multipart/form-data body in order: beginEncoding resets the byte count and writes the
 * MIME header, each add call writes one part opened by a delimiter line, and endEncoding writes
 * the closing delimiter and closes the stream. Every write passes through writeRange or
 * writeBytes, which add to length_ only when the stream took the whole write, so length_ serves as
 * the Content-Length. populateRequest runs this whole sequence into a memory stream and moves the
 * bytes into the request body.
 */
#include "network/PLRMultipartMimeStreamEncoder.h"

#include "platform/Files.h"
#include "platform/Log.h"

namespace network {

namespace {

constexpr std::string_view kCRLF = "\r\n";

// For boundary "b" this yields "--b\r\n", the line that opens each part.
std::string delimiterLine(const std::string& boundary) {
    return "--" + boundary + std::string(kCRLF);
}

} // namespace

void PLRMultipartMimeStreamEncoder::populateRequest(URLRequest& request,
                                                    const EncoderBlock& block) {
    const std::string boundary = generateBoundary();
    auto stream = std::make_shared<MemoryOutputStream>();
    PLRMultipartMimeStreamEncoder encoder(stream, boundary);
    // The block receives this local encoder, so its add calls land between the header and the
    // footer that encode writes.
    encoder.encode([&] {
        if (block) {
            block(encoder);
        }
    });
    request.setValue(encoder.contentTypeHTTPHeaderValue(), "Content-Type");
    request.setValue(encoder.contentLengthHTTPHeaderValue(), "Content-Length");
    // Moves the bytes out of the memory stream; the Content-Length set above matches them, because
    // a memory stream accepts every write in full.
    request.setHTTPBody(stream->takeData());
}

std::string PLRMultipartMimeStreamEncoder::generateBoundary() {
    return PLRGenerateUUID();
}

std::string
PLRMultipartMimeStreamEncoder::contentTypeHTTPHeaderValueWithBoundary(const std::string& boundary) {
    return "multipart/form-data; boundary=" + boundary;
}

std::shared_ptr<PLRMultipartMimeStreamEncoder>
PLRMultipartMimeStreamEncoder::encoderWithStream(std::shared_ptr<OutputStream> stream,
                                                 std::optional<std::string> boundary) {
    return std::make_shared<PLRMultipartMimeStreamEncoder>(std::move(stream), std::move(boundary));
}

// A missing boundary is replaced by a fresh one from generateBoundary.
PLRMultipartMimeStreamEncoder::PLRMultipartMimeStreamEncoder(std::shared_ptr<OutputStream> stream,
                                                             std::optional<std::string> boundary)
    : boundary_(boundary ? std::move(*boundary) : generateBoundary()),
      outputStream_(std::move(stream)) {}

std::string PLRMultipartMimeStreamEncoder::headerData() const {
    return "MIME-Version: 1.0" + std::string(kCRLF);
}

std::string PLRMultipartMimeStreamEncoder::footerData() const {
    return "--" + boundary_ + "--" + std::string(kCRLF);
}

std::string PLRMultipartMimeStreamEncoder::contentTypeHTTPHeaderValue() const {
    return contentTypeHTTPHeaderValueWithBoundary(boundary_);
}

std::string PLRMultipartMimeStreamEncoder::contentLengthHTTPHeaderValue() const {
    // The decimal count of accepted bytes, so 142 becomes "142".
    return std::to_string(length_);
}

void PLRMultipartMimeStreamEncoder::encode(const std::function<void()>& block) {
    beginEncoding();
    if (block) {
        block();
    }
    endEncoding();
}

void PLRMultipartMimeStreamEncoder::beginEncoding() {
    // Resetting the count here lets one encoder encode several bodies, each counted from zero; the
    // stream is opened before the header so the header lands in it.
    length_ = 0;
    outputStream_->open();
    writeData(headerData());
}

void PLRMultipartMimeStreamEncoder::endEncoding() {
    writeData(footerData());
    outputStream_->close();
}

void PLRMultipartMimeStreamEncoder::addValue(const std::optional<std::string>& value,
                                             const std::optional<std::string>& fieldName) {
    // Both must be present; an empty string counts as present and still writes a part.
    if (!value || !fieldName) {
        return;
    }
    std::string part = delimiterLine(boundary_);
    part += "Content-Disposition: form-data; name=\"" + *fieldName + "\"" + std::string(kCRLF);
    part += "Content-Type: text/plain" + std::string(kCRLF);
    part += kCRLF;
    // The CRLF after the value ends the part; the next delimiter line or the footer follows it
    // directly.
    part += *value + std::string(kCRLF);
    writeData(part);
}

void PLRMultipartMimeStreamEncoder::addValue(std::int64_t value,
                                             const std::optional<std::string>& fieldName) {
    addValue(std::optional<std::string>(std::to_string(value)), fieldName);
}

void PLRMultipartMimeStreamEncoder::addFileData(std::optional<std::string_view> data,
                                                const std::optional<std::string>& fileName,
                                                const std::optional<std::string>& mimeType,
                                                const std::optional<std::string>& fieldName) {
    if (!data || !fileName || !fieldName) {
        return;
    }
    std::string head = delimiterLine(boundary_);
    head += "Content-Disposition: form-data; name=\"" + *fieldName + "\"; filename=\"" + *fileName +
            "\"" + std::string(kCRLF);
    // An explicit MIME type also adds a binary transfer-encoding header; the octet-stream fallback
    // does not.
    if (mimeType) {
        head += "Content-Type: " + *mimeType + std::string(kCRLF);
        head += "Content-Transfer-Encoding: binary" + std::string(kCRLF);
    } else {
        head += "Content-Type: application/octet-stream" + std::string(kCRLF);
    }
    head += kCRLF;
    // Head, data and the trailing CRLF are three separate writes, and a failure in one does not
    // stop the next, so a part can be cut short while later writes still count.
    writeData(head);
    writeData(*data);
    writeData(kCRLF);
}

void PLRMultipartMimeStreamEncoder::addFile(const std::string& path,
                                            const std::optional<std::string>& fileName,
                                            const std::optional<std::string>& mimeType,
                                            const std::optional<std::string>& fieldName) {
    // The whole file is read into memory before anything is written; if it cannot be read, no data
    // is passed on and addFileData writes nothing.
    const std::optional<std::string> contents = platform::ReadFile(path);
    addFileData(contents ? std::optional<std::string_view>(*contents) : std::nullopt, fileName,
                mimeType, fieldName);
}

void PLRMultipartMimeStreamEncoder::writeRange(const std::uint8_t* bytes, ByteRange range,
                                               bool* stop) {
    const std::int64_t written = outputStream_->write(bytes, range.length);
    // Only a full write counts: a short or failed write adds nothing to length_, even for bytes
    // the stream did take, and sets stop so later ranges of this data are skipped.
    if (written >= 0 && static_cast<std::uint64_t>(written) == range.length) {
        length_ += range.length;
        return;
    }
    platform::Log("[Pellora] Failed to write data to stream");
    *stop = true;
}

void PLRMultipartMimeStreamEncoder::writeData(std::string_view data) {
    PLREnumerateByteRangesOfNSDataUsingBlock(
        data, [this](const std::uint8_t* bytes, ByteRange range, bool* stop) {
            writeRange(bytes, range, stop);
        });
}

void PLRMultipartMimeStreamEncoder::writeData(const SegmentedData& data) {
    // Each contiguous segment is written in turn, without joining the segments first.
    PLREnumerateByteRangesOfNSDataUsingBlock(
        data, [this](const std::uint8_t* bytes, ByteRange range, bool* stop) {
            writeRange(bytes, range, stop);
        });
}

bool PLRMultipartMimeStreamEncoder::writeBytes(const std::uint8_t* bytes, std::size_t length) {
    // Unlike writeData this splits nothing and stops nothing; the caller decides what to do with
    // false.
    const std::int64_t written = outputStream_->write(bytes, length);
    if (written >= 0 && static_cast<std::uint64_t>(written) == length) {
        length_ += length;
        return true;
    }
    platform::Log("[Pellora] Failed to write bytes to stream");
    return false;
}

} // namespace network
