#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer (build-fuzz) and runs each for a bounded time from
# its committed seeds. A crash leaves its input in build-fuzz/findings/<fuzzer>/
# and fails the run: turn it into a regular test.
#   tools/fuzz.sh [SECONDS_PER_FUZZER] [FUZZER...]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
dir=${FUZZ_BUILD_DIR:-build-fuzz}
seeds="$PWD/tests/fuzz/corpus"
supp="$PWD/tests/sanitizers"

# libFuzzer needs Debian's clang; installed here so that `make test` stays lean.
if ! command -v clang++ > /dev/null || ! dpkg-query -W -f='${Status}' libclang-rt-dev 2> /dev/null | grep -q "ok installed"; then
    sudo_cmd=()
    [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
    "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends clang libclang-rt-dev
fi

export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=true
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    "-DPLUMORA_SANITIZE=address;undefined" -DPLUMORA_FUZZ=ON \
    -DPLUMORA_BUILD_PLUGIN=OFF -DPLUMORA_BUILD_BENCHMARKS=OFF
cmake --build "$dir" --parallel "$jobs" --target plumora_fuzzers

export ASAN_OPTIONS="detect_leaks=1:suppressions=$supp/asan.supp"
export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$supp/ubsan.supp"

# fuzzer, then its seed folders (read only; new finds go to the build folder).
declare -A seedsOf=(
    [fuzz_voice_profile_record]="$PWD/resources/voice_profiles"
    [fuzz_reference_file]="$seeds/audio"
    [fuzz_cli_input]="$seeds/audio"
    [fuzz_state_chunk]="$dir/seeds/state"
)
fuzzers=("$@")
[ ${#fuzzers[@]} -gt 0 ] || fuzzers=(fuzz_voice_profile_record fuzz_reference_file fuzz_cli_input fuzz_state_chunk)

failed=()
for f in "${fuzzers[@]}"; do
    [ -n "${seedsOf[$f]:-}" ] || { echo "unknown fuzzer $f" >&2; exit 2; }
    work="$dir/corpus/$f"
    findings="$dir/findings/$f"
    mkdir -p "$work" "$findings"
    dict=()
    [ "$f" = fuzz_reference_file ] || [ "$f" = fuzz_cli_input ] && dict=(-dict="$PWD/tests/fuzz/audio.dict")
    if [ "$f" = fuzz_state_chunk ]; then
        # Saved by this build's own getStateInformation, so they follow the chunk format.
        rm -rf "$dir/seeds/state"
        PLUMORA_FUZZ_STATE_SEEDS="$dir/seeds/state" "$dir/tests/fuzz/$f" -runs=0 > "$dir/findings/$f.seeds.log" 2>&1 \
            || { cat "$dir/findings/$f.seeds.log" >&2; exit 1; }
    fi
    # A small compressed file may decode to tens of millions of samples at a high
    # rate, which this instrumented build renders about ten times slower than a
    # release build does (37 kB of FLAC, 32.7 M samples at 1 MHz: 3.3 s released,
    # 34 s here): the command line's input gets longer per input than the rest.
    timeout=30
    [ "$f" = fuzz_cli_input ] && timeout=120
    echo "== $f for ${seconds} s"
    if ! "$dir/tests/fuzz/$f" "$work" ${seedsOf[$f]} "${dict[@]}" \
        -max_total_time="$seconds" -timeout="$timeout" -rss_limit_mb=2560 -max_len=65536 \
        -artifact_prefix="$findings/" -print_final_stats=1 > "$dir/findings/$f.log" 2>&1; then
        failed+=("$f")
        tail -40 "$dir/findings/$f.log"
    fi
    grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb|#[0-9]+ *DONE)' "$dir/findings/$f.log" | sed "s/^/  /" || true
done

if [ ${#failed[@]} -gt 0 ]; then
    echo "fuzz: findings in ${failed[*]} (inputs in $dir/findings/)" >&2
    exit 1
fi
echo "fuzz: ${#fuzzers[@]} fuzzers ran ${seconds} s each without a finding"
