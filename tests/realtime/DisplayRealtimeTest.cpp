// The displays never make the audio thread allocate or wait: the EQ analyser
// drains the display feed while blocks fill it (and windows open, close and
// size the feed again), and band notifications that a host delivers on its
// audio thread leave the equaliser curve alone.
#include "RealtimeGuard.h"

#include "../TestHelpers.h"
#include "gui/EQSpectrumAnalyzer.h"
#include "gui/FrequencyCurve.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

TEST (RealtimeSafetyDisplays, BlocksFeedingTheAnalyserNeverAllocateOrBlock)
{
    PlumoraProcessor p;
    testing_helpers::prepare (p, 2, 48000.0, 256);
    p.enableDisplayFeed (48000);

    EQSpectrumAnalyzer analyser (p);
    analyser.setVisible (true);
    analyser.setSize (657, 211);
    juce::Image canvas (juce::Image::ARGB, 657, 211, true);

    std::atomic<bool> done{ false };
    rt::Counts counts;
    std::thread audio (
        [&]
        {
            auto input = testing_helpers::noise (2, 256, 0.3f, 3);
            juce::AudioBuffer<float> block (2, 256);
            juce::MidiBuffer midi;
            rt::RealtimeGuard guard;
            for (int i = 0; i < 3000; ++i)
            {
                for (int c = 0; c < 2; ++c)
                    block.copyFrom (c, 0, input, c, 0, 256);
                p.processBlock (block, midi);
            }
            counts = guard.counts();
            done = true;
        });

    for (int n = 0; ! done; ++n)
    {
        // Windows opening and closing, and the feed sized again for another rate, while blocks run.
        if (n % 40 == 0)
        {
            p.enableDisplayFeed (48000);
            p.disableDisplayFeed();
        }
        else if (n % 40 == 20)
        {
            p.resizeDisplayFeed (n % 80 == 20 ? 44100 : 48000);
        }
        analyser.timerCallback();
        juce::Graphics g (canvas);
        analyser.paint (g);
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    audio.join();
    p.disableDisplayFeed();

    EXPECT_GT (analyser.getColumnCount(), 0);
    EXPECT_EQ (counts.allocations, 0);
    EXPECT_EQ (counts.blockingCalls, 0);
}

TEST (RealtimeSafetyDisplays, BandNotificationsOffTheMessageThreadNeverAllocateOrBlock)
{
    PlumoraProcessor p;
    testing_helpers::prepare (p, 2, 48000.0, 256);
    p.analyzer.setState (AnalysisState::learned);
    FrequencyCurve curve (p);
    curve.setVisible (true);
    curve.setSize (657, 211);

    const juce::String ids[] = { "EQ1Gain", "EQ4Freq", "EQ10Gain" };
    rt::Counts counts;
    std::thread automation (
        [&]
        {
            rt::RealtimeGuard guard;
            for (int i = 0; i < 3000; ++i)
                curve.parameterChanged (ids[i % 3], (float) (i % 24));
            counts = guard.counts();
        });
    automation.join();

    EXPECT_EQ (counts.allocations, 0);
    EXPECT_EQ (counts.blockingCalls, 0);
}
