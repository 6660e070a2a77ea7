/*
 * Splits the first two channels into a low and a high band and turns the high band down by a gain
 * both channels share. The gain comes from an envelope that follows the louder channel of a
 * band-passed copy of the input. prepare must run first, as process does nothing without it; the
 * setters only store values, which process picks up at its next block. Switching off or muting
 * moves the threshold out of reach instead of bypassing the crossover.
 */
#include "dsp/DeEsser.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
constexpr float offThresholdDb = 40.0f; // a level no signal reaches: nothing is reduced
constexpr float maxReductionDb = 16.0f;
// The 10:1 ratio, 1 - 1/10. Full reduction is thus reached 16 / 0.9 = 17.8 dB above the threshold.
constexpr float slope = 0.9f;

// Relative margin around the two knees of the gain law within which the
// logarithmic path decides; float rounding of the level is far below it.
constexpr double kneeMargin = 1.0e-4;
} // namespace

DeEsser::DeEsser()
{
    threshold.setCurrentAndTargetValue (offThresholdDb);
    attackCoeff = std::exp (-1.0f / (0.0001f * (float) sampleRate));
    releaseCoeff = std::exp (-1.0f / (0.03f * (float) sampleRate));
}

std::array<float, 6> DeEsser::sidechainBandPass (double fs, float centreHz) noexcept
{
    // Keeps the tangent's argument below pi / 2: at 16 kHz a centre of 8500 Hz becomes 7200 Hz.
    const float f = std::min ((float) (0.45 * fs), centreHz);
    const float c = 1.0f / std::tan (3.1415927f * f / (float) fs);
    const float d = 1.0f / (1.0f + 0.5f * c + c * c);
    return { 0.5f * c * d, 0.0f, -0.5f * c * d, 1.0f, 2.0f * (1.0f - c * c) * d, (1.0f - 0.5f * c + c * c) * d };
}

float DeEsser::bandGain (float env, float thresholdDb) noexcept
{
    // Zero and NaN fail the comparison and count as -100 dB. An envelope of 0.1 is -20 dB; with a
    // threshold of -30 dB the change is 0.9 * -10 = -9 dB, a gain of about 0.355.
    const float level = env > 0.0f ? std::max (20.0f * std::log10 (env), -100.0f) : -100.0f;
    const float change = juce::jlimit (-maxReductionDb, 0.0f, slope * (thresholdDb - level));
    return std::pow (10.0f, change / 20.0f);
}

void DeEsser::Crossover::setCutoff (double fs, float cutoffHz) noexcept
{
    // The tangent prewarps the cutoff, which must stay below fs / 2; updateFilters limits it to
    // 0.45 fs.
    g = (float) std::tan (juce::MathConstants<double>::pi * cutoffHz / fs);
    r2 = (float) std::sqrt (2.0);
    h = (float) (1.0 / (1.0 + r2 * g + g * g));
}

void DeEsser::Crossover::reset() noexcept
{
    for (auto* s : { s1, s2, low3, low4, high3, high4 })
        s[0] = s[1] = 0.0f;
}

bool DeEsser::Crossover::isFinite() const noexcept
{
    for (const auto* s : { s1, s2, low3, low4, high3, high4 })
        if (! std::isfinite (s[0]) || ! std::isfinite (s[1]))
            return false;
    return true;
}

void DeEsser::Crossover::snapToZero() noexcept
{
    for (auto* s : { s1, s2, low3, low4, high3, high4 })
        for (int c = 0; c < 2; ++c)
            if (! (s[c] < -1.0e-8f || s[c] > 1.0e-8f))
                s[c] = 0.0f;
}

// Any block size works: every filter runs sample by sample, so no block-sized
// buffer is needed and the maximum block size only documents the host's promise.
void DeEsser::prepare (double fs, int)
{
    sampleRate = fs;

    split.reset();
    for (auto& f : sidechainFilters)
        f.z1 = f.z2 = 0.0f;

    // Outside the range setFrequencies allows, so updateFilters sees a change and redesigns for
    // the new rate. `prepared` has to be set before that call, which otherwise returns at once.
    appliedCrossoverHz = appliedSibilanceHz = -1.0f;
    prepared = true;
    updateFilters();

    attackCoeff = std::exp (-1.0f / (0.0001f * (float) fs));
    releaseCoeff = std::exp (-1.0f / (0.03f * (float) fs));
    envelope = 0.0f;

    threshold.reset (fs, 0.03);
    // Jumps to the threshold without the 30 ms glide that later changes get.
    threshold.setCurrentAndTargetValue (enabled && ! learnMute ? thresholdSetting : offThresholdDb);
}

void DeEsser::setAmount (float v) noexcept
{
    enabled = v > 0.5f;
    // 50 gives -35 dB, and values over 100 stay at -70 dB. Switching off keeps the last setting.
    if (enabled)
        thresholdSetting = v / 100.0f < 0.0f ? 0.0f : -70.0f * std::min (v / 100.0f, 1.0f);
}

void DeEsser::setFrequencies (float crossover, float sibilance) noexcept
{
    crossoverHz.store (crossover < minHz ? minHz : (crossover > maxHz ? maxHz : crossover));
    sibilanceHz.store (sibilance < minHz ? minHz : (sibilance > maxHz ? maxHz : sibilance));
}

void DeEsser::updateFilters() noexcept
{
    const float crossoverHzNow = crossoverHz.load();
    const float sibilanceHzNow = sibilanceHz.load();
    if (! prepared || (crossoverHzNow == appliedCrossoverHz && sibilanceHzNow == appliedSibilanceHz))
        return;

    appliedCrossoverHz = crossoverHzNow;
    appliedSibilanceHz = sibilanceHzNow;

    // The states are kept across a redesign.
    split.setCutoff (sampleRate, std::min ((float) (0.45 * sampleRate), crossoverHzNow));

    designSidechain();
}

void DeEsser::designSidechain() noexcept
{
    // Normalised by a0 (which is 1); the filter states are kept.
    const auto bp = sidechainBandPass (sampleRate, appliedSibilanceHz);
    // Every stage gets the same coefficients; two in series per channel make the band's slopes
    // steeper.
    for (auto& f : sidechainFilters)
    {
        f.b0 = bp[0];
        f.b1 = bp[1];
        f.b2 = bp[2];
        f.a1 = bp[4];
        f.a2 = bp[5];
    }
}

void DeEsser::process (juce::AudioBuffer<float>& block) noexcept
{
    if (! prepared)
        return;

    updateFilters();
    threshold.setTargetValue (enabled && ! learnMute ? thresholdSetting : offThresholdDb);

    const int n = block.getNumSamples();
    const int numCh = std::min (2, block.getNumChannels());
    auto* const* data = block.getArrayOfWritePointers();

    const float fullReduction = std::pow (10.0f, -maxReductionDb / 20.0f);

    // Envelope bounds of the current threshold: below `quietBelow` the gain is
    // 1, above `fullAbove` it is the full reduction; between them it is computed.
    float boundsFor = std::numeric_limits<float>::quiet_NaN();
    float quietBelow = 0.0f;
    float fullAbove = std::numeric_limits<float>::infinity();

    float low[2] = {}, high[2] = {};

    for (int i = 0; i < n; ++i)
    {
        float peak = 0.0f;
        for (int c = 0; c < numCh; ++c)
        {
            const float x = data[c][i];
            split.process (c, x, low[c], high[c]);
            auto& stage1 = sidechainFilters[(size_t) (2 * c)];
            auto& stage2 = sidechainFilters[(size_t) (2 * c + 1)];
            const float y = std::abs (stage2.process (stage1.process (x)));
            peak = c == 0 ? y : std::max (peak, y);
        }

        // Moves towards the peak with a time constant of 0.1 ms up and 30 ms down. At 48 kHz the
        // attack coefficient is 0.812, so from 0 towards a peak of 1 the first step reaches 0.188.
        envelope = peak + (envelope - peak) * (peak > envelope ? attackCoeff : releaseCoeff);

        // Read before getNextValue, which may end the glide. The bounds are not used while the
        // threshold moves, as they would need two powers per sample.
        const bool gliding = threshold.isSmoothing();
        const float t = threshold.getNextValue();
        float g;
        if (gliding)
        {
            g = bandGain (envelope, t);
        }
        else
        {
            // Written this way so that the initial NaN counts as different. For -20 dB the bounds
            // are about 0.1 and 0.774, and only envelopes between them need the logarithm.
            if (! (t == boundsFor))
            {
                boundsFor = t;
                quietBelow = (float) (std::pow (10.0, (double) t / 20.0) * (1.0 - kneeMargin));
                fullAbove = (float) (std::pow (10.0, ((double) t + maxReductionDb / slope) / 20.0) * (1.0 + kneeMargin));
            }

            if (envelope < quietBelow)
                g = 1.0f;
            else if (envelope > fullAbove)
                g = fullReduction;
            else
                g = bandGain (envelope, t);
        }

        for (int c = 0; c < numCh; ++c)
            data[c][i] = low[c] + high[c] * g;
    }

    split.snapToZero();
    recoverFromNonFiniteInput();
}

void DeEsser::recoverFromNonFiniteInput() noexcept
{
    // Looked at once per block, after the last sample, so a reset takes effect from the next block
    // on.
    bool finite = std::isfinite (envelope) && split.isFinite();
    for (const auto& f : sidechainFilters)
        finite = finite && std::isfinite (f.z1) && std::isfinite (f.z2);
    if (finite)
        return;

    split.reset();
    for (auto& f : sidechainFilters)
        f.z1 = f.z2 = 0.0f;
    envelope = 0.0f;
}
