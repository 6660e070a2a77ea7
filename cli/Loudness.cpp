#include "Loudness.h"

#include <ebur128.h>

#include <cmath>

LoudnessMeter::LoudnessMeter (int numChannels, double sampleRate)
    : channels (numChannels), peaks (numChannels, sampleRate)
{
    state = ebur128_init ((unsigned int) numChannels, (unsigned long) std::lround (sampleRate),
                          EBUR128_MODE_I | EBUR128_MODE_LRA);

    // A mono file is a single channel heard from the centre: count it once, as R 128 does.
    if (state != nullptr && numChannels == 1)
        ebur128_set_channel (state, 0, EBUR128_CENTER);
}

LoudnessMeter::~LoudnessMeter()
{
    if (state != nullptr)
        ebur128_destroy (&state);
}

void LoudnessMeter::add (const juce::AudioBuffer<float>& buffer, int startSample, int numSamples)
{
    if (numSamples <= 0)
        return;

    sources.resize ((size_t) channels);
    for (int c = 0; c < channels; ++c)
        sources[(size_t) c] = buffer.getReadPointer (juce::jmin (c, buffer.getNumChannels() - 1));
    peaks.add (sources.data(), startSample, numSamples);

    if (state == nullptr)
        return;

    interleaved.resize ((size_t) numSamples * (size_t) channels);
    for (int c = 0; c < channels; ++c)
    {
        const float* src = buffer.getReadPointer (juce::jmin (c, buffer.getNumChannels() - 1), startSample);
        for (int i = 0; i < numSamples; ++i)
            interleaved[(size_t) i * (size_t) channels + (size_t) c] = src[i];
    }

    ebur128_add_frames_float (state, interleaved.data(), (size_t) numSamples);
}

LoudnessMeter::Result LoudnessMeter::finish()
{
    Result r;
    peaks.finish();

    const double truePeak = peaks.getTruePeak(), samplePeak = peaks.getSamplePeak();
    r.truePeakDb = truePeak > 0.0 ? 20.0 * std::log10 (truePeak) : -HUGE_VAL;
    r.samplePeakDb = samplePeak > 0.0 ? 20.0 * std::log10 (samplePeak) : -HUGE_VAL;

    if (state == nullptr)
        return r;

    double value = 0.0;
    if (ebur128_loudness_global (state, &value) == EBUR128_SUCCESS)
        r.integratedLufs = value;
    if (ebur128_loudness_range (state, &value) == EBUR128_SUCCESS)
        r.loudnessRangeLu = value;
    return r;
}
