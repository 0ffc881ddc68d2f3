#pragma once

#include "HttpServer.h"
#include "Multipart.h"

#include <string>
#include <vector>

namespace codemap {

struct Upload {
    std::string platform;
    std::string type;                                        // "csym" or "dsym"
    std::vector<std::pair<std::string, std::string>> fields; // value parts, in order
    FormPart file;
    std::vector<std::string> problems; // empty when the request is well formed
};

// Checks a code-mapping upload against what the service accepts: path, the client's headers in
// order, Content-Length, the multipart framing and the fields in order.
Upload CheckUpload(const HttpRequest& request);

// Stores the request and its decoded artefact in `directory`: request.txt (request line and
// headers in order), fields.txt, file.bin, and csym.txt (gunzipped) or bundle/ (unzipped).
// Returns false with a reason when the artefact cannot be decoded.
bool StoreUpload(const HttpRequest& request, const Upload& upload, const std::string& directory,
                 std::string& error);

// gunzip of one or more gzip members.
bool Gunzip(const std::string& compressed, std::string& out);

// Extracts a zip archive below `directory`, refusing entries that would land outside it.
bool Unzip(const std::string& archive, const std::string& directory, std::string& error);

} // namespace codemap
