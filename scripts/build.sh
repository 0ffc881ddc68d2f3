#!/usr/bin/env bash
# Configures and builds one flavour: scripts/build.sh [normal|asan|tsan]. Prints the build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
flavour=${1:-normal}
case "$flavour" in
    normal) dir=build; sanitize=""; extra=() ;;
    asan) dir=build-asan; sanitize=asan; extra=(-DMAPSEND_BUILD_BENCH=OFF) ;;
    # Only the folders that hold concurrency tests.
    tsan) dir=build-tsan; sanitize=tsan
          extra=(-DMAPSEND_BUILD_BENCH=OFF "-DMAPSEND_TEST_FOLDERS=platform;ops;analytics;network;pipeline;tools") ;;
    *) echo "unknown flavour: $flavour" >&2; exit 2 ;;
esac
cmake -S . -B "$dir" -G Ninja -DMAPSEND_SANITIZE="$sanitize" -DMAPSEND_REQUIRE_FIXTURES=ON "${extra[@]}" >&2
cmake --build "$dir" >&2
echo "$dir"
