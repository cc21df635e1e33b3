#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, with AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for a bounded time on a copy of
# its committed seed corpus, printing how many inputs ran and what was found.
# Usage: scripts/fuzz.sh [seconds per target]   (default: 60)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
bash scripts/deps.sh
cmake --preset fuzz -DHELPERS_WERROR="${HELPERS_WERROR:-OFF}" >/dev/null
cmake --build --preset fuzz -j "$(nproc)" --target fuzz_commands fuzz_hotkey fuzz_speech fuzz_model
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# What libFuzzer leaves of a failing input stays in the build directory.
artifacts="build/fuzz/artifacts"
mkdir -p "$artifacts"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}"
for target in commands hotkey speech model; do
  cp -r "fuzz/corpus/$target" "$work/$target"
  log="$work/$target.log"
  rm -f "$artifacts/$target"-*  # what an earlier run left
  if ! "build/fuzz/fuzz/fuzz_$target" -max_total_time="$seconds" -max_len=4096 -print_final_stats=1 \
      -artifact_prefix="$artifacts/$target-" "$work/$target" >"$log" 2>&1; then
    tail -n 40 "$log"
    for crash in "$artifacts/$target"-*; do
      [ -e "$crash" ] && { echo "input that failed ($crash):"; od -A d -c "$crash" | head -n 20; }
    done
    echo "fuzz_$target found a fault"
    exit 1
  fi
  runs=$(grep -Eo 'stat::number_of_executed_units: *[0-9]+' "$log" | grep -o '[0-9]*$')
  added=$(grep -Eo 'stat::new_units_added: *[0-9]+' "$log" | grep -o '[0-9]*$')
  echo "fuzz_$target: ${runs:-?} inputs in ${seconds} s, ${added:-?} new corpus entries, no fault"
done
