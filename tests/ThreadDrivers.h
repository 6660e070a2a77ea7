#pragma once

// The threads of a host session, for the concurrency tests: the audio thread
// with odd block sizes (and whatever the host's wrapper delivers inside its
// blocks), host automation from a thread of its own, and the message thread.

#include "plugin/PlumoraProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <random>
#include <thread>
#include <utility>
#include <vector>

namespace thread_drivers
{
// How long a stress run lasts: PLUMORA_STRESS_SECONDS, or the test's own default.
inline std::chrono::milliseconds runTime (double defaultSeconds)
{
    const auto seconds = juce::SystemStats::getEnvironmentVariable ("PLUMORA_STRESS_SECONDS", juce::String (defaultSeconds));
    return std::chrono::milliseconds ((int) (1000.0 * seconds.getDoubleValue()));
}

// Runs `f` on the message thread and waits for it.
inline void onMessageThread (std::function<void()> f)
{
    juce::WaitableEvent done;
    juce::MessageManager::callAsync ([&] {
        f();
        done.signal();
    });
    done.wait();
}

inline juce::File writeMonoWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double fs, int bits)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (new juce::FileOutputStream (file), fs, 1, bits, {}, 0));
    writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    return file;
}

// The host's audio thread: blocks cut in turn to each of `sizes` from a looping
// source (its last channel repeated when the block has more), `inBlock (b)` run
// before block b as a wrapper delivers automation, and every output sample
// checked to be finite. `whilePaused` runs something between two blocks, as a
// host re-prepares.
class AudioThread
{
public:
    AudioThread (PlumoraProcessor& p, const juce::AudioBuffer<float>& source, std::vector<int> sizes, int maxBlock,
                 std::function<void (size_t)> inBlock)
        : processor (p), voice (source), blockSizes (std::move (sizes)), onBlock (std::move (inBlock)),
          block (2, maxBlock), thread ([this] { run(); })
    {
    }

    ~AudioThread() { stop(); }

    void stop()
    {
        stopping = true;
        if (thread.joinable())
            thread.join();
    }

    template <typename Function>
    void whilePaused (Function&& f)
    {
        pauseAudio = true;
        while (! audioPaused && ! stopping)
            std::this_thread::yield();
        f();
        pauseAudio = false;
    }

    long blocks() const noexcept { return numBlocks.load(); }
    bool badOutput() const noexcept { return nonFinite.load(); }

private:
    void run()
    {
        juce::MidiBuffer midi;
        int pos = 0;
        for (size_t b = 0; ! stopping; ++b)
        {
            if (pauseAudio)
            {
                audioPaused = true;
                while (pauseAudio && ! stopping)
                    std::this_thread::yield();
                audioPaused = false;
                continue;
            }

            const int n = blockSizes[b % blockSizes.size()];
            if (pos + n > voice.getNumSamples())
                pos = 0;
            for (int c = 0; c < 2; ++c)
                block.copyFrom (c, 0, voice, std::min (c, voice.getNumChannels() - 1), pos, n);
            pos += n;

            if (onBlock)
                onBlock (b);

            juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), 2, 0, n);
            processor.processBlock (view, midi);
            for (int i = 0; i < n; ++i)
                if (! std::isfinite (view.getSample (0, i)))
                    nonFinite = true;
            ++numBlocks;
        }
    }

    PlumoraProcessor& processor;
    const juce::AudioBuffer<float>& voice;
    const std::vector<int> blockSizes;
    std::function<void (size_t)> onBlock;
    juce::AudioBuffer<float> block;
    std::atomic<bool> stopping { false }, pauseAudio { false }, audioPaused { false }, nonFinite { false };
    std::atomic<long> numBlocks { 0 };
    std::thread thread; // last: starts once everything above is in place
};

// Host automation from a thread of its own: a random automatable parameter to a
// random value every `interval`, "ON" left alone unless `includeOn`.
class AutomationThread
{
public:
    AutomationThread (PlumoraProcessor& p, std::chrono::microseconds interval, bool includeOn)
        : processor (p), pause (interval), withOn (includeOn), thread ([this] { run(); })
    {
    }

    ~AutomationThread() { stop(); }

    void stop()
    {
        stopping = true;
        if (thread.joinable())
            thread.join();
    }

private:
    void run()
    {
        std::mt19937 rng (3);
        auto& parameters = processor.getParameters();
        auto* on = processor.apvts.getParameter ("ON");
        while (! stopping)
        {
            auto* parameter = parameters[(int) (rng() % (unsigned) parameters.size())];
            if (parameter->isAutomatable() && (withOn || parameter != on))
                parameter->setValueNotifyingHost ((float) (rng() % 1001) / 1000.0f);
            std::this_thread::sleep_for (pause);
        }
    }

    PlumoraProcessor& processor;
    const std::chrono::microseconds pause;
    const bool withOn;
    std::atomic<bool> stopping { false };
    std::thread thread; // last: starts once everything above is in place
};
} // namespace thread_drivers
