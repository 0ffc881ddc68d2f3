#!/usr/bin/env bash
# Configures and builds one flavour: scripts/build.sh [normal|asan|tsan]. Prints the build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
flavour=${1:-normal}
case "$flavour" in
    normal) dir=build; sanitize="" ;;
    asan) dir=build-asan; sanitize=asan ;;
    tsan) dir=build-tsan; sanitize=tsan ;;
    *) echo "unknown flavour: $flavour" >&2; exit 2 ;;
esac
cmake -S . -B "$dir" -G Ninja -DMAPSEND_SANITIZE="$sanitize" >&2
cmake --build "$dir" >&2
echo "$dir"
