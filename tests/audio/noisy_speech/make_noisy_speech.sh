#!/usr/bin/env bash
# Makes the noise-reduction fixture: real speech and a steady room noise, as
# two separate mono 48 kHz float32 raw files, so the caller knows the clean
# speech (for finding pauses and voiced parts) and mixes at the SNR it wants.
#   make_noisy_speech.sh OUT_DIR   ->  OUT_DIR/speech.f32, OUT_DIR/noise.f32
# Repeatable: espeak-ng is deterministic and sox -R fixes the noise seed.
set -euo pipefail
out="$1"
mkdir -p "$out"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

raw=(-r 48000 -c 1 -b 32 -e floating-point -t raw)

# A few sentences with pauses between them, as someone talks in a call.
espeak-ng -m -v en-us -s 160 -w "$work/speech.wav" \
  '<speak>The quick brown fox jumps over the lazy dog.<break time="700ms"/>Please call me back when you get this message.<break time="700ms"/>We will meet in the voice room at seven tonight.<break time="700ms"/>Can you hear me clearly now?</speak>'
sox -R "$work/speech.wav" "${raw[@]}" "$work/speech.f32" rate -v 48000
length="$(soxi -D "$work/speech.wav")"

# Room noise: pink noise, and a fan: its blade tone with harmonics, wobbling
# slowly, over a low rumble. Above the chain's 80 Hz high-pass their powers
# stand about 60 : 25 : 15.
sox -R -n -r 48000 -c 1 -b 32 "$work/pink.wav" synth "$length" pinknoise
sox -R -n -r 48000 -b 32 "$work/blades.wav" synth "$length" sine 97 sine 194 sine 291 sine 388 \
  remix - tremolo 1.7 30
sox -R -n -r 48000 -c 1 -b 32 "$work/rumble.wav" synth "$length" brownnoise highpass 60 lowpass 300
sox -R -m -v 0.45 "$work/pink.wav" -v 0.17 "$work/blades.wav" -v 0.26 "$work/rumble.wav" "${raw[@]}" "$work/noise.f32"

mv "$work/speech.f32" "$work/noise.f32" "$out/"
