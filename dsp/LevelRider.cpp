#include "dsp/LevelRider.h"

#include "dsp/Levels.h"

#include <algorithm>
#include <cmath>

LevelRider::LevelRider()
{
    setCoefficients (sampleRate);
    targetLevel.reset (sampleRate, 0.3);
    targetLevel.setCurrentAndTargetValue (-12.0f);
    riderAmount.reset (sampleRate, 0.3);
    riderAmount.setCurrentAndTargetValue (0.5f);
}

void LevelRider::setCoefficients (double fs) noexcept
{
    const float f = (float) fs;
    fastRelease = std::exp (-1.0f / (0.02f * f));
    slowRelease = std::exp (-1.0f / (0.2f * f));
    releaseScale = (44100.0f / f) * 0.0003f;
    adaptiveRelease = std::exp (-1.0f / (0.25f * f));
    gainSmoothing = std::exp (-1.0f / (0.005f * f));
}

void LevelRider::prepare (double fs)
{
    sampleRate = fs;
    setCoefficients (fs);

    targetLevel.reset (fs, 0.3);
    targetLevel.setCurrentAndTargetValue (targetInput.load());
    riderAmount.reset (fs, 0.3);
    riderAmount.setCurrentAndTargetValue (amountInput.load());

    env1 = env2 = env3 = env4 = 0.0f;
    gain = 1.0f;
    inputMeterDb = outputMeterDb = -60.0f;
    publishedInputDb.store (-60.0f);
    publishedOutputDb.store (-60.0f);
}

void LevelRider::process (juce::AudioBuffer<float>& block, bool voiceActive) noexcept
{
    targetLevel.setTargetValue (targetInput.load());
    riderAmount.setTargetValue (amountInput.load());

    // The gain law's constants change only while a setting glides.
    float k = 5.0f * std::pow (0.004f, riderAmount.getCurrentValue());
    float num = std::pow (10.0f, targetLevel.getCurrentValue() / 20.0f) + k;

    const int n = block.getNumSamples();
    const int numCh = block.getNumChannels();
    auto* const* data = block.getArrayOfWritePointers();
    const float threshold = gateThreshold;

    for (int i = 0; i < n; ++i)
    {
        if (riderAmount.isSmoothing() || targetLevel.isSmoothing())
        {
            const float a = riderAmount.getNextValue();
            const float t = targetLevel.getNextValue();
            k = 5.0f * std::pow (0.004f, a);
            num = std::pow (10.0f, t / 20.0f) + k;
        }

        float peak = 0.0f;
        for (int c = 0; c < numCh; ++c)
            peak = std::max (peak, std::abs (data[c][i]));

        env1 = env1 < peak ? peak : peak + slowRelease * (env1 - peak);
        const float r = adaptiveRelease / (env1 * releaseScale + 1.0f);
        env2 = env2 < peak ? peak : peak + r * (env2 - peak);
        env3 = env3 < env2 ? env2 : env2 + fastRelease * (env3 - env2);
        env4 = env4 < env3 ? env3 : env3 + fastRelease * (env4 - env3);

        float g = voiceActive && env4 > threshold ? num / (k + env4) : 1.0f;
        g = juce::jlimit (minGain, maxGain, g);
        gain = g + gainSmoothing * (gain - g);

        for (int c = 0; c < numCh; ++c)
            data[c][i] *= gain;
    }

    // Block-rate meters with a 50 ms time constant.
    const float alpha = 1.0f - std::exp (-((float) n / (float) sampleRate) / 0.05f);
    const float inDb = 20.0f * std::log10 (env4 + 1e-20f);
    const float outDb = 20.0f * std::log10 (env4 * gain + 1e-20f);
    inputMeterDb += alpha * (inDb - inputMeterDb);
    outputMeterDb += alpha * (outDb - outputMeterDb);

    // An infinity in the input would stay in the envelopes for ever (and turn them
    // NaN), and a damaged value would hold the gain down for seconds: after such
    // a block they, the gain and the meters start afresh.
    if (! std::isfinite (env1 + env2 + env3 + env4 + gain + inputMeterDb + outputMeterDb) || ! levels::isUsable (env1))
    {
        env1 = env2 = env3 = env4 = 0.0f;
        gain = 1.0f;
        inputMeterDb = outputMeterDb = -60.0f;
    }
    publishedInputDb.store (inputMeterDb);
    publishedOutputDb.store (outputMeterDb);
}

void LevelRider::applyMakeup (juce::AudioBuffer<float>& block, float riderValue, float& makeupGain) noexcept
{
    const float m = levels::dbToGain (riderValue / 100.0f * 3.0f);
    if (makeupGain < 0.0f)
        makeupGain = m;

    const int n = block.getNumSamples();
    if (n > 0 && ! block.hasBeenCleared())
    {
        const float start = makeupGain;
        const float difference = m - start;
        for (int c = 0; c < block.getNumChannels(); ++c)
        {
            float* x = block.getWritePointer (c);
            if (difference == 0.0f)
            {
                if (start != 1.0f)
                    juce::FloatVectorOperations::multiply (x, start, n);
                continue;
            }
            for (int i = 0; i < n; ++i)
                x[i] *= start + (float) i * difference / (float) n;
        }
    }

    makeupGain = m;
}
