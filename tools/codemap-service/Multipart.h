#pragma once

#include <optional>
#include <string>
#include <vector>

namespace codemap {

struct FormPart {
    std::string name;
    std::optional<std::string> fileName;
    std::string contentType;
    bool binaryTransferEncoding = false;
    std::string data;
};

struct MultipartBody {
    std::vector<FormPart> parts;
};

// The boundary named by a "multipart/form-data; boundary=..." header value, if any.
std::optional<std::string> BoundaryFromContentType(const std::string& contentType);

// Parses a body strictly in the uploader's layout: a "MIME-Version: 1.0" preamble line, parts
// whose every line ends in CR LF, and a closing delimiter with nothing after it. Any deviation is
// reported in `error` with the byte offset where it was found.
std::optional<MultipartBody> ParseMultipart(const std::string& body, const std::string& boundary,
                                            std::string& error);

} // namespace codemap
