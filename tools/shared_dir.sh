# Sourced by the scripts that use the team's shared folder (third-party
# validators, Ardour checks, the JUCE 8 archive). Sets PLUMORA_SHARED_DIR to
# the first of: $PLUMORA_SHARED_DIR, ../shared beside the repository, or
# ../../shared (a worktree one level further down); empty when none exists.
plumora_repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
for candidate in "${PLUMORA_SHARED_DIR:-}" "$plumora_repo/../shared" "$plumora_repo/../../shared"; do
    if [ -n "$candidate" ] && [ -d "$candidate/tools" ]; then
        PLUMORA_SHARED_DIR=$(cd "$candidate" && pwd)
        break
    fi
    PLUMORA_SHARED_DIR=
done
export PLUMORA_SHARED_DIR
