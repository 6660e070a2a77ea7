#pragma once

#include <vector>

// Sample peak and true (inter-sample) peak of a stream of up to a few channels.
// The true peak is read from the signal oversampled 4 times below 96 kHz and
// twice below 192 kHz (not at all above) through a Kaiser-windowed sinc of 12
// taps per phase, the estimate loudness meters give. Stretches that cannot raise the peak found so
// far are not interpolated, so speech costs little more than a sample peak.
class TruePeakMeter
{
public:
    TruePeakMeter (int numChannels, double sampleRate);

    // Adds numSamples samples of every channel (channels[c][start + i]).
    void add (const float* const* channels, int start, int numSamples);

    // Interpolates the last samples against the silence after them. Call once
    // after the last add; further adds start a new stream.
    void finish();

    // Linear peaks over every channel so far.
    float getTruePeak() const noexcept { return truePeak; }
    float getSamplePeak() const noexcept { return samplePeak; }

    int getOversampling() const noexcept { return factor; }

    // The largest factor by which the interpolation can exceed the largest
    // sample around it (sum of one phase's absolute taps, largest phase).
    float getInterpolationBound() const noexcept { return bound; }

private:
    static constexpr int tapsPerPhase = 12;
    static constexpr int stretch = 64; // samples whose interpolation is skipped or done together

    void addChannel (int channel, const float* x, int numSamples);
    void interpolate (const float* history, int numSamples);

    int channels;
    int factor;
    float bound = 1.0f;
    std::vector<float> phaseTaps;            // (factor - 1) phases x tapsPerPhase; phase 0 is the sample itself
    std::vector<std::vector<float>> history; // per channel: the last tapsPerPhase - 1 samples, then new ones
    std::vector<float> acc;
    float truePeak = 0.0f;
    float samplePeak = 0.0f;
};
