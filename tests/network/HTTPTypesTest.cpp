/*
 * Tests the HTTP header collection and the request object. Header names match without regard to
 * case, and a repeated add joins values with a comma under the first spelling. Request copies
 * share one body buffer, and setting a body string or a body file clears the other.
 */
#include "network/URLRequest.h"

#include <gtest/gtest.h>

using namespace network;

TEST(HTTPHeaders, LookupIgnoresCaseAndKeepsFirstSpellingAndOrder) {
    HTTPHeaders headers;
    headers.add("X-Korvane-API-Client-Id", "a");
    headers.add("Accept", "b");
    // The same name in another case joins its value onto the first field, giving "a, c", and keeps
    // that field's spelling and position.
    headers.add("x-korvane-api-client-id", "c");
    // set replaces the value of the existing field but keeps its spelling "Accept".
    headers.set("ACCEPT", "d");
    ASSERT_EQ(headers.size(), 2u);
    EXPECT_EQ(headers.fields()[0], (HTTPHeaders::Field{"X-Korvane-API-Client-Id", "a, c"}));
    EXPECT_EQ(headers.fields()[1], (HTTPHeaders::Field{"Accept", "d"}));
    EXPECT_EQ(headers.value("accept"), "d");
    EXPECT_EQ(headers.value("Missing"), std::nullopt);
    headers.remove("x-KORVANE-api-client-ID");
    EXPECT_EQ(headers.size(), 1u);
}

TEST(URLRequest, DefaultsAndHeaderEditing) {
    URLRequest request("https://127.0.0.1/x");
    EXPECT_EQ(request.HTTPMethod(), "GET");
    EXPECT_EQ(request.timeoutInterval(), 60.0);
    EXPECT_EQ(request.cachePolicy(), URLRequestCachePolicy::UseProtocolCachePolicy);
    request.setValue("1", "A");
    // A null value removes the field, and "a" matches "A", so no headers remain.
    request.setValue(std::nullopt, "a");
    EXPECT_TRUE(request.allHTTPHeaderFields().empty());
}

TEST(URLRequest, CopiesShareTheBodyAndBodySourcesExcludeEachOther) {
    URLRequest request("https://127.0.0.1/x");
    request.setHTTPBody(std::string(1 << 20, 'x'));
    const URLRequest copy = request;
    // Equal pointers show the 1 MiB body is shared between the copies rather than duplicated.
    EXPECT_EQ(copy.HTTPBody().get(), request.HTTPBody().get());
    request.setHTTPBodyFile("/tmp/body");
    EXPECT_FALSE(request.HTTPBody());
    request.setHTTPBody(std::string("b"));
    EXPECT_FALSE(request.HTTPBodyFile());
}
