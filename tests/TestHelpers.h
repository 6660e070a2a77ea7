#pragma once

#include "plugin/PlumoraProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <random>
#include <vector>

namespace testing_helpers
{
inline void setParameter (PlumoraProcessor& p, const juce::String& id, float value)
{
    auto* parameter = p.apvts.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

inline void prepare (PlumoraProcessor& p, int channels, double fs, int blockSize)
{
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    p.setBusesLayout (layout);
    p.setRateAndBufferSizeDetails (fs, blockSize);
    p.prepareToPlay (fs, blockSize);
}

inline juce::AudioBuffer<float> noise (int channels, int samples, float amplitude, unsigned seed)
{
    juce::AudioBuffer<float> b (channels, samples);
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> d (-amplitude, amplitude);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            b.setSample (c, i, d (rng));
    return b;
}

// Runs the whole buffer through the processor in blocks of blockSize.
inline juce::AudioBuffer<float> render (PlumoraProcessor& p, const juce::AudioBuffer<float>& input, int blockSize)
{
    juce::AudioBuffer<float> out (input);
    juce::MidiBuffer midi;
    for (int start = 0; start < out.getNumSamples(); start += blockSize)
    {
        const int n = juce::jmin (blockSize, out.getNumSamples() - start);
        juce::AudioBuffer<float> block (out.getArrayOfWritePointers(), out.getNumChannels(), start, n);
        p.processBlock (block, midi);
    }
    return out;
}

// Holds the single pool thread busy until released, so queued jobs can be counted.
struct PoolBlocker
{
    explicit PoolBlocker (PlumoraProcessor& p)
    {
        p.jobPool.addJob ([this] {
            started = true;
            while (! release)
                juce::Thread::sleep (1);
            finished = true; // the job's last touch of this object
        });
        while (! started)
            juce::Thread::sleep (1);
    }

    // Waits for the job to let go, which still reads this object after release.
    ~PoolBlocker()
    {
        release = true;
        while (! finished)
            juce::Thread::sleep (1);
    }

    std::atomic<bool> started { false }, release { false }, finished { false };
};
} // namespace testing_helpers
