/*
 * Tests the response handler's static classification helpers and the network client's back-off
 * arithmetic, mostly from tables of inputs and expected results. A local helper builds responses
 * against a loopback URL, so no request ever leaves the process. Each test calls the handler
 * functions directly and checks what they return or what their callbacks report. The
 * classification tests also count how often the callback runs. The last test draws random jitter
 * and checks that computed delays stay inside the bounds that follow from retry value, retry count
 * and jitter.
 */
#include "network/PLRNetworkClient.h"
#include "network/PLRNetworkResponseHandler.h"

#include <gtest/gtest.h>

using namespace network;
using Type = PLRNetworkClientResponseType;

namespace {

// The URL is fixed and no check depends on it; only the status and headers vary between callers.
URLResponsePtr Response(std::int64_t status, HTTPHeaders headers = {}) {
    return std::make_shared<HTTPURLResponse>("https://127.0.0.1/", status, std::move(headers));
}

TEST(ResponseHandler, ClassifiesStatusCodes) {
    // Each row's statuses must all map to that row's type, and the boundaries are uneven. 203 and
    // 205 are Unexpected although 200, 201, 202 and 204 succeed. 304 counts as Success. 408 is
    // Retry while its neighbours 407 and 409 are Unexpected. 420 and 429 are Throttled. Anything
    // from 600 up is Unexpected.
    const std::vector<std::pair<Type, std::vector<std::int64_t>>> table = {
        {Type::Success, {200, 201, 202, 204, 304}},
        {Type::Unexpected,
         {100, 101, 199, 203, 205, 206, 299, 300, 301, 302, 303, 305, 307, 308, 399, 402,
          405, 407, 409, 412, 414, 418, 421, 423, 428, 430, 432, 451, 499, 600, 999}},
        {Type::Rejected, {400, 401, 403, 404, 406, 410, 411, 413, 419, 422, 431}},
        {Type::Retry, {408, 500, 501, 502, 503, 504, 550, 599}},
        {Type::Throttled, {420, 429}},
    };
    for (const auto& [type, statuses] : table) {
        for (std::int64_t status : statuses) {
            // The count is read right after clientResponseType returns, so the callback must run
            // synchronously and exactly once; a deferred or repeated call fails the check below.
            int calls = 0;
            PLRNetworkResponseHandler::clientResponseType(Response(status),
                                                          [&](Type got, std::int64_t reported) {
                                                              ++calls;
                                                              EXPECT_EQ(got, type) << status;
                                                              // Besides the type, the callback must pass back the
                                                              // classified status unchanged.
                                                              EXPECT_EQ(reported, status);
                                                          });
            EXPECT_EQ(calls, 1);
        }
    }
}

TEST(ResponseHandler, ResponsesWithoutStatusAreUnexpectedWithStatusZero) {
    // A null response and a non-HTTP response built from a file URL both lack a status code, and
    // the handler must treat them alike.
    for (const URLResponsePtr& response :
         {URLResponsePtr(), URLResponsePtr(std::make_shared<URLResponse>("file:///x"))}) {
        PLRNetworkResponseHandler::clientResponseType(response, [](Type type, std::int64_t status) {
            EXPECT_EQ(type, Type::Unexpected);
            EXPECT_EQ(status, 0);
        });
        // Even without headers, the error must carry a content_type key, holding an empty string,
        // and no Retry-After header may be found.
        auto error = PLRNetworkResponseHandler::errorForResponse(response, Type::Unexpected, 0);
        EXPECT_EQ(error->stringForKey("content_type"), "");
        EXPECT_FALSE(PLRNetworkResponseHandler::headerForResponse(response, "Retry-After"));
    }
}

TEST(ResponseHandler, RetryValueIsTheLeadingDecimalOfRetryAfter) {
    // The table expects the following. An absent header gives the default 300, and so does any
    // negative value. Unreadable text, an empty value, hex, "inf" and an HTTP date give 0. Leading
    // spaces and trailing text are skipped, so "  7.5s" gives 7.5. Exponents and a plus sign are
    // read, so "1e2" gives 100 and "+3" gives 3. "0" gives 0, not 300, so only a negative value
    // falls back.
    const std::vector<std::pair<std::optional<std::string>, double>> table = {
        {std::nullopt, 300}, {"5", 5},      {"0.05", 0.05},
        {"-1", 300},         {"-0.5", 300}, {"0", 0},
        {"  7.5s", 7.5},     {"abc", 0},    {"", 0},
        {"1e2", 100},        {"+3", 3},     {".5", 0.5},
        {"0x10", 0},         {"inf", 0},    {"Wed, 21 Oct 2015 07:28:00 GMT", 0},
    };
    for (const auto& [header, expected] : table) {
        HTTPHeaders headers;
        if (header) {
            // The header is stored in lower case, so a value of 5 can come back only if the
            // handler looks up Retry-After without regard to case.
            headers.set("retry-after", *header);
        }
        EXPECT_DOUBLE_EQ(PLRNetworkResponseHandler::retryValueForResponse(Response(503, headers)),
                         expected)
            << header.value_or("<absent>");
    }
}

TEST(ResponseHandler, ContentTypeAcceptance) {
    struct Case {
        std::optional<std::string> accept;
        std::optional<std::string> acceptCharset;
        std::optional<std::string> contentType;
        bool accepted;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, std::nullopt, true},
        {std::nullopt, "latin1", "text/html", true},
        {"application/json", std::nullopt, std::nullopt, false},
        {"application/json", std::nullopt, "application/json", true},
        {"application/json", std::nullopt, "Application/JSON", true},
        {"application/json", std::nullopt, "application/json; charset=utf-8", true},
        {"application/json", "UTF-8", "application/json; charset=utf-8", true},
        {"application/json", "latin1", "application/json; charset=utf-8", false},
        {"application/json", "latin1", "application/json", true},
        {"application/json", std::nullopt, "application/json;charset=utf-8", false},
        {"application/json, text/plain", std::nullopt, "application/json", false},
        {"*/*", std::nullopt, "application/json", false},
        {"text/plain", std::nullopt, "application/json", false},
    };
    for (const Case& c : cases) {
        URLRequest request("https://127.0.0.1/");
        request.setValue(c.accept, "Accept");
        request.setValue(c.acceptCharset, "Accept-Charset");
        HTTPHeaders headers;
        if (c.contentType) {
            headers.set("Content-Type", *c.contentType);
        }
        // The failure message lists all three inputs, with "-" standing for an absent one, so a
        // failing row can be identified.
        EXPECT_EQ(
            PLRNetworkResponseHandler::contentTypeForResponse(Response(200, headers), request),
            c.accepted)
            << c.accept.value_or("-") << " / " << c.acceptCharset.value_or("-") << " / "
            << c.contentType.value_or("-");
    }
}

TEST(ResponseHandler, DecisionsCarryExactlyTheFourUserInfoKeys) {
    struct Case {
        std::int64_t status;
        std::optional<std::string> accept;
        bool retry;
        std::int64_t code; // 0: no error
        std::int64_t type;
    };
    // Each row lists status, Accept header, expected retry flag, error code and type number.
    // Unexpected gives code -4 and type 1, whether it comes from a status such as 203 or from a
    // 200 whose content type fails the Accept check. Rejected gives -5 and type 2. Retry and
    // Throttled share code -1 with types 3 and 4, and only those two ask for a retry.
    const Case cases[] = {
        {200, std::nullopt, false, 0, 0},  {200, "text/plain", false, -4, 1},
        {203, std::nullopt, false, -4, 1}, {404, std::nullopt, false, -5, 2},
        {503, std::nullopt, true, -1, 3},  {429, std::nullopt, true, -1, 4},
    };
    for (const Case& c : cases) {
        URLRequest request("https://127.0.0.1/");
        request.setValue(c.accept, "Accept");
        // Every response carries the same request id and content type, so only type and status
        // differ between the expected maps. Comparing the whole userInfo means any fifth key would
        // fail.
        HTTPHeaders headers{{"X-Request-Id", "req-1"}, {"Content-Type", "application/json"}};
        int calls = 0;
        // The null third argument means no transport error, so the decision rests on status and
        // content type alone.
        PLRNetworkResponseHandler::handleCompletedResponse(
            Response(c.status, headers), request, nullptr,
            [&](bool retry, platform::ErrorPtr error) {
                ++calls;
                EXPECT_EQ(retry, c.retry) << c.status;
                if (c.code == 0) {
                    EXPECT_FALSE(error);
                    return;
                }
                ASSERT_TRUE(error);
                EXPECT_EQ(error->domain(), "PLRNetworkError");
                EXPECT_EQ(error->code(), c.code);
                const platform::UserInfo expected = {
                    {"type", c.type},
                    {"status_code", c.status},
                    {"request_id", std::string("req-1")},
                    {"content_type", std::string("application/json")}};
                EXPECT_EQ(error->userInfo(), expected);
            });
        EXPECT_EQ(calls, 1);
    }
}

TEST(ResponseHandler, TransportErrorsPassUnchangedWithoutRetry) {
    auto transport = platform::Error::Make("NSURLErrorDomain", -1005);
    // The transport error must win over the 503 status. The same error object comes back (pointer
    // equality), and no retry is asked for, although a bare 503 would retry.
    PLRNetworkResponseHandler::handleCompletedResponse(Response(503),
                                                       URLRequest("https://127.0.0.1/"), transport,
                                                       [&](bool retry, platform::ErrorPtr error) {
                                                           EXPECT_FALSE(retry);
                                                           EXPECT_EQ(error, transport);
                                                       });
}

TEST(ResponseHandler, MissingRequestIdAndContentTypeAreEmptyStrings) {
    // The request_id and content_type keys exist with empty values when the response lacks those
    // headers. A Success type yields no error at all, and errorForCode builds an error with empty
    // userInfo.
    auto error = PLRNetworkResponseHandler::errorForResponse(Response(404), Type::Rejected, 404);
    EXPECT_EQ(error->stringForKey("request_id"), "");
    EXPECT_EQ(error->stringForKey("content_type"), "");
    EXPECT_FALSE(PLRNetworkResponseHandler::errorForResponse(Response(200), Type::Success, 200));
    EXPECT_TRUE(PLRNetworkResponseHandler::errorForCode(-6)->userInfo().empty());
}

TEST(NetworkClientBackOff, DelayIsRetryValueTimesFactorTimesJitter) {
    auto client = PLRNetworkClient::init();
    ASSERT_TRUE(client);
    // 1000 draws must all fall in [0.9f, 1.1f); the upper bound is exclusive.
    for (int i = 0; i < 1000; ++i) {
        const double jitter = client->generateRandomJitter();
        EXPECT_GE(jitter, static_cast<double>(0.9f));
        EXPECT_LT(jitter, static_cast<double>(1.1f));
    }
    // The jitter's limits are floats (0.9f lies just below 0.9), so the bounds use them too.
    const double low = static_cast<double>(0.9f);
    const double high = static_cast<double>(1.1f);
    // Each pair is a retry count and the multiplier it should produce. Counts 0 and 1 both give 1,
    // while 2 and 9 give themselves. For example, count 2 with Retry-After 5 must yield between
    // 5·2·0.9f and 5·2·1.1f, about 9 to 11 seconds.
    const std::vector<std::pair<std::uint64_t, double>> factors = {{0, 1}, {1, 1}, {2, 2}, {9, 9}};
    for (const auto& [count, factor] : factors) {
        // Without a Retry-After header the base is the 300 default from the parsing rules, so
        // count 9 allows roughly 2430 to 2970.
        const double withoutHeader = client->computeDelayForResponse(Response(503), count);
        EXPECT_GE(withoutHeader, 300 * factor * low) << count;
        EXPECT_LE(withoutHeader, 300 * factor * high) << count;
        HTTPHeaders headers{{"Retry-After", "5"}};
        const double withHeader = client->computeDelayForResponse(Response(503, headers), count);
        EXPECT_GE(withHeader, 5 * factor * low) << count;
        EXPECT_LE(withHeader, 5 * factor * high) << count;
    }
}

} // namespace
