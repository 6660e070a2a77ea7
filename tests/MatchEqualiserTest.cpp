#include "analysis/MatchAnalyzer.h"
#include "dsp/MatchEqualiser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
constexpr double fs = 44100.0;
constexpr int bandAt1k = 5; // neutral 1200 Hz, moved to 1 kHz

double gainDb (const std::vector<float>& in, const std::vector<float>& out)
{
    double a = 0.0, b = 0.0;
    for (size_t i = in.size() / 2; i < in.size(); ++i) // steady state only
    {
        a += (double) in[i] * in[i];
        b += (double) out[i] * out[i];
    }
    return 10.0 * std::log10 (b / a);
}

// Learned analyzer with one band at +6 dB; processes sines block by block as the chain does.
struct MatchStage : public ::testing::Test
{
    void learnBands (float bandGainDb, float amount)
    {
        analyzer.prepare ({ fs, 512, 2 }, 0.0f);
        {
            const juce::SpinLock::ScopedLockType sl (analyzer.bands.lock);
            analyzer.bands.freqHz[bandAt1k] = 1000.0f;
            analyzer.bands.gainDb[bandAt1k] = bandGainDb;
        }
        analyzer.bandsChanged.store (true);
        analyzer.matchAmount = amount;
        analyzer.setState (AnalysisState::learned);
        analyzer.analysisDone.store (true);
    }

    // Gain in dB of the stage for a sine at f over one second, in blocks of 441.
    double measure (double f)
    {
        const int n = (int) fs;
        std::vector<float> in ((size_t) n), out ((size_t) n);
        for (int i = 0; i < n; ++i)
            in[(size_t) i] = 0.25f * (float) std::sin (juce::MathConstants<double>::twoPi * f * i / fs);

        juce::AudioBuffer<float> block (2, 441);
        for (int start = 0; start < n; start += 441)
        {
            for (int c = 0; c < 2; ++c)
                block.copyFrom (c, 0, in.data() + start, 441);
            analyzer.takeAnalysis();
            analyzer.processMatch (block);
            std::copy (block.getReadPointer (1), block.getReadPointer (1) + 441, out.begin() + start);
        }
        return gainDb (in, out);
    }

    MatchAnalyzer analyzer;
};
} // namespace

TEST_F (MatchStage, MatchScalesTheBandsAndTheMakeUpGain)
{
    const struct
    {
        float amount;
        double atBand, elsewhere;
    } cases[] = { { 1.0f, 11.0, 5.0 }, { 0.5f, 5.5, 2.5 }, { 0.01f, 0.11, 0.05 } };

    for (const auto& c : cases)
    {
        learnBands (6.0f, c.amount);
        EXPECT_NEAR (measure (1000.0), c.atBand, 0.02) << c.amount;
        learnBands (6.0f, c.amount);
        EXPECT_NEAR (measure (6000.0), c.elsewhere, 0.02) << c.amount;
        EXPECT_NEAR (measure (150.0), c.elsewhere, 0.02) << c.amount;
    }
}

TEST_F (MatchStage, NewBandsFadeInOverEightyMilliseconds)
{
    learnBands (6.0f, 1.0f);
    analyzer.takeAnalysis();
    EXPECT_TRUE (analyzer.matchRamping);
    EXPECT_EQ (analyzer.matchRamp, 0.0f);
    EXPECT_EQ (analyzer.matchRampLength, 3528);

    // The fade advances once per block: eight blocks of 441 samples.
    juce::AudioBuffer<float> block (2, 441);
    for (int b = 1; b <= 8; ++b)
    {
        block.clear();
        analyzer.processMatch (block);
        EXPECT_FLOAT_EQ (analyzer.matchRamp, b < 8 ? (float) b / 8.0f : 1.0f) << b;
        EXPECT_EQ (analyzer.matchRamping, b < 8) << b;
    }

    // A block longer than the whole fade ends it at once.
    learnBands (6.0f, 1.0f);
    analyzer.takeAnalysis();
    juce::AudioBuffer<float> longBlock (2, 4000);
    longBlock.clear();
    analyzer.processMatch (longBlock);
    EXPECT_FALSE (analyzer.matchRamping);
    EXPECT_EQ (analyzer.matchRamp, 1.0f);
}

TEST_F (MatchStage, BandsRestoredByPrepareActWithoutAFade)
{
    learnBands (6.0f, 1.0f);
    measure (1000.0);

    analyzer.prepare ({ fs, 512, 2 }, 0.0f);
    ASSERT_EQ (analyzer.getState(), AnalysisState::learned);
    EXPECT_FALSE (analyzer.matchRamping);
    EXPECT_EQ (analyzer.matchRamp, 1.0f);

    // First blocks after prepare: full gain at once (the measurement spans the first second).
    juce::AudioBuffer<float> block (2, 441);
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill (block.getWritePointer (c), 0.25f, 441); // DC: only the make-up gain acts
    analyzer.takeAnalysis();
    analyzer.processMatch (block);
    EXPECT_NEAR (block.getSample (0, 440) / 0.25f, std::pow (10.0f, 5.0f / 20.0f), 0.01f);
    EXPECT_NEAR (measure (1000.0), 11.0, 0.02);
}

TEST_F (MatchStage, AHeldBandLockKeepsThePreviousBandsAndRetries)
{
    learnBands (6.0f, 1.0f);
    analyzer.takeAnalysis();
    ASSERT_EQ (analyzer.bandsAudio.gainDb[bandAt1k], 6.0f);

    {
        const juce::SpinLock::ScopedLockType editor (analyzer.bands.lock);
        analyzer.bands.gainDb[bandAt1k] = -9.0f;
        analyzer.bandsChanged.store (true);

        analyzer.updateMatchFilters();
        EXPECT_EQ (analyzer.bandsAudio.gainDb[bandAt1k], 6.0f);
        EXPECT_TRUE (analyzer.bandsChanged.load()); // left for a later call
    }

    analyzer.takeAnalysis();
    EXPECT_EQ (analyzer.bandsAudio.gainDb[bandAt1k], -9.0f);
    EXPECT_FALSE (analyzer.bandsChanged.load());
}

TEST (MatchBandCoefficients, DesignLimitsFrequencyQAndGain)
{
    MatchAnalyzer analyzer;
    analyzer.prepare ({ fs, 512, 1 }, 0.0f);

    const struct
    {
        const char* name;
        float freq, q, gainDb, scale;
        double designedFreq, designedQ, expectedGain;
    } cases[] = {
        { "plain", 1000.0f, 4.0f, 6.0f, 1.0f, 1000.0, 4.0, std::pow (10.0, 6.0 / 20.0) },
        { "scaled", 3000.0f, 2.0f, -12.0f, 0.5f, 3000.0, 2.0, std::pow (10.0, -6.0 / 20.0) },
        { "above 0.49 fs", 30000.0f, 1.0f, 6.0f, 1.0f, 21609.0, 1.0, std::pow (10.0, 6.0 / 20.0) },
        { "below 20 Hz", 5.0f, 1.0f, 6.0f, 1.0f, 20.0, 1.0, std::pow (10.0, 6.0 / 20.0) },
        { "Q 0", 1000.0f, 0.0f, 6.0f, 1.0f, 1000.0, 0.01, std::pow (10.0, 6.0 / 20.0) },
        { "Q 50", 1000.0f, 50.0f, 6.0f, 1.0f, 1000.0, 10.0, std::pow (10.0, 6.0 / 20.0) },
    };

    for (const auto& c : cases)
    {
        BandValues values;
        values.freqHz[0] = c.freq;
        values.q[0] = c.q;
        values.gainDb[0] = c.gainDb;
        const auto raw = match::bandCoefficients (analyzer, values, 0, c.scale);

        // The same design as asking for the limited values directly.
        BandValues limited = values;
        limited.freqHz[0] = (float) c.designedFreq;
        limited.q[0] = (float) c.designedQ;
        EXPECT_EQ (raw, match::bandCoefficients (analyzer, limited, 0, c.scale)) << c.name;

        juce::dsp::IIR::Coefficients<float> coefficients (raw[0], raw[1], raw[2], raw[3], raw[4], raw[5]);
        EXPECT_NEAR (coefficients.getMagnitudeForFrequency (c.designedFreq, fs) / c.expectedGain, 1.0, 2e-3) << c.name;
        if (c.designedQ >= 1.0) // a narrow band leaves distant frequencies alone
        {
            const double away = c.designedFreq < 10000.0 ? 20000.0 : 100.0;
            EXPECT_NEAR (coefficients.getMagnitudeForFrequency (away, fs), 1.0, 0.02) << c.name;
        }
    }
}

// A band edited while "MATCH" was low holds a base gain many times the knob's
// value (the set stores gains as if MATCH were 100); raising MATCH must not turn
// it into hundreds of dB of boost.
TEST (MatchBandCoefficients, BoostsStopAtTheProEqRange)
{
    MatchAnalyzer analyzer;
    analyzer.prepare ({ fs, 512, 1 }, 0.0f);

    const struct
    {
        float storedGainDb, scale, appliedDb;
    } cases[] = { { 600.0f, 1.0f, 24.0f }, { 1200.0f, 0.67f, 24.0f }, { 20.0f, 1.0f, 20.0f }, { 30.0f, 0.5f, 15.0f } };

    for (const auto& c : cases)
    {
        BandValues values;
        values.freqHz[0] = 1000.0f;
        values.gainDb[0] = c.storedGainDb;
        const auto raw = match::bandCoefficients (analyzer, values, 0, c.scale);
        for (float v : raw)
            ASSERT_TRUE (std::isfinite (v)) << c.storedGainDb;

        juce::dsp::IIR::Coefficients<float> coefficients (raw[0], raw[1], raw[2], raw[3], raw[4], raw[5]);
        EXPECT_NEAR (juce::Decibels::gainToDecibels (coefficients.getMagnitudeForFrequency (1000.0, fs)), c.appliedDb, 0.01)
            << c.storedGainDb << " at " << c.scale;
    }
}

TEST (MatchBandCoefficients, GainsAtOrBelowMinus100DecibelsMakeADeepNotch)
{
    MatchAnalyzer analyzer;
    analyzer.prepare ({ fs, 512, 1 }, 0.0f);

    for (float scaledGain : { -100.0f, -250.0f })
    {
        BandValues values;
        values.freqHz[0] = 2000.0f;
        values.gainDb[0] = scaledGain;
        const auto raw = match::bandCoefficients (analyzer, values, 0, 1.0f);
        for (float v : raw)
            ASSERT_TRUE (std::isfinite (v)) << scaledGain;

        juce::dsp::IIR::Coefficients<float> coefficients (raw[0], raw[1], raw[2], raw[3], raw[4], raw[5]);
        EXPECT_LT (coefficients.getMagnitudeForFrequency (2000.0, fs), 1e-3);

        // A filter built on it stays stable and finite.
        juce::dsp::IIR::Filter<float> filter (new juce::dsp::IIR::Coefficients<float> (coefficients));
        float y = 0.0f;
        for (int i = 0; i < 44100; ++i)
            y = filter.processSample ((float) std::sin (0.3 * i));
        EXPECT_TRUE (std::isfinite (y));
        EXPECT_LT (std::abs (y), 1.5f);
    }
}
