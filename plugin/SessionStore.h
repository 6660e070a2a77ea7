#pragma once

#include "plugin/SessionState.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

class PlumoraProcessor;

// Keeps what a saved session must bring back and hands a restored session to
// the threads that own its parts, with the hand-overs the background jobs use.
//
// Kept copies: the learned voice (spectrum, compensation, rate), the noise
// profile and the reference, taken when a learn or a reference job has finished
// and when a session is restored. Only the message thread and the job thread
// use them, under `lock`; the audio thread never does. The learned voice also
// goes back into the analyzer after every prepare at its own rate, so a profile
// change after a reopened project (or a host's re-activation) still refits.
//
// Restoring (setStateInformation; the caller holds the job queue and has set the
// parameters):
// - before the first prepare no block can run: the session is installed at once
//   and the prepare that follows keeps it;
// - once prepared, blocks may be running: the session waits in `staged` while
//   the audio thread, at the start of its next block, ends a running learn and
//   moves the analysis to analysing (the state in which only a job touches the
//   analysis), then asks for the restore job, which installs it and marks the
//   analysis learned (the bands fade in as after a learn) or idle;
// - a prepare before that installs the waiting session itself (an LV2 instance,
//   which its host restores only between blocks and never prepares again,
//   prepares again at once for that reason).
// Until it is installed, a waiting session is what getStateInformation saves.
// Its band set, too, is written only when it is installed: no block plays it
// against the rest of the session being replaced.
class SessionStore
{
public:
    enum Stage : int
    {
        none = 0,
        waitingForAudio = 1,
        jobRequested = 2
    };

    // The session as it stands (parameters and all), for the host to store.
    SessionState capture (const PlumoraProcessor& processor) const;

    // Takes over a restored session; see the class comment. Message thread, jobs held.
    void restore (PlumoraProcessor& processor, SessionState state);

    // Audio thread, at a block's start with the analysis handed over: true when
    // the restore job is to be asked for. Real-time safe.
    bool takeStage() noexcept;

    // The restore job (job thread, analysis state analysing).
    void runRestoreJob (PlumoraProcessor& processor);

    // prepareToPlay, jobs held, before the stages are prepared: a waiting session
    // is installed so that the preparation treats it as its own.
    void installBeforePrepare (PlumoraProcessor& processor);

    // prepareToPlay, after the analyzer is prepared: a learned voice measured at
    // this rate goes back in, so profile changes refit as before. True when it did.
    bool reinstallVoice (PlumoraProcessor& processor);

    // After a learn job (job thread): keeps its noise profile and, when the voice
    // is learned, the voice.
    void keepLearn (PlumoraProcessor& processor);

    // After a reference job (job thread): keeps the reference it installed.
    void keepReference (const PlumoraProcessor& processor);

    bool isRestorePending() const noexcept { return stage.load() != none; }
    bool isWaitingForAudio() const noexcept { return stage.load() == waitingForAudio; }

private:
    enum class Context
    {
        beforePrepare,
        live
    };

    void install (PlumoraProcessor& processor, const SessionState& state, Context context);

    mutable std::mutex lock;
    std::unique_ptr<SessionState> staged;
    std::atomic<int> stage { none };

    std::optional<SessionState::Voice> voice;
    std::optional<SessionState::NoiseProfile> noise;
    std::optional<SessionState::Reference> reference;
};
