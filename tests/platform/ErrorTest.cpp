/*
 * Checks that platform::Error describes itself in a fixed layout: domain, code, the quoted failure
 * reason or (null), then user-info entries in insertion order, with nested errors and lists of
 * errors described recursively.
 */
#include "platform/Error.h"

#include <gtest/gtest.h>

using platform::Error;

TEST(Error, DescriptionCarriesDomainCodeReasonAndOrderedUserInfo) {
    auto cause = Error::Make("PLRNetworkError", -5,
                             {{"type", std::int64_t{2}}, {"status_code", std::int64_t{404}}});
    auto error =
        Error::WithReason("com.korvane.mac.error-domain.submit-csym", 1, "Upload failed", cause);
    // The reason shows both in the quoted slot and as NSLocalizedFailureReason, and the cause
    // nests under NSUnderlyingError.
    EXPECT_EQ(error->description(),
              "Error Domain=com.korvane.mac.error-domain.submit-csym Code=1 \"Upload failed\" "
              "UserInfo={NSLocalizedFailureReason=Upload failed, NSUnderlyingError=Error "
              "Domain=PLRNetworkError Code=-5 \"(null)\" UserInfo={type=2, status_code=404}}");
    EXPECT_EQ(error->underlyingError(), cause);
    EXPECT_EQ(cause->numberForKey("status_code"), 404);
    EXPECT_FALSE(cause->failureReason());
}

TEST(Error, ErrorWithoutUserInfoHasNoUserInfoPart) {
    // With no user info, the UserInfo part is left out entirely.
    EXPECT_EQ(Error::Make("D", 3)->description(), "Error Domain=D Code=3 \"(null)\"");
}

TEST(Error, ListOfErrorsIsKeptUnchanged) {
    auto a = Error::Make("A", 1);
    auto b = Error::Make("B", 2);
    auto compound = Error::Make("C", 0, {{"list", std::vector<platform::ErrorPtr>{a, b}}});
    const auto* list = compound->errorsForKey("list");
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0], a);
    EXPECT_EQ((*list)[1], b);
    // A list of errors is written in parentheses, comma-separated, in stored order.
    EXPECT_EQ(compound->description(),
              "Error Domain=C Code=0 \"(null)\" UserInfo={list=(Error Domain=A "
              "Code=1 \"(null)\", Error Domain=B Code=2 \"(null)\")}");
}
