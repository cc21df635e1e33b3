#!/usr/bin/env bash
# Builds and runs every test: unit tests and process tests of the sim programs.
# Usage: scripts/test.sh [default|asan|tsan]   (default: default)
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-default}"
bash scripts/deps.sh
bash scripts/fetch-test-model.sh
cmake --preset "$preset" -DHELPERS_WERROR="${HELPERS_WERROR:-OFF}" >/dev/null
cmake --build --preset "$preset" -j "$(nproc)"
run=()
if [ "$preset" = tsan ] && setarch "$(uname -m)" -R true 2>/dev/null; then
  # ThreadSanitizer needs its fixed memory layout; some kernels randomise too much for it.
  run=(setarch "$(uname -m)" -R)
fi
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$(pwd)/tests/lsan.supp print_suppressions=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}"
# OpenBLAS's worker threads are not instrumented and crawl under ThreadSanitizer:
# the test programs' products run on one thread there (the helpers set their own).
[ "$preset" = tsan ] && export OPENBLAS_NUM_THREADS=1
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1 second_deadlock_stack=1 atexit_sleep_ms=0 suppressions=$(pwd)/tests/tsan.supp}"
"${run[@]}" ctest --preset "$preset" -j "$(nproc)"
