/*
 * Exercises the symbol-upload pipeline at its seams: host OS version normalization, temporary file
 * naming, the multipart upload requests, and the failure paths of the process, submit and generate
 * operations. Each operation test builds a code-mapping container with containerFor, runs the
 * operation through runToCompletion on a fresh queue, and compares the reported error's domain,
 * code and failure reason. Analytics are checked by keeping a pipelinetest::CapturedEvents alive
 * for the run. Environment variables such as TMPDIR, MAPSEND_ARCHIVER and MAPSEND_DEVELOPER_TOKEN
 * are swapped per case with ScopedEnv, so each case restores the process environment when it ends.
 */
#include "Multipart.h"
#include "PipelineTestSupport.h"

#include "macho/FixtureSupport.h"
#include "model/KVNCodeMappingInfoContainer.h"
#include "ops/OperationQueue.h"
#include "pipeline/KVNGenerateCSYMOperation.h"
#include "pipeline/KVNProcessDSYMOperation.h"
#include "pipeline/KVNSubmitCSYMOperation.h"
#include "pipeline/KVNSubmitDSYMOperation.h"
#include "pipeline/KVNUniqueFilenames.h"
#include "pipeline/KVNUploadCodeMappingOperation.h"
#include "pipeline/KVNWebAPIClientEndpoints.h"
#include "pipeline/PLRHostVersion.h"
#include "platform/Files.h"
#include "platform/PropertyList.h"
#include "symbolication/KVNSymbolProcessor.h"

#include <cstdlib>
#include <future>
#include <gtest/gtest.h>
#include <regex>
#include <sys/stat.h>

namespace {

// Exactly 40 characters long; the key-length test derives its 39- and 41-character keys from it.
const std::string kKey = "0123456789abcdef0123456789abcdef01234567";

// Builds the minimal container each operation here reads: a dSYM at path, an API key defaulting to
// kKey, and the ios platform, which the upload URL later embeds as platforms/ios.
std::shared_ptr<KVNCodeMappingInfoContainer> containerFor(const std::string& path,
                                                          const std::string& key = kKey) {
    auto info = std::make_shared<KVNCodeMappingInfoContainer>();
    info->setDSYMFile(KVNDSYMFile::initWithURL(path));
    info->setAPIKey(key);
    info->setPlatform("ios");
    return info;
}

// Runs an operation on a serial queue, as the run does, and answers the error it reported.
platform::ErrorPtr runToCompletion(const std::shared_ptr<PLRAsyncOperation>& operation,
                                   const std::shared_ptr<ops::OperationQueue>& queue) {
    // The completion fills this promise exactly once; a second completion would make set_value
    // throw std::future_error, and the EXPECT below also reports the call count.
    std::promise<platform::ErrorPtr> outcome;
    int calls = 0;
    // Captures locals by reference, which holds because the queue is drained before the function
    // returns.
    operation->setAsyncCompletion([&](platform::ErrorPtr error) {
        ++calls;
        outcome.set_value(error);
    });
    queue->addOperations({operation}, true);
    // Draining waits for every operation on this queue, including any the tested operation
    // enqueues on it, so counts and temporary-file checks afterwards see the finished state.
    queue->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(calls, 1);
    return outcome.get_future().get();
}

// Sets the variable, or unsets it for a null value, and restores the prior state on destruction;
// old_ stays empty when the variable was unset, so the destructor unsets it again instead of
// setting it to an empty string. Only the name pointer is kept, so the name must outlive the
// object; each caller here passes a literal.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        value ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

private:
    const char* name_;
    std::optional<std::string> old_;
};

} // namespace

// The table shows the patch part is dropped (10.9.5 gives 1090), the major part is ignored
// (12.10.1 normalizes like 10.10 to 101000), and minors 12 and 0 or malformed text give 0. Minors
// from 10 upward take six digits, lower ones four.
TEST(HostVersion, OnlyTheMinorVersionDecides) {
    struct Case {
        const char* text;
        std::int32_t normalized;
    };
    const Case cases[] = {
        {"10.6", 1060},      {"10.9.5", 1090},    {"10.10", 101000},
        {"10.11.6", 101100}, {"12.10.1", 101000}, {"10.12", 0},
        {"11.0", 0},         {"10", 0},           {"", 0},
        {"x.11", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PLRHostNormalizeOSVersion(PLRHostParseOSVersion(c.text)), c.normalized) << c.text;
    }
    const auto version = PLRHostParseOSVersion("10.11.6");
    EXPECT_EQ(version.majorVersion, 10);
    EXPECT_EQ(version.patchVersion, 6);
    ScopedEnv host("MAPSEND_HOST_OS_VERSION", "10.10.5");
    // The override's 10.10.5 is asserted only where the system version plist is absent; on other
    // hosts the result is not checked.
    if (!platform::FileExists("/System/Library/CoreServices/SystemVersion.plist")) {
        EXPECT_EQ(PLRHostGetNormalizedOSVersion(), 101000);
    }
}

TEST(UniqueFilenames, FreshNamesInTheTemporaryDirectory) {
    // The trailing slash in TMPDIR must not yield a doubled slash: the pattern requires /var/tmp/
    // followed directly by the name.
    ScopedEnv tmp("TMPDIR", "/var/tmp/");
    const std::string zip = KVNUniqueFilenames::kvn_uniqueZipFilePath();
    EXPECT_TRUE(std::regex_match(zip, std::regex("/var/tmp/[0-9A-F-]+-\\d+-[0-9A-F]+\\.zip")))
        << zip;
    // Two calls in a row must give different paths.
    EXPECT_NE(zip, KVNUniqueFilenames::kvn_uniqueZipFilePath());
    const std::string gz = KVNUniqueFilenames::kvn_uniqueGZipFileName();
    // The gzip name ends in a /gz path component, not a .gz extension; the cSYM upload below
    // expects .gz instead.
    EXPECT_EQ(gz.substr(gz.size() - 3), "/gz");
}

class UploadRequest : public testing::Test {
protected:
    void SetUp() override { MAPSEND_REQUIRE_FIXTURES(); }

    // Recovers the form parts by reading the boundary from Content-Type and parsing the body; on
    // either failure it records a test failure and answers an empty list, so callers that index
    // into it check the size first.
    static std::vector<codemap::FormPart> parts(const network::URLRequest& request) {
        const auto boundary = codemap::BoundaryFromContentType(
            request.valueForHTTPHeaderField("Content-Type").value_or(""));
        EXPECT_TRUE(boundary);
        std::string error;
        const auto body =
            codemap::ParseMultipart(*request.HTTPBody(), boundary.value_or(""), error);
        EXPECT_TRUE(body) << error;
        return body ? body->parts : std::vector<codemap::FormPart>{};
    }
};

TEST_F(UploadRequest, DeveloperTokenIsASettingWhoseDefaultIsTheServiceToken) {
    const struct {
        const char* setting;
        std::string sent;
    } cases[] = {{nullptr, KVNWebAPIClientDefaultDeveloperToken}, {"tok-123", "tok-123"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting ? c.setting : "(unset)");
        ScopedEnv token("MAPSEND_DEVELOPER_TOKEN", c.setting);
        auto info = containerFor(machotest::Fixture("Thin.app.dSYM"));
        info->setData(std::vector<std::uint8_t>{1});
        const auto request = std::make_shared<KVNUploadDSYMOperation>(info, nullptr)->makeRequest();
        EXPECT_EQ(request.valueForHTTPHeaderField("X-Korvane-Developer-Token"), c.sent);
    }
}

TEST_F(UploadRequest, DSYMUploadCarriesHeadersInOrderAndOnePairPerSlice) {
    // The endpoint has a port and a trailing slash; the expected URL shows the API path appended
    // without a doubled slash.
    ScopedEnv endpoint("KorvaneAPIEndpoint", "https://example.invalid:8443/");
    auto info = containerFor(machotest::Fixture("Fat.app.dSYM"));
    ASSERT_TRUE(info->dSYMFile());
    info->setData(std::vector<std::uint8_t>{'P', 'K', 0, 1});
    auto upload = std::make_shared<KVNUploadDSYMOperation>(info, nullptr);
    const auto request = upload->makeRequest();

    EXPECT_EQ(request.URL(), "https://example.invalid:8443/api/v3/platforms/ios/code_mappings");
    EXPECT_EQ(request.HTTPMethod(), "POST");
    EXPECT_EQ(request.timeoutInterval(), 15.0);
    std::vector<std::string> names;
    // fields() is read in its stored order, so this checks the order the headers were added in,
    // not just their presence.
    for (const auto& [name, value] : request.allHTTPHeaderFields().fields()) {
        names.push_back(name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{
                         "User-Agent", "X-Korvane-Developer-Token", "X-Korvane-API-Client-Id",
                         "X-Korvane-API-Client-Display-Version", "X-KORVANE-API-KEY",
                         "X-Korvane-API-Client-Type", "X-Korvane-API-Client-Build-Version",
                         "Content-Type", "Content-Length"}));
    EXPECT_EQ(request.valueForHTTPHeaderField("X-KORVANE-API-KEY"), kKey);
    EXPECT_EQ(request.valueForHTTPHeaderField("Content-Length"),
              std::to_string(request.HTTPBody()->size()));

    std::vector<std::string> fields;
    info->dSYMFile()->enumerateUUIDs([](auto&&...) {});
    for (const auto& part : parts(request)) {
        // File parts are reduced to @ so the comparison covers names and text values without the
        // binary payload.
        fields.push_back(part.name + "=" + (part.fileName ? "@" : part.data));
    }
    // Five leading fields come first, then one identifier/arch pair per slice in enumerateUUIDs
    // order, then the file last; a slice without a UUID would show as ?.
    std::vector<std::string> expected = {
        "project[identifier]=com.example.fat", "project[build_version]=42",
        "project[display_version]=2.3.1", "com_korvane_mac_version=1.0.0",
        "code_mapping[type]=dsym"};
    info->dSYMFile()->enumerateUUIDs(
        [&](const std::optional<std::string>& uuid, const std::string& architecture) {
            expected.push_back("code_mapping[executables][][identifier]=" + uuid.value_or("?"));
            expected.push_back("code_mapping[executables][][arch]=" + architecture);
        });
    expected.push_back("code_mapping[file]=@");
    EXPECT_EQ(fields, expected);
    // The payload must be the exact bytes given to setData, including the NUL, hence the expected
    // string built with an explicit length of 4.
    EXPECT_EQ(parts(request).back().data, std::string("PK\0\1", 4));
    EXPECT_EQ(parts(request).back().fileName->substr(parts(request).back().fileName->size() - 3),
              "/gz");
}

TEST_F(UploadRequest, CSYMUploadCarriesExactlyOnePair) {
    auto info = containerFor(machotest::Fixture("Fat.app.dSYM"))->copy();
    info->setUUID(std::string(32, 'a'));
    info->setArchitecture("arm64");
    info->setData(std::vector<std::uint8_t>{0x1f, 0x8b});
    auto upload = std::make_shared<KVNUploadCSYMOperation>(info, nullptr);
    const auto all = parts(upload->makeRequest());
    // Eight parts: the same five leading fields as the dSYM upload with type csym at index 4,
    // exactly one identifier/arch pair from the container's UUID and architecture, and the file at
    // index 7.
    ASSERT_EQ(all.size(), 8u);
    EXPECT_EQ(all[4].data, "csym");
    EXPECT_EQ(all[5].name, "code_mapping[executables][][identifier]");
    EXPECT_EQ(all[6].data, "arm64");
    EXPECT_EQ(all[7].name, "code_mapping[file]");
    EXPECT_EQ(all[7].contentType, "application/zip");
    EXPECT_EQ(all[7].fileName->substr(all[7].fileName->size() - 3), ".gz");
}

// Both a nonexistent path and an existing directory that is not a dSYM bundle fail with code 3 and
// stop after the Started event.
TEST(ProcessDSYM, ChecksFailInOrderWithTheirEvents) {
    const std::string directory = testing::TempDir();
    struct Case {
        const char* what;
        std::string path;
        std::string key;
        std::int64_t code;
        std::string reason;
        std::vector<std::string> events;
    };
    const Case cases[] = {
        {"missing path",
         directory + "/no-such.dSYM",
         kKey,
         3,
         "File no longer exists",
         {"ProcessDSYM: Started=YES"}},
        {"plain directory",
         directory,
         kKey,
         3,
         "File no longer exists",
         {"ProcessDSYM: Started=YES"}},
    };
    for (const auto& c : cases) {
        // A fresh capture per case, so each case's events start empty and the log is removed when
        // the iteration ends.
        pipelinetest::CapturedEvents events;
        auto info = containerFor(c.path, c.key);
        auto operation = std::make_shared<KVNProcessDSYMOperation>();
        operation->setNetworkClient(nullptr);
        operation->setCodeMappingInfo(info);
        const auto error = runToCompletion(operation, ops::OperationQueue::Create());
        ASSERT_TRUE(error) << c.what;
        EXPECT_EQ(error->domain(), KVNProcessDSYMErrorDomain);
        EXPECT_EQ(error->code(), c.code) << c.what;
        EXPECT_EQ(error->failureReason(), c.reason) << c.what;
        EXPECT_EQ(events.lines(), c.events) << c.what;
    }
}

TEST(ProcessDSYM, KeyOfWrongLengthIsRejectedQuotingIt) {
    MAPSEND_REQUIRE_FIXTURES();
    // One character short and one long of kKey. With a real fixture the file check passes, so the
    // failure comes from the key check, which quotes the key and logs API key valid=NO after
    // Started.
    for (const std::string& key : {kKey.substr(0, 39), kKey + "0"}) {
        pipelinetest::CapturedEvents events;
        auto info = containerFor(machotest::Fixture("Thin.app.dSYM"), key);
        auto operation = std::make_shared<KVNProcessDSYMOperation>();
        operation->setCodeMappingInfo(info);
        const auto error = runToCompletion(operation, ops::OperationQueue::Create());
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), 0);
        EXPECT_EQ(error->failureReason(), "dSYM has invalid API key: " + key);
        EXPECT_EQ(events.lines(), (std::vector<std::string>{"ProcessDSYM: Started=YES",
                                                            "ProcessDSYM: API key valid=NO"}));
    }
}

TEST(SubmitDSYM, ArchiverFailuresStopBeforeAnyUpload) {
    MAPSEND_REQUIRE_FIXTURES();
    // Writes an empty archive where the last argument says.
    const std::string emptyArchiver = testing::TempDir() + "/empty-archiver";
    // The script truncates its fifth argument to zero length, giving an archiver that exits
    // successfully but leaves an empty archive.
    ASSERT_TRUE(platform::WriteFileAtomically(emptyArchiver, "#!/bin/sh\n: > \"$5\"\n"));
    ASSERT_EQ(::chmod(emptyArchiver.c_str(), 0755), 0);
    const std::string tmp = testing::TempDir() + "/submit-dsym-tmp";
    // A fresh, empty directory used as TMPDIR lets the check after each case count only files this
    // test left behind.
    platform::RemoveTree(tmp);
    ASSERT_EQ(::system(("mkdir -p " + tmp).c_str()), 0);
    ScopedEnv tmpdir("TMPDIR", tmp.c_str());
    struct Case {
        const char* archiver;
        std::int64_t code;
        const char* reason;
    };
    // Codes rise with how far archiving got: 0 when the archiver cannot be run, 1 when it exits
    // with failure, 2 when it succeeds but yields no data or only empty data.
    const Case cases[] = {
        {"/no/such/archiver", 0, "Cannot use ditto - dSYM submission not possible"},
        {"/bin/false", 1, "Unable to create zip archive of dSYM"},
        // Succeeds without writing the archive, or writes an empty one.
        {"/bin/true", 2, "Compressed dSYM data is nil"},
        {emptyArchiver.c_str(), 2, "Compressed dSYM data is nil"},
    };
    for (const auto& c : cases) {
        ScopedEnv archiver("MAPSEND_ARCHIVER", c.archiver);
        auto queue = ops::OperationQueue::Create();
        // The submit operation is handed this same queue, so the drain in runToCompletion also
        // waits for whatever it enqueues there, one operation at a time.
        queue->setMaxConcurrentOperationCount(1);
        auto operation = std::make_shared<KVNSubmitDSYMOperation>(
            containerFor(machotest::Fixture("Thin.app.dSYM")), queue, nullptr);
        const auto error = runToCompletion(operation, queue);
        ASSERT_TRUE(error) << c.archiver;
        EXPECT_EQ(error->domain(), KVNSubmitDSYMErrorDomain);
        EXPECT_EQ(error->code(), c.code);
        EXPECT_EQ(error->failureReason(), c.reason);
        // Each failure path must remove its temporary archive.
        EXPECT_EQ(platform::ListDirectory(tmp)->size(), 0u) << "temporary files left behind";
    }
}

TEST(SubmitCSYM, MissingCSYMIsAFailureNotAnEmptyUpload) {
    MAPSEND_REQUIRE_FIXTURES();
    const std::string tmp = testing::TempDir() + "/submit-csym-tmp";
    platform::RemoveTree(tmp);
    ASSERT_EQ(::system(("mkdir -p " + tmp).c_str()), 0);
    ScopedEnv tmpdir("TMPDIR", tmp.c_str());
    // No data is set on the container, so compression fails; the reason must name the UUID and the
    // architecture.
    auto info = containerFor(machotest::Fixture("Thin.app.dSYM"))->copy();
    info->setUUID(std::string(32, 'e'));
    info->setArchitecture("x86_64");
    auto queue = ops::OperationQueue::Create();
    auto operation = std::make_shared<KVNSubmitCSYMOperation>(info, nullptr);
    operation->setOperationQueue(queue);
    const auto error = runToCompletion(operation, queue);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), KVNSubmitCSYMErrorDomain);
    EXPECT_EQ(error->code(), 0);
    EXPECT_EQ(error->failureReason(), "Could not compress cSYM data for uuid " +
                                          std::string(32, 'e') + ", architecture: x86_64");
    EXPECT_EQ(platform::ListDirectory(tmp)->size(), 0u) << "temporary files left behind";
}

namespace {

// Loads the symbol processor, runs the generate operation on a serial queue, and hands back the
// error plus the analytics lines captured during the run; captured removes its log on return,
// after the lines are copied out.
platform::ErrorPtr generate(const std::string& dsym, std::vector<std::string>& events) {
    symbolication::KVNSymbolProcessor::load();
    pipelinetest::CapturedEvents captured;
    auto queue = ops::OperationQueue::Create();
    queue->setMaxConcurrentOperationCount(1);
    auto operation = std::make_shared<KVNGenerateCSYMOperation>(containerFor(dsym), nullptr, queue);
    const auto error = runToCompletion(operation, queue);
    events = captured.lines();
    return error;
}

} // namespace

TEST(GenerateCSYM, ADSYMWithoutSlicesFailsInsteadOfUploadingNothing) {
    // A bundle with an Info.plist but a DWARF file that is not Mach-O, so it yields no slices;
    // code 2 sets this apart from the per-architecture failure below, which is code 1.
    const std::string dsym = testing::TempDir() + "/NoSlices.app.dSYM";
    platform::RemoveTree(dsym);
    ASSERT_EQ(::system(("mkdir -p '" + dsym + "/Contents/Resources/DWARF'").c_str()), 0);
    ASSERT_TRUE(platform::WriteStringDictionaryPlist(
        dsym + "/Contents/Info.plist", {{"CFBundleIdentifier", "com.apple.xcode.dsym.x"}}, false));
    ASSERT_TRUE(
        platform::WriteFileAtomically(dsym + "/Contents/Resources/DWARF/App", "not mach-o"));
    std::vector<std::string> events;
    const auto error = generate(dsym, events);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), KVNGenerateCSYMErrorDomain);
    EXPECT_EQ(error->code(), 2);
    EXPECT_EQ(error->failureReason(),
              "Failed to generate cSYMs: the dSYM contains no architecture slices");
    EXPECT_EQ(events, std::vector<std::string>{"CSYMGeneration: Succeeded=NO"});
    platform::RemoveTree(dsym);
}

TEST(GenerateCSYM, SlicesWithoutCSYMStopTheWholeStep) {
    MAPSEND_REQUIRE_FIXTURES();
    // The 32-bit ARM slices are objects without UUIDs: none of them gets a cSYM.
    const std::string copy = testing::TempDir() + "/generate-arm32";
    platform::RemoveTree(copy);
    // Copied into an otherwise empty directory so a cSYM written beside the dSYM would show up as
    // an extra entry.
    ASSERT_EQ(::system(("mkdir -p '" + copy + "' && cp -R '" +
                        machotest::Fixture("Arm32.app.dSYM") + "' '" + copy + "/'")
                           .c_str()),
              0);
    std::vector<std::string> events;
    const auto error = generate(copy + "/Arm32.app.dSYM", events);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 1);
    const std::string reason = error->failureReason().value_or("");
    // rfind at position 0 acts as a starts-with test.
    EXPECT_EQ(reason.rfind("Failed to generate cSYMs for architectures: {", 0), 0u) << reason;
    // Each slice must appear as (no UUID) = arch; inside the braced, one-line listing.
    for (const char* architecture : {"armv7", "armv7s", "armv7k"}) {
        EXPECT_NE(reason.find(std::string("(no UUID) = ") + architecture + ";"), std::string::npos)
            << reason;
    }
    EXPECT_EQ(reason.find('\n'), std::string::npos) << "the final error is logged as one line";
    EXPECT_EQ(events, std::vector<std::string>{"CSYMGeneration: Succeeded=NO"});
    // One entry: the copied bundle itself.
    EXPECT_EQ(platform::ListDirectory(copy)->size(), 1u) << "no cSYM is left beside the dSYM";
    platform::RemoveTree(copy);
}
