#!/usr/bin/env bash
# Starts the Standalone plug-in on a virtual X display and writes a picture of
# its window: tools/screenshot.sh [BUILD_DIR] [OUT.png] (default out/standalone.png).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
out=${2:-out/standalone.png}
app="$build/Plumora_artefacts/Release/Standalone/Plumora"
if [ ! -x "$app" ]; then
    echo "screenshot: $app is not built (make screenshot builds it)" >&2
    exit 1
fi
mkdir -p "$(dirname "$out")"

# The Standalone keeps its audio settings in HOME: give it a scratch one.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

HOME="$scratch" xvfb-run -a -s "-screen 0 1280x900x24" bash -c '
    "$1" > "$3/standalone.log" 2>&1 &
    app=$!
    sleep 6
    if ! kill -0 "$app" 2>/dev/null; then
        echo "screenshot: the Standalone did not stay up:" >&2
        cat "$3/standalone.log" >&2
        exit 1
    fi
    python3 tools/xshot.py "$2" --window
    kill "$app"
    wait "$app" 2>/dev/null || true
' _ "$app" "$out" "$scratch"
echo "screenshot: wrote $out"
