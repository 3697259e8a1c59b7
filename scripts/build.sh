#!/usr/bin/env bash
# Configures (once) and builds the whole tree incrementally into build/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${JQ_BUILD_DIR:-$root/build}
bash "$root/scripts/deps.sh"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@"
fi
jobs=$(nproc)
cmake --build "$build" -j "$jobs"
