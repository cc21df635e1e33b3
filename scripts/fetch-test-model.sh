#!/usr/bin/env bash
# Puts openai/whisper-tiny into the Hugging Face cache the way Python's
# huggingface_hub does (it is what fetches it, from PyPI into a virtual
# environment of its own), so that the speech helper's lookup is tested
# against what Python's client wrote. Only the files the recogniser reads.
# A machine that cannot reach the hub goes on without it: the tests that
# need the model say so and are skipped.
set -euo pipefail
cd "$(dirname "$0")/.."
repo="${1:-openai/whisper-tiny}"
venv=build/hub-venv
if [ ! -x "$venv/bin/python" ]; then
  python3 -m venv "$venv"
  "$venv/bin/pip" install -q huggingface_hub || { echo "huggingface_hub could not be installed: no model for the tests"; exit 0; }
fi
"$venv/bin/python" - "$repo" <<'PY' || echo "$repo could not be fetched: the tests that need it will be skipped"
import sys
from huggingface_hub import snapshot_download
try:
    # The cache answers first: a model already there asks nothing of the network.
    path = snapshot_download(sys.argv[1], allow_patterns=["*.json", "merges.txt", "model.safetensors"], local_files_only=True)
except Exception:
    path = snapshot_download(sys.argv[1], allow_patterns=["*.json", "merges.txt", "model.safetensors"])
print(f"{sys.argv[1]}: {path}")
PY
