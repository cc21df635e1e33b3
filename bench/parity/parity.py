"""The Whisper recogniser beside transformers on the same recordings.

For each clip: the log-mel window (largest difference), the encoder output
(largest difference relative to the largest value), the greedy token ids
(identical or not) and both texts. Run through parity.sh, which makes the
virtual environment; the C++ side is build/default/bench/asr_parity.
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile

import numpy as np
import soundfile
import torch
from huggingface_hub import snapshot_download
from transformers import WhisperFeatureExtractor, WhisperForConditionalGeneration, WhisperProcessor

DATA = "/usr/share/pocketsphinx/test/data"


def clips():
    """(name, path, 16 kHz float samples) of every recording of a person speaking."""
    out = []
    for folder in ("librivox", "cards"):
        for name in sorted(os.listdir(os.path.join(DATA, folder))):
            if name.endswith(".wav"):
                samples, rate = soundfile.read(os.path.join(DATA, folder, name), dtype="int16")
                assert rate == 16000
                out.append((f"{folder}/{name[:-4]}", samples))
    for raw in ("goforward.raw", "numbers.raw", "something.raw", "tidigits/dhd.2934z.raw"):
        samples = np.fromfile(os.path.join(DATA, raw), dtype="<i2")
        out.append((raw[:-4], samples))
    return out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--model", default="openai/whisper-tiny")
    parser.add_argument("--program", required=True)
    parser.add_argument("--json", help="write the figures here")
    args = parser.parse_args()
    torch.set_num_threads(2)
    directory = snapshot_download(args.model, allow_patterns=["*.json", "*.txt", "model.safetensors"])
    extractor = WhisperFeatureExtractor.from_pretrained(directory)
    processor = WhisperProcessor.from_pretrained(directory)
    model = WhisperForConditionalGeneration.from_pretrained(directory).eval()
    multilingual = getattr(model.generation_config, "is_multilingual", False)
    rows, worst_mel, worst_encoder, same = [], 0.0, 0.0, 0
    for name, pcm in clips():
        audio = pcm.astype(np.float32) / 32768.0
        with tempfile.TemporaryDirectory() as work:
            raw = os.path.join(work, "audio.raw")
            pcm.astype("<i2").tofile(raw)
            ours = subprocess.run([args.program, directory, raw, work, "2"], capture_output=True, text=True, check=True)
            mel = np.fromfile(os.path.join(work, "mel.f32"), dtype=np.float32).reshape(3000, 80).T
            encoded = np.fromfile(os.path.join(work, "encoder.f32"), dtype=np.float32).reshape(1500, -1)
            with open(os.path.join(work, "tokens.txt")) as f:
                our_tokens = [int(line) for line in f if line.strip()]
        our_text = ours.stdout.splitlines()[0][len("text: "):]
        features = extractor(audio, sampling_rate=16000, return_tensors="pt").input_features
        mel_diff = float(np.abs(features[0].numpy() - mel).max())
        with torch.no_grad():
            reference = model.model.encoder(features).last_hidden_state[0].numpy()
            kwargs = {"language": "en", "task": "transcribe"} if multilingual else {}
            generated = model.generate(features, do_sample=False, num_beams=1, return_timestamps=False, **kwargs)
        encoder_diff = float(np.abs(reference - encoded).max() / np.abs(reference).max())
        # The prompt and the end are special tokens, all from <|endoftext|> on; the text's are below it.
        their_tokens = [t for t in generated[0].tolist() if t < model.generation_config.eos_token_id]
        their_text = processor.batch_decode(generated, skip_special_tokens=True)[0].strip()
        identical = their_tokens == our_tokens
        same += identical
        worst_mel, worst_encoder = max(worst_mel, mel_diff), max(worst_encoder, encoder_diff)
        rows.append({"clip": name, "mel": mel_diff, "encoder": encoder_diff, "identical": identical,
                     "ours": our_text, "reference": their_text})
        print(f"{name}: mel {mel_diff:.2e}, encoder {encoder_diff:.2e}, tokens {'identical' if identical else 'DIFFER'}")
        if not identical:
            print(f"  ours:      {our_text}\n  reference: {their_text}")
    print(f"{args.model}: {same} of {len(rows)} clips with identical tokens; log-mel within {worst_mel:.2e}, "
          f"encoder within {worst_encoder:.2e} relative")
    if args.json:
        with open(args.json, "w") as f:
            json.dump(rows, f, indent=1)
    return 0 if same == len(rows) and worst_mel <= 1e-4 and worst_encoder <= 1e-3 else 1


if __name__ == "__main__":
    sys.exit(main())
