// The display feed as the editor holds it: one second at the processor's rate,
// sized again when a host prepares at another rate while the window is open,
// and running for as long as any window of the instance is open.
#include "EditorTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace editortest;

namespace
{
// A sine on every channel through the whole chain, block by block.
void playSine (PlumoraProcessor& p, double fs, double hz, int blocks, int blockSize = 512)
{
    juce::AudioBuffer<float> block (p.getTotalNumOutputChannels(), blockSize);
    juce::MidiBuffer midi;
    for (int i = 0, n = 0; i < blocks; ++i)
    {
        for (int s = 0; s < blockSize; ++s, ++n)
        {
            const auto v = 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * hz * n / fs);
            for (int c = 0; c < block.getNumChannels(); ++c)
                block.setSample (c, s, v);
        }
        p.processBlock (block, midi);
    }
}

// The bin with the most energy in the analyser's average.
int loudestBin (const EQSpectrumAnalyzer& analyser)
{
    int best = 1;
    for (int bin = 2; bin < EQSpectrumAnalyzer::numBins; ++bin)
        if (analyser.getAverageMagnitude (bin) > analyser.getAverageMagnitude (best))
            best = bin;
    return best;
}
} // namespace

// Hosts open the window before they prepare (on project load, on insert) and
// prepare again at another rate while it is open: the spectrum shows either way.
TEST (DisplayFeed, SizedOnceTheRateIsKnownAndAgainWhenItChanges)
{
    struct Case
    {
        double openedAt; // 0: the window opens before the first prepare
        double preparedAt;
    };
    for (auto c : { Case{ 0.0, 44100.0 }, Case{ 0.0, 96000.0 }, Case{ 44100.0, 96000.0 }, Case{ 48000.0, 8000.0 } })
    {
        SCOPED_TRACE (juce::String (c.openedAt) + " -> " + juce::String (c.preparedAt));
        PlumoraProcessor p;
        if (c.openedAt > 0.0)
            testing_helpers::prepare (p, 2, c.openedAt, 512);

        TestEditor editor (p);
        auto& analyser = find<EQSpectrumAnalyzer> (editor, "EQ analyser");
        testing_helpers::prepare (p, 2, c.preparedAt, 512);
        editor.timerCallback();
        EXPECT_EQ (p.displayFifo.getTotalSize(), (int) c.preparedAt);
        EXPECT_EQ (p.displayBuffer.getNumSamples(), (int) c.preparedAt);

        // A second of a 1 kHz tone, the analyser ticking as its timer would.
        const int blocks = (int) c.preparedAt / 512;
        for (int i = 0; i < blocks; i += 8)
        {
            playSine (p, c.preparedAt, 1000.0, 8);
            analyser.timerCallback();
        }
        for (int tick = 0; tick < 4; ++tick)
            analyser.timerCallback();

        const int bin = juce::roundToInt (1000.0 * EQSpectrumAnalyzer::fftSize / c.preparedAt);
        EXPECT_GT (analyser.getAverageMagnitude (bin), 0.01f);
        EXPECT_NEAR (loudestBin (analyser), bin, 1);
    }
}

// A host may open a second window on one instance (and the snapshot command
// does): closing one leaves the other's spectrum running.
TEST (DisplayFeed, RunsWhileAnyEditorIsOpen)
{
    PlumoraProcessor p;
    testing_helpers::prepare (p, 2, 48000.0, 512);
    auto first = std::make_unique<TestEditor> (p);
    {
        TestEditor second (p);
        EXPECT_TRUE (p.displayFeedEnabled.load());
    }
    EXPECT_TRUE (p.displayFeedEnabled.load());
    playSine (p, 48000.0, 1000.0, 4);
    EXPECT_EQ (p.displayFifo.getNumReady(), 4 * 512);

    // The last one closed stops the feed: nothing reads it any more.
    first.reset();
    EXPECT_FALSE (p.displayFeedEnabled.load());
    const int ready = p.displayFifo.getNumReady();
    playSine (p, 48000.0, 1000.0, 4);
    EXPECT_EQ (p.displayFifo.getNumReady(), ready);

    // A window opened later starts it again, emptied.
    TestEditor third (p);
    EXPECT_TRUE (p.displayFeedEnabled.load());
    EXPECT_EQ (p.displayFifo.getNumReady(), 0);
    playSine (p, 48000.0, 1000.0, 2);
    EXPECT_EQ (p.displayFifo.getNumReady(), 2 * 512);
}
