// The MATCH equaliser: ten peak filters applied while a voice is learned.
#include "dsp/MatchEqualiser.h"

#include "analysis/MatchAnalyzer.h"
#include "dsp/Levels.h"

#include <algorithm>
#include <cmath>

namespace match
{
namespace
{
constexpr float maxBoostDb = 24.0f;
}

std::array<float, 6> bandCoefficients (const MatchAnalyzer& analyzer, const BandValues& values, int b, float s)
{
    // A base gain stored while "MATCH" was low and applied at a higher MATCH can be
    // hundreds of dB; no band boosts beyond the PRO EQ's own range (a cut that deep
    // is a notch anyway).
    const float gainDb = std::min (s * values.gainDb[(size_t) b], maxBoostDb);
    const float gainFactor = gainDb > -100.0f ? std::pow (10.0f, gainDb / 20.0f) : 0.0f;

    const double fs = analyzer.sampleRate;
    const float maxFreq = (float) (0.49 * fs);
    float f = values.freqHz[(size_t) b];
    f = f < 20.0f ? 20.0f : (f > maxFreq ? maxFreq : f);

    const float q = juce::jlimit (0.01f, 10.0f, values.q[(size_t) b]);

    // Cookbook peaking filter. Written out rather than taken from the framework
    // so that a gain factor of 0 becomes a deep notch on every framework version.
    const float A = std::sqrt (std::max (1e-15f, gainFactor));
    const float omega = (2.0f * juce::MathConstants<float>::pi * std::max (f, 2.0f)) / (float) fs;
    const float alpha = std::sin (omega) / (2.0f * q);
    const float c2 = -2.0f * std::cos (omega);

    return { 1.0f + alpha * A, c2, 1.0f - alpha * A, 1.0f + alpha / A, c2, 1.0f - alpha / A };
}
namespace
{
inline void snapToZero (float& v) noexcept
{
    if (! (v < -1.0e-8f || v > 1.0e-8f))
        v = 0.0f;
}
} // namespace

void runBiquad (const float* k, float* x, int n, std::array<float, 2>& state) noexcept
{
    const float b0 = k[0], b1 = k[1], b2 = k[2], a1 = k[3], a2 = k[4];
    float lv1 = state[0], lv2 = state[1];
    for (int i = 0; i < n; ++i)
    {
        const float input = x[i];
        const float output = (input * b0) + lv1;
        x[i] = output;
        lv1 = (input * b1) - (output * a1) + lv2;
        lv2 = (input * b2) - (output * a2);
    }
    snapToZero (lv1);
    snapToZero (lv2);
    state = { lv1, lv2 };
}

void runBiquadPair (const float* k, const float* m, float* x, int n, std::array<float, 2>& stateK,
                    std::array<float, 2>& stateM) noexcept
{
    if (n <= 0)
        return;

    const float b0 = k[0], b1 = k[1], b2 = k[2], a1 = k[3], a2 = k[4];
    const float c0 = m[0], c1 = m[1], c2 = m[2], d1 = m[3], d2 = m[4];
    float k1 = stateK[0], k2 = stateK[1], m1 = stateM[0], m2 = stateM[1];

    // The second filter runs one sample behind the first, so the two recursions overlap.
    float pending = x[0] * b0 + k1;
    k1 = (x[0] * b1) - (pending * a1) + k2;
    k2 = (x[0] * b2) - (pending * a2);

    for (int i = 1; i < n; ++i)
    {
        const float input = x[i];
        const float first = (input * b0) + k1;
        const float second = (pending * c0) + m1;
        x[i - 1] = second;
        k1 = (input * b1) - (first * a1) + k2;
        m1 = (pending * c1) - (second * d1) + m2;
        k2 = (input * b2) - (first * a2);
        m2 = (pending * c2) - (second * d2);
        pending = first;
    }

    const float last = (pending * c0) + m1;
    x[n - 1] = last;
    m1 = (pending * c1) - (last * d1) + m2;
    m2 = (pending * c2) - (last * d2);

    snapToZero (k1);
    snapToZero (k2);
    snapToZero (m1);
    snapToZero (m2);
    stateK = { k1, k2 };
    stateM = { m1, m2 };
}

void runBiquad2 (const float* k, float* x, float* y, int n, std::array<float, 2>& stateX,
                 std::array<float, 2>& stateY) noexcept
{
    const float b0 = k[0], b1 = k[1], b2 = k[2], a1 = k[3], a2 = k[4];
    float x1 = stateX[0], x2 = stateX[1], y1 = stateY[0], y2 = stateY[1];
    for (int i = 0; i < n; ++i)
    {
        const float inX = x[i], inY = y[i];
        const float outX = (inX * b0) + x1;
        const float outY = (inY * b0) + y1;
        x[i] = outX;
        y[i] = outY;
        x1 = (inX * b1) - (outX * a1) + x2;
        y1 = (inY * b1) - (outY * a1) + y2;
        x2 = (inX * b2) - (outX * a2);
        y2 = (inY * b2) - (outY * a2);
    }
    snapToZero (x1);
    snapToZero (x2);
    snapToZero (y1);
    snapToZero (y2);
    stateX = { x1, x2 };
    stateY = { y1, y2 };
}
} // namespace match

void MatchAnalyzer::prepareMatchFilters (const juce::dsp::ProcessSpec& spec)
{
    for (auto& filter : matchFilters)
    {
        filter.channelState.resize (spec.numChannels);
        filter.reset();
    }

    matchAmount = 0.0f;
    matchRampLength = std::max (1, (int) (0.08 * spec.sampleRate));
    matchRamping = false;
    matchRamp = 1.0f;
}

void MatchAnalyzer::updateMatchFilters() noexcept
{
    if (bandsChanged.exchange (false))
    {
        if (bands.lock.tryEnter())
        {
            bandsAudio.freqHz = bands.freqHz;
            bandsAudio.gainDb = bands.gainDb;
            bandsAudio.q = bands.q;
            bands.lock.exit();
        }
        else
        {
            bandsChanged.store (true); // retried by a later call
        }
    }

    const float s = matchAmount * matchRamp;
    for (int b = 0; b < MatchBandSet::numBands; ++b)
        *matchFilters[(size_t) b].coefficients = match::bandCoefficients (*this, bandsAudio, b, s);
}

void MatchAnalyzer::takeAnalysis() noexcept
{
    if (analysisDone.exchange (false))
    {
        for (auto& filter : matchFilters)
            filter.reset();

        matchRamp = 0.0f;
        matchRamping = true;
        matchRampRemaining = matchRampLength;
        bandsChanged.store (true);
        updateMatchFilters();
    }
    else if (bandsChanged.load())
    {
        updateMatchFilters();
    }
}

void MatchAnalyzer::processMatch (juce::AudioBuffer<float>& block) noexcept
{
    const int n = block.getNumSamples();

    if (matchRamping)
    {
        matchRampRemaining -= n;
        if (matchRampRemaining > 0)
        {
            matchRamp = 1.0f - (float) matchRampRemaining / (float) matchRampLength;
        }
        else
        {
            matchRamping = false;
            matchRamp = 1.0f;
        }
        updateMatchFilters();
    }

    // One filter per prepared channel; channels beyond them pass unfiltered.
    const int channels = std::min (block.getNumChannels(), (int) matchFilters[0].channelState.size());
    // Each band runs over the whole block, then snaps tiny states to zero. Pairs
    // of channels share a loop; a lone channel runs two bands at once instead.
    int c = 0;
    for (; c + 1 < channels; c += 2)
        for (auto& filter : matchFilters)
            match::runBiquad2 (filter.coefficients->getRawCoefficients(), block.getWritePointer (c),
                               block.getWritePointer (c + 1), n, filter.channelState[(size_t) c],
                               filter.channelState[(size_t) c + 1]);

    if (c < channels)
    {
        static_assert (MatchBandSet::numBands % 2 == 0, "bands run in pairs");
        for (size_t b = 0; b < matchFilters.size(); b += 2)
            match::runBiquadPair (matchFilters[b].coefficients->getRawCoefficients(),
                                  matchFilters[b + 1].coefficients->getRawCoefficients(), block.getWritePointer (c), n,
                                  matchFilters[b].channelState[(size_t) c], matchFilters[b + 1].channelState[(size_t) c]);
    }

    const float g = levels::dbToGain (matchAmount * 5.0f * matchRamp);
    for (int ch = 0; ch < block.getNumChannels(); ++ch)
        juce::FloatVectorOperations::multiply (block.getWritePointer (ch), g, n);
}
