#!/usr/bin/env bash
# Makes the two call sounds from synthesized tones: ringtone.mp3 (a two-note
# chime, twice, then a pause) and ringback.mp3 (the 440 + 480 Hz ring tone,
# two seconds on and four off). Each file is one cycle; the player loops it.
# Needs python3 and lame; neither is needed to build.
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

python3 - "$tmp" <<'PY'
import math, struct, sys, wave

RATE = 22050
out = sys.argv[1]

def write(name, samples):
    with wave.open(f"{out}/{name}.wav", "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(b"".join(struct.pack("<h", int(max(-1, min(1, s)) * 30000)) for s in samples))

def tone(freqs, seconds, fade=0.02, decay=0.0):
    n = int(RATE * seconds)
    f = int(RATE * fade)
    for i in range(n):
        t = i / RATE
        envelope = min(1.0, i / f, (n - i) / f) * math.exp(-decay * t)
        yield envelope * sum(math.sin(2 * math.pi * q * t) for q in freqs) / len(freqs) * 0.7

def silence(seconds):
    return [0.0] * int(RATE * seconds)

chime = list(tone([880, 1320], 0.35, decay=3)) + list(tone([660, 990], 0.5, decay=3))
write("ringtone", chime + silence(0.15) + chime + silence(1.5))
write("ringback", list(tone([440, 480], 2.0)) + silence(4.0))
PY

for name in ringtone ringback; do
  lame --quiet -m m -b 48 --resample 22.05 "$tmp/$name.wav" "$name.mp3"
done
ls -l ringtone.mp3 ringback.mp3
