#!/usr/bin/env bash
# Runs the built VST3 and LV2 in a real DAW, headless (Ardour 7 through the
# shared host check), and compares each format's export of a stereo track with
# `plumora render` of the same audio from 1 s on (the DAW has run the instance
# before the export starts, the command line starts from a fresh one). They
# may differ by at most DAW_TOLERANCE (default 1e-6, -120 dBFS): where a block
# ends moves the output (the crossover and MATCH filters snap states within
# 1e-8 of zero at each block's end), and the DAW's export now and then ends a
# block elsewhere than the command line does. Two runs of one session gave no
# difference and 6e-8 on 3 samples. Anything a stage or a setting changes is
# far larger. DAW_TOLERANCE=0 asks for bit identity.
#   tools/check_daw.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/shared_dir.sh

build=${1:-build}
out="$PWD/$build/daw"
tools="$PLUMORA_SHARED_DIR/tools/ardour"
artefacts="$build/Plumora_artefacts/Release"
plumora="$build/cli/plumora"

if [ -z "$PLUMORA_SHARED_DIR" ] || [ ! -x "$tools/check_plugin.sh" ]; then
    echo "check-daw: the host check is missing: expected ../shared/tools/ardour beside the repository" \
         "(or set PLUMORA_SHARED_DIR)" >&2
    exit 1
fi
for f in "$artefacts/VST3/Plumora.vst3" "$artefacts/LV2/Plumora.lv2" "$plumora"; do
    [ -e "$f" ] || { echo "check-daw: $f is not built (make build)" >&2; exit 1; }
done

# Ardour only for this check, so that `make test` stays lean.
if ! command -v ardour7-lua > /dev/null || ! command -v ardour7-export > /dev/null; then
    sudo_cmd=()
    [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
    "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends ardour
fi

tolerance=${DAW_TOLERANCE:-1e-6}
mkdir -p "$out"
bash "$tools/make_test_wav.sh" "$out/input.wav"

failed=()
for format in VST3 LV2; do
    bundle="$artefacts/$format/Plumora.$(echo "$format" | tr '[:upper:]' '[:lower:]')"
    echo "== $format in Ardour"
    # The host check's own comparison assumes a pure gain, which this plug-in is
    # not; its exports are what count here.
    bash "$tools/check_plugin.sh" "$format" "$bundle" "$out/input.wav" "$out/$format" > "$out/$format.log" 2>&1 || true
    if [ ! -f "$out/$format/result.txt" ] || [ ! -f "$out/$format/stereo_fx.wav" ]; then
        echo "check-daw: the $format session or its export failed, see $out/$format.log" >&2
        tail -5 "$out/$format.log" >&2
        failed+=("$format")
        continue
    fi
    # The command line renders exactly what the stereo track played: its two takes,
    # the test file cut or padded to the session's length. The export's last
    # latency's worth of samples is left out: there the DAW stops feeding the
    # instance, where the command line flushes it with silence.
    takes=$(dirname "$(find "$out/$format/session/interchange" -name 'Take1_stereo-1%L.wav')")
    sox -M "$takes/Take1_stereo-1%L.wav" "$takes/Take1_stereo-1%R.wav" "$out/$format-played.wav"
    "$plumora" render "$out/$format-played.wav" "$out/$format-expected.wav" > "$out/$format-render.log"
    latency=$(grep -o 'latency [0-9]*' "$out/$format-render.log" | grep -o '[0-9]*')
    compare="$out/$format-compare"
    mkdir -p "$compare"
    keep=$(( $(soxi -s "$out/$format/stereo_fx.wav") - latency ))
    sox "$out/$format/stereo_fx.wav" "$compare/stereo_fx.wav" trim 0 "${keep}s"
    sox "$out/$format-expected.wav" "$compare/expected.wav" trim 0 "${keep}s"
    # The comparison reads only what both files hold: both must hold the same,
    # and more than the second it skips.
    lengths="$(soxi -s "$compare/stereo_fx.wav") $(soxi -s "$compare/expected.wav") $(soxi -r "$compare/expected.wav")"
    read -r played rendered rate <<< "$lengths"
    if [ "$played" -ne "$rendered" ] || [ "$played" -le "$rate" ]; then
        echo "check-daw: $format exported $played samples where the command line rendered $rendered (at $rate Hz)" >&2
        failed+=("$format")
        continue
    fi
    if ! python3 "$tools/analyse.py" --expect "$compare/expected.wav" --from 1.0 --tol "$tolerance" "$compare"; then
        failed+=("$format")
    fi
done

if [ ${#failed[@]} -gt 0 ]; then
    echo "check-daw: FAILED for ${failed[*]}" >&2
    exit 1
fi
echo "check-daw: the VST3 and the LV2 in Ardour give what plumora render gives (within $tolerance from 1 s on)"
