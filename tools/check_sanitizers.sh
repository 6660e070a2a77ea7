#!/usr/bin/env bash
# Builds the tests with AddressSanitizer + UndefinedBehaviorSanitizer and the
# concurrency stress tests with ThreadSanitizer, each in a build folder of its
# own, and runs them. Any sanitizer report fails the run.
#   tools/check_sanitizers.sh [address|thread|all]
set -euo pipefail
cd "$(dirname "$0")/.."

which=${1:-all}
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
asan_dir=${ASAN_BUILD_DIR:-build-asan}
tsan_dir=${TSAN_BUILD_DIR:-build-tsan}
supp="$PWD/tests/sanitizers"

export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=true
# Reports go to stderr with their stacks; the first one ends the process with
# a failing status, so ctest shows it.
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:suppressions=$supp/asan.supp"
export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$supp/ubsan.supp"
export TSAN_OPTIONS="halt_on_error=0:exitcode=66:second_deadlock_stack=1:history_size=4:suppressions=$supp/tsan.supp"

run_address()
{
    echo "== AddressSanitizer + UndefinedBehaviorSanitizer ($asan_dir)"
    cmake -S . -B "$asan_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        "-DPLUMORA_SANITIZE=address;undefined" -DPLUMORA_BUILD_BENCHMARKS=OFF
    cmake --build "$asan_dir" --parallel "$jobs"
    (cd "$asan_dir" && ctest --output-on-failure --timeout 1800)
}

run_thread()
{
    echo "== ThreadSanitizer ($tsan_dir)"
    cmake -S . -B "$tsan_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DPLUMORA_SANITIZE=thread -DPLUMORA_BUILD_BENCHMARKS=OFF -DPLUMORA_BUILD_PLUGIN=OFF
    cmake --build "$tsan_dir" --parallel "$jobs" --target plumora_stress
    (cd "$tsan_dir" && ctest --output-on-failure --timeout 1800 -L concurrency)
}

case "$which" in
    address) run_address ;;
    thread) run_thread ;;
    all) run_address; run_thread ;;
    *) echo "usage: $0 [address|thread|all]" >&2; exit 2 ;;
esac
