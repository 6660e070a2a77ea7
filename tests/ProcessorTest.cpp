/*
 * Exercises the processor from the host's side: its fixed answers, bus layouts and state chunk,
 * and what a parameter change sets off behind them. A change either queues a job on jobPool,
 * writes the analyzer's band set or does neither. Tests that count or discard jobs first occupy
 * the pool with a PoolBlocker, so that a queued job stays queued while they look; they then wait
 * for the pool to empty before reading what the jobs left behind.
 */
#include "TestHelpers.h"

#include <gtest/gtest.h>

using namespace testing_helpers;

namespace
{
using Layout = juce::AudioProcessor::BusesLayout;

Layout layoutOf (const juce::AudioChannelSet& in, const juce::AudioChannelSet& out)
{
    Layout l;
    l.inputBuses.add (in);
    l.outputBuses.add (out);
    return l;
}
} // namespace

TEST (ProcessorShell, HostFacingAnswers)
{
    PlumoraProcessor p;
    EXPECT_EQ (p.getName(), "Plumora");
    EXPECT_FALSE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_FALSE (p.isMidiEffect());
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);
    EXPECT_TRUE (p.hasEditor());
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getProgramName (0), "Default"); // validators reject an unnamed program

    // These are ASSERTs because the lines below dereference bus 0 in each direction.
    ASSERT_EQ (p.getBusCount (true), 1);
    ASSERT_EQ (p.getBusCount (false), 1);
    EXPECT_EQ (p.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (p.getBus (true, 0)->getDefaultLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ (p.getBus (false, 0)->getDefaultLayout(), juce::AudioChannelSet::stereo());
}

TEST (ProcessorShell, BusLayouts)
{
    PlumoraProcessor p;
    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();
    EXPECT_TRUE (p.isBusesLayoutSupported (layoutOf (mono, mono)));
    EXPECT_TRUE (p.isBusesLayoutSupported (layoutOf (stereo, stereo)));
    EXPECT_FALSE (p.isBusesLayoutSupported (layoutOf (mono, stereo)));
    EXPECT_FALSE (p.isBusesLayoutSupported (layoutOf (stereo, mono)));
    EXPECT_FALSE (p.isBusesLayoutSupported (layoutOf (juce::AudioChannelSet::create5point1(),
                                                      juce::AudioChannelSet::create5point1())));
}

// -10 differs from the default of -14, so the fresh instance can only get it from the chunk, and a
// reset caused by the junk would show as well.
TEST (ProcessorShell, StateChunkBringsBackParametersAndJunkChangesNothing)
{
    PlumoraProcessor p;
    setParameter (p, "TARGET", -10.0f);
    juce::MemoryBlock chunk;
    p.getStateInformation (chunk);
    EXPECT_GT (chunk.getSize(), 0u);

    PlumoraProcessor other;
    other.setStateInformation (chunk.getData(), (int) chunk.getSize());
    EXPECT_FLOAT_EQ (other.apvts.getRawParameterValue ("TARGET")->load(), -10.0f);

    const char junk[] = "anything at all";
    p.setStateInformation (junk, (int) sizeof (junk));
    EXPECT_FLOAT_EQ (p.apvts.getRawParameterValue ("TARGET")->load(), -10.0f);
}

TEST (ProcessorShell, VoiceProfileQueuesExactlyOneJob)
{
    PlumoraProcessor p;
    {
        PoolBlocker blocker (p);
        setParameter (p, "VoiceProfile", 4.0f);
        EXPECT_EQ (p.jobPool.getNumJobs(), 2); // the blocker and one profile job

        // With this flag set a parameter change queues nothing. The parameter ends at 2, but the
        // one job that ran selected 4, which is what profileIndex shows at the end.
        p.ignoreEqParameterChanges = true;
        setParameter (p, "VoiceProfile", 2.0f);
        EXPECT_EQ (p.jobPool.getNumJobs(), 2);
        p.ignoreEqParameterChanges = false;
    }
    ASSERT_TRUE (p.waitForJobs (5000));
    EXPECT_EQ (p.analyzer.profileIndex.load(), 4);
}

TEST (ProcessorShell, BandEditsWriteTheBandSetScaledByMatch)
{
    struct Case
    {
        float match;
        const char* id;
        float value;
        int band;
        float expectedGain;
    };
    // The gain is divided by MATCH / 100 when that scale is above 0.01: 6 dB at MATCH 50 is stored
    // as 6 / 0.5 = 12. At or below the limit it is stored unscaled, which also avoids dividing by
    // zero. Band indices start at 0, so EQ3 is band 2.
    const Case cases[] = { { 50.0f, "EQ3Gain", 6.0f, 2, 12.0f }, // stored as if MATCH were 100
                           { 1.0f, "EQ3Gain", 6.0f, 2, 6.0f },   // scale 0.01 is not above 0.01
                           { 100.0f, "EQ10Gain", -4.5f, 9, -4.5f },
                           { 0.0f, "EQ1Gain", 3.0f, 0, 3.0f } };

    for (const auto& c : cases)
    {
        PlumoraProcessor p;
        // MATCH has to be set first: the scale is applied when the gain is edited, and a later
        // change of MATCH does not rewrite the bands.
        setParameter (p, "MATCH", c.match);
        setParameter (p, c.id, c.value);
        const auto bands = p.analyzer.copyBands();
        EXPECT_NEAR (bands.gainDb[(size_t) c.band], c.expectedGain, 1e-4f) << c.id << " at MATCH " << c.match;
        EXPECT_TRUE (p.analyzer.bandsChanged.load());
    }

    PlumoraProcessor p;
    const auto before = p.analyzer.copyBands();
    setParameter (p, "EQ7Freq", 2500.0f);
    const auto after = p.analyzer.copyBands();
    for (size_t b = 0; b < 10; ++b)
    {
        EXPECT_FLOAT_EQ (after.freqHz[b], b == 6 ? 2500.0f : before.freqHz[b]);
        EXPECT_EQ (after.gainDb[b], before.gainDb[b]);
        EXPECT_EQ (after.q[b], before.q[b]);
    }
}

TEST (ProcessorShell, UnlistenedParametersTouchNothing)
{
    PlumoraProcessor p;
    {
        PoolBlocker blocker (p);
        for (auto* id : { "TARGET", "MATCH", "RIDER", "OUTPUT", "DeESSER", "DeNOISER", "AUTO", "ON" })
            setParameter (p, id, 1.0f);
        // Only the blocker itself is in the pool.
        EXPECT_EQ (p.jobPool.getNumJobs(), 1);
    }
    EXPECT_FALSE (p.analyzer.bandsChanged.load());
}

TEST (ProcessorShell, PrepareDiscardsQueuedJobs)
{
    PlumoraProcessor p;
    {
        auto blocker = std::make_unique<PoolBlocker> (p);
        setParameter (p, "VoiceProfile", 4.0f); // queues selectProfile (4)

        // Put the parameter back without a job, so only the queued job could select 4.
        p.ignoreEqParameterChanges = true;
        setParameter (p, "VoiceProfile", 0.0f);
        p.ignoreEqParameterChanges = false;

        // prepare blocks this thread until the running job ends, so another thread has to release
        // the blocker. The delay gives prepare time to start waiting with the profile job still
        // queued behind it.
        std::thread releaser ([&] {
            juce::Thread::sleep (50);
            blocker->release = true;
        });
        prepare (p, 2, 44100.0, 512); // waits for the running job, drops the queued one
        // The thread uses blocker by reference and must be done before the scope destroys it.
        releaser.join();
    }
    // Had the queued job survived, it would finish here and leave 4 in profileIndex.
    ASSERT_TRUE (p.waitForJobs (5000));
    EXPECT_EQ (p.analyzer.profileIndex.load(), 0);
}

TEST (ProcessorShell, DestructionWaitsForARunningJob)
{
    // Declared outside the scope because it is read after the processor is gone.
    std::atomic<bool> finished { false };
    {
        PlumoraProcessor p;
        std::atomic<bool> started { false };
        p.jobPool.addJob ([&] {
            started = true;
            juce::Thread::sleep (200);
            finished = true;
        });
        // The destructor must meet a job that is already running, not one still queued. The wait
        // also means the job has finished with started, which is destroyed before p.
        while (! started)
            juce::Thread::sleep (1);
    }
    EXPECT_TRUE (finished.load());
}
