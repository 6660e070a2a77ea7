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
    grep '^FAIL  pluginval.*LV2' "$logs/summary"
)
if ! grep -qE "$expected" "$logs/vst3-validator.log" || [ -n "$others" ]; then
    echo "failures other than the expected finding ($expected):" >&2
    echo "$others" >&2
    exit 1
fi
echo "EXPECTED FAILURE: $expected (a known finding; fixed on its own branch)"
exit 0
