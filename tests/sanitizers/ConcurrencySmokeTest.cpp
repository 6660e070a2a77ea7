// Every thread a session uses, at once, for ThreadSanitizer to watch: the audio
// thread with odd block sizes and automation delivered inside its blocks, host
// automation from another thread, the job thread through learns, profile
// changes, reference loads and resets, editors opened and closed on the message
// thread with their timers running, and re-prepares between blocks.
#include "../SyntheticVoice.h"
#include "../TestHelpers.h"
#include "../ThreadDrivers.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <chrono>
#include <thread>

namespace
{
using testing_helpers::setParameter;
using thread_drivers::onMessageThread;
using Clock = std::chrono::steady_clock;

juce::File writeReference (const juce::File& dir)
{
    testing_helpers::VoiceSpec spec;
    spec.seconds = 3.0;
    spec.seed = 7;
    return thread_drivers::writeMonoWav (dir.getChildFile ("reference.wav"), testing_helpers::syntheticVoice (spec),
                                         spec.sampleRate, 24);
}
} // namespace

TEST (ConcurrencySmoke, AudioAutomationJobsAndEditorsTogether)
{
    constexpr double fs = 44100.0;
    constexpr int maxBlock = 512;
    const auto runFor = thread_drivers::runTime (20);

    juce::TemporaryFile tempDir;
    tempDir.getFile().createDirectory();
    const auto reference = writeReference (tempDir.getFile());

    PlumoraProcessor p;
    testing_helpers::prepare (p, 2, fs, maxBlock);
    p.analyzer.requiredVoicedSeconds = 2.0f; // learns end within the run

    testing_helpers::VoiceSpec spec;
    spec.seconds = 8.0;
    const auto voice = testing_helpers::syntheticVoice (spec); // the same on both channels
    int learnsSeen = 0;

    // Automation that a plug-in wrapper delivers inside the block.
    const auto inBlock = [&p] (size_t b)
    {
        const char* automated[] = { "EQ3Gain", "EQ7Freq", "DeESSER", "OUTPUT", "ON" };
        if (b % 5 == 0)
        {
            auto* parameter = p.apvts.getParameter (automated[(b / 5) % std::size (automated)]);
            parameter->setValueNotifyingHost ((float) ((b / 5) % 11) / 10.0f);
        }
        if (b % 4000 == 1999) // rare: a profile change cancels a learn
            p.apvts.getParameter ("VoiceProfile")->setValueNotifyingHost ((float) (b / 4000 % 5) / 4.0f);
    };
    thread_drivers::AudioThread audio (p, voice, { maxBlock, 1, 17, 255, 64, 129, 0, 511, 3 }, maxBlock, inBlock);
    thread_drivers::AutomationThread automation (p, std::chrono::microseconds (300), true);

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
                    audio.whilePaused ([&] {
                        onMessageThread ([&] {
                            p.prepareToPlay (step % 16 == 6 ? 48000.0 : fs, maxBlock);
                            p.analyzer.requiredVoicedSeconds = 2.0f;
                        });
                    });
                    break;
                case 7: onMessageThread ([&] { setParameter (p, "AUTO", 0.0f); }); break;
                default: break;
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (150));
            if (p.analyzer.getState() == AnalysisState::learned)
                ++learnsSeen;
        }
        onMessageThread ([&] { editor.reset(); });
        juce::MessageManager::getInstance()->stopDispatchLoop();
    });

    // This thread is the message thread: it runs the editors' timers until the session ends.
    juce::MessageManager::getInstance()->runDispatchLoop();

    session.join();
    automation.stop();
    audio.stop();
    EXPECT_TRUE (p.waitForJobs (60000));
    EXPECT_GT (audio.blocks(), 1000);
    EXPECT_GT (learnsSeen, 0); // the job thread really ran learns
}
