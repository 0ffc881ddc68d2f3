#include "symbolication/Demangler.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

using symbolication::Demangler;

namespace {

struct Vector {
    std::string mangled;
    std::string expected;
};

// One case per line: "<mangled> ---> <expected>", where the expected text may open with a
// "{...} " flag group that is not part of the demangled text.
std::vector<Vector> LoadVectors(const std::string& fileName) {
    std::ifstream in(std::string(MAPSEND_TEST_DATA_DIR) + "/swift-demangle/" + fileName);
    std::vector<Vector> vectors;
    std::string line;
    while (std::getline(in, line)) {
        auto arrow = line.find(" ---> ");
        if (arrow == std::string::npos) {
            continue;
        }
        std::string expected = line.substr(arrow + 6);
        if (!expected.empty() && expected.front() == '{') {
            auto close = expected.find("} ");
            if (close != std::string::npos) {
                expected.erase(0, close + 2);
            }
        }
        vectors.push_back({line.substr(0, arrow), expected});
    }
    return vectors;
}

struct Score {
    std::size_t exact = 0;
    std::vector<std::string> failures;
};

Score ScoreVectors(const std::vector<Vector>& vectors) {
    Score score;
    for (const auto& v : vectors) {
        std::string got = Demangler::demangle(v.mangled);
        if (got == v.expected) {
            ++score.exact;
        } else {
            score.failures.push_back(v.mangled + "\n    expected: " + v.expected +
                                     "\n    got:      " + got);
        }
    }
    return score;
}

void Report(const char* name, const Score& score, std::size_t total) {
    std::cout << name << ": " << score.exact << " / " << total << " exact ("
              << (total == 0
                      ? 0.0
                      : 100.0 * static_cast<double>(score.exact) / static_cast<double>(total))
              << "%)\n";
    for (const auto& f : score.failures) {
        std::cout << "  MISMATCH " << f << "\n";
    }
}

} // namespace

TEST(DemanglerVectors, OlderSchemeMeetsTheQualityBar) {
    auto vectors = LoadVectors("manglings-T-old.txt");
    ASSERT_FALSE(vectors.empty()) << "vector file missing";
    Score score = ScoreVectors(vectors);
    Report("older scheme", score, vectors.size());
    EXPECT_GE(score.exact * 100, vectors.size() * 95);
}

TEST(DemanglerVectors, NewerSchemeNamesAreExactOrUnchanged) {
    auto vectors = LoadVectors("manglings-T0.txt");
    ASSERT_FALSE(vectors.empty()) << "vector file missing";
    Score score = ScoreVectors(vectors);
    Report("\"_T0\" scheme", score, vectors.size());
    for (const auto& v : vectors) {
        std::string got = Demangler::demangle(v.mangled);
        EXPECT_TRUE(got == v.expected || got == v.mangled) << v.mangled << " -> " << got;
    }
}
