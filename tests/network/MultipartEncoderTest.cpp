/*
 * Checks the multipart encoder byte for byte. Each parameterized case adds parts inside encode()
 * on a memory stream, then compares the output, the byte count and the Content-Length value with a
 * literal body. That body is built from the MIME-Version header, one part per call and the closing
 * boundary. FlakyStream makes chosen writes come up short or fail, and LogCapture collects the log
 * lines this produces, so tests can show that a failed write is logged, left out of the count and
 * never stops later writes. Other tests cover populateRequest, boundary generation and how byte
 * ranges of contiguous and segmented data are visited.
 */
#include "network/PLRMultipartMimeStreamEncoder.h"

#include "platform/Log.h"

#include <gtest/gtest.h>
#include <mutex>
#include <regex>

using namespace network;

namespace {

// A fixed boundary lets expected bodies be written literally; it has 36 characters, the same
// length as generated ones.
const std::string kBoundary = "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";

// Records log lines for the duration of a test.
class LogCapture {
public:
    LogCapture() {
        // The sink may be called from other threads, hence the mutex; the destructor clears the
        // sink so no later line reaches a destroyed capture.
        platform::SetLogSinkForTesting([this](const std::string& line) {
            std::lock_guard<std::mutex> guard(mutex_);
            lines_.push_back(line);
        });
    }
    ~LogCapture() { platform::SetLogSinkForTesting(nullptr); }
    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> guard(mutex_);
        return lines_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Accepts writes normally, except those whose (0-based) index is listed: of those it takes only
// `shortBy` bytes fewer than offered (or reports an error when shortBy is negative).
class FlakyStream : public OutputStream {
public:
    FlakyStream(std::vector<int> failing, int shortBy)
        : failing_(std::move(failing)), shortBy_(shortBy) {}
    void open() override { ++opens; }
    void close() override { ++closes; }
    // index counts every call, failing or not, so failing_ entries are positions in the full write
    // sequence; sizes records the offered length, not what was taken.
    std::int64_t write(const std::uint8_t* bytes, std::size_t length) override {
        const int index = writes++;
        sizes.push_back(length);
        if (std::find(failing_.begin(), failing_.end(), index) != failing_.end()) {
            // A shortfall larger than the write becomes an error instead of a negative take:
            // length 3 with shortBy 4 returns -1.
            if (shortBy_ < 0 || static_cast<std::size_t>(shortBy_) > length) {
                return -1;
            }
            const std::size_t taken = length - static_cast<std::size_t>(shortBy_);
            data.append(reinterpret_cast<const char*>(bytes), taken);
            return static_cast<std::int64_t>(taken);
        }
        data.append(reinterpret_cast<const char*>(bytes), length);
        return static_cast<std::int64_t>(length);
    }

    std::string data;
    std::vector<std::size_t> sizes;
    int writes = 0;
    int opens = 0;
    int closes = 0;

private:
    std::vector<int> failing_;
    int shortBy_;
};

// name labels the generated test, parts adds parts to the encoder, and expected is the exact body.
struct BodyCase {
    const char* name;
    std::function<void(PLRMultipartMimeStreamEncoder&)> parts;
    std::string expected;
};

// Wraps part text in the fixed header and closing boundary; Body("") is the body with no parts.
std::string Body(const std::string& parts) {
    return "MIME-Version: 1.0\r\n" + parts + "--" + kBoundary + "--\r\n";
}

std::string ValuePart(const std::string& name, const std::string& value) {
    return "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + name +
           "\"\r\nContent-Type: text/plain\r\n\r\n" + value + "\r\n";
}

class EncoderBodies : public testing::TestWithParam<BodyCase> {};

TEST_P(EncoderBodies, AreByteExactAndCounted) {
    const BodyCase& c = GetParam();
    auto stream = std::make_shared<MemoryOutputStream>();
    PLRMultipartMimeStreamEncoder encoder(stream, kBoundary);
    // Parts run inside encode(), which writes the header before them and the closing boundary
    // after.
    encoder.encode([&] { c.parts(encoder); });
    EXPECT_EQ(stream->data(), c.expected);
    EXPECT_EQ(encoder.length(), c.expected.size());
    EXPECT_EQ(encoder.contentLengthHTTPHeaderValue(), std::to_string(c.expected.size()));
}

// The length is given explicitly because the bytes include a NUL that would otherwise end the
// string; the CR LF and quote show file data is written unescaped.
const std::string kBinary("\x00\x01\r\n\xff\"", 6);

INSTANTIATE_TEST_SUITE_P(
    Multipart, EncoderBodies,
    testing::Values(
        BodyCase{"NoParts", [](auto&) {},
                 "MIME-Version: 1.0\r\n--0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0--\r\n"},
        BodyCase{"Value", [](auto& e) { e.addValue(std::string("ios"), std::string("platform")); },
                 Body("--" + kBoundary +
                      "\r\nContent-Disposition: form-data; name=\"platform\"\r\n"
                      "Content-Type: text/plain\r\n\r\nios\r\n")},
        BodyCase{"NumberValue", [](auto& e) { e.addValue(std::int64_t{-42}, std::string("n")); },
                 Body(ValuePart("n", "-42"))},
        BodyCase{"EmptyValue", [](auto& e) { e.addValue(std::string(), std::string("empty")); },
                 Body(ValuePart("empty", ""))},
        BodyCase{"TypedFile",
                 [](auto& e) {
                     // A given type is written as is and followed by a binary transfer-encoding
                     // line.
                     e.addFileData(kBinary, std::string("a.gz"), std::string("application/zip"),
                                   std::string("code_mapping[file]"));
                 },
                 Body("--" + kBoundary +
                      "\r\nContent-Disposition: form-data; name=\"code_mapping[file]\"; "
                      "filename=\"a.gz\"\r\nContent-Type: application/zip\r\n"
                      "Content-Transfer-Encoding: binary\r\n\r\n" +
                      kBinary + "\r\n")},
        BodyCase{"UntypedFile",
                 [](auto& e) {
                     // Without a type the part says application/octet-stream and has no
                     // transfer-encoding line.
                     e.addFileData(std::string_view("xyz"), std::string("f"), std::nullopt,
                                   std::string("file"));
                 },
                 Body("--" + kBoundary +
                      "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"f\"\r\n"
                      "Content-Type: application/octet-stream\r\n\r\nxyz\r\n")},
        BodyCase{"EmptyData",
                 [](auto& e) {
                     // Empty data still makes a part; the blank line is followed directly by the
                     // part's closing CR LF.
                     e.addFileData(std::string_view(), std::string("f"), std::string("text/x"),
                                   std::string("file"));
                 },
                 Body("--" + kBoundary +
                      "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"f\"\r\n"
                      "Content-Type: text/x\r\nContent-Transfer-Encoding: binary\r\n\r\n\r\n")},
        BodyCase{"SameFieldTwiceInOrder",
                 [](auto& e) {
                     // Repeated field names are not merged; parts keep the order of the calls.
                     e.addValue(std::string("1"), std::string("k"));
                     e.addValue(std::string("2"), std::string("k"));
                 },
                 Body(ValuePart("k", "1") + ValuePart("k", "2"))},
        BodyCase{"VerbatimNames",
                 [](auto& e) { e.addValue(std::string("a\nb"), std::string("q\"x")); },
                 Body(ValuePart("q\"x", "a\nb"))},
        BodyCase{
            "AbsentPiecesAreLeftOut",
            [](auto& e) {
                // A part missing its value, name, data, filename or a readable file is dropped
                // entirely, so the body equals the no-parts body.
                e.addValue(std::nullopt, std::string("k"));
                e.addValue(std::string("v"), std::nullopt);
                e.addFileData(std::nullopt, std::string("f"), std::nullopt, std::string("k"));
                e.addFileData(std::string_view("d"), std::nullopt, std::nullopt, std::string("k"));
                e.addFileData(std::string_view("d"), std::string("f"), std::nullopt, std::nullopt);
                e.addFile("/nonexistent/file", std::string("f"), std::nullopt, std::string("k"));
            },
            Body(""),
        }),
    [](const auto& p) { return std::string(p.param.name); });

TEST(MultipartEncoder, NoPartsBodyIs61BytesForAGeneratedBoundary) {
    URLRequest request("https://127.0.0.1/");
    // A null parts callback still yields a complete body.
    PLRMultipartMimeStreamEncoder::populateRequest(request, nullptr);
    ASSERT_TRUE(request.HTTPBody());
    EXPECT_EQ(request.HTTPBody()->size(), 61u);
    EXPECT_EQ(request.valueForHTTPHeaderField("Content-Length"), "61");
}

TEST(MultipartEncoder, PopulateRequestSetsHeadersAndBody) {
    URLRequest request("https://127.0.0.1/upload");
    // Header lookup ignores case, so this lowercase field must be replaced by Content-Type rather
    // than kept beside it.
    request.setValue("text/old", "content-type");
    request.setValue("999", "Content-Length");
    request.addValue("kept", "X-Other");
    PLRMultipartMimeStreamEncoder::populateRequest(request, [](PLRMultipartMimeStreamEncoder& e) {
        e.addValue(std::string("v"), std::string("k"));
        e.addFileData(std::string_view("data"), std::string("n"), std::string("application/zip"),
                      std::string("f"));
    });
    const std::string contentType = *request.valueForHTTPHeaderField("Content-Type");
    std::smatch match;
    ASSERT_TRUE(
        std::regex_match(contentType, match,
                         std::regex("multipart/form-data; boundary=([0-9A-F]{8}-[0-9A-F]{4}-"
                                    "[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12})")));
    // The boundary is read back from the header because populateRequest generates its own.
    const std::string boundary = match[1];
    const std::string& body = *request.HTTPBody();
    EXPECT_EQ(request.valueForHTTPHeaderField("Content-Length"), std::to_string(body.size()));
    EXPECT_EQ(body.rfind("MIME-Version: 1.0\r\n--" + boundary + "\r\n", 0), 0u);
    EXPECT_TRUE(body.ends_with("\r\ndata\r\n--" + boundary + "--\r\n"));
    // Replaced, not appended; other headers untouched.
    EXPECT_EQ(request.allHTTPHeaderFields().size(), 3u);
    EXPECT_EQ(request.valueForHTTPHeaderField("X-Other"), "kept");
    // Every line break is CR LF.
    for (std::size_t i = 0; i < body.size(); ++i) {
        if (body[i] == '\n') {
            ASSERT_GT(i, 0u);
            EXPECT_EQ(body[i - 1], '\r') << "at " << i;
        }
    }
}

TEST(MultipartEncoder, EachRequestGetsItsOwnBoundary) {
    URLRequest first("https://127.0.0.1/");
    URLRequest second("https://127.0.0.1/");
    // Both requests have no parts, so their Content-Type values can only differ by boundary, which
    // shows a new one per request.
    PLRMultipartMimeStreamEncoder::populateRequest(first, nullptr);
    PLRMultipartMimeStreamEncoder::populateRequest(second, nullptr);
    EXPECT_NE(first.valueForHTTPHeaderField("Content-Type"),
              second.valueForHTTPHeaderField("Content-Type"));
}

TEST(MultipartEncoder, EncoderWithoutBoundaryGeneratesOne) {
    auto encoder = PLRMultipartMimeStreamEncoder::encoderWithStream(
        std::make_shared<MemoryOutputStream>(), std::nullopt);
    EXPECT_TRUE(std::regex_match(encoder->boundary(), std::regex("[0-9A-F-]{36}")));
    EXPECT_EQ(encoder->contentTypeHTTPHeaderValue(),
              "multipart/form-data; boundary=" + encoder->boundary());
    EXPECT_EQ(PLRMultipartMimeStreamEncoder::contentTypeHTTPHeaderValueWithBoundary("b"),
              "multipart/form-data; boundary=b");
}

TEST(MultipartEncoder, BeginEncodingResetsTheCountAndOpensTheStream) {
    auto stream = std::make_shared<FlakyStream>(std::vector<int>{}, 0);
    PLRMultipartMimeStreamEncoder encoder(stream, kBoundary);
    encoder.encode([&] { encoder.addValue(std::string("v"), std::string("k")); });
    // encode() opened and closed the stream once; beginEncoding opens it again without closing,
    // resets the count and rewrites the 19-byte MIME-Version header.
    encoder.beginEncoding();
    EXPECT_EQ(encoder.length(), 19u);
    EXPECT_EQ(stream->opens, 2);
    EXPECT_EQ(stream->closes, 1);
}

struct ShortWriteCase {
    const char* name;
    std::vector<int> failingWrites; // indexes of stream writes that come up short
    int shortBy;                    // bytes missing from those writes; negative: write error
};

class EncoderShortWrites : public testing::TestWithParam<ShortWriteCase> {};

// Body of these cases: header (write 0), value part (1), file head (2), file data (3), CR LF (4),
// footer (5).
TEST_P(EncoderShortWrites, AreLoggedAndLeftOutOfTheCount) {
    const ShortWriteCase& c = GetParam();
    LogCapture log;
    auto stream = std::make_shared<FlakyStream>(c.failingWrites, c.shortBy);
    PLRMultipartMimeStreamEncoder encoder(stream, kBoundary);
    encoder.encode([&] {
        encoder.addValue(std::string("v"), std::string("k"));
        encoder.addFileData(std::string_view("0123456789"), std::string("f"), std::nullopt,
                            std::string("d"));
    });
    // A run on a stream that never fails gives the full length and each write's size, so lost is
    // the whole offered size of the failing writes. Bytes a short write did take are not counted
    // either.
    auto full = std::make_shared<FlakyStream>(std::vector<int>{}, 0);
    PLRMultipartMimeStreamEncoder reference(full, kBoundary);
    reference.encode([&] {
        reference.addValue(std::string("v"), std::string("k"));
        reference.addFileData(std::string_view("0123456789"), std::string("f"), std::nullopt,
                              std::string("d"));
    });
    std::size_t lost = 0;
    for (int index : c.failingWrites) {
        lost += full->sizes[static_cast<std::size_t>(index)];
    }
    EXPECT_EQ(stream->writes, 6) << "a short write never stops later pieces";
    // For FileDataShort, write 3 offers 10 bytes and the stream takes 6, yet the length drops by
    // all 10.
    EXPECT_EQ(encoder.length(), reference.length() - lost);
    EXPECT_EQ(encoder.contentLengthHTTPHeaderValue(), std::to_string(encoder.length()));
    const auto lines = log.lines();
    // One log line per failing write, whether it came up short or errored.
    EXPECT_EQ(lines.size(), c.failingWrites.size());
    for (const auto& line : lines) {
        EXPECT_EQ(line, "[Pellora] Failed to write data to stream");
    }
}

INSTANTIATE_TEST_SUITE_P(Multipart, EncoderShortWrites,
                         testing::Values(ShortWriteCase{"HeaderShort", {0}, 1},
                                         ShortWriteCase{"FileDataShort", {3}, 4},
                                         ShortWriteCase{"FileDataError", {3}, -1},
                                         ShortWriteCase{"ValueErrorAndFooterShort", {1, 5}, 2}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(MultipartEncoder, SegmentedDataStopsAtTheFirstShortRangeAndKeepsEarlierOnes) {
    LogCapture log;
    // Ranges of 4, 3 and 2 bytes. Write 1 ("bbb") takes only 2 bytes, so the encoder logs once,
    // never offers "cc" and counts only the 4 bytes of "aaaa".
    auto stream = std::make_shared<FlakyStream>(std::vector<int>{1}, 1);
    PLRMultipartMimeStreamEncoder encoder(stream, kBoundary);
    SegmentedData data;
    data.append(std::string("aaaa"));
    data.append(std::string("bbb"));
    data.append(std::string("cc"));
    encoder.writeData(data);
    EXPECT_EQ(stream->writes, 2);
    EXPECT_EQ(encoder.length(), 4u);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"[Pellora] Failed to write data to stream"});
}

TEST(MultipartEncoder, WriteBytesReportsShortWrites) {
    LogCapture log;
    auto stream = std::make_shared<FlakyStream>(std::vector<int>{1}, 1);
    PLRMultipartMimeStreamEncoder encoder(stream, kBoundary);
    const std::uint8_t bytes[] = {1, 2, 3};
    // The first call is write 0 and succeeds. The second is write 1, short by one, so it returns
    // false and adds nothing, leaving length at 3. Its log message differs from the one writeData
    // uses.
    EXPECT_TRUE(encoder.writeBytes(bytes, 3));
    EXPECT_FALSE(encoder.writeBytes(bytes, 3));
    EXPECT_EQ(encoder.length(), 3u);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"[Pellora] Failed to write bytes to stream"});
}

struct Visit {
    const std::uint8_t* bytes;
    std::size_t location;
    std::size_t length;
};

TEST(ByteRanges, ContiguousDataIsOneRangeAndAbsentDataOneEmptyRange) {
    const std::string data = "hello";
    std::vector<Visit> visits;
    auto record = [&](const std::uint8_t* bytes, ByteRange range, bool* stop) {
        // stop starts false for every visit.
        EXPECT_FALSE(*stop);
        visits.push_back({bytes, range.location, range.length});
    };
    PLREnumerateByteRangesOfNSDataUsingBlock(std::string_view(data), record);
    // Absent data still produces one visit, with an empty range at location 0.
    PLREnumerateByteRangesOfNSDataUsingBlock(std::nullopt, record);
    ASSERT_EQ(visits.size(), 2u);
    // The range points into the caller's buffer, not a copy.
    EXPECT_EQ(visits[0].bytes, reinterpret_cast<const std::uint8_t*>(data.data()));
    EXPECT_EQ(visits[0].location, 0u);
    EXPECT_EQ(visits[0].length, 5u);
    EXPECT_EQ(visits[1].location, 0u);
    EXPECT_EQ(visits[1].length, 0u);
}

TEST(ByteRanges, SegmentedDataIsVisitedPerRangeUntilStopped) {
    SegmentedData data;
    auto first = std::make_shared<const std::string>("ab");
    data.append(first);
    // The empty segment adds no length (2+0+3+1=6) and yields no visit, so the second visit is
    // "cde" at location 2.
    data.append(std::string());
    data.append(std::string("cde"));
    data.append(std::string("f"));
    EXPECT_EQ(data.length(), 6u);
    std::vector<Visit> visits;
    PLREnumerateByteRangesOfNSDataUsingBlock(
        data, [&](const std::uint8_t* bytes, ByteRange range, bool* stop) {
            visits.push_back({bytes, range.location, range.length});
            *stop = range.location == 2;
        });
    ASSERT_EQ(visits.size(), 2u);
    EXPECT_EQ(visits[0].bytes, reinterpret_cast<const std::uint8_t*>(first->data()));
    EXPECT_EQ(visits[1].location, 2u);
    EXPECT_EQ(visits[1].length, 3u);
}

} // namespace
