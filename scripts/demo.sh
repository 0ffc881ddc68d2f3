#!/usr/bin/env bash
# The tool's main job on a sample dSYM. Builds first when needed.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
dir=$(bash scripts/build.sh normal)
"$dir/src/cli/mapsend" "$@"
