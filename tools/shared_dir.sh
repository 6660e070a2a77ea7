# Sourced by the scripts that use the team's shared folder (third-party
# validators, Ardour checks, the JUCE 8 archive). Sets PLUMORA_SHARED_DIR to
# the first of: $PLUMORA_SHARED_DIR, ../shared beside the repository,
# ../../shared (a worktree one level further down), or ../shared beside the
# local repository this one was cloned from (a scratch clone elsewhere); empty
# when none exists.
plumora_repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
plumora_origin=$(git -C "$plumora_repo" config --get remote.origin.url 2>/dev/null || true)
plumora_origin=${plumora_origin#file://}
case "$plumora_origin" in
    /*) ;;
    *) plumora_origin= ;; # only a local path; a remote address has no folder beside it
esac
for candidate in "${PLUMORA_SHARED_DIR:-}" "$plumora_repo/../shared" "$plumora_repo/../../shared" \
                 ${plumora_origin:+"$plumora_origin/../shared"}; do
    if [ -n "$candidate" ] && [ -d "$candidate/tools" ]; then
        PLUMORA_SHARED_DIR=$(cd "$candidate" && pwd)
        break
    fi
    PLUMORA_SHARED_DIR=
done
export PLUMORA_SHARED_DIR
