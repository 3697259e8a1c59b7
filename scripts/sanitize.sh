#!/usr/bin/env bash
# Builds the test programs with AddressSanitizer + UndefinedBehaviorSanitizer
# ("asan") or ThreadSanitizer ("tsan") and runs them headless.
#
#   scripts/sanitize.sh asan|tsan [test program ...]
#
# Without program names every test program is built and run through ctest;
# with names (e.g. persist_tests framework_util_tests) only those. The build
# goes to build-asan/ or build-tsan/ (JQ_SANITIZE_BUILD_DIR overrides), with
# JQ_JOBS parallel jobs (default 4). The only suppressions are those of the Mesa
# driver's own leaks and races (swrast_dri, libLLVM, libEGL_mesa) in
# scripts/sanitize/: any other report is ours, and fails the run.
set -euo pipefail
mode=${1:-}
case "$mode" in
  asan) option=-DJQ_ASAN=ON ;;
  tsan) option=-DJQ_TSAN=ON ;;
  *) echo "usage: $0 asan|tsan [test program ...]" >&2; exit 2 ;;
esac
shift
root=$(cd "$(dirname "$0")/.." && pwd)
build=${JQ_SANITIZE_BUILD_DIR:-$root/build-$mode}
jobs=${JQ_JOBS:-4}
supp="$root/scripts/sanitize"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DJQ_BENCH=OFF "$option" >/dev/null
if (($#)); then
  targets=("$@")
else
  mapfile -t targets < <(ninja -C "$build" -t targets all | sed -n 's/^\([a-z0-9_]*_tests\): .*/\1/p' |
                         grep -v '^cmake_' | sort -u)
fi
ninja -C "$build" -j "$jobs" "${targets[@]}"

export JQ_DISPLAY=headless
export JQ_SOUND=null
# Reports fail the test that caused them; the driver's own are suppressed.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=0"
export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# The crash handler's tests fork a child that starts a thread of its own while
# earlier tests' service threads (the timer service's) still run in the parent.
export TSAN_OPTIONS="suppressions=$supp/tsan.supp:halt_on_error=0:exitcode=66:second_deadlock_stack=1:print_suppressions=0:die_after_fork=0"

cd "$build"
if (($#)); then
  status=0
  for t in "${targets[@]}"; do
    program=$(find "$build" -name "$t" -type f -perm -u+x | head -n 1)
    echo "== $t"
    "$program" || { echo "== $t FAILED under $mode"; status=1; }
  done
  exit $status
fi
ctest --output-on-failure -j "$jobs" --timeout 1800
