"""Writes mel_reference.h: log-mel values of two clips as transformers'
WhisperFeatureExtractor (NumPy, float64) computes them, for the front end's
unit test. Made with transformers 5.27 and NumPy from PyPI:

    python3 -m venv /tmp/v && /tmp/v/bin/pip install transformers numpy
    /tmp/v/bin/python tests/data/make_mel_reference.py > tests/data/mel_reference.h

The clips: one second of a 440 Hz tone at half scale followed by silence, and
the first 2.5 s of pocketsphinx-testdata's goforward.raw. Kept: every bin of
frames 0, 1, 2 (the reflected start), 50, 99 and 100 (where the tone stops)
and 160, 249 and 250 (the last frames with audio and the first of padding)."""
import numpy as np
from transformers import WhisperFeatureExtractor

extractor = WhisperFeatureExtractor()  # Whisper's own settings: 80 bins, 400-point FFT, hop 160, 30 s
t = np.arange(16000) / 16000.0
tone = (0.5 * np.sin(2 * np.pi * 440 * t)).astype(np.float32)
speech = np.fromfile("/usr/share/pocketsphinx/test/data/goforward.raw", dtype="<i2")[:40000].astype(np.float32) / 32768.0
frames = [0, 1, 2, 50, 99, 100, 160, 249, 250]
print("// Made by tests/data/make_mel_reference.py (see there how); do not edit.")
print("#pragma once")
print("namespace mel_reference {")
print(f"constexpr int frames[] = {{{', '.join(map(str, frames))}}};")
for name, audio in (("tone", tone), ("speech", speech)):
    features = extractor(audio, sampling_rate=16000, return_tensors="np").input_features[0]
    values = [f"{features[b, f]:.7g}f" for f in frames for b in range(80)]
    lines = [", ".join(values[n:n + 8]) for n in range(0, len(values), 8)]
    print(f"constexpr float {name}[] = {{\n    " + ",\n    ".join(lines) + "};")
print("}  // namespace mel_reference")
