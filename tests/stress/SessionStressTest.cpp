// Sessions saved and restored while every other thread of a session runs, for
// ThreadSanitizer to watch: the audio thread with odd block sizes, learns and
// automation inside its blocks; host automation from another thread; the job
// thread through learns, profile changes, reference loads and restores; and
// the message thread restoring, saving and re-preparing.
#include "../SessionTestHelpers.h"
#include "../ThreadDrivers.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <chrono>
#include <random>
#include <thread>

TEST (SessionStress, RestoresAndSavesAmongEveryOtherThread)
{
    constexpr double fs = 44100.0;
    constexpr int maxBlock = 512;

    juce::TemporaryFile reference (".wav");
    {
        testing_helpers::VoiceSpec spec;
        spec.seconds = 3.0;
        spec.seed = 5;
        session_testing::writeWav (reference.getFile(), testing_helpers::syntheticVoice (spec), fs);
    }

    PlumoraProcessor p;
    testing_helpers::prepare (p, 2, fs, maxBlock);
    p.analyzer.requiredVoicedSeconds = 1.5f;

    const auto learned = session_testing::makeFullState();
    auto plain = learned;
    plain.learned = false;
    plain.voice.reset();
    plain.reference.reset();
    auto otherRate = learned;
    otherRate.noise->sampleRate = otherRate.voice->sampleRate = 48000.0;
    const juce::MemoryBlock chunks[] = { learned.toChunk(), plain.toChunk(), otherRate.toChunk() };

    testing_helpers::VoiceSpec spec;
    spec.seconds = 8.0;
    const auto voice = testing_helpers::syntheticVoice (spec);

    std::vector<juce::AudioProcessorParameter*> parameters;
    for (auto* parameter : p.getParameters())
        parameters.push_back (parameter);

    const auto inBlock = [&parameters, rng = std::mt19937 (11)] (size_t b) mutable
    {
        if (b % 5 != 0)
            return;
        auto* parameter = parameters[rng() % parameters.size()];
        const auto id = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter)->paramID;
        if (id != "ON" && (id != "VoiceProfile" || b % 700 == 0))
            parameter->setValueNotifyingHost ((float) (rng() % 1001) / 1000.0f);
    };
    thread_drivers::AudioThread audio (p, voice, { maxBlock, 1, 17, 255, 64, 0, 511, 3, 300 }, maxBlock, inBlock);
    thread_drivers::AutomationThread automation (p, std::chrono::microseconds (300), false);

    // This thread plays the message thread: restores, saves, learns, re-prepares.
    int unreadable = 0, restores = 0;
    const auto end = std::chrono::steady_clock::now() + thread_drivers::runTime (10);
    for (int step = 0; std::chrono::steady_clock::now() < end; ++step)
    {
        switch (step % 8)
        {
            case 0:
            case 4:
                session_testing::loadState (p, chunks[(step / 4) % 3]);
                ++restores;
                break;
            case 1:
            {
                const auto saved = session_testing::saveState (p);
                unreadable += SessionState::fromChunk (saved.getData(), saved.getSize()).state ? 0 : 1;
                break;
            }
            case 2: p.analyzer.storeCommand (LearnCommand::startLearn); break;
            case 3: p.loadCustomReference (reference.getFile()); break;
            case 5:
                // Restored, then re-prepared before the audio thread took it over.
                audio.whilePaused ([&] {
                    session_testing::loadState (p, chunks[step % 3]);
                    p.prepareToPlay (step % 16 == 5 ? 48000.0 : fs, maxBlock);
                    p.analyzer.requiredVoicedSeconds = 1.5f;
                });
                break;
            case 6: testing_helpers::setParameter (p, "VoiceProfile", (float) (step % 5)); break;
            case 7: testing_helpers::setParameter (p, "AUTO", step % 16 == 7 ? 1.0f : 0.0f); break;
            default: break;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (25));
    }

    // The last restore is installed once blocks run.
    session_testing::loadState (p, chunks[0]);
    for (int waited = 0; waited < 20000 && p.session.isRestorePending(); ++waited)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    const bool installed = ! p.session.isRestorePending();

    automation.stop();
    audio.stop();
    EXPECT_TRUE (p.waitForJobs (120000));

    EXPECT_TRUE (installed);
    EXPECT_FALSE (audio.badOutput());
    EXPECT_EQ (unreadable, 0);
    EXPECT_GT (restores, 10);
    EXPECT_GT (audio.blocks(), 1000);
}
