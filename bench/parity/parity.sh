#!/usr/bin/env bash
# The Whisper recogniser beside transformers (log-mel, encoder output, greedy
# token ids) on pocketsphinx-testdata's recordings of people speaking.
# Installs the reference from PyPI into a virtual environment of its own
# (build/parity-venv); the model comes from the Hugging Face cache, or the hub.
# Usage: bench/parity/parity.sh [REPO ...]   (default: openai/whisper-tiny)
set -euo pipefail
cd "$(dirname "$0")/../.."
venv=build/parity-venv
if [ ! -x "$venv/bin/python" ]; then
  python3 -m venv "$venv"
  "$venv/bin/pip" install -q torch transformers huggingface_hub soundfile numpy
fi
cmake --preset default >/dev/null
cmake --build --preset default --target asr_parity >/dev/null
status=0
for model in "${@:-openai/whisper-tiny}"; do
  OPENBLAS_NUM_THREADS=2 "$venv/bin/python" bench/parity/parity.py --model "$model" \
    --program build/default/bench/asr_parity --json "build/parity-${model//\//-}.json" || status=1
done
exit $status
