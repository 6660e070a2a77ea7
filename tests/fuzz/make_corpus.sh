#!/usr/bin/env bash
# Writes the committed seed files of the fuzzers (tests/fuzz/corpus). Run it
# again only to change the seeds. Needs sox and python3.
#   corpus/audio: small files of every format the reading code accepts, each
#     behind the one byte that picks its extension (see FuzzInput.h), some of
#     them long enough (8192 samples or more) to reach the analysis.
# The state chunk's seeds are not here: tools/fuzz.sh has the build under test
# save them, so they follow its chunk format.
set -euo pipefail
cd "$(dirname "$0")"
out=corpus/audio
rm -rf "$out"
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# prefix BYTE SOURCE DEST: the extension byte, then the file.
prefix() { { printf "\\x$1"; cat "$2"; } > "$3"; }

sox -n -r 8000 -c 1 -b 16 "$tmp/short.wav" synth 0.02 sine 440
sox -n -r 8000 -c 2 -b 24 "$tmp/stereo24.wav" synth 1.1 sine 300 sine 3000 gain -6
sox -n -r 8000 -c 1 -e floating-point -b 32 "$tmp/float.wav" synth 1.1 pinknoise gain -12
sox -n -r 8000 -c 1 -b 16 "$tmp/voice.aiff" synth 1.1 sine 200 sine 5000 gain -6
sox -n -r 8000 -c 2 -b 16 "$tmp/stereo.flac" synth 1.1 sine 250 pinknoise gain -10
sox -n -r 8000 -c 1 "$tmp/tone.ogg" synth 1.1 sine 500 gain -6
prefix 00 "$tmp/short.wav" "$out/short-wav"
prefix 00 "$tmp/stereo24.wav" "$out/stereo24-wav"
prefix 00 "$tmp/float.wav" "$out/float-wav"
prefix 01 "$tmp/voice.aiff" "$out/voice-aif"
prefix 03 "$tmp/stereo.flac" "$out/stereo-flac"
prefix 04 "$tmp/tone.ogg" "$out/tone-ogg"

python3 - "$out" <<'PY'
import struct, sys
out = sys.argv[1]
# MPEG-1 Layer III, 128 kbit/s, 44.1 kHz, mono: 417-byte frames of digital silence.
header = bytes([0xFF, 0xFB, 0x90, 0xC4])
frame = header + bytes(417 - len(header))
with open(f"{out}/silence-mp3", "wb") as f:
    f.write(b"\x05" + frame * 24)
PY

ls -l "$out"
