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
#include "../ThreadDrivers.h"

#include "plugin/LearnedSettings.h"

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
using thread_drivers::onMessageThread;
using thread_drivers::runTime;
using Clock = std::chrono::steady_clock;

juce::File writeReference (const juce::File& dir, const char* name, double seconds, unsigned seed)
{
    testing_helpers::VoiceSpec spec;
    spec.seconds = seconds;
    spec.seed = seed;
    return thread_drivers::writeMonoWav (dir.getChildFile (name), testing_helpers::syntheticVoice (spec),
                                         spec.sampleRate, 16);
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
    const auto voice = testing_helpers::syntheticVoice (spec); // the same on both channels

    std::atomic<int> learnsSeen { 0 }, refitResets { 0 }, busyPrepares { 0 };

    // Every parameter as a host's wrapper delivers it: from inside the block.
    std::vector<juce::AudioProcessorParameter*> parameters;
    for (auto* parameter : p.getParameters())
        parameters.push_back (parameter);

    const auto inBlock = [&parameters, rng = std::mt19937 (11)] (size_t b) mutable
    {
        if (b % 3 != 0)
            return;
        auto* parameter = parameters[rng() % parameters.size()];
        const auto id = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter)->paramID;
        // AUTO and ON stay with the session; VoiceProfile only now and then.
        if (id != "AUTO" && id != "ON" && (id != "VoiceProfile" || b % 600 == 0))
            parameter->setValueNotifyingHost ((float) (rng() % 1001) / 1000.0f);
    };
    thread_drivers::AudioThread audio (p, voice, { maxBlock, 1, 17, 255, 64, 129, 0, 511, 3, 300 }, maxBlock, inBlock);
    thread_drivers::AutomationThread automation (p, std::chrono::microseconds (200), false);

    auto tick = std::make_unique<EditorTick> (p); // this thread is the message thread

    std::thread session ([&] {
        std::unique_ptr<juce::AudioProcessorEditor> editor;
        const auto end = Clock::now() + runFor;
        const auto pausedPrepare = [&] (double rate)
        {
            audio.whilePaused ([&] {
                onMessageThread ([&] {
                    // Every other prepare is sure to meet a job: a reference load queued just before it.
                    if (rate == fs)
                        p.loadCustomReference (references[1]);
                    if (p.getNumPendingJobs() > 0)
                        ++busyPrepares;
                    p.prepareToPlay (rate, maxBlock);
                    p.analyzer.requiredVoicedSeconds = 1.5f;
                });
            });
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
        juce::MessageManager::getInstance()->stopDispatchLoop();
    });

    // This thread is the message thread until the session ends.
    juce::MessageManager::getInstance()->runDispatchLoop();

    session.join();
    automation.stop();
    audio.stop();
    EXPECT_TRUE (p.waitForJobs (120000));
    EXPECT_FALSE (audio.badOutput());
    EXPECT_GT (audio.blocks(), 1000);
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
