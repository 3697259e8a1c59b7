#!/usr/bin/env bash
# Builds the tool and starts it. Arguments are passed to the program.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${JQ_BUILD_DIR:-$root/build}
bash "$root/scripts/build.sh"
exec "$build/app/KV2Roomwright" "$@"
