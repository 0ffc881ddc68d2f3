#include "symbolication/Demangler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <fstream>
#include <iostream>
#include <optional>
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

// Not a quality bar: what matters is that no name of the newer scheme is ever garbled.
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

namespace {

struct Case {
    const char* mangled;
    const char* demangled;
};

void ExpectDemangles(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        EXPECT_EQ(Demangler::demangle(c.mangled), c.demangled) << c.mangled;
    }
}

} // namespace

TEST(Demangler, EntitiesAndAccessors) {
    ExpectDemangles({
        {"_TF4main3fooFT_T_", "main.foo() -> ()"},
        {"_TZFC4main3Foo3barfT_T_", "static main.Foo.bar() -> ()"},
        {"_TFV4main3Foo3bazfSiSi", "main.Foo.baz(Swift.Int) -> Swift.Int"},
        {"_TFC4main3FooCfT1xSi_S0_", "main.Foo.__allocating_init(x: Swift.Int) -> main.Foo"},
        {"_TFV4main3FooCfT_S0_", "main.Foo.init() -> main.Foo"},
        {"_TFV4main3FooD", "main.Foo.deinit"},
        {"_Tv4main5countSi", "main.count : Swift.Int"},
        {"_TFC4main3Foog5valueSi", "main.Foo.value.getter : Swift.Int"},
        {"_TFC4main3Foow5valueSi", "main.Foo.value.willset : Swift.Int"},
        {"_TFC4main3FooW5valueSi", "main.Foo.value.didset : Swift.Int"},
        {"_TFC4main3Foom5valueSi", "main.Foo.value.materializeForSet : Swift.Int"},
        {"_TFC4main3Foog9subscriptFSiSS",
         "main.Foo.subscript.getter : (Swift.Int) -> Swift.String"},
        {"_TF4mainop1nFSbSb", "main.! prefix(Swift.Bool) -> Swift.Bool"},
        {"_TFC4main3FoocfzT_S0_", "main.Foo.init() throws -> main.Foo"},
    });
}

TEST(Demangler, GenericAndSugaredTypes) {
    ExpectDemangles({
        {"_TtGV4main3BoxSi_", "main.Box<Swift.Int>"},
        {"_TtGV4main4PairSiSS_", "main.Pair<Swift.Int, Swift.String>"},
        {"_TtGSQSi_", "Swift.Int!"},
        {"_TtGSqGSqSi__", "Swift.Int??"},
        {"_TtGVs10DictionarySSGSaSi__", "[Swift.String : [Swift.Int]]"},
        // Only the standard library's own types are sugared, and only structures and enums.
        {"_TtGV4main5ArraySi_", "main.Array<Swift.Int>"},
        {"_TtGCs5ArraySi_", "Swift.Array<Swift.Int>"},
        {"_TtGSpGSPSi__", "Swift.UnsafeMutablePointer<Swift.UnsafePointer<Swift.Int>>"},
    });
}

TEST(Demangler, FunctionTupleAndMetatypeTypes) {
    ExpectDemangles({
        {"_TtFzSiSu", "(Swift.Int) throws -> Swift.UInt"},
        {"_TtFRSiT_", "(inout Swift.Int) -> ()"},
        {"_TtFT_T_", "() -> ()"},
        {"_TtT_", "()"},
        {"_TtT1aSi1bTSSSb__", "(a: Swift.Int, b: (Swift.String, Swift.Bool))"},
        {"_TttSS_", "(Swift.String...)"},
        // A function type needs parentheses before ".Type".
        {"_TtMFSiSu", "((Swift.Int) -> Swift.UInt).Type"},
        {"_TtMP_", "Any.Protocol"},
        {"_TtXuC4main3Foo", "unowned(unsafe) main.Foo"},
    });
}

TEST(Demangler, LocalAndNestedEntities) {
    ExpectDemangles({
        {"_TFF4main3fooFT_T_L_3barFT_T_", "bar #1 () -> () in main.foo() -> ()"},
        {"_TFF4main3fooFT_T_U0_FT_T_", "closure #2 () -> () in main.foo() -> ()"},
        {"_TtVF4main3fooFT_T_L1_5Local", "Local #3 in main.foo() -> ()"},
        {"_TtOCV4main1A1B1C", "main.A.B.C"},
        {"_TFE5otherV4main3Foo3barfT_T_", "(extension in other):main.Foo.bar() -> ()"},
        {"_TF4mainP6_file_5localFT_T_", "main.(local in _file_)() -> ()"},
    });
}

TEST(Demangler, GenericSignatures) {
    ExpectDemangles({
        {"_TF4main2idurFxx", "main.id<A>(A) -> A"},
        {"_TF4main4pairu0_rFTxq__Tq_x_", "main.pair<A, B>(A, B) -> (B, A)"},
        {"_TF4main3maxuRxs10ComparablerFTxx_x", "main.max<A where A: Swift.Comparable>(A, A) -> A"},
        {"_TF4main4sameu0_Rxs8Sequence_S0_wx7Elementzw_7ElementrFTxq__T_",
         "main.same<A, B where A: Swift.Sequence, B: Swift.Sequence, A.Element == B.Element>"
         "(A, B) -> ()"},
    });
}

TEST(Demangler, SpecialisationsThunksAndWitnesses) {
    ExpectDemangles({
        {"_TTSg5SS___TF4main2idurFxx",
         "generic specialization <Swift.String> of main.id<A>(A) -> A"},
        {"_TTSf2k___TF4main3fooFSiT_",
         "function signature specialization <Arg[0] = Stack Promoted from Box> of "
         "main.foo(Swift.Int) -> ()"},
        {"_TTSf1cpi42_n___TF4main3fooFTSiSi_T_",
         "function signature specialization <Arg[0] = [Constant Propagated Integer : 42]> of "
         "main.foo(Swift.Int, Swift.Int) -> ()"},
        {"_TMaC4main3Foo", "type metadata accessor for main.Foo"},
        {"_TMLC4main3Foo", "type metadata lazy cache variable for main.Foo"},
        {"_TwugO4main3Foo", "getEnumTag value witness for main.Foo"},
        {"_TTRXFo_iSi_iSi_XFo_dSi_dSi_",
         // The thunk's own type comes first in the name, but is printed second.
         "reabstraction thunk helper from @callee_owned (@unowned Swift.Int) -> (@unowned "
         "Swift.Int) to @callee_owned (@in Swift.Int) -> (@out Swift.Int)"},
        {"_TPA__TF4main3fooFT_T_", "partial apply forwarder for main.foo() -> ()"},
    });
}

TEST(Demangler, NewerSchemeNames) {
    ExpectDemangles({
        {"_T04main3fooyyF", "main.foo() -> ()"},
        {"_T04main3FooC3barySiSg1a_tF", "main.Foo.bar(a: Swift.Int?) -> ()"},
        {"_T04main2idxxlF", "main.id<A>(A) -> A"},
        {"_T04main1fSiSgSbzlF", "main.f<A>(inout Swift.Bool) -> Swift.Int?"},
        {"_T04main3FooCACycfC", "main.Foo.__allocating_init() -> main.Foo"},
        {"_T04main3FooV1xSivg", "main.Foo.x.getter : Swift.Int"},
        {"_T04main3FooCMa", "type metadata accessor for main.Foo"},
        {"_T04main3fooyyFTo", "@objc main.foo() -> ()"},
        {"_T04main3fooyyFZ", "static main.foo() -> ()"},
        // Identifiers may reuse words of earlier ones by letter.
        {"_T04main13GenericOptionV06StringC0V", "main.GenericOption.StringOption"},
        {"_T04main3fooyyF.cold", "main.foo() -> () with unmangled suffix \".cold\""},
    });
}

TEST(Demangler, UnmangledSuffixIsQuotedAndEscaped) {
    ExpectDemangles({
        {"_TF4main3fooFT_T_.cold", "main.foo() -> () with unmangled suffix \".cold\""},
        {"_TF4main3fooFT_T_\"\\\t\x01",
         "main.foo() -> () with unmangled suffix \"\\\"\\\\\\t\\x01\""},
    });
    std::string withNul("_TF4main3fooFT_T_\0x", 19);
    EXPECT_EQ(Demangler::demangle(withNul), "main.foo() -> () with unmangled suffix \"\\0x\"");
}

TEST(Demangler, TryDemangleReportsWhetherItSucceeded) {
    EXPECT_EQ(Demangler::tryDemangle("_TtSi"), std::optional<std::string>("Swift.Int"));
    EXPECT_EQ(Demangler::tryDemangle("_TtSx"), std::nullopt);
    EXPECT_EQ(Demangler::tryDemangle("main"), std::nullopt);
    EXPECT_EQ(Demangler::demangle("_TtSx"), "_TtSx");
}

TEST(Demangler, MalformedNamesComeBackUnchanged) {
    const std::vector<std::string> names = {
        "",
        "_",
        "_T",
        "main",
        "_ZN4main3fooEv",
        "$s4main3fooyyF",
        "_TF",
        "_TF4main",
        "_TF4main3foo",
        "_TF4main3fooFT_",                         // truncated function type
        "_TF4main3fooFT_T",                        // truncated tuple
        "_TF4main9fooFT_T_",                       // identifier longer than the rest
        "_TF4main99999999999999999999999fooFT_T_", // length wraps around
        "_TF4main18446744073709551617fooFT_T_",    // 2^64 + 1
        "_TtS999999999999999999999_",              // substitution far out of range
        "_TtS0_",                                  // substitution that was never made
        "_TtG4mainSi_",                            // bound generic without a nominal type
        "_TtBi",                                   // builtin size missing
        "_TtBv4Bi8",                               // vector element size unterminated
        "_TF4mainX3ab9FT_T_",                      // Punycode with a character outside its digits
        "_TF4mainXo1aFT_T_",                       // punycoded operator with a bad mode
        "_TF4mainoi1yFT_T_",                       // operator letter with no operator
        "_TTSf9zz___TF4main3fooFT_T_",             // unknown parameter option
        "_TTSf1cpse2v1a____TF4main3fooFT_T_",      // unknown string encoding
        "_TtuRxlZrFxx",                            // unknown layout
        "_TWvxC4main3Foo",                         // unknown directness
        "_TwzzC4main3Foo",                         // unknown value witness
        "_T0",
        "_T0y",                // a list marker on its own
        "_T0A",                // substitution cut short
        "_T0AA",               // substitution that was never made
        "_T0A99999999999999a", // repeat count that does not fit
        "_T0S9999Si",          // repeat count beyond the limit
        "_T04main3fooF",       // nothing to pop for the function type
        "_T04main9fooyyF",     // identifier longer than the rest
        "_T004main",           // Punycode that does not decode
        "_T0SiSi1xt",          // tuple without its first-element marker
        "_T0Bi0_",             // builtin integer of width zero
        "_T0Bi99999_",         // builtin integer wider than any real one
        "_T04main3fooyyFTv",   // outlined variable without an index
    };
    // A NUL inside the name is not an operator of either scheme.
    for (std::string name : {std::string("_T04main\0\x33\x66ooyyF", 16),
                             std::string("_TF4main\0\x33\x66ooFT_T_", 18)}) {
        EXPECT_EQ(Demangler::tryDemangle(name), std::nullopt);
    }
    for (const auto& name : names) {
        EXPECT_EQ(Demangler::demangle(name), name) << name;
        EXPECT_EQ(Demangler::tryDemangle(name), std::nullopt) << name;
    }
}

TEST(Demangler, DeepNestingIsBoundedButModerateNestingWorks) {
    // Fifty optionals deep is well within reach.
    std::string nested = "_Tt";
    std::string expected = "Swift.Int";
    for (int i = 0; i < 50; ++i) {
        nested += "GSq";
        expected += "?";
    }
    nested += "Si" + std::string(50, '_');
    EXPECT_EQ(Demangler::demangle(nested), expected);

    // Hostile depth in every recursive production fails cleanly instead of overflowing the stack.
    const std::vector<std::string> hostile = {
        "_Tt" + std::string(200000, 'R') + "Si",
        "_Tt" + std::string(200000, 'M') + "Si",
        "_Tt" + std::string(200000, 'Q') + "s1T",
        "_Tt" + std::string(200000, 'T') + "Si",
        "_Tt" + std::string(200000, 'F') + "Si",
        "_TF" + std::string(200000, 'F') + "4main",
        "_TtG" + std::string(200000, 'V') + "4main",
        "_TF" + std::string(200000, 'E') + "4main",
        "_TtuRxz" + std::string(200000, 'u') + "rSi",
        // The newer scheme keeps a stack instead of recursing; its size is bounded too.
        "_T0" + std::string(200000, 'x'),
        "_T0Si" + std::string(200000, 'm'),
        [] {
            std::string s = "_T03foo";
            for (int i = 0; i < 100; ++i) {
                s += "A2048a";
            }
            return s;
        }(),
    };
    for (const auto& name : hostile) {
        EXPECT_EQ(Demangler::demangle(name), name) << name.substr(0, 12);
    }
}

// Substitutions let a short name refer to earlier types many times over, so the printed text
// can grow exponentially with the length of the name.
TEST(Demangler, ExponentialOutputIsRefused) {
    auto substitution = [](int index) {
        return index == 0 ? std::string("S_") : "S" + std::to_string(index - 1) + "_";
    };
    auto build = [&](int levels) {
        // Struct k lives in a function whose parameters are two copies of struct k-1.
        std::string name = "_TtTV4main2L0";
        for (int k = 1; k <= levels; ++k) {
            std::string previous = substitution(k); // main is 0, L0 is 1, Lk is k+1
            name += "VFS_1fFT" + previous + previous + "_T_2L" + std::to_string(k);
        }
        return name + "_";
    };
    std::string small = Demangler::demangle(build(2));
    EXPECT_EQ(small, "(main.L0, L1 in main.f(main.L0, main.L0) -> (), L2 in main.f(L1 in "
                     "main.f(main.L0, main.L0) -> (), L1 in main.f(main.L0, main.L0) -> ()) -> "
                     "())");
    std::string huge = build(40);
    EXPECT_EQ(Demangler::demangle(huge), huge);

    // The same in the newer scheme: each dictionary type uses the previous one twice.
    auto reference = [](int index) {
        if (index < 26) {
            return "A" + std::string(1, static_cast<char>('A' + index));
        }
        return index == 26 ? std::string("A_") : "A" + std::to_string(index - 27) + "_";
    };
    std::string newer = "_T0SDySiSiG";
    for (int k = 1; k <= 40; ++k) {
        newer += "SDy" + reference(k - 1) + reference(k - 1) + "G";
    }
    EXPECT_EQ(Demangler::demangle(newer), newer);
}

// Truncated names end inside every production; the two entry points must agree on each.
TEST(DemanglerRobustness, EveryPrefixOfEveryVector) {
    for (const char* file : {"manglings-T-old.txt", "manglings-T0.txt"}) {
        for (const auto& v : LoadVectors(file)) {
            for (std::size_t n = 0; n <= v.mangled.size(); ++n) {
                std::string prefix = v.mangled.substr(0, n);
                auto result = Demangler::tryDemangle(prefix);
                EXPECT_EQ(Demangler::demangle(prefix), result ? *result : prefix);
            }
        }
    }
}

// Random edits of valid names reach the error paths of every production; under the
// address and undefined-behaviour sanitizers any stray read or overflow aborts the run.
TEST(DemanglerRobustness, MutatedVectorsNeverMisbehave) {
    auto vectors = LoadVectors("manglings-T-old.txt");
    auto newer = LoadVectors("manglings-T0.txt");
    vectors.insert(vectors.end(), newer.begin(), newer.end());
    ASSERT_FALSE(vectors.empty());
    static constexpr std::string_view kAlphabet =
        "_0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ\x80\xff";
    std::mt19937 rng(20240611);
    auto pick = [&](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
    };
    std::size_t demangled = 0;
    for (int round = 0; round < 30000; ++round) {
        std::string name = vectors[pick(vectors.size())].mangled;
        int edits = 1 + static_cast<int>(pick(3));
        for (int e = 0; e < edits && name.size() > 2; ++e) {
            std::size_t at = 2 + pick(name.size() - 1);
            switch (pick(4)) {
            case 0:
                name.erase(at, 1);
                break;
            case 1:
                name.insert(at, 1, kAlphabet[pick(kAlphabet.size())]);
                break;
            case 2:
                name[std::min(at, name.size() - 1)] = kAlphabet[pick(kAlphabet.size())];
                break;
            default: {
                std::size_t from = 2 + pick(name.size() - 2);
                name.insert(at, name.substr(from, 1 + pick(8)));
                break;
            }
            }
        }
        auto result = Demangler::tryDemangle(name);
        if (result) {
            ++demangled;
            EXPECT_FALSE(result->empty()) << name;
        }
        ASSERT_EQ(Demangler::demangle(name), result ? *result : name);
    }
    std::cout << "mutated names that still demangled: " << demangled << " of 30000\n";
}
