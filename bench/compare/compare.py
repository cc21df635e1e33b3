"""The recogniser's work for one dictation beside faster-whisper (fp32 and
int8) and whisper.cpp on the same audio, model and thread count, taking
turns so that all see the same machine. Each figure is the median wall time
of the transcription alone (the model loaded beforehand; for whisper.cpp its
own timings less its load), greedy, no timestamps, English, whole 30 s
window. See compare.sh for how the others are set up.
"""
import argparse
import os
import re
import statistics
import subprocess
import tempfile
import time

import numpy as np
from faster_whisper import WhisperModel


def ours(program, model_dir, raw, threads):
    with tempfile.TemporaryDirectory() as out:
        env = dict(os.environ, OPENBLAS_NUM_THREADS=str(threads))
        run = subprocess.run([program, model_dir, raw, out, str(threads)], capture_output=True, text=True, env=env, check=True)
    text = run.stdout.splitlines()[0][len("text: "):]
    return float(re.search(r"whole window ([0-9.]+) ms", run.stdout).group(1)) / 1000, text


def whisper_cpp(program, model, wav, threads):
    run = subprocess.run([program, "-m", model, "-f", wav, "-t", str(threads), "-bs", "1", "-bo", "1", "-nt", "-l", "en",
                          "-nf"], capture_output=True, text=True, check=True)
    timings = {m.group(1): float(m.group(2)) for m in re.finditer(r"whisper_print_timings:\s+(\w+) time =\s+([0-9.]+) ms", run.stderr)}
    return (timings["total"] - timings["load"]) / 1000, run.stdout.strip()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--model-dir", required=True)
    parser.add_argument("--ct2", required=True)
    parser.add_argument("--ggml", required=True)
    parser.add_argument("--whisper-cli", required=True)
    parser.add_argument("--wav", required=True)
    parser.add_argument("--threads", type=int, default=2)
    parser.add_argument("--runs", type=int, default=7)
    args = parser.parse_args()
    import soundfile
    pcm, rate = soundfile.read(args.wav, dtype="int16")
    audio = pcm.astype(np.float32) / 32768.0
    with tempfile.TemporaryDirectory() as work:
        raw = os.path.join(work, "audio.raw")
        pcm.astype("<i2").tofile(raw)
        engines = {}
        for kind in ("float32", "int8"):
            model = WhisperModel(args.ct2, device="cpu", compute_type=kind, cpu_threads=args.threads)
            engines[f"faster-whisper {kind}"] = model
        times = {name: [] for name in ["ours", "whisper.cpp", *engines]}
        texts = {}
        for _ in range(args.runs):
            t, texts["ours"] = ours(args.program, args.model_dir, raw, args.threads)
            times["ours"].append(t)
            for name, model in engines.items():
                start = time.perf_counter()
                segments, _ = model.transcribe(audio, language="en", beam_size=1, best_of=1, temperature=0.0,
                                               without_timestamps=True, vad_filter=False, condition_on_previous_text=False)
                texts[name] = "".join(s.text for s in segments).strip()
                times[name].append(time.perf_counter() - start)
            t, texts["whisper.cpp"] = whisper_cpp(args.whisper_cli, args.ggml, args.wav, args.threads)
            times["whisper.cpp"].append(t)
    base = statistics.median(times["ours"])
    print(f"{os.path.basename(args.wav)}, {args.threads} threads, {args.runs} runs, medians")
    for name, values in times.items():
        m = statistics.median(values)
        print(f"  {name:22} {m * 1000:7.0f} ms  (ours / this: {base / m:.2f})   {texts[name]}")


if __name__ == "__main__":
    main()
