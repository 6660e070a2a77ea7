#!/usr/bin/env bash
# A long batch render with constant memory: makes a stereo 48 kHz file of the
# example voice over noise, HOURS long (default 3), renders it with the learned
# settings' stages at work and with a 10-minute cut of the same file, and prints
# the peak resident size of each run. The two peaks must be about the same.
#   bench/long_render.sh [BUILD_DIR] [HOURS]
# Needs about 4.5 GB of free disk per 3 hours (the output is 32-bit float).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
hours=${2:-3}
plumora="$build/cli/plumora"
[ -x "$plumora" ] || { echo "long_render: $plumora is not built" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/plumora-long.XXXXXX")
trap 'rm -rf "$work"' EXIT

seconds=$(python3 -c "print(int($hours * 3600))")
# One minute of voice over pink noise, repeated to the full length (FLAC keeps it small on disk).
sox examples/voice.flac -r 48000 -c 2 "$work/voice.wav" trim 0 60 pad 0 "$(python3 -c "print(max(0, 60 - $(soxi -D examples/voice.flac)))")"
sox -n -r 48000 -c 2 "$work/noise.wav" synth 60 pinknoise gain -40
sox -m "$work/voice.wav" "$work/noise.wav" -b 16 "$work/minute.wav"
repeats=$(( seconds / 60 - 1 ))
sox "$work/minute.wav" -C 0 "$work/long.flac" repeat "$repeats"
sox "$work/long.flac" "$work/short.flac" trim 0 600

settings=(--set DeNOISER=40 --set DeESSER=30 --set MATCH=80 --set EQ3Gain=-3 --set EQ8Gain=2.5)
measure()
{
    local label=$1 input=$2
    /usr/bin/time -f "%M %e" -o "$work/time.txt" "$plumora" render "$input" "$work/out.wav" "${settings[@]}" > "$work/render.txt"
    read -r kb secs < "$work/time.txt"
    printf "%-12s %8s of audio  peak resident %7.1f MB  wall %7.1f s  (%s)\n" "$label" \
        "$(soxi -d "$input")" "$(python3 -c "print($kb / 1024)")" "$secs" \
        "$(grep -o 'real-time factor [0-9.]*' "$work/render.txt")"
    rm -f "$work/out.wav"
}

measure "10 minutes" "$work/short.flac"
measure "$hours hours" "$work/long.flac"
