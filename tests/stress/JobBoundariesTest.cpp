// The seams between the audio thread, the job thread and the host's threads:
// what prepare and destruction wait for, which commands wait for a fit, and
// what the pending-job count promises.
#include "../MatchFitVoice.h"
#include "../SyntheticVoice.h"
#include "../TestHelpers.h"

#include "analysis/LearnAnalysis.h"
#include "analysis/ReferenceLoader.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

using namespace testing_helpers;

namespace
{
constexpr int block = 512;

void processBlocks (PlumoraProcessor& p, int blocks)
{
    juce::AudioBuffer<float> b (p.getTotalNumOutputChannels(), block);
    juce::MidiBuffer midi;
    for (int i = 0; i < blocks; ++i)
    {
        b.clear();
        p.processBlock (b, midi);
    }
}

// A learned voice without running a learn: the spectrum a learn of the
// "MAN"-like synthetic voice would measure, and the learned state.
void pretendLearned (PlumoraProcessor& p)
{
    p.analyzer.measuredDb = matchtest::voiceSpectrum (p.getSampleRate());
    p.analyzer.frameCount = 400;
    p.analyzer.setState (AnalysisState::learned);
    processBlocks (p, 1);
}

bool isNeutral (const BandValues& b)
{
    for (size_t i = 0; i < 10; ++i)
        if (b.freqHz[i] != MatchBandSet::neutralFrequencies[i] || b.gainDb[i] != 0.0f || b.q[i] != 4.0f)
            return false;
    return true;
}

void writeWav (const juce::File& file, const juce::AudioBuffer<float>& buffer, double fs)
{
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (file.createOutputStream().release(), fs, (unsigned) buffer.getNumChannels(), 16, {}, 0));
    ASSERT_NE (writer, nullptr);
    writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
}
} // namespace

// A job that takes no notice of the stop request and runs on after any time-out:
// a re-prepare or the destructor waits for it, so nothing the job reads changes
// or disappears under it.
TEST (JobBoundaries, PrepareAndDestructionWaitForAJobHoweverLongItRuns)
{
    for (const bool destroy : { false, true })
    {
        auto p = std::make_unique<PlumoraProcessor>();
        prepare (*p, 2, 44100.0, block);

        struct Seen
        {
            std::atomic<bool> started { false }, finished { false }, changedUnderIt { false };
        };
        auto seen = std::make_shared<Seen>();
        p->jobPool.addJob ([seen, q = p.get()] {
            seen->started = true;
            const auto* ring = q->denoiser.captureBuffer.data();
            const auto ringSize = q->denoiser.captureBuffer.size();
            for (int i = 0; i < 150; ++i)
            {
                juce::Thread::sleep (2);
                if (q->processSpec.sampleRate != 44100.0 || q->denoiser.captureBuffer.data() != ring
                    || q->denoiser.captureBuffer.size() != ringSize)
                    seen->changedUnderIt = true;
            }
            seen->finished = true;
        });
        while (! seen->started)
            juce::Thread::sleep (1);

        if (destroy)
            p.reset();
        else
            prepare (*p, 2, 96000.0, block);

        EXPECT_TRUE (seen->finished.load()) << (destroy ? "destroy" : "prepare");
        EXPECT_FALSE (seen->changedUnderIt.load()) << (destroy ? "destroy" : "prepare");
        EXPECT_TRUE (p == nullptr || p->processSpec.sampleRate == 96000.0);
    }
}

namespace
{
// A finished capture of `voice`, waiting for its learn job.
void pretendCaptured (PlumoraProcessor& p, const juce::AudioBuffer<float>& voice)
{
    p.denoiser.captureBuffer.assign (p.denoiser.captureBuffer.size(), 0.0f);
    std::copy (voice.getReadPointer (0), voice.getReadPointer (0) + voice.getNumSamples(),
               p.denoiser.captureBuffer.begin());
    p.denoiser.captureCount = voice.getNumSamples();
    p.denoiser.captureWrite = voice.getNumSamples();
    p.denoiser.captureEnabled = true;
    p.analyzer.measuredDb = matchtest::voiceSpectrum (p.getSampleRate());
    p.analyzer.frameCount = 400;
    p.analyzer.setState (AnalysisState::analysing);
}
} // namespace

// When the processor goes, the reference job and the learn job stop at their
// next safe point, and a stopped job leaves nothing behind. (The hold here is
// the one the destructor takes, kept so the result can be looked at.)
TEST (JobBoundaries, TheReferenceAndLearnJobsStopWhenTheProcessorGoes)
{
    const auto dir = juce::File::createTempFile ("plumora-stop");
    dir.createDirectory();
    VoiceSpec spec;
    spec.seconds = 4.0;
    const auto voice = syntheticVoice (spec);
    const auto file = dir.getChildFile ("ref.wav");
    writeWav (file, voice, 44100.0);

    for (const bool learnJob : { false, true })
    {
        PlumoraProcessor p;
        prepare (p, 1, 44100.0, block);
        const auto target = p.analyzer.targetDb;
        if (learnJob)
            pretendCaptured (p, voice);

        std::atomic<bool> started { false };
        std::atomic<int> outcome { -1 };
        p.jobPool.addJob ([&] {
            started = true;
            while (! p.jobPool.shouldStop())
                juce::Thread::sleep (1);
            if (learnJob)
                learn::runLearnAnalysis (p);
            else
                outcome = (int) reference::loadReference (p, file);
        });
        while (! started)
            juce::Thread::sleep (1);

        {
            const auto held = p.jobPool.discardAndHold (JobQueue::RunningJob::stops);
        }

        EXPECT_EQ (p.analyzer.getState(), learnJob ? AnalysisState::analysing : AnalysisState::idle) << learnJob;
        EXPECT_TRUE (isNeutral (p.analyzer.copyBands())) << learnJob;
        EXPECT_EQ (p.analyzer.targetDb, target) << learnJob;
        EXPECT_TRUE (p.analyzer.referenceDb.empty()) << learnJob;
        EXPECT_EQ (p.analyzer.profileIndex.load(), 0) << learnJob;
        EXPECT_EQ (p.deNoiserSuggestion.load(), -1.0f) << learnJob;
        if (! learnJob)
        {
            EXPECT_EQ (outcome.load(), (int) reference::Outcome::stopped);
        }
    }
    dir.deleteRecursively();
}

// A re-prepare while the learn job analyses waits for it: the learn is kept.
TEST (JobBoundaries, APrepareLetsARunningLearnFinish)
{
    VoiceSpec spec;
    spec.seconds = 8.0;
    const auto voice = syntheticVoice (spec);

    PlumoraProcessor p;
    prepare (p, 1, 44100.0, block);
    pretendCaptured (p, voice);

    std::atomic<bool> started { false };
    p.jobPool.addJob ([&] {
        started = true;
        learn::runLearnAnalysis (p);
    });
    while (! started)
        juce::Thread::sleep (1);

    prepare (p, 1, 44100.0, block);
    EXPECT_EQ (p.analyzer.getState(), AnalysisState::learned);
    EXPECT_FALSE (isNeutral (p.analyzer.copyBands()));
    EXPECT_EQ (p.deNoiserSuggestion.load(), 35.0f);
}

// A job that a host's thread queues while prepareToPlay runs (a profile change,
// a reference chosen in the editor) starts only once the stages are prepared.
TEST (JobBoundaries, AJobQueuedDuringPrepareStartsAfterIt)
{
    struct LatencyListener : juce::AudioProcessorListener
    {
        std::function<void()> onChange;
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& d) override
        {
            if (d.latencyChanged && onChange)
                onChange();
        }
    };

    PlumoraProcessor p;
    prepare (p, 2, 44100.0, block);

    std::atomic<bool> stillPreparing { false }, ranDuringPrepare { false }, ran { false };
    LatencyListener listener;
    listener.onChange = [&] {
        // Inside prepareToPlay, on the host's thread: another thread queues a job now.
        stillPreparing = true;
        std::thread other ([&] {
            p.jobPool.addJob ([&] {
                ranDuringPrepare = stillPreparing.load();
                ran = true;
            });
            setParameter (p, "VoiceProfile", 3.0f);
        });
        other.join();
        juce::Thread::sleep (50); // time enough for a job that is not held back to start
        stillPreparing = false;
    };
    p.addListener (&listener);
    prepare (p, 2, 96000.0, block); // a new frame length changes the latency
    p.removeListener (&listener);

    ASSERT_TRUE (p.waitForJobs (10000));
    EXPECT_TRUE (ran.load());
    EXPECT_FALSE (ranDuringPrepare.load());
    EXPECT_EQ (p.analyzer.profileIndex.load(), 3); // the profile change queued meanwhile is applied
}

// A host that answers the latency change by restarting the plug-in at once, from
// inside prepareToPlay on the same thread (VST3 hosts get the change through a
// synchronous restart request on the message thread), prepares it again there:
// that must neither hang nor leave the job thread held afterwards.
TEST (JobBoundaries, APrepareFromInsideAPrepareNeitherHangsNorHoldsTheJobs)
{
    struct Session
    {
        PlumoraProcessor p;
        std::atomic<bool> done { false };
        int nested = 0;
    };
    struct Restarter : juce::AudioProcessorListener
    {
        Session* s = nullptr;
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& d) override
        {
            if (! d.latencyChanged || s->nested++ > 0)
                return;
            s->p.releaseResources();
            s->p.prepareToPlay (s->p.getSampleRate(), s->p.getBlockSize());
        }
    };

    // Shared with the preparing thread, and left behind if it hangs.
    auto* session = new Session();
    auto* restarter = new Restarter();
    restarter->s = session;
    prepare (session->p, 2, 44100.0, block);
    session->p.addListener (restarter);

    std::thread host ([session] {
        prepare (session->p, 2, 96000.0, block); // a new frame length changes the latency
        session->done = true;
    });
    for (int waited = 0; waited < 10000 && ! session->done; ++waited)
        juce::Thread::sleep (1);
    if (! session->done)
    {
        host.detach();
        FAIL() << "prepareToPlay called from inside prepareToPlay did not return";
    }
    host.join();
    session->p.removeListener (restarter);
    EXPECT_EQ (session->nested, 1);
    EXPECT_EQ (session->p.processSpec.sampleRate, 96000.0);

    // Jobs still run afterwards, and destruction does not hang either.
    setParameter (session->p, "VoiceProfile", 2.0f);
    EXPECT_TRUE (session->p.waitForJobs (10000));
    EXPECT_EQ (session->p.analyzer.profileIndex.load(), 2);
    delete session;
    delete restarter;
}

// A band edit from another thread (host automation, a controller) landing while
// prepareToPlay keeps a learned band set is kept: the set that survives the
// re-prepare is not put back over it.
TEST (JobBoundaries, ABandEditDuringAPrepareIsKept)
{
    PlumoraProcessor p;
    prepare (p, 2, 48000.0, block);
    pretendLearned (p);
    auto* gainParameter = p.apvts.getRawParameterValue ("EQ3Gain");

    std::mt19937 rng (1);
    int lost = 0, rounds = 0;
    for (; rounds < 400 && lost == 0; ++rounds)
    {
        const float gain = (float) (rounds % 40) * 0.5f - 10.0f; // differs from the round before
        const auto delay = std::chrono::microseconds (rng() % 4000);
        std::atomic<bool> go { false };
        std::thread automation ([&] {
            while (! go)
                std::this_thread::yield();
            std::this_thread::sleep_for (delay);
            setParameter (p, "EQ3Gain", gain);
        });
        go = true;
        p.prepareToPlay (48000.0, block);
        automation.join();
        ASSERT_TRUE (p.waitForJobs (10000)); // an edit that found the band lock busy

        ASSERT_EQ (p.analyzer.getState(), AnalysisState::learned);
        if (p.analyzer.copyBands().gainDb[2] != gainParameter->load()) // "MATCH" 0: stored as set
            ++lost;
    }
    EXPECT_EQ (lost, 0) << "an edit was lost in round " << rounds;
}

// A RESET arriving while a profile job or a reference job refits the learned
// voice waits until the fit has published its bands, so the reset has the last
// word: neutral bands, idle, nothing left to fade in.
TEST (JobBoundaries, AResetDuringARefitWaitsForIt)
{
    const auto dir = juce::File::createTempFile ("plumora-refit");
    dir.createDirectory();
    VoiceSpec spec;
    spec.seconds = 3.0;
    spec.seed = 5;
    const auto reference = dir.getChildFile ("ref.wav");
    writeWav (reference, syntheticVoice (spec), 44100.0);

    for (const bool viaReference : { false, true })
    {
        PlumoraProcessor p;
        prepare (p, 1, 44100.0, block);
        pretendLearned (p);

        if (viaReference)
            p.loadCustomReference (reference);
        else
            setParameter (p, "VoiceProfile", 2.0f);

        // The new target is installed just before the fit starts.
        const int expected = viaReference ? 4 : 2;
        while (p.analyzer.profileIndex.load() != expected && p.getNumPendingJobs() > 0)
            std::this_thread::yield();
        juce::Thread::sleep (2);

        p.analyzer.storeCommand (LearnCommand::reset);
        while (p.getNumPendingJobs() > 0)
            processBlocks (p, 1);
        processBlocks (p, 4);

        EXPECT_EQ (p.analyzer.getState(), AnalysisState::idle) << viaReference;
        EXPECT_TRUE (isNeutral (p.analyzer.copyBands())) << viaReference;
        EXPECT_FALSE (p.analyzer.analysisDone.load()) << viaReference;
        EXPECT_EQ (p.analyzer.command.load(), (int) LearnCommand::none) << viaReference;
    }
    dir.deleteRecursively();
}

// A reset whose neutral band set had to wait for a busy band lock is not lost
// when the host re-prepares before the next block.
TEST (JobBoundaries, AResetWaitingForTheBandLockSurvivesAPrepare)
{
    PlumoraProcessor p;
    prepare (p, 2, 48000.0, block);
    pretendLearned (p);
    setParameter (p, "EQ4Gain", 5.0f);
    ASSERT_FALSE (isNeutral (p.analyzer.copyBands()));

    p.analyzer.storeCommand (LearnCommand::reset);
    {
        const juce::SpinLock::ScopedLockType busy (p.analyzer.bands.lock);
        processBlocks (p, 1); // takes the reset; the band set must wait
    }
    EXPECT_EQ (p.analyzer.getState(), AnalysisState::idle);

    prepare (p, 2, 48000.0, block);
    EXPECT_TRUE (isNeutral (p.analyzer.copyBands()));
}

// The pending-job count never drops to zero between the audio thread's request
// and the job it asks for.
TEST (JobBoundaries, APendingRequestIsCountedUntilItsJobHasRun)
{
    PlumoraProcessor p;
    prepare (p, 1, 44100.0, block);

    for (int i = 0; i < 200; ++i)
    {
        p.deNoiserSuggestion = -1.0f;
        p.syncDenoiserWithLearn(); // the learn job leaves its DeNOISER suggestion even without a recording
        while (p.getNumPendingJobs() > 0)
            std::this_thread::yield();
        ASSERT_EQ (p.deNoiserSuggestion.load(), 35.0f) << "iteration " << i;
    }
}
