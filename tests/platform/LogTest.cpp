/*
 * Checks log output: each line starts with a millisecond timestamp and a program prefix with two
 * bracketed numbers, and the message is copied literally, so printf directives in it are never
 * expanded.
 */
#include "platform/Log.h"

#include <gtest/gtest.h>
#include <regex>

TEST(Log, LineHasTimestampProcessPrefixAndLiteralMessage) {
    const std::string line = platform::FormatLogLine("invalid dSYM path: /tmp/100%s%n%@");
    const std::regex shape(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} mapsend\[\d+:\d+\] )"
                           R"(invalid dSYM path: /tmp/100%s%n%@$)");
    EXPECT_TRUE(std::regex_match(line, shape)) << line;
}

TEST(Log, WritesOneLineToStandardError) {
    testing::internal::CaptureStderr();
    platform::Log("hello %d");
    const std::string out = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), '\n');
    // The only newline is the final one, so each call writes exactly one line.
    EXPECT_EQ(out.find('\n'), out.size() - 1);
    EXPECT_NE(out.find("] hello %d\n"), std::string::npos);
}

TEST(Log, SinkCapturesMessages) {
    std::vector<std::string> lines;
    platform::SetLogSinkForTesting([&](const std::string& m) { lines.push_back(m); });
    platform::Log("one");
    // Clearing the sink lets later log calls reach standard error again.
    platform::SetLogSinkForTesting(nullptr);
    EXPECT_EQ(lines, std::vector<std::string>{"one"});
}
