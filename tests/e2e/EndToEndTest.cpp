/*
 * Drives the built tool end to end against a local HTTPS test service, then inspects what the
 * service stored for each upload. The fixture makes one scratch root per process holding a test
 * CA. Each test gets its own case directory with a copy of the Fat.app.dSYM fixture in work, a
 * TMPDIR in tmp, and the service's store. startService launches the service and waits for its port
 * file, and runTool runs the tool against that port. Tests then read storedUploads, storedField
 * and tree, and check leftovers for files the tool left behind.
 */
#include "Processes.h"

#include "macho/FixtureSupport.h"
#include "platform/Files.h"
#include "platform/PropertyList.h"
#include "symbolication/CSYMGenerator.h"
#include "symbolication/KVNSymbolProcessor.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <gtest/gtest.h>
#include <set>
#include <thread>
#include <unistd.h>

namespace {

const std::string kKey = "0123456789abcdef0123456789abcdef01234567";
const std::string kCA = "e2e-ca";

// One scratch folder per test process: the test runner runs the tests of this file in parallel.
std::string scratchRoot() {
    // testing::TempDir() plus the process id, so test processes running at the same time never
    // share a scratch root.
    return platform::JoinPath(testing::TempDir(), "mapsend-e2e-" + std::to_string(::getpid()));
}

// Runs the command through the shell; true only when it exits with status zero.
bool sh(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

// Every file below a directory, relative path -> contents ("->target" for links).
std::map<std::string, std::string> tree(const std::string& root) {
    std::map<std::string, std::string> files;
    // Held in a std::function so the lambda can call itself; relative is "" for the root.
    std::function<void(const std::string&)> walk = [&](const std::string& relative) {
        const std::string path = relative.empty() ? root : root + "/" + relative;
        for (const auto& name :
             platform::ListDirectory(path).value_or(std::vector<std::string>{})) {
            const std::string child = relative.empty() ? name : relative + "/" + name;
            char target[4096];
            // readlink succeeds only on a symbolic link, so links are recorded by their target and
            // never followed, even when they point at a directory.
            const ssize_t length = ::readlink((root + "/" + child).c_str(), target, sizeof target);
            if (length >= 0) {
                files[child] = "->" + std::string(target, static_cast<std::size_t>(length));
            } else if (platform::IsDirectory(root + "/" + child)) {
                // The trailing slash marks a directory, so an empty directory still takes part in
                // the comparison.
                files[child + "/"] = "";
                walk(child);
            } else {
                // Unreadable files all compare as the same marker text.
                files[child] = platform::ReadFile(root + "/" + child).value_or("<unreadable>");
            }
        }
    };
    walk("");
    return files;
}

// Turns the arm64 slices of a fat Mach-O file into arm64e ones (cpu subtype 2, in the fat
// entry and in the slice's own header): no linker at hand makes arm64e executables.
bool MarkArm64SlicesAsArm64e(const std::string& path) {
    auto bytes = platform::ReadFile(path);
    // Reads a big-endian 32-bit word at a byte offset; the fat header and its entries are
    // big-endian.
    const auto be32 = [&](std::size_t at) {
        const auto* p = reinterpret_cast<const unsigned char*>(bytes->data() + at);
        return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 |
               p[3];
    };
    // Rejects a missing file, one too short for the 8-byte header, or one without the fat magic.
    if (!bytes || bytes->size() < 8 || be32(0) != 0xcafebabe) {
        return false;
    }
    int marked = 0;
    // be32(4) is the slice count. Each entry is 20 bytes, placed after the 8-byte header, and the
    // loop also stops at an entry that would run past the file.
    for (std::uint32_t i = 0; i < be32(4) && 8 + 20 * (i + 1) <= bytes->size(); ++i) {
        const std::size_t entry = 8 + 20 * i;
        // Entry layout: cpu type at +0, subtype at +4, slice offset at +8. Other cpu types, and
        // slices whose header would not fit, are skipped. Only low bytes are written: +7 of the
        // big-endian entry, and +8 of the slice's little-endian header.
        const std::uint32_t offset = be32(entry + 8);
        if (be32(entry) != 0x0100000c || offset + 12 > bytes->size()) {
            continue;
        }
        (*bytes)[entry + 7] = 2;
        (*bytes)[offset + 8] = 2;
        ++marked;
    }
    // Fails when no slice was changed; the file is rewritten only after at least one change.
    return marked > 0 && platform::WriteFileAtomically(path, *bytes);
}

class EndToEnd : public testing::Test {
protected:
    // Done in the first test's SetUp rather than SetUpTestSuite, so that a failure here fails the
    // test instead of quietly skipping the suite.
    static void prepareSuite() {
        // Set only after every step has passed, so after a failed ASSERT returns early, the next
        // test tries again.
        static bool prepared = false;
        if (prepared) {
            return;
        }
        // Clears anything an earlier run with the same process id may have left.
        platform::RemoveTree(scratchRoot());
        ASSERT_TRUE(sh("mkdir -p '" + scratchRoot() + "'"));
        // The script fills ca() with the files used below: server.pem and server.key for the
        // service, and ca.pem for the tool through SSL_CERT_FILE.
        ASSERT_TRUE(sh("bash '" MAPSEND_SOURCE_DIR "/scripts/make-test-ca.sh' '" + ca() + "'"));
        symbolication::KVNSymbolProcessor::load();
        prepared = true;
    }
    // Runs once after the suite, removing every case directory together with the CA.
    static void TearDownTestSuite() { platform::RemoveTree(scratchRoot()); }
    static std::string ca() { return platform::JoinPath(scratchRoot(), kCA); }

    void SetUp() override {
        MAPSEND_REQUIRE_FIXTURES();
        ASSERT_NO_FATAL_FAILURE(prepareSuite());
        // Static across the suite, so each SetUp call, including the repeated calls in
        // FaultsEndWithExactlyOneErrorLine, gets a new case directory and a fresh copy of the
        // bundle.
        static int counter = 0;
        dir_ = platform::JoinPath(scratchRoot(), "case-" + std::to_string(++counter));
        ASSERT_TRUE(sh("mkdir -p '" + dir_ + "/work' '" + dir_ + "/tmp' '" + dir_ + "/store'"));
        ASSERT_TRUE(sh("cp -R '" + machotest::Fixture("Fat.app.dSYM") + "' '" + dir_ + "/work/'"));
        dsym_ = dir_ + "/work/Fat.app.dSYM";
    }
    void TearDown() override { service_.reset(); }

    void startService(const std::string& script) {
        const std::string portFile = dir_ + "/port";
        // The service writes its port into portFile. An empty script is used where every upload is
        // to be accepted.
        service_ = std::make_unique<e2e::Background>(
            MAPSEND_SERVICE_EXE,
            std::vector<std::string>{"--store", dir_ + "/store", "--tls-cert", ca() + "/server.pem",
                                     "--tls-key", ca() + "/server.key", "--port-file", portFile,
                                     "--script", script, "--lifetime", "300"},
            dir_ + "/service.log");
        // Polls up to 200 times at 25 ms, about five seconds, until the port file has content;
        // trailing newlines are dropped so the port fits into a URL.
        for (int i = 0; i < 200 && port_.empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
            port_ = platform::ReadFile(portFile).value_or("");
            while (!port_.empty() && port_.back() == '\n') {
                port_.pop_back();
            }
        }
        ASSERT_FALSE(port_.empty()) << "the local service did not start";
    }

    e2e::Outcome runTool(const std::map<std::string, std::string>& settings,
                         const std::string& path = "") {
        // Port 1 is used when no service runs, which the "service down" case relies on.
        // MAPSEND_HOST_OS_VERSION is empty by default, and Environment drops empty values, so the
        // child does not see that variable at all.
        std::map<std::string, std::string> env = {
            {"KorvaneAPIEndpoint", "https://127.0.0.1:" + (port_.empty() ? "1" : port_)},
            {"SSL_CERT_FILE", ca() + "/ca.pem"},
            {"TMPDIR", dir_ + "/tmp"},
            {"MAPSEND_HOST_OS_VERSION", ""},
        };
        // Settings override the defaults; an empty value removes the variable.
        for (const auto& [name, value] : settings) {
            env[name] = value;
        }
        // The tool always gets the test key and "ios"; the path defaults to the case's copy of the
        // dSYM. dir_ receives run.out and run.err.
        return e2e::Run(MAPSEND_EXE, {kKey, "ios", path.empty() ? dsym_ : path},
                        e2e::Environment(env), dir_);
    }

    // Runs the tool on the cSYM branch against a service that accepts everything, expecting a
    // run without error; the stored uploads.
    std::vector<std::string> uploadOnCSYMBranch() {
        startService("");
        // Setting a host version, here 10.11, is how these tests take the cSYM branch; left unset,
        // the run takes the dSYM branch.
        const auto outcome = runTool({{"MAPSEND_HOST_OS_VERSION", "10.11"}});
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(e2e::Messages(outcome.err),
                  std::vector<std::string>{"Submitting symbols from " + dsym_});
        return storedUploads();
    }

    // The value of the first form field of that name an upload carried ("" when absent).
    static std::string storedField(const std::string& upload, const std::string& name) {
        // A newline is put in front so that the first field matches the same "\n<name>=" pattern
        // as the others.
        const std::string fields = "\n" + platform::ReadFile(upload + "/fields.txt").value_or("");
        const auto at = fields.find("\n" + name + "=");
        if (at == std::string::npos) {
            return "";
        }
        // Skips the newline, the name and "=". For fields "\na=1\nb=2" and name "b": at is 4,
        // start is 7, and the result is "2". When no newline follows, npos makes substr take the
        // rest.
        const auto start = at + name.size() + 2;
        return fields.substr(start, fields.find('\n', start) - start);
    }

    // The uploads the service accepted, in order: their store directories.
    std::vector<std::string> storedUploads() const {
        std::vector<std::string> out;
        for (const auto& name :
             platform::ListDirectory(dir_ + "/store").value_or(std::vector<std::string>{})) {
            out.push_back(dir_ + "/store/" + name);
        }
        return out;
    }

    // Everything in the tool's TMPDIR, plus anything beside the bundle in work; a run that tidies
    // up leaves this empty.
    std::vector<std::string> leftovers() const {
        auto temporary =
            platform::ListDirectory(dir_ + "/tmp").value_or(std::vector<std::string>{});
        for (const auto& name :
             platform::ListDirectory(dir_ + "/work").value_or(std::vector<std::string>{})) {
            if (name != "Fat.app.dSYM") {
                temporary.push_back(name);
            }
        }
        return temporary;
    }

    std::string dir_, dsym_, port_;
    // Owns the running service; it is reset in TearDown and after each fault case.
    std::unique_ptr<e2e::Background> service_;
};

} // namespace

TEST_F(EndToEnd, DSYMBranchUploadsTheZippedBundleOnce) {
    startService("");
    const auto outcome = runTool({});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(e2e::Messages(outcome.err),
              std::vector<std::string>{"Submitting symbols from " + dsym_});
    // Exactly one upload: the bundle is sent once, as a whole.
    const auto uploads = storedUploads();
    ASSERT_EQ(uploads.size(), 1u);
    const std::string request = platform::ReadFile(uploads[0] + "/request.txt").value_or("");
    // rfind at position 0 checks that the request line starts the stored request.
    EXPECT_EQ(request.rfind("POST /api/v3/platforms/ios/code_mappings HTTP/1.1\n", 0), 0u)
        << request;
    EXPECT_NE(request.find("X-KORVANE-API-KEY: " + kKey + "\n"), std::string::npos);
    const std::string fields = platform::ReadFile(uploads[0] + "/fields.txt").value_or("");
    EXPECT_NE(fields.find("project[identifier]=com.example.fat\n"), std::string::npos) << fields;
    EXPECT_NE(fields.find("code_mapping[type]=dsym\n"), std::string::npos);
    EXPECT_NE(fields.find("code_mapping[executables][][arch]=x86_64\n"), std::string::npos);
    EXPECT_NE(fields.find("code_mapping[executables][][arch]=arm64\n"), std::string::npos);
    // The unpacked upload must match the original file by file, symbolic links included.
    EXPECT_EQ(tree(uploads[0] + "/bundle/Fat.app.dSYM"), tree(dsym_));
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(EndToEnd, CSYMBranchUploadsOneCSYMPerSliceAsTheProcessorMakesIt) {
    // What the symbol processor makes for each slice, from a second copy of the bundle.
    const std::string reference = dir_ + "/reference";
    ASSERT_TRUE(sh("mkdir -p '" + reference + "' && cp -R '" + dsym_ + "' '" + reference + "/'"));
    const auto expected =
        symbolication::CSYMGenerator::generateCSYMsFromDSYMAtPath(reference + "/Fat.app.dSYM");
    // The fixture's two slices give two entries.
    ASSERT_EQ(expected.size(), 2u);

    const auto uploads = uploadOnCSYMBranch();
    ASSERT_EQ(uploads.size(), 2u);
    std::set<std::string> seen;
    for (const auto& upload : uploads) {
        // Each upload names its slice by UUID. That UUID must be one the generator reported, and
        // the uploaded text must equal the reference file built from the map's value and that
        // UUID.
        const std::string uuid = storedField(upload, "code_mapping[executables][][identifier]");
        ASSERT_EQ(expected.count(uuid), 1u) << uuid;
        const std::string csymFile = reference + "/" + expected.at(uuid) + "-" + uuid + ".csym";
        EXPECT_EQ(platform::ReadFile(upload + "/csym.txt"), platform::ReadFile(csymFile)) << uuid;
        seen.insert(uuid);
    }
    // Two distinct UUIDs, so no slice was uploaded twice.
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(EndToEnd, FaultsEndWithExactlyOneErrorLine) {
    struct Case {
        const char* what;
        std::string script; // empty: no service at all
        std::map<std::string, std::string> settings;
        std::vector<std::string> expectedInError;
        std::size_t uploads;
    };
    // uploads is how many requests the store must hold afterwards. The retry cases expect two for
    // one bundle, and the rejected cases count their rejected requests too. An empty
    // expectedInError means success: only the "Submitting" line appears.
    const Case cases[] = {
        {"retry then success", "503/0.05,201", {}, {}, 2},
        {"throttled then success", "429/0.05,201", {}, {}, 2},
        {"rejected dSYM upload",
         "404",
         {},
         {"Domain=com.korvane.mac.error-domain.submit-dsym Code=3",
          "Domain=PLRNetworkError Code=-5", "status_code=404"},
         1},
        {"rejected cSYM upload",
         "404,404",
         {{"MAPSEND_HOST_OS_VERSION", "10.10"}},
         {"Domain=com.hollin.PLRCompoundOperation.error Code=0",
          "Domain=com.korvane.mac.error-domain.submit-csym Code=1",
          "Domain=PLRNetworkError Code=-5"},
         2},
        {"archiver missing",
         "",
         {{"MAPSEND_ARCHIVER", "/no/such/archiver"}},
         {"Domain=com.korvane.mac.error-domain.submit-dsym Code=0",
          "Cannot use ditto - dSYM submission not possible"},
         0},
        {"archiver fails",
         "",
         {{"MAPSEND_ARCHIVER", "/bin/false"}},
         {"Domain=com.korvane.mac.error-domain.submit-dsym Code=1",
          "Unable to create zip archive of dSYM"},
         0},
        {"service down",
         "",
         {},
         {"Domain=com.korvane.mac.error-domain.submit-dsym Code=3",
          "Domain=NSURLErrorDomain Code=-1004"},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh case directory and bundle copy for each case. The framework has already run
        // SetUp once, so even the first case moves to a new directory.
        SetUp();
        if (!c.script.empty()) {
            startService(c.script);
        }
        const auto outcome = runTool(c.settings);
        // The service is stopped before the store is checked, and port_ is cleared at the end of
        // the case. A following case without a script therefore gets port 1 and no leftover
        // service.
        service_.reset();
        EXPECT_EQ(outcome.status, 0);
        const auto messages = e2e::Messages(outcome.err);
        // One line on success, two on a fault: the "Submitting" line and then the error, which
        // must contain every expected fragment.
        ASSERT_EQ(messages.size(), c.expectedInError.empty() ? 1u : 2u) << outcome.err;
        EXPECT_EQ(messages[0], "Submitting symbols from " + dsym_);
        for (const auto& fragment : c.expectedInError) {
            EXPECT_NE(messages.back().find(fragment), std::string::npos)
                << fragment << " in " << messages.back();
        }
        EXPECT_EQ(storedUploads().size(), c.uploads);
        EXPECT_EQ(leftovers(), std::vector<std::string>{});
        port_.clear();
    }
}

TEST_F(EndToEnd, APlainDirectoryIsNoDSYM) {
    // The work directory is a plain directory holding the bundle, not a dSYM itself. No service is
    // started, and the error comes from processing the path.
    const auto outcome = runTool({}, dir_ + "/work");
    EXPECT_EQ(outcome.status, 0);
    const auto messages = e2e::Messages(outcome.err);
    ASSERT_EQ(messages.size(), 2u) << outcome.err;
    EXPECT_EQ(messages[1],
              "Error Domain=com.korvane.mac.error-domain.process-dsym Code=3 \"File no "
              "longer exists\" UserInfo={NSLocalizedFailureReason=File no longer exists}");
}

TEST_F(EndToEnd, InstalledToolFindsItsPartsFromAnyDirectory) {
    // Outside the build tree, so nothing can be found there by accident.
    const std::string prefix = dir_ + "/prefix";
    // Installs into a prefix inside the case directory; the install log goes to a file rather than
    // the test output.
    ASSERT_TRUE(sh("'" MAPSEND_CMAKE_COMMAND "' --install '" MAPSEND_BINARY_DIR "' --prefix '" +
                   prefix + "' > '" + dir_ + "/install.log'"));
    startService("");
    // The empty host version is the dSYM branch, using the endpoint from the environment. "10.11"
    // is the cSYM branch, where the plist's endpoint must win, because the environment then points
    // at port 1.
    for (const char* host : {"", "10.11"}) {
        SCOPED_TRACE(*host ? "cSYM branch" : "dSYM branch");
        std::string endpoint = "https://127.0.0.1:" + port_;
        if (*host) {
            // An information dictionary beside the tool wins over the environment.
            ASSERT_TRUE(platform::WriteStringDictionaryPlist(
                prefix + "/bin/Info.plist",
                {{"KorvaneAPIEndpoint", endpoint}, {"CFBundleShortVersionString", "9.8.7"}}, true));
            endpoint = "https://127.0.0.1:1";
        }
        std::map<std::string, std::string> env = {
            {"KorvaneAPIEndpoint", endpoint}, {"SSL_CERT_FILE", ca() + "/ca.pem"},
            {"TMPDIR", dir_ + "/tmp"},        {"MAPSEND_HOST_OS_VERSION", host},
            {"MAPSEND_ARCHIVER", ""},
        };
        // The shell changes to / and then execs the tool, with the remaining arguments as "$0" and
        // "$@", so the tool runs from a directory that holds nothing of the build.
        const auto outcome = e2e::Run(
            "/bin/sh",
            {"-c", "cd / && exec \"$0\" \"$@\"", prefix + "/bin/mapsend", kKey, "mac", dsym_},
            e2e::Environment(env), dir_);
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(e2e::Messages(outcome.err),
                  std::vector<std::string>{"Submitting symbols from " + dsym_});
    }
    const auto uploads = storedUploads();
    ASSERT_EQ(uploads.size(), 3u); // one bundle, then one cSYM per slice
    // The first upload came before the plist existed and carries "(null)" as its version. The last
    // one, a cSYM made with the plist in place, carries 9.8.7.
    EXPECT_NE(platform::ReadFile(uploads[0] + "/request.txt")
                  ->find("User-Agent: Korvane for Mac/(null)\n"),
              std::string::npos);
    EXPECT_NE(platform::ReadFile(uploads[2] + "/request.txt")
                  ->find("User-Agent: Korvane for Mac/9.8.7\n"),
              std::string::npos);
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(EndToEnd, CSYMBranchUploadsAnArm64eSliceFoundUnderItsOwnName) {
    // Patches only the working copy; the fixture itself keeps its arm64 slice.
    ASSERT_TRUE(MarkArm64SlicesAsArm64e(dsym_ + "/Contents/Resources/DWARF/Fat"));
    const auto uploads = uploadOnCSYMBranch();
    ASSERT_EQ(uploads.size(), 2u);
    std::set<std::string> architectures;
    for (const auto& upload : uploads) {
        const std::string architecture = storedField(upload, "code_mapping[executables][][arch]");
        architectures.insert(architecture);
        if (architecture == "arm64e") {
            // The text keeps its header's name for every 64-bit ARM variant.
            const std::string csym = platform::ReadFile(upload + "/csym.txt").value_or("");
            EXPECT_NE(csym.find("\tarm64\t"), std::string::npos) << csym.substr(0, 120);
        }
    }
    // The patched slice is uploaded as arm64e, while x86_64 stays as it was.
    EXPECT_EQ(architectures, (std::set<std::string>{"arm64e", "x86_64"}));
    EXPECT_EQ(leftovers(), std::vector<std::string>{}) << "no cSYM is left beside the dSYM";
}
