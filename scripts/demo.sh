#!/usr/bin/env bash
# Builds the helpers' sim programs and the demonstration host, and runs a
# walkthrough that prints every JSON line passing between host and helpers.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target demo-host input-helper-sim speech-helper-sim
exec build/default/examples/demo-host/demo-host build/default/input-helper/input-helper-sim \
  build/default/speech-helper/speech-helper-sim
