// Every thread a session uses, at once, for ThreadSanitizer to watch: the audio
// thread with odd block sizes and automation delivered inside its blocks, host
// automation from another thread, the job thread through learns, profile
// changes, reference loads and resets, editors opened and closed on the message
// thread with their timers running, and re-prepares between blocks.
#include "../SyntheticVoice.h"
#include "../TestHelpers.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

namespace
{
using testing_helpers::setParameter;
using Clock = std::chrono::steady_clock;

juce::File writeReference (const juce::File& dir)
{
    testing_helpers::VoiceSpec spec;
    spec.seconds = 3.0;
    spec.seed = 7;
    const auto voice = testing_helpers::syntheticVoice (spec);

    auto file = dir.getChildFile ("reference.wav");
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (new juce::FileOutputStream (file), spec.sampleRate, 1, 24, {}, 0));
    writer->writeFromAudioSampleBuffer (voice, 0, voice.getNumSamples());
    return file;
}

// Runs `f` on the message thread and waits for it.
void onMessageThread (std::function<void()> f)
{
    juce::WaitableEvent done;
    juce::MessageManager::callAsync ([&] {
        f();
        done.signal();
    });
    done.wait();
}
} // namespace

TEST (ConcurrencySmoke, AudioAutomationJobsAndEditorsTogether)
{
    constexpr double fs = 44100.0;
    constexpr int maxBlock = 512;
    const auto runFor = std::chrono::seconds (juce::SystemStats::getEnvironmentVariable ("PLUMORA_STRESS_SECONDS", "20")
                                                  .getIntValue());

    juce::TemporaryFile tempDir;
    tempDir.getFile().createDirectory();
    const auto reference = writeReference (tempDir.getFile());

    PlumoraProcessor p;
    testing_helpers::prepare (p, 2, fs, maxBlock);
    p.analyzer.requiredVoicedSeconds = 2.0f; // learns end within the run

    testing_helpers::VoiceSpec spec;
    spec.seconds = 8.0;
    auto mono = testing_helpers::syntheticVoice (spec);
    juce::AudioBuffer<float> voice (2, mono.getNumSamples());
    voice.copyFrom (0, 0, mono, 0, 0, mono.getNumSamples());
    voice.copyFrom (1, 0, mono, 0, 0, mono.getNumSamples());

    std::atomic<bool> stop { false };
    std::atomic<bool> pauseAudio { false }, audioPaused { false };
    std::atomic<long> blocks { 0 };
    int learnsSeen = 0;

    std::thread audio ([&] {
        const int sizes[] = { maxBlock, 1, 17, 255, 64, 129, 0, 511, 3 };
        const char* automated[] = { "EQ3Gain", "EQ7Freq", "DeESSER", "OUTPUT", "ON" };
        juce::AudioBuffer<float> block (2, maxBlock);
        juce::MidiBuffer midi;
        int pos = 0;
        for (size_t b = 0; ! stop; ++b)
        {
            if (pauseAudio)
            {
                audioPaused = true;
                while (pauseAudio && ! stop)
                    std::this_thread::yield();
                audioPaused = false;
                continue;
            }

            const int n = sizes[b % std::size (sizes)];
            if (pos + n > voice.getNumSamples())
                pos = 0;
            for (int c = 0; c < 2; ++c)
                block.copyFrom (c, 0, voice, c, pos, n);
            pos += n;

            // Automation that a plug-in wrapper delivers inside the block.
            if (b % 5 == 0)
            {
                auto* parameter = p.apvts.getParameter (automated[(b / 5) % std::size (automated)]);
                parameter->setValueNotifyingHost ((float) ((b / 5) % 11) / 10.0f);
            }
            if (b % 4000 == 1999) // rare: a profile change cancels a learn
                p.apvts.getParameter ("VoiceProfile")->setValueNotifyingHost ((float) (b / 4000 % 5) / 4.0f);

            juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), 2, 0, n);
            p.processBlock (view, midi);
            ++blocks;
        }
    });

    std::thread automation ([&] {
        std::mt19937 rng (3);
        auto& parameters = p.getParameters();
        while (! stop)
        {
            auto* parameter = parameters[(int) (rng() % (unsigned) parameters.size())];
            if (parameter->isAutomatable())
                parameter->setValueNotifyingHost ((float) (rng() % 1001) / 1000.0f);
            std::this_thread::sleep_for (std::chrono::microseconds (300));
        }
    });

    // The session: learns, resets, profile changes and reference loads from the
    // message thread, re-prepares with the audio paused, editors coming and going.
    std::thread session ([&] {
        std::unique_ptr<juce::AudioProcessorEditor> editor;
        const auto end = Clock::now() + runFor;
        for (int step = 0; Clock::now() < end; ++step)
        {
            switch (step % 8)
            {
                case 0: onMessageThread ([&] { setParameter (p, "AUTO", 1.0f); }); break;
                case 1: onMessageThread ([&] { editor.reset (p.createEditor()); }); break;
                case 2: onMessageThread ([&] { p.loadCustomReference (reference); }); break;
                case 3: onMessageThread ([&] { setParameter (p, "VoiceProfile", (float) (step % 4)); }); break;
                case 4: onMessageThread ([&] { editor.reset(); }); break;
                case 5: p.analyzer.storeCommand (LearnCommand::reset); break;
                case 6:
                    pauseAudio = true;
                    while (! audioPaused)
                        std::this_thread::yield();
                    onMessageThread ([&] {
                        p.prepareToPlay (step % 16 == 6 ? 48000.0 : fs, maxBlock);
                        p.analyzer.requiredVoicedSeconds = 2.0f;
                    });
                    pauseAudio = false;
                    break;
                case 7: onMessageThread ([&] { setParameter (p, "AUTO", 0.0f); }); break;
                default: break;
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (150));
            if (p.analyzer.getState() == AnalysisState::learned)
                ++learnsSeen;
        }
        onMessageThread ([&] { editor.reset(); });
        stop = true;
        juce::MessageManager::getInstance()->stopDispatchLoop();
    });

    // This thread is the message thread: it runs the editors' timers until the session ends.
    juce::MessageManager::getInstance()->runDispatchLoop();

    session.join();
    automation.join();
    audio.join();
    EXPECT_TRUE (p.waitForJobs (60000));
    EXPECT_GT (blocks.load(), 1000);
    EXPECT_GT (learnsSeen, 0); // the job thread really ran learns
}
