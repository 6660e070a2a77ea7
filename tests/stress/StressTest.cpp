// Every thread of a session at once, for ThreadSanitizer to watch, aimed at the
// seams between them: the audio thread with odd block sizes and automation of
// every parameter delivered inside its blocks; host automation from another
// thread; the job thread through learns, profile changes, reference loads and
// refits; resets landing while a refit runs; re-prepares while a job runs;
// editors opened and closed on the message thread while an editor-like timer
// reads what the audio and job threads publish and applies finished learns; and
// processors destroyed while their jobs run.
#include "../SyntheticVoice.h"
#include "../TestHelpers.h"

#include "plugin/LearnedSettings.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <random>
#include <thread>

namespace
{
using testing_helpers::setParameter;
using Clock = std::chrono::steady_clock;

std::chrono::milliseconds runTime (int defaultSeconds)
{
    const auto seconds = juce::SystemStats::getEnvironmentVariable ("PLUMORA_STRESS_SECONDS", juce::String (defaultSeconds));
    return std::chrono::milliseconds ((int) (1000.0 * seconds.getDoubleValue()));
}

juce::File writeReference (const juce::File& dir, const char* name, double seconds, unsigned seed)
{
    testing_helpers::VoiceSpec spec;
    spec.seconds = seconds;
    spec.seed = seed;
    const auto voice = testing_helpers::syntheticVoice (spec);

    auto file = dir.getChildFile (name);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (new juce::FileOutputStream (file), spec.sampleRate, 1, 16, {}, 0));
    writer->writeFromAudioSampleBuffer (voice, 0, voice.getNumSamples());
    return file;
}

void onMessageThread (std::function<void()> f)
{
    juce::WaitableEvent done;
    juce::MessageManager::callAsync ([&] {
        f();
        done.signal();
    });
    done.wait();
}

// What the editor's timers read and do, at a faster pace: the learn progress and
// state, the rider meters, the band set for the curve, the display feed for the
// analyser, and applying a learn that ended with "AUTO" on.
class EditorTick : public juce::Timer
{
public:
    explicit EditorTick (PlumoraProcessor& p) : processor (p) { startTimer (15); }
    ~EditorTick() override { stopTimer(); }

    void timerCallback() override
    {
        auto& a = processor.analyzer;
        checksum += a.voicedSeconds.load() + a.speechLevelDb.load() + a.deEsserSuggestion.load();
        checksum += processor.levelRider.publishedInputDb.load() + processor.levelRider.publishedOutputDb.load();
        const auto bands = a.copyBands();
        checksum += bands.gainDb[3] + bands.freqHz[7];

        if (processor.displayFeedEnabled.load() && processor.displayDataReady.exchange (false))
        {
            int s1, n1, s2, n2;
            const int ready = processor.displayFifo.getNumReady();
            processor.displayFifo.prepareToRead (ready, s1, n1, s2, n2);
            processor.displayFifo.finishedRead (n1 + n2);
        }

        const bool autoOn = processor.apvts.getRawParameterValue ("AUTO")->load() >= 0.5f;
        if (a.getState() == AnalysisState::learned && autoOn)
        {
            learned::applyLearnedResult (processor);
            ++applied;
        }
    }

    PlumoraProcessor& processor;
    double checksum = 0.0;
    int applied = 0;
};
} // namespace

TEST (Stress, EveryThreadOfASessionAtOnce)
{
    constexpr double fs = 44100.0;
    constexpr int maxBlock = 512;
    const auto runFor = runTime (15);

    juce::TemporaryFile tempDir;
    tempDir.getFile().createDirectory();
    const juce::File references[] = { writeReference (tempDir.getFile(), "a.wav", 3.0, 7),
                                       writeReference (tempDir.getFile(), "b.wav", 6.0, 9) };

    PlumoraProcessor p;
    testing_helpers::prepare (p, 2, fs, maxBlock);
    p.analyzer.requiredVoicedSeconds = 1.5f; // learns end within the run

    testing_helpers::VoiceSpec spec;
    spec.seconds = 8.0;
    const auto mono = testing_helpers::syntheticVoice (spec);
    juce::AudioBuffer<float> voice (2, mono.getNumSamples());
    voice.copyFrom (0, 0, mono, 0, 0, mono.getNumSamples());
    voice.copyFrom (1, 0, mono, 0, 0, mono.getNumSamples());

    std::atomic<bool> stop { false }, pauseAudio { false }, audioPaused { false }, badOutput { false };
    std::atomic<long> blocks { 0 };
    std::atomic<int> learnsSeen { 0 }, refitResets { 0 }, busyPrepares { 0 };

    // Every parameter as a host's wrapper delivers it: from inside the block.
    std::vector<juce::AudioProcessorParameter*> parameters;
    for (auto* parameter : p.getParameters())
        parameters.push_back (parameter);

    std::thread audio ([&] {
        const int sizes[] = { maxBlock, 1, 17, 255, 64, 129, 0, 511, 3, 300 };
        juce::AudioBuffer<float> block (2, maxBlock);
        juce::MidiBuffer midi;
        std::mt19937 rng (11);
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

            if (b % 3 == 0)
            {
                auto* parameter = parameters[rng() % parameters.size()];
                const auto id = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter)->paramID;
                // AUTO and ON stay with the session; VoiceProfile only now and then.
                if (id != "AUTO" && id != "ON" && (id != "VoiceProfile" || b % 600 == 0))
                    parameter->setValueNotifyingHost ((float) (rng() % 1001) / 1000.0f);
            }

            juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), 2, 0, n);
            p.processBlock (view, midi);
            for (int i = 0; i < n; ++i)
                if (! std::isfinite (view.getSample (0, i)))
                    badOutput = true;
            ++blocks;
        }
    });

    std::thread automation ([&] {
        std::mt19937 rng (3);
        while (! stop)
        {
            auto* parameter = parameters[rng() % parameters.size()];
            if (parameter->isAutomatable() && parameter != p.apvts.getParameter ("ON"))
                parameter->setValueNotifyingHost ((float) (rng() % 1001) / 1000.0f);
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
    });

    auto tick = std::make_unique<EditorTick> (p); // this thread is the message thread

    std::thread session ([&] {
        std::unique_ptr<juce::AudioProcessorEditor> editor;
        const auto end = Clock::now() + runFor;
        const auto pausedPrepare = [&] (double rate)
        {
            pauseAudio = true;
            while (! audioPaused)
                std::this_thread::yield();
            onMessageThread ([&] {
                // Every other prepare is sure to meet a job: a reference load queued just before it.
                if (rate == fs)
                    p.loadCustomReference (references[1]);
                if (p.getNumPendingJobs() > 0)
                    ++busyPrepares;
                p.prepareToPlay (rate, maxBlock);
                p.analyzer.requiredVoicedSeconds = 1.5f;
            });
            pauseAudio = false;
        };

        for (int step = 0; Clock::now() < end; ++step)
        {
            switch (step % 10)
            {
                case 0: onMessageThread ([&] { setParameter (p, "AUTO", 1.0f); }); break;
                case 1: onMessageThread ([&] { editor.reset (p.createEditor()); }); break;
                case 2: onMessageThread ([&] { p.loadCustomReference (references[step % 2]); }); break;
                case 3: pausedPrepare (step % 20 == 3 ? 48000.0 : fs); break; // often with a job running
                case 4:
                    // A profile change refits a learned voice; a reset lands in the middle of it.
                    onMessageThread ([&] { setParameter (p, "VoiceProfile", (float) (step % 5)); });
                    if (p.analyzer.getState() == AnalysisState::learned)
                        ++refitResets;
                    p.analyzer.storeCommand (LearnCommand::reset);
                    break;
                case 5: onMessageThread ([&] { editor.reset(); }); break;
                case 6: onMessageThread ([&] { setParameter (p, "ON", step % 20 == 6 ? 0.0f : 1.0f); }); break;
                case 7: p.analyzer.storeCommand (LearnCommand::startLearn); break;
                case 8: onMessageThread ([&] { setParameter (p, "EQ" + juce::String (1 + step % 10) + "Gain", 3.0f); }); break;
                case 9: onMessageThread ([&] { setParameter (p, "AUTO", 0.0f); }); break;
                default: break;
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (60));
            if (p.analyzer.getState() == AnalysisState::learned)
                ++learnsSeen;
        }
        onMessageThread ([&] {
            editor.reset();
            tick.reset();
        });
        stop = true;
        juce::MessageManager::getInstance()->stopDispatchLoop();
    });

    // This thread is the message thread until the session ends.
    juce::MessageManager::getInstance()->runDispatchLoop();

    session.join();
    automation.join();
    audio.join();
    EXPECT_TRUE (p.waitForJobs (120000));
    EXPECT_FALSE (badOutput.load());
    EXPECT_GT (blocks.load(), 1000);
    EXPECT_GT (learnsSeen.load(), 0);
    EXPECT_GT (busyPrepares.load(), 0) << "no prepare met a running job";
    RecordProperty ("refitResets", refitResets.load());
}

// Processors destroyed while their learn or reference job runs: the destructor
// stops the job and waits for it before any member goes.
TEST (Stress, DestroyedWhileJobsRun)
{
    juce::TemporaryFile tempDir;
    tempDir.getFile().createDirectory();
    const auto reference = writeReference (tempDir.getFile(), "long.wav", 30.0, 5);

    testing_helpers::VoiceSpec spec;
    spec.seconds = 4.0;
    const auto voice = testing_helpers::syntheticVoice (spec);

    const auto end = Clock::now() + runTime (15) / 3;
    int rounds = 0;
    for (; Clock::now() < end || rounds < 4; ++rounds)
    {
        auto p = std::make_unique<PlumoraProcessor>();
        testing_helpers::prepare (*p, 1, 44100.0, 512);
        p->analyzer.requiredVoicedSeconds = 1.0f;

        if (rounds % 2 == 0)
        {
            p->loadCustomReference (reference);
        }
        else
        {
            setParameter (*p, "AUTO", 1.0f);
            juce::AudioBuffer<float> copy (voice);
            juce::MidiBuffer midi;
            for (int s = 0; s + 512 <= copy.getNumSamples() && p->analyzer.getState() != AnalysisState::analysing; s += 512)
            {
                juce::AudioBuffer<float> view (copy.getArrayOfWritePointers(), 1, s, 512);
                p->processBlock (view, midi);
            }
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (rounds % 7));
        p.reset();
    }
    EXPECT_GE (rounds, 4);
}

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    const juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
