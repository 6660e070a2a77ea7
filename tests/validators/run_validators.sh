#!/usr/bin/env bash
# Runs the third-party validators (pluginval at strictness 10 with its editor
# tests, Steinberg's VST3 validator in extended mode) on the built bundles.
#   run_validators.sh ARTEFACTS_DIR LOG_DIR [EXPECTED_FINDING]
# EXPECTED_FINDING, when given, names one known failure of the VST3 validator
# (a pattern of its failing test's log line): the run then passes only if that
# finding is the only failure, and fails once the finding is gone, so that the
# mark is removed with the fault.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../tools/shared_dir.sh"

artefacts=$1
logs=$2
expected=${3:-}
tool="$PLUMORA_SHARED_DIR/tools/validate-plugins"
if [ -z "$PLUMORA_SHARED_DIR" ] || [ ! -x "$tool" ]; then
    echo "validators not found: set PLUMORA_SHARED_DIR to the shared folder holding tools/validate-plugins" >&2
    exit 1
fi

rm -rf "$logs"
mkdir -p "$logs"
VALIDATE_LOG_DIR="$logs" "$tool" "$artefacts" | tee "$logs/summary"
rc=${PIPESTATUS[0]}

# pluginval's allocation check cannot see the plug-in's own allocations (they
# resolve to the C++ runtime, not to its counting allocator; our real-time tests
# cover them). What it does see is its LV2 host: every prepare there makes a new
# instance and restores the state into it, the restored parameter values come
# back as patch:Set events, and the host appends every output event to an 8 kB
# queue on its audio thread that only a 60 Hz timer on its message thread
# empties. A few prepares between two timer ticks outgrow the queue, and the
# vector's growth (8184 -> 16368 bytes) is reported as an allocation in process.
# When the LV2 run reached its end and that finding is its only one, the LV2
# check runs again, alone, up to twice; anything else (another check of that
# test such as NaNs or subnormals, another test, a crash, a timeout), or the
# finding three times, still fails.
only_lv2_allocation_finding() {
    grep -qx 'FAILURE' "$1" && awk '
        /^Starting tests in: / { section = $0; next }
        /^(!!!|\*\*\*)/ {
            if ($0 == "*** FAILED")
                next
            if (section ~ /\/ Allocations during process\.\.\.$/ &&
                ($0 ~ /^!!! WARNING: Illegal (allocation of [0-9]+ bytes|deletion)$/ ||
                 $0 ~ /^!!! Test [0-9]+ failed: Allocations occurred in audio thread: [0-9]+$/))
            {
                found = 1
                next
            }
            other = 1
        }
        END { exit ! (found && ! other) }' "$1"
}
lv2_result='pluginval [0-9]*, LV2 [^ ]*'
if grep -q "^FAIL  $lv2_result " "$logs/summary"; then
    lv2_only=$(mktemp -d) || exit 1
    trap 'rm -rf "$lv2_only"' EXIT
    # The validator looks for bundles inside LV2/ without following a linked
    # folder: the folder is real, the bundle in it is the link.
    mkdir "$lv2_only/LV2"
    ln -s "$(cd "$artefacts/LV2" && pwd)"/*.lv2 "$lv2_only/LV2/"
    lv2_log=$logs/pluginval-lv2.log
    for attempt in 2 3; do
        only_lv2_allocation_finding "$lv2_log" || break
        echo "RERUN pluginval LV2 (attempt $attempt): its only finding was the allocation its LV2 host makes in the allocation test"
        mkdir -p "$logs/lv2-attempt$attempt"
        VALIDATE_LOG_DIR="$logs/lv2-attempt$attempt" "$tool" "$lv2_only" > "$logs/lv2-attempt$attempt/summary"
        lv2_rc=$?
        lv2_log=$logs/lv2-attempt$attempt/pluginval-lv2.log
        # A run that skipped the bundle passes too: only a PASS line counts.
        if [ $lv2_rc -eq 0 ] && grep -q "^PASS  $lv2_result" "$logs/lv2-attempt$attempt/summary"; then
            sed -i "s/^FAIL  \($lv2_result\) (exit [0-9]*), see .*\$/PASS  \1 (on attempt $attempt)/" "$logs/summary"
            grep -q '^FAIL' "$logs/summary" || rc=0
            grep "^PASS  $lv2_result" "$logs/summary"
            break
        fi
        grep -A8 '^FAIL' "$logs/lv2-attempt$attempt/summary"
    done
fi

# The VST3 validator's own tally, e.g. "Result: 537 tests passed, 0 tests failed".
grep -Eho '[0-9]+ tests? passed, [0-9]+ tests? failed' "$logs/vst3-validator.log" 2>/dev/null | tail -1 |
    sed 's/^/VST3 validator: /'

if [ -z "$expected" ]; then
    exit $rc
fi

if [ $rc -eq 0 ]; then
    echo "expected finding no longer reported ($expected): remove the mark from tests/validators/CMakeLists.txt" >&2
    exit 1
fi

# Accepted as the expected failure only when the LV2 run passed, every error the
# VST3 validator reports (on its own and inside pluginval) is the expected one,
# and every pluginval failure lies in its VST3-validator test.
others=$(
    grep -h '^ERROR' "$logs/vst3-validator.log" "$logs/pluginval-vst3.log" | grep -vE "$expected"
    awk '/^Starting tests in: /{ section = $0 } /^!!!/ && section !~ /vst3 validator/{ print section ": " $0 }' \
        "$logs/pluginval-vst3.log"
    grep "^FAIL  $lv2_result " "$logs/summary"
)
if ! grep -qE "$expected" "$logs/vst3-validator.log" || [ -n "$others" ]; then
    echo "failures other than the expected finding ($expected):" >&2
    echo "$others" >&2
    exit 1
fi
echo "EXPECTED FAILURE: $expected (a known finding; fixed on its own branch)"
exit 0
