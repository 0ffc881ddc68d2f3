/*
 * Parses a multipart/form-data body that must follow one fixed, strict layout. A private Reader
 * moves a cursor forward through the body. Each check either steps past the bytes it expects or
 * writes a message with the current byte offset into the caller's error string and returns false.
 * ParseMultipart first expects a preamble line. Then, for each part, it reads a delimiter, CR LF,
 * the headers via parseHeaders, and the content up to the next CR LF and delimiter. It stops at a
 * delimiter followed by "--".
 */
#include "Multipart.h"

namespace codemap {

std::optional<std::string> BoundaryFromContentType(const std::string& contentType) {
    static const std::string prefix = "multipart/form-data; boundary=";
    // The prefix must match from the first byte, with the same case and the single space. A value
    // that is only the prefix yields nothing, so a returned boundary is never empty. Everything
    // after "boundary=" is taken as it stands, including any quotes or further parameters.
    if (contentType.rfind(prefix, 0) != 0 || contentType.size() == prefix.size()) {
        return std::nullopt;
    }
    return contentType.substr(prefix.size());
}

namespace {

// Holds references to the body and to the caller's error string, so both must outlive the Reader.
// pos_ only ever moves forward.
class Reader {
public:
    Reader(const std::string& body, std::string& error) : body_(body), error_(error) {}

    bool expect(const std::string& text) {
        // compare clamps the length at the end of the body, so a remainder shorter than the text
        // compares unequal and fails instead of reading past the end.
        if (body_.compare(pos_, text.size(), text) != 0) {
            return fail("expected \"" + printable(text) + "\"");
        }
        pos_ += text.size();
        return true;
    }

    // Reads one header line (without its CR LF); an empty result is the blank line.
    bool line(std::string& out) {
        const auto end = body_.find("\r\n", pos_);
        if (end == std::string::npos) {
            return fail("unterminated line");
        }
        out = body_.substr(pos_, end - pos_);
        // Lines are split only at CR LF, so an LF without a CR before it would otherwise end up
        // inside the header text.
        if (out.find('\n') != std::string::npos) {
            return fail("bare line feed in a header line");
        }
        pos_ = end + 2;
        return true;
    }

    // Everything up to the next delimiter, which must be preceded by CR LF.
    bool content(const std::string& delimiter, std::string& out) {
        // The CR LF before the delimiter belongs to the delimiter, not to the data. The boundary
        // text may appear inside part data as long as it is not preceded by CR LF.
        const auto end = body_.find("\r\n" + delimiter, pos_);
        if (end == std::string::npos) {
            return fail("part content not followed by CR LF and a delimiter");
        }
        out = body_.substr(pos_, end - pos_);
        // Stepping past only the CR LF leaves the cursor on the delimiter, which the next loop
        // pass in ParseMultipart expects to read.
        pos_ = end + 2;
        return true;
    }

    bool atEnd() const { return pos_ == body_.size(); }
    bool startsWith(const std::string& text) const {
        return body_.compare(pos_, text.size(), text) == 0;
    }

    bool fail(const std::string& what) {
        // The offset is the cursor position when the check failed. For line and content failures,
        // that is where the failing line or part began.
        error_ = what + " at byte " + std::to_string(pos_);
        return false;
    }

private:
    static std::string printable(const std::string& text) {
        std::string out;
        for (char c : text) {
            out += c == '\r' ? "\\r" : c == '\n' ? "\\n" : std::string(1, c);
        }
        return out;
    }

    const std::string& body_;
    std::string& error_;
    std::size_t pos_ = 0;
};

bool parseDisposition(const std::string& value, FormPart& part) {
    static const std::string prefix = "Content-Disposition: form-data; name=\"";
    if (value.rfind(prefix, 0) != 0) {
        return false;
    }
    // The name ends at the first quote. For example, name="a"; filename="x.gz" gives the name a
    // and leaves ; filename="x.gz" in rest.
    const auto nameEnd = value.find('"', prefix.size());
    if (nameEnd == std::string::npos) {
        return false;
    }
    part.name = value.substr(prefix.size(), nameEnd - prefix.size());
    const std::string rest = value.substr(nameEnd + 1);
    if (rest.empty()) {
        return true;
    }
    static const std::string filePrefix = "; filename=\"";
    if (rest.rfind(filePrefix, 0) != 0 || rest.back() != '"') {
        return false;
    }
    // Drops the prefix and the closing quote, so the example gives fileName x.gz. filename=""
    // gives a fileName that is present but empty.
    part.fileName = rest.substr(filePrefix.size(), rest.size() - filePrefix.size() - 1);
    return true;
}

bool parseHeaders(Reader& reader, FormPart& part) {
    std::string text;
    if (!reader.line(text) || !parseDisposition(text, part)) {
        return reader.fail("bad Content-Disposition line");
    }
    static const std::string typePrefix = "Content-Type: ";
    if (!reader.line(text) || text.rfind(typePrefix, 0) != 0) {
        return reader.fail("missing Content-Type line");
    }
    part.contentType = text.substr(typePrefix.size());
    // line has already recorded its own error, so this returns without overwriting it.
    if (!reader.line(text)) {
        return false;
    }
    // The transfer-encoding line is optional and accepted only as this exact text. Any other third
    // line fails the blank-line check below.
    if (text == "Content-Transfer-Encoding: binary") {
        part.binaryTransferEncoding = true;
        if (!reader.line(text)) {
            return false;
        }
    }
    if (!text.empty()) {
        return reader.fail("expected the blank line after the part headers");
    }
    return true;
}

} // namespace

std::optional<MultipartBody> ParseMultipart(const std::string& body, const std::string& boundary,
                                            std::string& error) {
    Reader reader(body, error);
    const std::string delimiter = "--" + boundary;
    if (!reader.expect("MIME-Version: 1.0\r\n")) {
        return std::nullopt;
    }
    MultipartBody result;
    for (;;) {
        if (!reader.expect(delimiter)) {
            return std::nullopt;
        }
        // After a delimiter, "--" marks the closing delimiter; otherwise CR LF must start another
        // part.
        if (reader.startsWith("--")) {
            if (!reader.expect("--\r\n")) {
                return std::nullopt;
            }
            // Nothing may follow the closing delimiter's CR LF.
            if (!reader.atEnd()) {
                reader.fail("bytes after the closing delimiter");
                return std::nullopt;
            }
            return result;
        }
        FormPart part;
        if (!reader.expect("\r\n") || !parseHeaders(reader, part) ||
            !reader.content(delimiter, part.data)) {
            return std::nullopt;
        }
        result.parts.push_back(std::move(part));
    }
}

} // namespace codemap
