#!/bin/bash
# A learned voice survives saving and reopening an Ardour session (VST3):
#   1. a session with the plug-in on a stereo track whose take is the example voice
#      (the shared host check, check_plugin.sh, builds it);
#   2. the plug-in's state in the saved session is replaced by the state of a learn
#      of that voice (`plumora analyze --save-state`): "AUTO" cannot be switched
#      without the editor in a headless Ardour, and Ardour does not show it as a
#      control, so the learned instance is put in place as a saved project holds it;
#   3. Ardour opens that session and saves it again ("reopened"): the state the
#      restored plug-in hands back must be the same bytes;
#   4. both are exported; the exports must be equal sample for sample, close to
#      `plumora render --state` with the learned state (residual more than 25 dB
#      below the signal: Ardour runs the instance before the export starts, so it
#      is not sample-exact) and far from the default settings' export.
# usage: tools/ardour/session_restore.sh [BUILD_DIR] [OUTDIR]
# env: PLUMORA_ARDOUR_TOOLS  the shared host check (default /work/shared/tools/ardour)
# Needs: ardour (7), sox, python3. Takes a few minutes.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath "${1:-$root/build}")
out=$(realpath -m "${2:-$build/ardour-session}")
host=${PLUMORA_ARDOUR_TOOLS:-/work/shared/tools/ardour}
bundle=$build/Plumora_artefacts/Release/VST3/Plumora.vst3
plumora=$build/cli/plumora
seconds=10

[ -d "$bundle" ] || { echo "no VST3 bundle at $bundle" >&2; exit 2; }
[ -x "$plumora" ] || { echo "no plumora at $plumora" >&2; exit 2; }
if [ -e "$out" ] && [ -n "$(ls -A "$out")" ] && [ ! -e "$out/.plumora-session-check" ]; then
  echo "refusing to wipe $out: not empty and not made by this script" >&2; exit 2
fi
rm -rf "$out"; mkdir -p "$out"; touch "$out/.plumora-session-check"

sox -V1 "$root/examples/voice.flac" -e floating-point -b 32 "$out/voice.wav" trim 0 "$seconds" remix 1 1

echo "session: $out/daw"
# Gain 1 with a wide tolerance: only the session is wanted here, not that check.
"$host/check_plugin.sh" VST3 "$bundle" "$out/voice.wav" "$out/daw" 1 1000 > "$out/check.log" 2>&1 \
  || { echo "check_plugin.sh failed, see $out/check.log" >&2; tail -5 "$out/check.log" >&2; exit 1; }
export HOME="$out/daw/home" # the plug-in cache the session was made with
session=$out/daw/session

ardour_lua() {
  timeout 600 env AH_SESSION_DIR="$session" "$@" ardour7-lua "$root/tools/ardour/resave.lua"
}
ardour_export() { # snapshot, folder: exports the snapshot as folder/stereo_fx.wav (the shared analyser's name)
  mkdir -p "$2"
  for try in 1 2 3 4 5 6 7 8; do # ardour7-export 7.3 aborts now and then while tearing down
    rm -f "$2/stereo_fx.wav"
    if timeout 600 ardour7-export -b float -o "$2/stereo_fx.wav" "$session" "$1" > "$2/export.log" 2>&1; then return 0; fi
    echo "ardour7-export $1: attempt $try failed" >&2
  done
  echo "giving up on exporting $1, see $2/export.log" >&2; exit 1
}

"$plumora" analyze "$root/examples/voice.flac" --save-state "$out/learned.plumora-state" > "$out/analyze.log"

# Ardour keeps a VST3's state in the processor's <chunk>: a preset image ("VST3",
# version, class ID, offset of the chunk list; the component state; a "List" of
# entries). The component state starts with ours ("PLMS"); the framework's own
# trailer after it is kept.
python3 - "$session" "$out" <<'PY'
import base64, struct, sys, xml.etree.ElementTree as ET
session, out = sys.argv[1], sys.argv[2]
learned = open(f"{out}/learned.plumora-state", "rb").read()

tree = ET.parse(f"{session}/stereo_fx.ardour")
for route in tree.getroot().iter("Route"):
    if route.get("name") != "stereo":
        continue
    node = next(p for p in route.iter("Processor") if p.get("name") == "Plumora").find("vst3/chunk")
    image = base64.b64decode(node.text)
    assert image[:4] == b"VST3", "not a VST3 preset image"
    list_at = struct.unpack_from("<q", image, 40)[0]
    count = struct.unpack_from("<i", image, list_at + 4)[0]
    entries = [struct.unpack_from("<4sqq", image, list_at + 8 + 20 * i) for i in range(count)]
    blobs = {tag: image[at:at + size] for tag, at, size in entries}
    comp = blobs[b"Comp"]
    assert comp[:4] == b"PLMS", "the component state is not ours"
    ours = 16 + struct.unpack_from("<I", comp, 8)[0]
    blobs[b"Comp"] = learned + comp[ours:]
    body, listing = b"", b""
    for tag, _, _ in entries:
        listing += struct.pack("<4sqq", tag, 48 + len(body), len(blobs[tag]))
        body += blobs[tag]
    image = image[:40] + struct.pack("<q", 48 + len(body)) + body + b"List" + struct.pack("<i", count) + listing
    node.text = base64.b64encode(image).decode()
tree.write(f"{session}/learned.ardour", encoding="UTF-8", xml_declaration=True)
PY

echo "reopening in Ardour"
ardour_lua AH_SNAPSHOT=learned AH_SAVE_AS=reopened > "$out/reopen.log" 2>&1 \
  || { echo "the reopen run failed, see $out/reopen.log" >&2; tail -5 "$out/reopen.log" >&2; exit 1; }

ardour_export learned "$out/learned"
ardour_export reopened "$out/reopened"

python3 - "$session" "$out" <<'PY'
import base64, struct, sys, xml.etree.ElementTree as ET
session, out = sys.argv[1], sys.argv[2]

def chunk_of(snapshot):
    root = ET.parse(f"{session}/{snapshot}.ardour").getroot()
    for route in root.iter("Route"):
        if route.get("name") == "stereo":
            proc = next(p for p in route.iter("Processor") if p.get("name") == "Plumora")
            data = base64.b64decode(proc.find("vst3/chunk").text)
            at = data.find(b"PLMS")
            assert at >= 0, f"{snapshot}: no Plumora state in the session"
            return data[at:at + 16 + struct.unpack_from("<I", data, at + 8)[0]]

a, b = chunk_of("learned"), chunk_of("reopened")
print(f"state in the session: {len(a)} bytes; saved again by Ardour after the reopen: "
      f"{'the same bytes' if a == b else 'DIFFERENT bytes'}")
sys.exit(0 if a == b else 1)
PY

"$plumora" render "$out/daw/input.wav" "$out/expected.wav" --state "$out/learned.plumora-state" > "$out/render.log"

python3 - "$out" <<'PY'
import array, math, subprocess, sys
out = sys.argv[1]
def read(path):
    raw = subprocess.run(["sox", path, "-t", "f32", "-"], capture_output=True, check=True).stdout
    a = array.array("f"); a.frombytes(raw); return a
learned, reopened = read(f"{out}/learned/stereo_fx.wav"), read(f"{out}/reopened/stereo_fx.wav")
default, expected = read(f"{out}/daw/stereo_fx.wav"), read(f"{out}/expected.wav")

exact = len(learned) == len(reopened) and learned == reopened
print(f"exports before and after the reopen: {'equal sample for sample' if exact else 'DIFFERENT'}")

# From 1 s on (stereo, 44.1 kHz): how far the export is from the command line's
# render of the same state, and from the default settings' export, relative to
# the signal. Ardour has run the instance before the export starts, so the
# de-noiser's frames and the gate's and rider's histories are not the command
# line's: the renders are close, not equal.
start, n = 2 * 44100, min(len(reopened), len(expected), len(default))
def db(x, ref):
    num = sum((x[i] - ref[i]) ** 2 for i in range(start, n))
    den = sum(ref[i] ** 2 for i in range(start, n))
    return 10 * math.log10(max(num, 1e-30) / den)
to_cli, to_default = db(reopened, expected), db(reopened, default)
print(f"export against 'plumora render --state': {to_cli:.1f} dB; against the default settings: {to_default:.1f} dB")
sys.exit(0 if exact and to_cli < -25.0 and to_default > -10.0 else 1)
PY
echo "PASS: the learned session came back in Ardour"
