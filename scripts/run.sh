#!/usr/bin/env bash
# Builds the tool and its data (nothing else: no tests, benchmarks or fuzz
# programs) and starts it. Arguments are passed to the program.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${JQ_BUILD_DIR:-$root/build}
bash "$root/scripts/deps.sh"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
fi
cmake --build "$build" -j "$(nproc)" --target KV2Roomwright
exec "$build/app/KV2Roomwright" "$@"
