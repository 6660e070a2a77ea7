// The audio thread must never allocate, lock or wait. These tests run the
// processor on a thread of their own while other threads change parameters,
// select profiles and read the display feed, and count every allocation and
// blocking call made by the audio thread.
#include "RealtimeGuard.h"

#include "../SessionTestHelpers.h"
#include "../SyntheticVoice.h"
#include "../TestHelpers.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <limits>
#include <random>
#include <thread>

namespace
{
using testing_helpers::setParameter;

struct Rig
{
    explicit Rig (int channels, double fs, int blockSize)
    {
        testing_helpers::prepare (processor, channels, fs, blockSize);

        // What an open editor does: a one-second display feed.
        processor.displayBuffer.setSize (1, (int) fs);
        processor.displayFifo.setTotalSize ((int) fs);
        processor.displayFeedEnabled = true;

        // Room for blocks longer than the prepared size, allocated up front.
        buffer.setSize (channels, 4 * blockSize);
    }

    PlumoraProcessor processor;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
};

// A script of block sizes, on/off switches and learn commands.
struct Step
{
    int samples;
    float on;
    LearnCommand command;
};

std::vector<Step> makeScript (int blockSize)
{
    std::vector<Step> steps;
    const int sizes[] = { blockSize, 0, 1, 17, blockSize, 3 * blockSize, blockSize / 2 };
    for (int i = 0; i < 600; ++i)
    {
        Step s { sizes[i % 7], (i / 40) % 2 == 0 ? 1.0f : 0.0f, LearnCommand::none };
        if (i % 97 == 5)
            s.command = LearnCommand::startLearn;
        if (i % 97 == 60)
            s.command = LearnCommand::cancelLearn;
        if (i % 151 == 100)
            s.command = LearnCommand::reset;
        steps.push_back (s);
    }
    return steps;
}
} // namespace

TEST (RealtimeGuardSelfTest, CountsAllocationsAndLocksOnTheGuardedThreadOnly)
{
    rt::Counts seen;
    std::thread other ([&] {
        rt::RealtimeGuard guard;
        std::vector<int> v (100);
        juce::CriticalSection cs;
        {
            const juce::ScopedLock sl (cs);
        }
        juce::ignoreUnused (v);
        seen = guard.counts();
    });
    other.join();

    EXPECT_GE (seen.allocations, 1);
    EXPECT_GE (seen.blockingCalls, 1);

    std::vector<int> unguarded (100); // this thread has no guard: not counted anywhere
    juce::ignoreUnused (unguarded);
}

class RealtimeSafety : public ::testing::TestWithParam<std::tuple<int, double, int>>
{
};

TEST_P (RealtimeSafety, ProcessBlockNeverAllocatesOrBlocks)
{
    const auto [channels, fs, blockSize] = GetParam();
    Rig rig (channels, fs, blockSize);
    auto& p = rig.processor;

    setParameter (p, "DeNOISER", 60.0f);
    setParameter (p, "DeESSER", 50.0f);
    setParameter (p, "MATCH", 70.0f);

    // A learned noise profile and a learned band set, so every stage has work.
    p.denoiser.installProfile (std::vector<float> ((size_t) p.denoiser.getNumBins(), -70.0f));
    p.analyzer.setState (AnalysisState::learned);
    p.analyzer.analysisDone = true;

    std::atomic<bool> running { true };

    // Message-thread traffic: band edits (contending for the band lock) and profile changes.
    std::thread editor ([&] {
        std::mt19937 rng (1);
        std::uniform_real_distribution<float> gain (-12.0f, 12.0f);
        int n = 0;
        while (running)
        {
            setParameter (p, "EQ" + juce::String (1 + n % 10) + "Gain", gain (rng));
            if (n % 50 == 0)
                setParameter (p, "VoiceProfile", (float) ((n / 50) % 5));
            {
                const juce::SpinLock::ScopedLockType hold (p.analyzer.bands.lock);
                std::this_thread::sleep_for (std::chrono::microseconds (50));
            }
            ++n;
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
    });

    // Display consumer, sometimes slow enough that the feed fills up.
    std::thread display ([&] {
        std::vector<float> scratch (4096);
        while (running)
        {
            const int ready = juce::jmin (p.displayFifo.getNumReady(), 4096);
            int s1, n1, s2, n2;
            p.displayFifo.prepareToRead (ready, s1, n1, s2, n2);
            p.displayFifo.finishedRead (n1 + n2);
            p.displayDataReady.exchange (false);
            std::this_thread::sleep_for (std::chrono::milliseconds (3));
        }
    });

    rt::Counts counts;
    std::mt19937 noise (7);
    std::uniform_real_distribution<float> sample (-0.3f, 0.3f);

    auto* onValue = p.apvts.getRawParameterValue ("ON");
    const auto script = makeScript (blockSize);

    std::thread audio ([&] {
        rt::RealtimeGuard guard;
        int blocks = 0;
        for (const auto& step : script)
        {
            onValue->store (step.on);
            if (step.command != LearnCommand::none)
                p.analyzer.storeCommand (step.command);

            juce::AudioBuffer<float> block (rig.buffer.getArrayOfWritePointers(), channels, step.samples);
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < step.samples; ++i)
                    block.setSample (c, i, sample (noise));
            // Now and then a faulty source upstream: NaN or a value no signal reaches.
            if (++blocks % 97 == 0 && step.samples > 0)
                block.setSample (0, step.samples / 2, blocks % 2 == 0 ? std::numeric_limits<float>::quiet_NaN() : 1.0e35f);

            p.processBlock (block, rig.midi);
        }
        counts = guard.counts();
    });

    audio.join();
    running = false;
    editor.join();
    display.join();
    p.waitForJobs (10000);

    EXPECT_EQ (counts.allocations, 0);
    EXPECT_EQ (counts.blockingCalls, 0);
}

INSTANTIATE_TEST_SUITE_P (Layouts, RealtimeSafety,
                          ::testing::Values (std::make_tuple (2, 48000.0, 512), std::make_tuple (1, 44100.0, 64),
                                             std::make_tuple (2, 96000.0, 256)));

// A whole learn on the audio thread: capture, spectrum frames, the speech level,
// the switch to analysing, then the fitted bands fading in.
TEST (RealtimeSafetyLearn, LearningToTheEndAndTheFadeInNeverAllocateOrBlock)
{
    Rig rig (1, 44100.0, 512);
    auto& p = rig.processor;
    setParameter (p, "MATCH", 100.0f);
    setParameter (p, "AUTO", 1.0f);

    testing_helpers::VoiceSpec spec;
    spec.seconds = 32.0;
    auto voice = testing_helpers::syntheticVoice (spec);
    const int blocks = voice.getNumSamples() / 512;

    rt::Counts learning, learned;
    std::atomic<bool> captured { false }, fitted { false };

    std::thread audio ([&] {
        {
            rt::RealtimeGuard guard;
            for (int b = 0; b < blocks && ! captured; ++b)
            {
                juce::AudioBuffer<float> view (voice.getArrayOfWritePointers(), 1, b * 512, 512);
                p.processBlock (view, rig.midi);
                captured = p.analyzer.getState() == AnalysisState::analysing;
            }
            learning = guard.counts();
        }

        while (! fitted)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));

        rt::RealtimeGuard guard;
        for (int b = 0; b < 40; ++b)
        {
            juce::AudioBuffer<float> view (voice.getArrayOfWritePointers(), 1, (b % blocks) * 512, 512);
            p.processBlock (view, rig.midi);
        }
        learned = guard.counts();
    });

    while (! captured && p.analyzer.getState() != AnalysisState::analysing)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    for (int i = 0; i < 60000 && p.analyzer.getState() != AnalysisState::learned; ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    EXPECT_EQ (p.analyzer.getState(), AnalysisState::learned);
    fitted = true;
    audio.join();

    EXPECT_TRUE (captured.load());
    EXPECT_EQ (learning.allocations, 0);
    EXPECT_EQ (learning.blockingCalls, 0);
    EXPECT_EQ (learned.allocations, 0);
    EXPECT_EQ (learned.blockingCalls, 0);
    EXPECT_FALSE (p.analyzer.matchRamping); // the fade-in ran to its end under the guard
}

// Hosts deliver automation inside their audio callback, so the parameter
// listener runs on the audio thread: every parameter, "VoiceProfile" included,
// with the band lock sometimes held by another thread, must be taken without an
// allocation, a lock or a wait, and nothing may be lost.
TEST (RealtimeSafetyAutomation, EveryParameterChangeFromTheAudioThread)
{
    Rig rig (2, 48000.0, 256);
    auto& p = rig.processor;
    setParameter (p, "MATCH", 50.0f);

    struct Target
    {
        juce::RangedAudioParameter* parameter;
        const juce::String* id; // the string a host's wrapper hands to the listener
        std::atomic<float>* raw;
    };
    std::vector<Target> targets;
    for (auto* prm : p.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (prm);
        targets.push_back ({ ranged, &ranged->paramID, p.apvts.getRawParameterValue (ranged->paramID) });
    }

    std::atomic<bool> running { true };
    std::thread contender ([&] {
        while (running)
        {
            {
                const juce::SpinLock::ScopedLockType hold (p.analyzer.bands.lock);
                std::this_thread::sleep_for (std::chrono::microseconds (300));
            }
            std::this_thread::sleep_for (std::chrono::microseconds (300));
        }
    });

    // MATCH stays at 50, so band gains are stored doubled.
    const auto valueFor = [] (const juce::RangedAudioParameter& prm, int round)
    {
        const auto& id = prm.paramID;
        if (id == "VoiceProfile")
            return (float) (round % 5);
        if (id == "MATCH")
            return 50.0f;
        if (id.endsWith ("Gain"))
            return (float) (round % 7) - 3.0f;
        if (id.endsWith ("Freq"))
            return 200.0f + 10.0f * (float) round;
        return prm.convertFrom0to1 ((float) (round % 10) / 10.0f);
    };

    rt::Counts counts;
    constexpr int rounds = 300;
    std::thread audio ([&] {
        rt::RealtimeGuard guard;
        for (int round = 0; round < rounds; ++round)
        {
            for (const auto& t : targets)
            {
                // What the framework's parameter adapter does before it calls the listener.
                const float wanted = valueFor (*t.parameter, round);
                const float value = t.parameter->convertFrom0to1 (t.parameter->convertTo0to1 (wanted));
                t.raw->store (value);
                p.parameterChanged (*t.id, value);
            }
            juce::AudioBuffer<float> block (rig.buffer.getArrayOfWritePointers(), 2, 256);
            block.clear();
            p.processBlock (block, rig.midi);
        }
        counts = guard.counts();
    });
    audio.join();
    running = false;
    contender.join();

    EXPECT_EQ (counts.allocations, 0);
    EXPECT_EQ (counts.blockingCalls, 0);

    // Nothing was lost on the way: the band set and the profile follow the last values.
    juce::AudioBuffer<float> block (2, 256);
    block.clear();
    p.processBlock (block, rig.midi);
    ASSERT_TRUE (p.waitForJobs (10000));
    const auto bands = p.analyzer.copyBands();
    for (int n = 1; n <= 10; ++n)
    {
        const auto raw = [&] (const char* kind)
        { return p.apvts.getRawParameterValue ("EQ" + juce::String (n) + kind)->load(); };
        EXPECT_FLOAT_EQ (bands.gainDb[(size_t) n - 1], raw ("Gain") / 0.5f) << n;
        EXPECT_FLOAT_EQ (bands.freqHz[(size_t) n - 1], raw ("Freq")) << n;
    }
    EXPECT_EQ (p.analyzer.profileIndex.load(), (rounds - 1) % 5);
}

// The first second after prepare: the gate closes on leading noise as after a pause.
TEST (RealtimeSafetyFreshStart, LeadingNoiseClosesTheGateWithoutAllocatingOrBlocking)
{
    Rig rig (2, 44100.0, 256);
    auto& p = rig.processor;
    auto hiss = testing_helpers::noise (2, 172 * 256, 0.01f, 3); // one second

    rt::Counts counts;
    std::thread audio ([&] {
        rt::RealtimeGuard guard;
        for (int start = 0; start < hiss.getNumSamples(); start += 256)
        {
            juce::AudioBuffer<float> view (hiss.getArrayOfWritePointers(), 2, start, 256);
            p.processBlock (view, rig.midi);
        }
        counts = guard.counts();
    });
    audio.join();

    EXPECT_FLOAT_EQ (p.voiceGate.getGain(), 0.05f);
    EXPECT_EQ (counts.allocations, 0);
    EXPECT_EQ (counts.blockingCalls, 0);
}

// Sessions restored from another thread while blocks run, some of them in the
// middle of a learn: the audio thread hands the analysis over to the restore
// job without an allocation, a lock or a wait.
TEST (RealtimeSafetySession, RestoringWhileProcessingNeverAllocatesOrBlocks)
{
    Rig rig (2, 44100.0, 256);
    auto& p = rig.processor;
    p.analyzer.requiredVoicedSeconds = 2.0f;

    const auto learnedState = session_testing::makeFullState();
    auto plainState = learnedState;
    plainState.learned = false;
    plainState.voice.reset();
    plainState.noise.reset();
    plainState.reference.reset();
    const juce::MemoryBlock chunks[] = { learnedState.toChunk(), plainState.toChunk() };

    testing_helpers::VoiceSpec spec;
    spec.seconds = 6.0;
    const auto mono = testing_helpers::syntheticVoice (spec);

    std::atomic<bool> running { true };
    rt::Counts counts;
    std::atomic<long> blocks { 0 };
    std::thread audio ([&] {
        rt::RealtimeGuard guard;
        for (int pos = 0; running; pos += 256)
        {
            if (pos + 256 > mono.getNumSamples())
                pos = 0;
            juce::AudioBuffer<float> block (rig.buffer.getArrayOfWritePointers(), 2, 256);
            for (int c = 0; c < 2; ++c)
                block.copyFrom (c, 0, mono, 0, pos, 256);
            p.processBlock (block, rig.midi);
            ++blocks;
        }
        counts = guard.counts();
    });

    int installed = 0;
    for (int round = 0; round < 24; ++round)
    {
        session_testing::loadState (p, chunks[round % 2]);
        for (int waited = 0; waited < 10000 && p.session.isRestorePending(); ++waited)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        installed += p.session.isRestorePending() ? 0 : 1;

        // After the plain session a learn starts, so the next restore meets it.
        if (round % 2 == 1)
            p.analyzer.storeCommand (LearnCommand::startLearn);
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }
    running = false;
    audio.join();
    p.waitForJobs (10000);

    EXPECT_EQ (installed, 24);
    EXPECT_GT (blocks.load(), 100);
    EXPECT_EQ (counts.allocations, 0);
    EXPECT_EQ (counts.blockingCalls, 0);
}

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    const juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
