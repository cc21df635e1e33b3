#!/usr/bin/env bash
# A real dictation on this machine, then the simulated walkthrough. The real
# one runs dictate, the desktop host, under a private X server (Xvfb with
# openbox) with a small application window: the real input-helper sees left
# Alt held, the real speech-helper hears a recording through a private
# PulseAudio server and recognises it on the device, and dictate pastes the
# words into the window and gives the clipboard back; it first fetches
# whisper-tiny.en into the Hugging Face cache with dictate --download-model,
# and recognises with it (with PocketSphinx when the hub cannot be reached,
# and says which). The walkthrough prints
# every JSON line of a whole dictation, the guarded paste, a chord and Escape.
# Usage: scripts/demo.sh [real|sim]   (default: both)
set -euo pipefail
cd "$(dirname "$0")/.."
which="${1:-both}"
bash scripts/deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target demo-host dictate input-helper-sim speech-helper-sim speech-helper input-helper x11-client
demo=build/default/examples/demo-host/demo-host
if [ "$which" != sim ]; then
  # The Whisper model a user gets with one command, when the hub can be reached; else PocketSphinx.
  model=openai/whisper-tiny.en
  echo "=== The speech model: dictate --download-model $model ==="
  build/default/host/dictate --download-model "$model" || { echo "(no model: the dictation below uses PocketSphinx)"; model=""; }
  echo
  echo "=== A real dictation: real audio, on-device recognition ==="
  "$demo" --real build/default/host/dictate build/default/input-helper/input-helper build/default/speech-helper/speech-helper build/default/tests/x11-client $model
fi
if [ "$which" != real ]; then
  echo
  echo "=== The simulated walkthrough ==="
  "$demo" build/default/input-helper/input-helper-sim build/default/speech-helper/speech-helper-sim
fi
