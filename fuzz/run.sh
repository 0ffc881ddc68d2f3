#!/usr/bin/env bash
# Builds the Mach-O reader with clang-14, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, then fuzzes it for a bounded time from a seed corpus of the
# checked-in broken files, the regression inputs and the built fixtures.
#
#   fuzz/run.sh [seconds]        (default 60; MAPSEND_FUZZ_SECONDS also works)
#
# Build and work folders go to MAPSEND_FUZZ_BUILD (default build-macho-fuzz at the top).
# Exits non-zero when the build fails, a regression input fails, or the fuzzer reports
# anything; a crashing input is left in <build>/artifacts/ — copy it into fuzz/regressions/ as <name>.bin.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-${MAPSEND_FUZZ_SECONDS:-60}}
build=${MAPSEND_FUZZ_BUILD:-$root/build-macho-fuzz}
CLANGXX=${CLANGXX:-clang++-14}

mkdir -p "$build"
cmake -S "$root/fuzz" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER="$CLANGXX" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo > "$build/configure.log" 2>&1 || {
    cat "$build/configure.log" >&2
    exit 1
}
cmake --build "$build" -j 2 >&2

# Seeds: hand-made files, kept regressions and the real fixtures (rebuilt when missing).
seeds=$build/seeds
rm -rf "$seeds"
mkdir -p "$seeds" "$build/corpus" "$build/artifacts"
find "$root/tests/data/macho" -type f -exec cp {} "$seeds/" \; 2>/dev/null || true
i=0
while IFS= read -r -d '' f; do
    i=$((i + 1))
    cp "$f" "$seeds/bundle-$i"
done < <(find "$root/tests/data/macho" -path '*DWARF*' -type f -print0)
cp "$root"/fuzz/regressions/*.bin "$seeds/" 2>/dev/null || true
fixtures=$build/fixtures
if [ ! -f "$fixtures/fixtures.stamp" ]; then
    bash "$root/tests/fixtures/build-fixtures.sh" "$fixtures" >&2
fi
for f in "$fixtures"/bin/* "$fixtures"/obj/* "$fixtures"/*.app.dSYM/Contents/Resources/DWARF/*; do
    [ -f "$f" ] && cp "$f" "$seeds/fixture-$(basename "$(dirname "$f")")-$(basename "$f")"
done

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:halt_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# Every kept regression input must run clean on its own first.
if compgen -G "$root/fuzz/regressions/*.bin" > /dev/null; then
    "$build/fuzz_macho" "$root"/fuzz/regressions/*.bin >&2
fi

"$build/fuzz_macho" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len=262144 -print_final_stats=1 -artifact_prefix="$build/artifacts/" \
    "$build/corpus" "$seeds"
