#include "dsp/VoiceGate.h"

#include <algorithm>
#include <cmath>

namespace
{
// int (x) for the frame counts, safe for the degenerate rates where hop is 0.
int frameCount (double seconds, double fs, int hop)
{
    return (int) std::min (1.0e9, seconds * fs / (double) std::max (1, hop));
}
} // namespace

VoiceGate::VoiceGate()
    : fftBuffer ((size_t) (2 * frameSize), 0.0f),
      window ((size_t) frameSize, 0.0f),
      ring ((size_t) frameSize, 0.0f)
{
    juce::dsp::WindowingFunction<float>::fillWindowingTables (window.data(), (size_t) frameSize,
                                                              juce::dsp::WindowingFunction<float>::hann, false);
    gain.setCurrentAndTargetValue (1.0f);
}

void VoiceGate::prepare (double fs)
{
    sampleRate = fs;

    std::fill (fftBuffer.begin(), fftBuffer.end(), 0.0f);
    std::fill (ring.begin(), ring.end(), 0.0f);
    ringPos = 0;
    hopCounter = 0;

    gain.reset (fs, 0.015);
    gain.setCurrentAndTargetValue (1.0f);

    voiceFrames = quietFrames = quietSinceOpen = 0;

    const double binWidth = fs / (double) frameSize;
    lowBin = (int) (200.0 / binWidth);
    highBin = (int) (4000.0 / binWidth);
    voiceActive = voiceActiveOut = false;
    awaitingFirstVoice = true;
    hop = (int) (0.01 * fs);

    openFrames = frameCount (0.01, fs, hop);
    closeFrames = frameCount (0.4, fs, hop);
    minOpenFrames = frameCount (0.2, fs, hop);
}

bool VoiceGate::process (juce::AudioBuffer<float>& block) noexcept
{
    const int n = block.getNumSamples();
    const int numCh = block.getNumChannels();
    if (numCh == 0)
        return voiceActive;

    auto* const* data = block.getArrayOfWritePointers();
    const float scale = (float) numCh;
    const int analysisHop = std::max (1, hop); // a hop of 0 analyses every sample
    float* const r = ring.data();

    int i = 0;
    while (i < n)
    {
        // Samples up to and including the next analysis (or the block end).
        const int run = std::min (n - i, std::max (1, analysisHop - hopCounter));

        for (int k = i; k < i + run; ++k)
        {
            float sum = 0.0f;
            for (int c = 0; c < numCh; ++c)
                sum += data[c][k];
            r[ringPos] = sum / scale;
            ringPos = (ringPos + 1) & (frameSize - 1);
        }
        hopCounter += run;

        // The analysis after the run's last sample acts on that sample's gain.
        const bool analyseNow = hopCounter >= analysisHop;
        const int beforeAnalysis = analyseNow ? run - 1 : run;

        const auto applyGain = [&] (int from, int count)
        {
            if (count <= 0)
                return;

            if (gain.isSmoothing())
            {
                for (int k = from; k < from + count; ++k)
                {
                    const float g = gain.getNextValue();
                    for (int c = 0; c < numCh; ++c)
                        data[c][k] *= g;
                }
            }
            else
            {
                const float g = gain.getTargetValue();
                if (g != 1.0f)
                    for (int c = 0; c < numCh; ++c)
                        juce::FloatVectorOperations::multiply (data[c] + from, g, count);
            }
        };

        applyGain (i, beforeAnalysis);

        if (analyseNow)
        {
            hopCounter = 0;
            analyse();
            applyGain (i + run - 1, 1);
        }

        i += run;
    }

    return voiceActive;
}

void VoiceGate::analyse() noexcept
{
    float* const f = fftBuffer.data();
    const float* const w = window.data();
    const float* const r = ring.data();

    // Oldest sample first.
    const int first = frameSize - ringPos;
    for (int k = 0; k < first; ++k)
        f[k] = r[ringPos + k] * w[k];
    for (int k = first; k < frameSize; ++k)
        f[k] = r[k - first] * w[k];

    // Only bins 1..N/2-1 are read, so the mirrored half is not needed.
    fft.performRealOnlyForwardTransform (f, true);

    float total = 0.0f;
    float band = 0.0f;
    for (int k = 1; k < frameSize / 2; ++k)
    {
        const float re = f[2 * k];
        const float im = f[2 * k + 1];
        const float p = re * re + im * im;
        total += p;
        if (k >= lowBin && k <= highBin)
            band += p;
    }

    const float ratio = total > 1.0e-10f ? band / total : 0.0f;
    const bool voiceLike = ratio > 0.35f && band > 1.0e-8f;

    if (voiceLike)
    {
        ++voiceFrames;
        quietFrames = 0;
        if (voiceFrames >= openFrames && ! voiceActive)
        {
            voiceActive = true;
            awaitingFirstVoice = false;
            quietSinceOpen = 0;
            gain.reset (sampleRate, attackSeconds);
            gain.setTargetValue (1.0f);
        }
    }
    else
    {
        ++quietFrames;
        voiceFrames = 0;
        if (voiceActive)
        {
            ++quietSinceOpen;
            if (quietFrames >= closeFrames && quietSinceOpen >= minOpenFrames)
            {
                voiceActive = false;
                gain.reset (sampleRate, releaseSeconds);
                gain.setTargetValue (0.05f);
            }
        }
        else if (awaitingFirstVoice && quietFrames >= closeFrames)
        {
            // A fresh start is treated like a pause: noise before the first word
            // is lowered as it is between phrases.
            awaitingFirstVoice = false;
            gain.reset (sampleRate, releaseSeconds);
            gain.setTargetValue (0.05f);
        }
    }

    voiceActiveOut = voiceActive;
}
