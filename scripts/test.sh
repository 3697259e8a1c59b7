#!/usr/bin/env bash
# Builds everything (tests and benchmarks included) and runs every test.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${JQ_BUILD_DIR:-$root/build}
bash "$root/scripts/build.sh"
export JQ_DISPLAY=headless
export JQ_SOUND=null
cd "$build"
ctest --output-on-failure -j "$(nproc)" --timeout 600
