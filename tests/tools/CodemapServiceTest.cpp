/*
 * Tests the pieces of the code-mapping upload service: the multipart parser, the upload checker,
 * the gzip and zip readers, the answer-script parser and the HTTP server. The helpers build a
 * multipart body with CRLF line ends, a fixed boundary and a fixed part order. They also gzip a
 * text with zlib and wrap a body in a POST request carrying a fixed, ordered header list. The
 * fault tests start from that well-formed request, change one thing at a time, and expect
 * CheckUpload to report at least one problem. The server test drives a live HttpServer over
 * loopback with libcurl.
 */
#include "HttpServer.h"
#include "Multipart.h"
#include "Script.h"
#include "Upload.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <zlib.h>

using namespace codemap;

namespace {

const std::string kBoundary = "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";

// One text field: a delimiter line, the part headers, a blank line and the value, then the CRLF
// that precedes the next delimiter.
std::string valuePart(const std::string& name, const std::string& value) {
    return "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + name +
           "\"\r\nContent-Type: text/plain\r\n\r\n" + value + "\r\n";
}

// The file part also carries a filename and a binary transfer encoding, which ParseMultipart
// reports as fileName and binaryTransferEncoding.
std::string filePart(const std::string& fileName, const std::string& data) {
    return "--" + kBoundary +
           "\r\nContent-Disposition: form-data; name=\"code_mapping[file]\"; filename=\"" +
           fileName +
           "\"\r\nContent-Type: application/zip\r\nContent-Transfer-Encoding: binary\r\n\r\n" +
           data + "\r\n";
}

std::string gzip(const std::string& text) {
    z_stream stream{};
    // Window bits of 16 + MAX_WBITS make zlib write a gzip header and trailer instead of a raw
    // zlib stream.
    deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // deflateBound gives the most the output can need, so a single deflate call with Z_FINISH
    // completes the stream; the string is then shrunk to total_out.
    std::string out(deflateBound(&stream, text.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// Eight parts, opened by a MIME-Version preamble and closed by the final delimiter with two
// trailing dashes; part 0 is the identifier and part 7 is the file.
std::string csymBody(const std::string& gz) {
    return "MIME-Version: 1.0\r\n" + valuePart("project[identifier]", "com.example.app") +
           valuePart("project[build_version]", "7") + valuePart("project[display_version]", "1.2") +
           valuePart("com_korvane_mac_version", "1.0.0") + valuePart("code_mapping[type]", "csym") +
           valuePart("code_mapping[executables][][identifier]", std::string(32, 'a')) +
           valuePart("code_mapping[executables][][arch]", "x86_64") + filePart("UNIQUE.gz", gz) +
           "--" + kBoundary + "--\r\n";
}

HttpRequest uploadRequest(const std::string& body) {
    HttpRequest request;
    request.method = "POST";
    request.target = "/api/v3/platforms/ios/code_mappings";
    request.version = "HTTP/1.1";
    // The fault cases below index into this list: 2 and 3 are the token and client-id headers, 5
    // is the API key, and the last entry is Content-Length. Swapping two entries or changing a
    // name's case must be reported.
    request.headers = {
        {"Host", "127.0.0.1"},
        {"User-Agent", "Korvane for Mac/1.0"},
        {"X-Korvane-Developer-Token", std::string(40, 'b')},
        {"X-Korvane-API-Client-Id", "com.korvane.mac"},
        {"X-Korvane-API-Client-Display-Version", "1.0.0"},
        {"X-KORVANE-API-KEY", std::string(40, 'c')},
        {"X-Korvane-API-Client-Type", "Korvane for Mac"},
        {"X-Korvane-API-Client-Build-Version", "1"},
        {"Content-Type", "multipart/form-data; boundary=" + kBoundary},
        {"Content-Length", std::to_string(body.size())},
    };
    request.body = body;
    return request;
}

} // namespace

TEST(CodemapMultipart, ParsesTheUploadersLayoutAndRejectsDeviations) {
    const std::string good = csymBody("gz");
    std::string error;
    auto parsed = ParseMultipart(good, kBoundary, error);
    ASSERT_TRUE(parsed) << error;
    // One part for each valuePart or filePart call in csymBody.
    ASSERT_EQ(parsed->parts.size(), 8u);
    EXPECT_EQ(parsed->parts[0].data, "com.example.app");
    EXPECT_EQ(parsed->parts[7].fileName, "UNIQUE.gz");
    EXPECT_TRUE(parsed->parts[7].binaryTransferEncoding);

    // A body with no parts, only the preamble and the closing delimiter, is accepted.
    EXPECT_TRUE(ParseMultipart("MIME-Version: 1.0\r\n--" + kBoundary + "--\r\n", kBoundary, error));
    struct Case {
        const char* what;
        std::string body;
    };
    // Each body breaks a valid one in a single respect; dropping the last 4 bytes removes the
    // closing "--\r\n".
    const Case bad[] = {
        {"no preamble", good.substr(19)},
        {"bytes after the end", good + "x"},
        {"no closing delimiter", good.substr(0, good.size() - 4)},
        {"lone line feed", "MIME-Version: 1.0\n--" + kBoundary + "--\r\n"},
        {"no blank line", "MIME-Version: 1.0\r\n--" + kBoundary +
                              "\r\nContent-Disposition: form-data; name=\"a\"\r\nContent-Type: "
                              "text/plain\r\nx\r\n--" +
                              kBoundary + "--\r\n"},
    };
    for (const auto& c : bad) {
        EXPECT_FALSE(ParseMultipart(c.body, kBoundary, error)) << c.what;
    }
}

TEST(CodemapUpload, AcceptsAWellFormedCsymUploadAndStoresTheText) {
    // A small tab-separated text that must come back byte for byte after gzip, CheckUpload and
    // Gunzip.
    const std::string csym = "code_mapping\t1\tdsym\tuuid\tx86_64\t0\t0\t0\nfiles\t0\n";
    const auto request = uploadRequest(csymBody(gzip(csym)));
    const auto upload = CheckUpload(request);
    // The streamed front() is evaluated only when the expectation fails, that is, only when
    // problems is non-empty.
    EXPECT_TRUE(upload.problems.empty()) << upload.problems.front();
    EXPECT_EQ(upload.type, "csym");
    EXPECT_EQ(upload.platform, "ios");
    std::string text;
    ASSERT_TRUE(Gunzip(upload.file.data, text));
    EXPECT_EQ(text, csym);
}

TEST(CodemapUpload, ReportsEachKindOfFault) {
    struct Case {
        const char* what;
        std::function<void(HttpRequest&)> change;
    };
    const Case cases[] = {
        {"headers swapped",
         [](HttpRequest& r) {
             std::swap(r.headers[2], r.headers[3]);
         }},
        {"header case",
         [](HttpRequest& r) {
             r.headers[5].first = "X-Korvane-Api-Key";
         }},
        {"length",
         [](HttpRequest& r) {
             // Content-Length is the last header; claiming 1 byte contradicts the real body size.
             r.headers.back().second = "1";
         }},
        {"platform",
         [](HttpRequest& r) {
             r.target = "/api/v3/platforms/watch/code_mappings";
         }},
        {"method",
         [](HttpRequest& r) {
             r.method = "PUT";
         }},
        {"key",
         [](HttpRequest& r) {
             // An upper-case variant of the key, with the same length, must still be rejected.
             r.headers[5].second = std::string(40, 'C');
         }},
    };
    for (const auto& c : cases) {
        auto request = uploadRequest(csymBody("gz"));
        c.change(request);
        EXPECT_FALSE(CheckUpload(request).problems.empty()) << c.what;
    }
}

TEST(CodemapUpload, GunzipAndUnzipRejectBrokenOrUnsafeInput) {
    std::string out;
    EXPECT_FALSE(Gunzip("not gzip", out));
    const std::string gz = gzip("hello");
    // Dropping the last 6 bytes cuts into the 8-byte gzip trailer of CRC and length, so the
    // truncated stream must fail.
    EXPECT_FALSE(Gunzip(gz.substr(0, gz.size() - 6), out));
    std::string error;
    // Begins with a zip local-file-header signature, but nothing valid follows it.
    EXPECT_FALSE(Unzip("PK\x03\x04garbage", testing::TempDir() + "/unzip-bad", error));
}

TEST(CodemapScript, ParsesAnswers) {
    std::string error;
    // Comma-separated answers, each a status with an optional "/" and retry value, or drop; index
    // 2 is the drop entry.
    const auto script = ParseScript("503/0.05,429,drop,404", error);
    ASSERT_TRUE(script);
    ASSERT_EQ(script->size(), 4u);
    EXPECT_EQ((*script)[0].status, 503);
    EXPECT_EQ((*script)[0].retryAfter, "0.05");
    EXPECT_TRUE((*script)[2].drop);
    EXPECT_FALSE(ParseScript("50x", error));
    // An empty script parses to an empty list rather than failing.
    EXPECT_TRUE(ParseScript("", error)->empty());
}

namespace {

// libcurl write callback: appends each received block to the string given as CURLOPT_WRITEDATA and
// returns the full count, since any smaller return makes curl abort the transfer.
size_t collect(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

} // namespace

TEST(CodemapServer, KeepsHeaderOrderAndCanDropTheConnection) {
    std::vector<HttpRequest> seen;
    std::mutex mutex;
    int calls = 0;
    // The handler runs on the server's per-connection threads, so the vector and counter are
    // guarded; only the second call sets drop.
    HttpServer server({}, [&](const HttpRequest& request) {
        std::lock_guard<std::mutex> guard(mutex);
        seen.push_back(request);
        HttpResponse response;
        response.status = 201;
        response.body = "{}";
        response.drop = ++calls == 2;
        return response;
    });
    std::string error;
    ASSERT_TRUE(server.start(error)) << error;
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/x";
    for (int i = 0; i < 2; ++i) {
        CURL* curl = curl_easy_init();
        // B is added before A, out of alphabetical order, so the check below shows the server
        // keeps arrival order.
        curl_slist* headers = curl_slist_append(nullptr, "B-Second: 2");
        headers = curl_slist_append(headers, "A-First: 1");
        std::string body;
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "payload");
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
        const CURLcode result = curl_easy_perform(curl);
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        if (i == 0) {
            EXPECT_EQ(result, CURLE_OK);
            EXPECT_EQ(status, 201);
            EXPECT_EQ(body, "{}");
        } else {
            // On the second request the server drops the connection without answering, so curl
            // reports an error.
            EXPECT_NE(result, CURLE_OK);
        }
        curl_slist_free_all(headers);
        curl_easy_cleanup(curl);
    }
    // stop joins the connection threads, so seen is complete and the handler no longer touches it
    // after this line.
    server.stop();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].body, "payload");
    std::vector<std::string> names;
    for (const auto& header : seen[0].headers) {
        names.push_back(header.first);
    }
    // curl adds headers of its own, so only the relative order of the two custom headers is
    // checked.
    auto second = std::find(names.begin(), names.end(), "B-Second");
    ASSERT_NE(second, names.end());
    EXPECT_EQ(*(second + 1), "A-First");
}
