#!/usr/bin/env bash
# Wall-clock speed of `plumora render` on a 10-minute 48 kHz stereo WAV: one file,
# and a batch of two such files with --jobs 2. Each run is repeated; the best and
# the median are printed, as other work on the machine slows single runs down.
#
#   bench/cli_speed.sh [BUILD_DIR] [RUNS]
#   PLUMORA=/path/to/plumora bench/cli_speed.sh   # time another build of the tool
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${2:-5}
plumora=${PLUMORA:-$build/cli/plumora}
work="$build/bench-cli"
mkdir -p "$work"

long="$work/voice-10min-48k-stereo.wav"
if [ ! -f "$long" ]; then
    # The example voice at 48 kHz, repeated to ten minutes; the right channel a
    # little quieter, so the two channels differ.
    sox examples/voice.flac -r 48000 -b 24 "$work/voice48.wav"
    sox "$work/voice48.wav" -c 2 "$long" repeat 14 trim 0 600 remix 1 1v0.9
    rm -f "$work/voice48.wav"
fi
cp -f "$long" "$work/second.wav"
seconds=600

# Prints "best median" of the wall-clock seconds of running "$@" $runs times.
time_runs() {
    local times=()
    for _ in $(seq "$runs"); do
        local start end
        start=$(date +%s.%N)
        "$@" > /dev/null 2>&1
        end=$(date +%s.%N)
        times+=("$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }')")
    done
    printf '%s\n' "${times[@]}" | sort -g | awk '{ t[NR] = $1 } END {
        m = (NR % 2) ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2
        printf "%.3f %.3f\n", t[1], m }'
}

# The processor's own share, as the tool reports it.
chain=$("$plumora" render "$long" "$work/out.wav" --json | sed -n 's/.*"processingSeconds": *\([0-9.eE+-]*\).*/\1/p')
chain=${chain:-0}

read -r one_best one_median < <(time_runs "$plumora" render "$long" "$work/out.wav")
rm -rf "$work/batch"
if "$plumora" help render 2> /dev/null | grep -q -- "--out-dir"; then
    read -r two_best two_median < <(time_runs "$plumora" render "$long" "$work/second.wav" --out-dir "$work/batch" --jobs 2)
    batch="--jobs 2"
else
    # A build without batches: the two files one after the other.
    two_in_a_row() { "$plumora" render "$long" "$work/out.wav" && "$plumora" render "$work/second.wav" "$work/out.wav"; }
    read -r two_best two_median < <(time_runs two_in_a_row)
    batch="one after the other"
fi

echo "plumora render, 10-minute 48 kHz stereo WAV ($runs runs, $(nproc) cores, load $(cut -d' ' -f1 /proc/loadavg)):"
awk -v s="$seconds" -v c="$chain" -v ob="$one_best" -v om="$one_median" -v tb="$two_best" -v tm="$two_median" -v batch="$batch" 'BEGIN {
    if (c > 0) printf "  chain alone          %7.3f s  %6.0fx real time\n", c, s / c
    printf "  one file   best      %7.3f s  %6.0fx real time   median %7.3f s  %6.0fx\n", ob, s / ob, om, s / om
    printf "  two files  best      %7.3f s  %6.0fx real time   median %7.3f s  %6.0fx  (%s)\n", tb, 2 * s / tb, tm, 2 * s / tm, batch
    printf "  two files / one file %7.2f (best)                  %7.2f (median)\n", tb / ob, tm / om
}'
rm -f "$work/out.wav" "$work/second.wav"
rm -rf "$work/batch"
