#!/usr/bin/env python3
"""Writes a freestanding C and C++ program with many functions, for symbolication fixtures and
the benchmark: namespaces, classes, templates with several instantiations, lambdas, inline
helpers from a shared header (which -O2 inlines, so line tables switch files inside functions),
static helpers, recursion, switches and loops. Two functions in three are kept out of line
(noinline), so that the program's size grows with the function count and not with inlining.

    generate-corpus.py <outdir> <units> <functions-per-unit>

Writes <outdir>/corpus_common.h, <outdir>/unit<N>.cpp or .c (every fourth unit is C) and
<outdir>/main.c, plus <outdir>/sources.txt listing the sources. The output depends only on the
arguments.
"""
import os
import random
import sys

HEADER = r"""/* Shared inline helpers: -O2 inlines them, so their lines show up inside many functions. */
#ifndef CORPUS_COMMON_H
#define CORPUS_COMMON_H

static inline int corpus_clamp(int value, int low, int high) {
    if (value < low) {
        return low;
    }
    return value > high ? high : value;
}

static inline int corpus_mix(int a, int b) {
    int x = a * 31 + b;
    x ^= x >> 7;
    return x * 17;
}

#ifdef __cplusplus
namespace corpus {

template <typename T> struct Box {
    T value;
    T get() const { return value; }
    Box twice() const { return Box{value + value}; }
    template <typename U> Box<U> as() const { return Box<U>{static_cast<U>(value)}; }
};

struct Point {
    int x;
    int y;
    long weight;
    int dot(const Point& other) const { return x * other.x + y * other.y; }
};

template <typename T> inline T square(T value) { return value * value; }

inline int lengthSquared(const Point& p) { return p.dot(p); }

} // namespace corpus
#endif

#endif
"""

CPP_BODIES = [
    # loop with an inlined helper from the header
    """{kind} {name}(int a, int b) {{
    {kind} total = a;
    for (int i = 0; i < (b & 7) + 3; ++i) {{
        total += corpus_mix(i, a) * (i + {k});
        if (total > {limit}) {{
            total -= b;
        }}
    }}
    return total;
}}
""",
    # templates and a class method
    """{kind} {name}(int a, int b) {{
    corpus::Box<long> box{{a}};
    corpus::Point p{{a, b, {k}}};
    {kind} result = static_cast<{kind}>(box.twice().get() + corpus::lengthSquared(p));
    return result + corpus::square<{kind}>(corpus_clamp(b, 0, {limit}));
}}
""",
    # switch
    """{kind} {name}(int a, int b) {{
    switch ((a + b) % 5) {{
    case 0:
        return a * {k};
    case 1:
        return corpus_clamp(b - a, -{limit}, {limit});
    case 2:
        return corpus_mix(a, b) + {k};
    case 3:
        return a ^ b;
    default:
        break;
    }}
    return b - {k};
}}
""",
    # lambda
    """{kind} {name}(int a, int b) {{
    auto scale = [a](int x) {{ return x * a + {k}; }};
    auto pick = [&scale](int x, int y) {{ return x > y ? scale(x) : scale(y); }};
    return pick(a, b) + pick(b, {k});
}}
""",
    # calls a sibling defined earlier
    """{kind} {name}(int a, int b) {{
    int acc = 0;
    for (int i = 0; i < 4; ++i) {{
        acc += static_cast<int>({prev}(a + i, b - i));
    }}
    return acc + corpus_clamp(a, 0, {limit});
}}
""",
]

C_BODIES = [
    """{kind} {name}(int a, int b) {{
    {kind} total = a;
    for (int i = 0; i < (b & 7) + 2; ++i) {{
        total += corpus_mix(i, b) - {k};
    }}
    return total;
}}
""",
    """{kind} {name}(int a, int b) {{
    struct unit_pair p = {{a, b}};
    return unit_pair_sum(&p) * {k} + corpus_clamp(a - b, 0, {limit});
}}
""",
    """{kind} {name}(int a, int b) {{
    if (a > b) {{
        return {prev}(b, a) + 1;
    }}
    return corpus_mix(a, b) % {limit};
}}
""",
]


def noinline(j):
    return "" if j % 3 == 0 else "__attribute__((noinline)) "


def cpp_unit(unit, count, rng):
    ns = f"unit{unit}"
    lines = [f'/* Generated: unit {unit}. */', '#include "corpus_common.h"', "",
             f"namespace {ns} {{", "",
             "class Counter {",
             "public:",
             "    explicit Counter(int start) : total_(start) {}",
             "    void add(int value) { total_ += corpus::square(value); }",
             "    int total() const { return total_; }",
             "",
             "private:",
             "    int total_;",
             "};",
             "",
             "template <typename T> T accumulate(const T* values, int count) {",
             "    T sum = T();",
             "    for (int i = 0; i < count; ++i) {",
             "        sum += values[i];",
             "    }",
             "    return sum;",
             "}",
             "",
             "static int helper(int value) __attribute__((noinline));",
             "static int helper(int value) {",
             "    return value > 1 ? helper(value - 1) + value : 1;",
             "}",
             ""]
    names = []
    for j in range(count):
        name = f"f{j}"
        kind = rng.choice(["int", "long"])
        body = rng.choice(CPP_BODIES) if j > 0 else CPP_BODIES[0]
        prev = names[-1] if names else "helper"
        lines.append(noinline(j) + body.format(kind=kind, name=name, k=rng.randint(2, 97),
                                               limit=rng.randint(100, 5000), prev=prev))
        names.append(name)
    lines += ["long templates(int seed) {",
              "    long longs[3] = {seed, seed + 1, seed + 2};",
              "    int ints[2] = {seed, seed * 2};",
              "    Counter counter(seed);",
              "    counter.add(seed);",
              "    return accumulate(longs, 3) + accumulate(ints, 2) + counter.total() + helper(seed & 15);",
              "}",
              "",
              f"}} // namespace {ns}", "",
              f'extern "C" long unit{unit}_entry(int seed) {{',
              "    long total = 0;"]
    for name in names:
        lines.append(f"    total += {ns}::{name}(seed, static_cast<int>(total));")
    lines += [f"    return total + {ns}::templates(seed);", "}", ""]
    return "\n".join(lines)


def c_unit(unit, count, rng):
    lines = [f"/* Generated: unit {unit}. */", '#include "corpus_common.h"', "",
             "struct unit_pair {", "    int first;", "    int second;", "};", "",
             "static int unit_pair_sum(const struct unit_pair* p) {",
             "    return p->first + p->second;", "}", "",
             f"static int unit{unit}_helper(int a, int b) __attribute__((noinline));",
             f"static int unit{unit}_helper(int a, int b) {{",
             "    return a * b + 1;", "}", ""]
    names = []
    for j in range(count):
        name = f"unit{unit}_c{j}"
        kind = rng.choice(["int", "long"])
        body = rng.choice(C_BODIES) if j > 0 else C_BODIES[0]
        prev = names[-1] if names else f"unit{unit}_helper"
        lines.append(noinline(j) + body.format(kind=kind, name=name, k=rng.randint(2, 97),
                                               limit=rng.randint(100, 5000), prev=prev))
        names.append(name)
    lines += [f"long unit{unit}_entry(int seed) {{", "    long total = 0;"]
    for name in names:
        lines.append(f"    total += {name}(seed, (int)total);")
    lines += ["    return total;", "}", ""]
    return "\n".join(lines)


def main():
    out, units, per_unit = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    os.makedirs(out, exist_ok=True)
    rng = random.Random(f"{units}/{per_unit}")
    sources = []

    def write(name, text):
        path = os.path.join(out, name)
        old = open(path).read() if os.path.exists(path) else None
        if old != text:  # keep timestamps of unchanged files
            with open(path, "w") as f:
                f.write(text)

    write("corpus_common.h", HEADER)
    for unit in range(units):
        if unit % 4 == 3:
            name, text = f"unit{unit}.c", c_unit(unit, per_unit, rng)
        else:
            name, text = f"unit{unit}.cpp", cpp_unit(unit, per_unit, rng)
        write(name, text)
        sources.append(name)
    main_lines = ["/* Generated: calls every unit. */"]
    main_lines += [f"long unit{u}_entry(int seed);" for u in range(units)]
    main_lines += ["", "int main(int argc, char** argv) {", "    (void)argv;", "    long total = 0;"]
    main_lines += [f"    total += unit{u}_entry(argc + {u});" for u in range(units)]
    main_lines += ["    return (int)(total & 0x7f);", "}", ""]
    write("main.c", "\n".join(main_lines))
    sources.append("main.c")
    write("sources.txt", "\n".join(sources) + "\n")


if __name__ == "__main__":
    main()
