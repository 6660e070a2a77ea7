#include "SyntheticVoice.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

using namespace testing_helpers;

namespace
{
// The de-noiser alone, as the chain runs it: what "ON" off leaves of the chain.
juce::AudioBuffer<float> denoisedOnly (const juce::AudioBuffer<float>& input, double fs, int blockSize)
{
    Denoiser d;
    d.prepare (fs, input.getNumChannels());
    juce::AudioBuffer<float> out (input);
    for (int start = 0; start < out.getNumSamples(); start += blockSize)
    {
        juce::AudioBuffer<float> block (out.getArrayOfWritePointers(), out.getNumChannels(), start,
                                        juce::jmin (blockSize, out.getNumSamples() - start));
        d.process (block);
    }
    return out;
}

double rmsDb (const juce::AudioBuffer<float>& b, int from, int to)
{
    double sum = 0.0;
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = from; i < to; ++i)
            sum += (double) b.getSample (c, i) * b.getSample (c, i);
    return 10.0 * std::log10 (sum / (double) (b.getNumChannels() * (to - from)) + 1e-30);
}

float maxAbsDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int from, int to)
{
    float m = 0.0f;
    for (int c = 0; c < a.getNumChannels(); ++c)
        for (int i = from; i < to; ++i)
            m = juce::jmax (m, std::abs (a.getSample (c, i) - b.getSample (c, i)));
    return m;
}
} // namespace

TEST (SignalChain, LatencyIsTheDenoiserFrame)
{
    const std::pair<double, int> cases[] = { { 8000.0, 512 },   { 44100.0, 512 },  { 48000.0, 512 },
                                             { 50000.0, 512 },  { 88200.0, 1024 }, { 96000.0, 1024 },
                                             { 176400.0, 2048 }, { 192000.0, 2048 } };
    PlumoraProcessor p;
    for (const auto& [fs, latency] : cases)
    {
        prepare (p, 2, fs, 256);
        EXPECT_EQ (p.getLatencySamples(), latency) << fs;
        EXPECT_EQ (p.onOffRampSamples, (int) (0.02 * fs));
    }
}

TEST (SignalChain, DeNoiserAmountCurve)
{
    const std::pair<float, float> cases[] = { { 0.0f, 0.0f }, { 50.0f, 0.90683f }, { 100.0f, 1.0f }, { 10.0f, 0.36952f } };
    PlumoraProcessor p;
    prepare (p, 1, 44100.0, 64);
    juce::AudioBuffer<float> empty (1, 0);
    juce::MidiBuffer midi;
    for (const auto& [setting, amount] : cases)
    {
        setParameter (p, "DeNOISER", setting);
        p.processBlock (empty, midi);
        EXPECT_NEAR (p.denoiser.amount, amount, 1e-4f) << setting;
    }
}

TEST (SignalChain, RiderSettingsFromTheParameters)
{
    PlumoraProcessor p;
    prepare (p, 2, 48000.0, 128);
    juce::AudioBuffer<float> empty (2, 0);
    juce::MidiBuffer midi;
    p.processBlock (empty, midi);
    EXPECT_NEAR (p.levelRider.gateThreshold, 0.0158489f, 1e-6f); // -14 dB target, RIDER 80: 22 dB below
    EXPECT_FLOAT_EQ (p.levelRider.amountInput.load(), 0.8f);
    EXPECT_FLOAT_EQ (p.levelRider.targetInput.load(), -14.0f);
}

// A fresh start (and a re-prepare) plays at the current settings from the first
// sample: no fade from silence. With RIDER 0 the rider's own settling is inaudible,
// so every 10 ms of a steady tone is at the steady level. Later changes of
// "OUTPUT" still glide over 0.3 s.
TEST (SignalChain, AFreshStartPlaysAtTheSteadyLevel)
{
    const double fs = 44100.0;
    const int latency = 512, window = 441, length = 44100;
    juce::AudioBuffer<float> tone (2, length);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < length; ++i)
            tone.setSample (c, i, 0.1f * (float) std::sin (juce::MathConstants<double>::twoPi * 1000.0 * i / fs));
    const double inputDb = rmsDb (tone, 0, length);

    struct Case
    {
        const char* name;
        float output;
        bool reprepare; // prepared before with other settings and played
    };
    for (const auto& c : { Case { "OUTPUT 0", 0.0f, false }, Case { "OUTPUT +6", 6.0f, false },
                           Case { "OUTPUT -12 after a re-prepare", -12.0f, true } })
    {
        SCOPED_TRACE (c.name);
        PlumoraProcessor p;
        if (c.reprepare)
        {
            setParameter (p, "RIDER", 100.0f);
            prepare (p, 2, fs, 256);
            render (p, tone, 256);
        }
        setParameter (p, "RIDER", 0.0f);
        setParameter (p, "OUTPUT", c.output);
        prepare (p, 2, fs, 256);
        const auto out = render (p, tone, 256);

        const double steady = rmsDb (out, length / 2, length);
        EXPECT_NEAR (steady - inputDb, c.output, 0.25); // RIDER 0 rides by less than 0.2 dB
        for (int from = latency; from + window <= length; from += window)
            ASSERT_NEAR (rmsDb (out, from, from + window), steady, 0.5)
                << "10 ms from " << (from - latency) / 44.1 << " ms";
    }

    // A change while playing keeps its 0.3 s glide, linear in gain.
    PlumoraProcessor p;
    setParameter (p, "RIDER", 0.0f);
    prepare (p, 2, fs, window);
    auto out = render (p, tone, window);
    const double before = rmsDb (out, length - window, length);
    setParameter (p, "OUTPUT", -12.0f);
    out = render (p, tone, window);
    const double end = juce::Decibels::decibelsToGain (-12.0);
    for (const auto& [b, gain] : { std::pair { 14, 1.0 + (end - 1.0) * 14.5 / 30.0 }, { 35, end } })
        EXPECT_NEAR (rmsDb (out, b * window, (b + 1) * window) - before, juce::Decibels::gainToDecibels (gain), 0.1)
            << b;
}

// Noise before the first word is lowered as it is between phrases: a fresh start
// behaves as a pause, and the first word opens the gate as a later phrase does.
TEST (SignalChain, NoiseBeforeTheFirstWordIsGatedLikeAPause)
{
    const double fs = 44100.0;
    const int lead = 3 * 44100, latency = 512, block = 64;

    VoiceSpec spec;
    spec.seconds = 5.0;
    spec.phraseSeconds = 1.6;
    spec.pauseSeconds = 1.5;
    spec.noiseRms = 0.0f;
    const auto voice = syntheticVoice (spec);

    // White noise at -45 dBFS under everything; the voice starts at 3 s.
    juce::AudioBuffer<float> input (1, lead + voice.getNumSamples());
    std::mt19937 rng (11);
    std::normal_distribution<float> gauss (0.0f, juce::Decibels::decibelsToGain (-45.0f));
    for (int i = 0; i < input.getNumSamples(); ++i)
        input.setSample (0, i, gauss (rng) + (i >= lead ? voice.getSample (0, i - lead) : 0.0f));

    PlumoraProcessor p;
    prepare (p, 1, fs, block);
    juce::AudioBuffer<float> out (input);
    std::vector<float> gateGain;
    juce::MidiBuffer midi;
    for (int start = 0; start < out.getNumSamples(); start += block)
    {
        const int n = juce::jmin (block, out.getNumSamples() - start);
        juce::AudioBuffer<float> view (out.getArrayOfWritePointers(), 1, start, n);
        p.processBlock (view, midi);
        gateGain.push_back (p.voiceGate.getGain());
    }

    // Levels in input time (the chain is late by the de-noiser's frame).
    const auto outDb = [&] (double from, double to)
    { return rmsDb (out, (int) (from * fs) + latency, (int) (to * fs) + latency); };
    const double noiseDb = rmsDb (input, 0, lead);
    const double leadDrop = noiseDb - outDb (0.65, 3.0);
    const double pauseDrop = noiseDb - outDb (3.0 + 1.6 + 0.65, 3.0 + 3.1);
    std::cout << "[ figures  ] noise " << noiseDb << " dBFS lowered by " << leadDrop << " dB before the first word, by "
              << pauseDrop << " dB in the pause\n";
    EXPECT_GE (leadDrop, 20.0);
    EXPECT_NEAR (leadDrop, pauseDrop, 1.0);
    EXPECT_NEAR (noiseDb - outDb (0.0, 0.38), -2.4, 0.2); // unity until the gate closes (RIDER 80 make-up only)

    // Both onsets: closed just before, and open as quickly (the voice fades in over
    // 30 ms; the gate then needs one analysis hop and its 5 ms attack).
    std::vector<double> openAfter;
    for (double onset : { 3.0, 3.0 + 3.1 })
    {
        const size_t onsetBlock = (size_t) (((int) (onset * fs) + latency) / block);
        EXPECT_FLOAT_EQ (gateGain[onsetBlock - 1], 0.05f) << onset;
        size_t b = onsetBlock;
        while (b < gateGain.size() && gateGain[b] < 1.0f)
            ++b;
        openAfter.push_back ((double) (b - onsetBlock) * block / fs);
    }
    std::cout << "[ figures  ] gate fully open " << openAfter[0] * 1000.0 << " ms after the first word, "
              << openAfter[1] * 1000.0 << " ms after a later phrase\n";
    EXPECT_LT (openAfter[0], 0.04);
    EXPECT_NEAR (openAfter[0], openAfter[1], 0.0101);
}

TEST (SignalChain, SwitchedOffFromTheFirstBlockIsTheDenoisedInput)
{
    const double fs = 44100.0;
    const auto input = noise (2, 8192, 0.5f, 1);
    PlumoraProcessor p;
    setParameter (p, "ON", 0.0f);
    setParameter (p, "OUTPUT", 6.0f);
    prepare (p, 2, fs, 256);

    const auto out = render (p, input, 256);
    const auto reference = denoisedOnly (input, fs, 256);
    EXPECT_EQ (maxAbsDifference (out, reference, 0, out.getNumSamples()), 0.0f);
}

TEST (SignalChain, OnOffCrossFade)
{
    const double fs = 44100.0;
    const int block = 128, total = 48 * block, switchBlock = 40;
    const auto input = noise (2, total, 0.25f, 2);

    const auto run = [&] (int offFromBlock)
    {
        PlumoraProcessor p;
        setParameter (p, "OUTPUT", 6.0f);
        setParameter (p, "RIDER", 0.0f);
        prepare (p, 2, fs, block);
        juce::AudioBuffer<float> out (input);
        juce::MidiBuffer midi;
        for (int b = 0; b < total / block; ++b)
        {
            if (b == offFromBlock)
                setParameter (p, "ON", 0.0f);
            juce::AudioBuffer<float> view (out.getArrayOfWritePointers(), 2, b * block, block);
            p.processBlock (view, midi);
        }
        return out;
    };

    const auto wet = run (total); // never switched off
    const auto fading = run (switchBlock);
    const auto dry = denoisedOnly (input, fs, block);

    const int start = switchBlock * block, ramp = (int) (0.02 * fs);
    ASSERT_EQ (ramp, 882);
    EXPECT_EQ (maxAbsDifference (fading, wet, 0, start), 0.0f);

    for (int i = 0; i < ramp; i += 97)
    {
        const float w = 1.0f - (float) (i + 1) / (float) ramp;
        for (int c = 0; c < 2; ++c)
        {
            const float expected = dry.getSample (c, start + i) * (1.0f - w) + wet.getSample (c, start + i) * w;
            EXPECT_NEAR (fading.getSample (c, start + i), expected, 1e-4f) << i;
        }
    }

    // Fully off after the ramp: only the de-noiser's delay is left.
    EXPECT_EQ (maxAbsDifference (fading, dry, start + ramp, total), 0.0f);
}

TEST (SignalChain, ZeroLengthBlocksStillApplySettingsAndCommands)
{
    PlumoraProcessor p;
    prepare (p, 2, 48000.0, 512);
    setParameter (p, "DeNOISER", 100.0f);
    p.analyzer.storeCommand (LearnCommand::startLearn);

    juce::AudioBuffer<float> empty (2, 0);
    juce::MidiBuffer midi;
    p.processBlock (empty, midi);

    EXPECT_FLOAT_EQ (p.denoiser.amount, 1.0f);
    EXPECT_EQ (p.analyzer.getState(), AnalysisState::learning);
    EXPECT_EQ (p.analyzer.command.load(), (int) LearnCommand::none);
    EXPECT_TRUE (p.denoiser.captureEnabled); // the hand-over ran too
}

TEST (SignalChain, BlockLongerThanPreparedSkipsTheFade)
{
    PlumoraProcessor p;
    prepare (p, 2, 44100.0, 64);
    auto input = noise (2, 1000, 0.2f, 3);
    juce::MidiBuffer midi;
    p.processBlock (input, midi); // on
    setParameter (p, "ON", 0.0f);

    auto longBlock = noise (2, 1000, 0.2f, 4);
    p.processBlock (longBlock, midi);
    EXPECT_EQ (p.wetLevel, 0.0f); // jumped, no fade possible without a dry copy
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < longBlock.getNumSamples(); ++i)
            ASSERT_TRUE (std::isfinite (longBlock.getSample (c, i)));
}

TEST (SignalChain, LearnCommands)
{
    PlumoraProcessor p;
    prepare (p, 1, 44100.0, 256);
    juce::AudioBuffer<float> block (1, 256);
    block.clear();
    juce::MidiBuffer midi;

    // A learned profile is active; learning switches it off, cancelling brings it back in the same block.
    p.denoiser.installProfile (std::vector<float> ((size_t) p.denoiser.getNumBins(), -80.0f));
    ASSERT_GE (p.denoiser.activeSlot.load(), 0);

    p.analyzer.storeCommand (LearnCommand::startLearn);
    p.processBlock (block, midi);
    EXPECT_EQ (p.analyzer.getState(), AnalysisState::learning);
    EXPECT_EQ (p.denoiser.activeSlot.load(), -1);

    p.analyzer.storeCommand (LearnCommand::startLearn); // consumed without effect
    p.processBlock (block, midi);
    EXPECT_EQ (p.analyzer.command.load(), 0);
    EXPECT_EQ (p.analyzer.getState(), AnalysisState::learning);

    p.analyzer.storeCommand (LearnCommand::cancelLearn);
    p.processBlock (block, midi);
    EXPECT_EQ (p.analyzer.getState(), AnalysisState::idle);
    EXPECT_GE (p.denoiser.activeSlot.load(), 0);
    EXPECT_FALSE (p.denoiser.captureEnabled);

    // While analysing, a command waits in the word.
    p.analyzer.setState (AnalysisState::analysing);
    p.analyzer.storeCommand (LearnCommand::reset);
    p.processBlock (block, midi);
    EXPECT_EQ (p.analyzer.command.load(), (int) LearnCommand::reset);
    p.analyzer.setState (AnalysisState::learned);
    p.processBlock (block, midi);
    EXPECT_EQ (p.analyzer.getState(), AnalysisState::idle);
    EXPECT_EQ (p.analyzer.command.load(), 0);
}

TEST (SignalChain, ResetWritesNeutralBandsEvenWhenTheLockIsBusy)
{
    PlumoraProcessor p;
    prepare (p, 1, 44100.0, 256);
    setParameter (p, "EQ2Gain", 5.0f);
    juce::AudioBuffer<float> block (1, 256);
    block.clear();
    juce::MidiBuffer midi;

    {
        const juce::SpinLock::ScopedLockType held (p.analyzer.bands.lock);
        p.analyzer.storeCommand (LearnCommand::reset);
        p.processBlock (block, midi); // cannot write the bands now, and does not wait
    }
    EXPECT_EQ (p.analyzer.getState(), AnalysisState::idle);
    EXPECT_FLOAT_EQ (p.analyzer.copyBands().gainDb[1], 5.0f);

    p.processBlock (block, midi);
    const auto bands = p.analyzer.copyBands();
    for (size_t b = 0; b < 10; ++b)
    {
        EXPECT_EQ (bands.gainDb[b], 0.0f);
        EXPECT_EQ (bands.q[b], 4.0f);
        EXPECT_EQ (bands.freqHz[b], MatchBandSet::neutralFrequencies[b]);
    }
}

TEST (SignalChain, DisplayFeedSumsChannelsAndSkipsWhenFull)
{
    PlumoraProcessor p;
    prepare (p, 2, 44100.0, 300);
    p.displayBuffer.setSize (1, 1000);
    p.displayFifo.setTotalSize (1000);
    p.displayFeedEnabled = true;
    setParameter (p, "RIDER", 0.0f);

    juce::MidiBuffer midi;
    for (int b = 0; b < 3; ++b)
    {
        auto block = noise (2, 300, 0.3f, (unsigned) (10 + b));
        p.processBlock (block, midi);

        int s1, n1, s2, n2;
        ASSERT_EQ (p.displayFifo.getNumReady(), 300 * (b + 1));
        p.displayFifo.prepareToRead (300 * (b + 1), s1, n1, s2, n2);
        const int last = s1 + 300 * b; // this block's samples in the ring
        for (int i = 0; i < 300; i += 37)
            EXPECT_NEAR (p.displayBuffer.getSample (0, (last + i) % 1000), block.getSample (0, i) + block.getSample (1, i), 1e-6f);
    }
    EXPECT_TRUE (p.displayDataReady.exchange (false));

    auto block = noise (2, 300, 0.3f, 20); // 900 of 999 used: no room
    p.processBlock (block, midi);
    EXPECT_EQ (p.displayFifo.getNumReady(), 900);
    EXPECT_FALSE (p.displayDataReady.load());
}

TEST (SignalChain, CleanOutputAcrossRatesAndBlockSizes)
{
    for (double fs : { 8000.0, 44100.0, 96000.0, 192000.0 })
    {
        PlumoraProcessor p;
        setParameter (p, "DeNOISER", 80.0f);
        setParameter (p, "DeESSER", 60.0f);
        prepare (p, 2, fs, 480);
        p.denoiser.installProfile (std::vector<float> ((size_t) p.denoiser.getNumBins(), -60.0f));

        auto input = noise (2, 6000, 0.9f, 5);
        juce::MidiBuffer midi;
        int pos = 0;
        for (int n : { 480, 0, 1, 333, 960, 7, 480 })
        {
            juce::AudioBuffer<float> view (input.getArrayOfWritePointers(), 2, pos, n);
            p.processBlock (view, midi);
            pos += n;
        }
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < pos; ++i)
            {
                const float v = input.getSample (c, i);
                ASSERT_TRUE (std::isfinite (v) && (v == 0.0f || std::abs (v) > 1e-30f)) << fs;
            }
    }
}

TEST (SignalChain, EditorsOpenAndCloseWhileBlocksFeedTheDisplay)
{
    PlumoraProcessor p;
    prepare (p, 2, 48000.0, 256);
    std::atomic<bool> running { true };
    std::thread audio ([&] {
        auto block = noise (2, 256, 0.3f, 9);
        juce::MidiBuffer midi;
        while (running)
            p.processBlock (block, midi);
    });

    for (int i = 0; i < 200; ++i)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditor());
        EXPECT_TRUE (p.displayFeedEnabled.load());
        EXPECT_EQ (p.displayFifo.getTotalSize(), 48000);
        juce::Thread::sleep (i % 3);
        editor.reset();
        EXPECT_FALSE (p.displayFeedEnabled.load());
    }
    running = false;
    audio.join();
}

// A re-prepare at another rate and block size leaves nothing of what was played
// before: the chain then renders exactly as a fresh instance with the same settings.
TEST (SignalChain, ReprepareRendersLikeAFreshInstance)
{
    // Phrases of a tone over hiss from the first sample on, with pauses: the gate opens and
    // closes and the rider rides.
    const auto material = [] (double fs, int length)
    {
        auto b = noise (2, length, 0.003f, 4);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < length; ++i)
                if ((i / (int) (0.7 * fs)) % 2 == 0)
                    b.getWritePointer (c)[i] += 0.2f * (float) std::sin (juce::MathConstants<double>::twoPi * 440.0 * i / fs);
        return b;
    };
    // The de-esser stays off: after a prepare its threshold starts from its last setting,
    // where a fresh instance starts from its default.
    const auto settings = [] (PlumoraProcessor& p, float target, float rider, float output)
    {
        setParameter (p, "TARGET", target);
        setParameter (p, "RIDER", rider);
        setParameter (p, "OUTPUT", output);
        setParameter (p, "DeESSER", 0.0f);
    };

    const double fs = 44100.0;
    const auto input = material (fs, 3 * 44100);

    // Blocks longer than the de-noiser's delay, so the first block already carries signal.
    PlumoraProcessor fresh;
    settings (fresh, -10.0f, 30.0f, -3.0f);
    prepare (fresh, 2, fs, 1024);
    const auto expected = render (fresh, input, 1024);

    PlumoraProcessor replayed;
    settings (replayed, -20.0f, 100.0f, 6.0f);
    prepare (replayed, 2, 48000.0, 256);
    render (replayed, material (48000.0, 2 * 48000 + 100), 256);
    settings (replayed, -10.0f, 30.0f, -3.0f);
    prepare (replayed, 2, fs, 1024);
    const auto actual = render (replayed, input, 1024);

    EXPECT_EQ (maxAbsDifference (actual, expected, 0, input.getNumSamples()), 0.0f);
}
