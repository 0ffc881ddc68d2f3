// cSYM generation against llvm-gsymutil --convert --num-threads=1 on the same DWARF file, in one
// run: wall time and peak memory (maximum resident set of each child process) of both, and how
// our peak compares with the size of the DWARF file.
//
//   csym_bench [--runs N] <dSYM> [<llvm-gsymutil>]
//
// Each side runs in a child process of its own, after one unmeasured warm-up run each, so that
// both read the file from the page cache; the best wall time and the largest peak are reported.
#include "platform/Files.h"
#include "symbolication/CSYMGenerator.h"
#include "symbolication/KVNSymbolProcessor.h"
#include "symbolication/KVNSymbolicationProxy.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

namespace {

using symbolication::CSYMGenerator;
using symbolication::KVNSymbolProcessor;

struct Measurement {
    double seconds = 0;
    long peakKilobytes = 0;
    bool ok = false;
};

// Runs work in a child process; its exit status says whether it worked.
Measurement MeasureChild(const std::function<int()>& work) {
    // The clock starts before fork, so the time covers process creation, the child's work and its
    // reaping.
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        // _Exit skips atexit handlers and stdio flushing in the child, so output the parent had
        // buffered is not written a second time; the work's return value becomes the exit status.
        std::_Exit(work());
    }
    int status = 0;
    // wait4 fills usage with the reaped child's own resource use, so ru_maxrss is that child's
    // peak alone and not the parent's.
    struct rusage usage {};
    ::wait4(child, &status, 0, &usage);
    const auto end = std::chrono::steady_clock::now();
    // ok is true only for a normal exit with status 0; a child killed by a signal counts as
    // failed.
    return {std::chrono::duration<double>(end - start).count(), usage.ru_maxrss,
            WIFEXITED(status) && WEXITSTATUS(status) == 0};
}

// Child body for our side: returns 2 when the symbolication component is still unresolved after
// load, 1 when generation returned an empty result, and 0 otherwise.
int RunOurs(const std::string& dsym) {
    KVNSymbolProcessor::load();
    if (!symbolication::KVNSymbolicationProxy::isFullyResolved()) {
        std::fprintf(stderr, "symbolication component not found\n");
        return 2;
    }
    return CSYMGenerator::generateCSYMsFromDSYMAtPath(dsym).empty() ? 1 : 0;
}

// Child body for the tool: stdout and stderr go to /dev/null so the tool's output does not mix
// with the report; execl replaces the child process, so the return of 127 is reached only when
// exec fails.
int RunGsymutil(const std::string& tool, const std::string& dwarf, const std::string& out) {
    const int devnull = ::open("/dev/null", O_WRONLY);
    ::dup2(devnull, 1);
    ::dup2(devnull, 2);
    ::execl(tool.c_str(), tool.c_str(), "--convert", dwarf.c_str(), "--num-threads=1",
            "--quiet", "--out-file", out.c_str(), static_cast<char*>(nullptr));
    return 127;
}

// Size in bytes, or -1 when stat fails.
long FileSize(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<long>(info.st_size) : -1;
}

// The counts of a written cSYM's header line: files, symbols, ranges.
std::string HeaderCounts(const std::string& directory) {
    // A directory that cannot be listed is treated as empty; the result describes the first .csym
    // file whose header line splits into exactly eight tab-separated fields.
    for (const auto& name : platform::ListDirectory(directory).value_or(std::vector<std::string>{})) {
        if (!name.ends_with(".csym")) {
            continue;
        }
        std::ifstream in(platform::JoinPath(directory, name));
        std::string header;
        std::getline(in, header);
        std::vector<std::string> fields;
        std::size_t start = 0;
        // For "a\tb\tc" the loop pushes "a" and "b", and the push after the loop adds the
        // remainder "c".
        for (std::size_t at; (at = header.find('\t', start)) != std::string::npos; start = at + 1) {
            fields.push_back(header.substr(start, at - start));
        }
        fields.push_back(header.substr(start));
        // Zero-based fields 5, 6 and 7 hold the files, symbols and ranges counts; a file whose
        // header has any other field count is skipped.
        if (fields.size() == 8) {
            return name + ": " + fields[5] + " files, " + fields[6] + " symbols, " + fields[7] +
                   " ranges, " + std::to_string(FileSize(platform::JoinPath(directory, name))) +
                   " bytes";
        }
    }
    return "no cSYM written";
}

// Peak is shown in MB by dividing kilobytes by 1024, so 204800 reads as 200.0 MB.
void Row(const char* what, const Measurement& m) {
    std::printf("  %-22s %8.3f s   peak %8.1f MB%s\n", what, m.seconds,
                static_cast<double>(m.peakKilobytes) / 1024.0, m.ok ? "" : "   (FAILED)");
}

} // namespace

int main(int argc, char** argv) {
    int runs = 3;
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) {
        // "--runs" consumes the next argument, and values below 1 or non-numeric ones (atoi gives
        // 0) become 1; a trailing "--runs" with no value is kept as a positional argument.
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else {
            arguments.emplace_back(argv[i]);
        }
    }
    if (arguments.empty()) {
        std::fprintf(stderr, "usage: csym_bench [--runs N] <dSYM> [<llvm-gsymutil>]\n");
        return 2;
    }
    const std::string dsym = platform::AbsolutePath(arguments[0]);
    const std::string gsymutil = arguments.size() > 1 ? arguments[1] : MAPSEND_GSYMUTIL;
    const auto dwarf = KVNSymbolProcessor::executablePathForInputPath(dsym);
    if (!dwarf) {
        std::fprintf(stderr, "no DWARF file in %s\n", dsym.c_str());
        return 2;
    }
    // The process id in the name keeps benchmarks running at the same time from writing the same
    // output file.
    const std::string gsymOut = platform::JoinPath(platform::TemporaryDirectory(),
                                                   "csym-bench-" + std::to_string(::getpid()) + ".gsym");
    const long dwarfBytes = FileSize(*dwarf);

    // Each call forks a fresh child, so every run starts in a new process and its peak is that
    // run's alone.
    auto ours = [&] { return MeasureChild([&] { return RunOurs(dsym); }); };
    auto theirs = [&] { return MeasureChild([&] { return RunGsymutil(gsymutil, *dwarf, gsymOut); }); };
    // The warm-up results are discarded; they only load the DWARF file into the page cache for the
    // measured runs.
    ours(); // warm-up: page cache, both sides
    theirs();
    Measurement best[2];
    for (int run = 0; run < runs; ++run) {
        const Measurement m[2] = {ours(), theirs()};
        for (int side = 0; side < 2; ++side) {
            // The first run seeds the best time, since best starts at 0 and no later run could go
            // below it.
            if (run == 0 || m[side].seconds < best[side].seconds) {
                best[side].seconds = m[side].seconds;
            }
            // The peak is the largest over all runs, not the peak of the fastest run.
            best[side].peakKilobytes = std::max(best[side].peakKilobytes, m[side].peakKilobytes);
            // ok stays true only while every measured run has succeeded.
            best[side].ok = run == 0 ? m[side].ok : best[side].ok && m[side].ok;
        }
    }
    platform::RemoveFile(gsymOut);

    const double dwarfMB = static_cast<double>(dwarfBytes) / (1024.0 * 1024.0);
    std::printf("cSYM generation vs llvm-gsymutil --convert --num-threads=1 (best of %d runs)\n",
                runs);
    std::printf("  DWARF file             %s\n  DWARF size             %.1f MB\n", dwarf->c_str(),
                dwarfMB);
    // The cSYM is looked for next to the dSYM, in its parent directory.
    std::printf("  output                 %s\n",
                HeaderCounts(platform::DeletingLastPathComponent(dsym)).c_str());
    Row("cSYM generation", best[0]);
    Row("llvm-gsymutil", best[1]);
    std::printf("  time ratio (ours / gsymutil)        %.2f\n", best[0].seconds / best[1].seconds);
    std::printf("  peak ratio (ours / gsymutil)        %.2f\n",
                static_cast<double>(best[0].peakKilobytes) /
                    static_cast<double>(std::max(1L, best[1].peakKilobytes)));
    std::printf("  peak ratio (ours / DWARF file size) %.2f\n",
                static_cast<double>(best[0].peakKilobytes) * 1024.0 /
                    static_cast<double>(std::max(1L, dwarfBytes)));
    // Exits 1 when either side failed in any measured run.
    return best[0].ok && best[1].ok ? 0 : 1;
}
