#!/usr/bin/env bash
# The Whisper recogniser's transcription beside faster-whisper (PyPI, fp32
# and int8) and whisper.cpp (its repository fetched and built beside the
# project, for this measurement only: none of its code is in the project).
# Usage: bench/compare/compare.sh WHISPER_CPP_SOURCE [REPO] [THREADS] [CORES]
#   WHISPER_CPP_SOURCE a checkout of whisper.cpp; REPO default openai/whisper-tiny;
#   THREADS default 2; CORES the CPUs to pin to (taskset), default 2,3.
set -euo pipefail
cd "$(dirname "$0")/../.."
src="$(realpath "$1")"; repo="${2:-openai/whisper-tiny}"; threads="${3:-2}"; cores="${4:-2,3}"
work="build/compare"; venv="$work/venv"; mkdir -p "$work"
[ -x "$venv/bin/python" ] || { python3 -m venv "$venv" && "$venv/bin/pip" install -q faster-whisper transformers torch openai-whisper soundfile huggingface_hub; }
model_dir="$("$venv/bin/python" -c "import sys; from huggingface_hub import snapshot_download; print(snapshot_download(sys.argv[1], allow_patterns=['*.json','*.txt','model.safetensors']))" "$repo")"
name="${repo//\//-}"
# whisper.cpp, AVX2 and FMA as on any x86-64-v3 machine; its model converted from the same checkpoint, in
# its standard F16 form (its F32 form fails an assertion in the convolution: it needs F16 kernels there).
[ -x "$work/whisper.cpp/bin/whisper-cli" ] || { cmake -S "$src" -B "$work/whisper.cpp" -DCMAKE_BUILD_TYPE=Release -DGGML_NATIVE=OFF \
  -DGGML_AVX2=ON -DGGML_FMA=ON -DGGML_F16C=ON >/dev/null && cmake --build "$work/whisper.cpp" -j "$(nproc)" --target whisper-cli >/dev/null; }
assets="$("$venv/bin/python" -c "import whisper, os; print(os.path.dirname(os.path.dirname(whisper.__file__)))")"
[ -f "$work/ggml-$name/ggml-model.bin" ] || { mkdir -p "$work/ggml-$name" && "$venv/bin/python" "$src/models/convert-h5-to-ggml.py" "$model_dir" "$assets" "$work/ggml-$name" >/dev/null; }
# faster-whisper's CTranslate2 form of the same checkpoint, in F32 (int8 is made from it at load).
[ -f "$work/ct2-$name/model.bin" ] || "$venv/bin/ct2-transformers-converter" --model "$model_dir" --output_dir "$work/ct2-$name" \
  --copy_files tokenizer.json preprocessor_config.json --quantization float32 >/dev/null
cmake --build --preset default --target asr_parity >/dev/null
taskset -c "$cores" "$venv/bin/python" bench/compare/compare.py --program build/default/bench/asr_parity --model-dir "$model_dir" \
  --ct2 "$work/ct2-$name" --ggml "$work/ggml-$name/ggml-model.bin" --whisper-cli "$work/whisper.cpp/bin/whisper-cli" \
  --threads "$threads" --wav /usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-0890.wav
