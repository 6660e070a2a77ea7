#!/usr/bin/env bash
# Builds and tests against JUCE 8 in a build folder of its own: unpacks the
# archive from the shared folder (../shared/juce/juce-8.0.12.tar.gz beside the
# repository) into that folder, configures with it and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/shared_dir.sh

version=8.0.12
dir=${JUCE8_BUILD_DIR:-build-juce8}
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
archive=${JUCE8_ARCHIVE:-${PLUMORA_SHARED_DIR:+$PLUMORA_SHARED_DIR/juce/juce-$version.tar.gz}}

if [ -z "$archive" ] || [ ! -f "$archive" ]; then
    echo "check-juce8: the JUCE $version archive is missing: expected ../shared/juce/juce-$version.tar.gz" \
         "beside the repository (or set JUCE8_ARCHIVE to its path)" >&2
    exit 1
fi

juce="$PWD/$dir/JUCE-$version"
if [ ! -f "$juce/.unpacked" ]; then
    rm -rf "$juce"
    mkdir -p "$dir"
    tar xzf "$archive" -C "$dir"
    [ -f "$juce/CMakeLists.txt" ] || { echo "check-juce8: $archive does not hold JUCE-$version/" >&2; exit 1; }
    touch "$juce/.unpacked"
fi

export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=true
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DPLUMORA_JUCE_DIR="$juce"
cmake --build "$dir" --parallel "$jobs"
cd "$dir" && ctest --output-on-failure --timeout 1800
