#!/usr/bin/env bash
# Installs what is needed, then builds and runs the whole suite: a normal build, an
# AddressSanitizer + UndefinedBehaviorSanitizer build, and the concurrency tests under
# ThreadSanitizer, then a bounded fuzzing run of the Mach-O reader under ASan/UBSan.
# MAPSEND_TEST_FLAVOURS="normal asan tsan fuzz" picks the steps.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:halt_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp}

jobs=$(nproc)
status=0
for flavour in ${MAPSEND_TEST_FLAVOURS:-normal asan tsan fuzz}; do
    if [ "$flavour" = fuzz ]; then
        echo "=== fuzzing the Mach-O reader ==="
        if ! MAPSEND_FUZZ_BUILD="$PWD/build-fuzz" bash fuzz/run.sh "${MAPSEND_FUZZ_SECONDS:-60}"; then
            echo "fuzzing found a problem"
            status=1
        fi
        continue
    fi
    echo "=== $flavour build ==="
    dir=$(bash scripts/build.sh "$flavour")
    label=()
    if [ "$flavour" = tsan ]; then
        label=(-L concurrency)
    fi
    echo "=== $flavour tests ==="
    if ! ctest --test-dir "$dir" --output-on-failure -j "$jobs" "${label[@]}"; then
        status=1
    fi
done
exit $status
