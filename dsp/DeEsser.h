#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>

// Split-band de-esser: a Linkwitz-Riley crossover whose upper band is turned
// down when a band-passed sidechain exceeds the "DeESSER" threshold. Works as
// a standalone object at any block size (the learn job runs it offline).
class DeEsser
{
public:
    DeEsser();

    void prepare (double fs, int maximumBlockSize);

    // From the "DeESSER" value (0..100): on above 0.5, threshold -70 dB at 100.
    void setAmount (float deEsserValue) noexcept;

    // Both frequencies are kept within [3000, 8500] Hz.
    void setFrequencies (float crossover, float sibilance) noexcept;

    // Redesigns the filters if the stored frequencies changed since the last design.
    void updateFilters() noexcept;

    // In place on the first two channels; further channels pass untouched.
    void process (juce::AudioBuffer<float>& block) noexcept;

    float getCrossoverHz() const noexcept { return crossoverHz.load(); }
    float getSibilanceHz() const noexcept { return sibilanceHz.load(); }
    double getSampleRate() const noexcept { return sampleRate; }
    bool isEnabled() const noexcept { return enabled; }
    float getThresholdSetting() const noexcept { return thresholdSetting; }
    float getThreshold() const noexcept { return threshold.getCurrentValue(); }
    float getEnvelope() const noexcept { return envelope; }

    // Sidechain band-pass {b0, b1, b2, a0, a1, a2}: bilinear, Q 2, 0 dB at the
    // centre, which is limited to 0.45 fs.
    static std::array<float, 6> sidechainBandPass (double fs, float centreHz) noexcept;

    // Gain of the upper band for a detector envelope (linear) and a threshold
    // (dB): ratio 10:1 above the threshold, at most 16 dB of reduction.
    static float bandGain (float envelope, float thresholdDb) noexcept;

    bool learnMute = false;

    static constexpr float minHz = 3000.0f;
    static constexpr float maxHz = 8500.0f;

private:
    // Both halves of a fourth-order Linkwitz-Riley crossover for two channels,
    // in the arithmetic of juce::dsp::LinkwitzRileyFilter (two cascaded
    // state-variable sections per half). The first section is the same for the
    // low-pass and the high-pass half, so it is computed once.
    struct Crossover
    {
        float g = 0.0f, r2 = 0.0f, h = 0.0f;
        float s1[2] {}, s2[2] {}, low3[2] {}, low4[2] {}, high3[2] {}, high4[2] {};

        void setCutoff (double fs, float cutoffHz) noexcept;
        void reset() noexcept;
        void snapToZero() noexcept;
        bool isFinite() const noexcept;

        void process (int channel, float x, float& low, float& high) noexcept
        {
            const float yH = (x - (r2 + g) * s1[channel] - s2[channel]) * h;
            const float yB = g * yH + s1[channel];
            s1[channel] = g * yH + yB;
            const float yL = g * yB + s2[channel];
            s2[channel] = g * yB + yL;

            const float lH = (yL - (r2 + g) * low3[channel] - low4[channel]) * h;
            const float lB = g * lH + low3[channel];
            low3[channel] = g * lH + lB;
            const float lL = g * lB + low4[channel];
            low4[channel] = g * lB + lL;
            low = lL;

            const float hH = (yH - (r2 + g) * high3[channel] - high4[channel]) * h;
            const float hB = g * hH + high3[channel];
            high3[channel] = g * hH + hB;
            const float hL = g * hB + high4[channel];
            high4[channel] = g * hB + hL;
            high = hH;
        }
    };

    // One sidechain band-pass stage, transposed direct form II as juce::dsp::IIR::Filter.
    struct BandPass
    {
        float b0 = 0.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
        float z1 = 0.0f, z2 = 0.0f;

        float process (float x) noexcept
        {
            const float y = b0 * x + z1;
            z1 = b1 * x - a1 * y + z2;
            z2 = b2 * x - a2 * y;
            return y;
        }
    };

    void designSidechain() noexcept;
    // After a NaN or infinity in the input: filters and envelope start afresh
    // rather than keep it for ever (a NaN envelope switches the reduction off).
    void recoverFromNonFiniteInput() noexcept;

    double sampleRate = 44100.0;
    bool enabled = false;
    juce::SmoothedValue<float> threshold;
    float thresholdSetting = -20.0f;
    float envelope = 0.0f;
    float attackCoeff = 0.0f;
    float releaseCoeff = 0.0f;
    std::atomic<float> crossoverHz { 4500.0f };
    std::atomic<float> sibilanceHz { 6800.0f };
    float appliedCrossoverHz = -1.0f;
    float appliedSibilanceHz = -1.0f;
    Crossover split;
    // Channel 0 stage 1, channel 0 stage 2, channel 1 stage 1, channel 1 stage 2.
    std::array<BandPass, 4> sidechainFilters;
    bool prepared = false;
};
