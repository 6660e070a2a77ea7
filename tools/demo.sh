#!/usr/bin/env bash
# Learns the example voice, renders it with the learned settings and draws what
# MATCH does, all into out/.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
plumora="$build/cli/plumora"
mkdir -p out

"$plumora" analyze examples/voice.flac --plot out/voice-analysis.png --json > out/voice-analysis.json
"$plumora" analyze examples/voice.flac
"$plumora" render examples/voice.flac out/voice-processed.wav --learn --json > out/voice-processed.json
"$plumora" render examples/voice.flac out/voice-processed.wav --learn
"$plumora" snapshot --out out
echo "demo: wrote out/voice-processed.wav, out/voice-analysis.png and their JSON summaries,"
echo "      and pictures of the editor (out/editor-*.png, described in out/layout.json)"
