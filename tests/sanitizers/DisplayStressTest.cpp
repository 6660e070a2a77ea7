// The displays live on the message thread while the audio thread feeds the
// display FIFO, automation changes bands from a third thread and a host
// re-prepares from a fourth between blocks. Run under ThreadSanitizer this
// shows that they share nothing unsafely.
#include "../TestHelpers.h"
#include "gui/EQSpectrumAnalyzer.h"
#include "gui/Frame.h"
#include "gui/FrequencyCurve.h"
#include "gui/LearnOverlayCloud.h"
#include "gui/SpectrumAnalyzer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

// One processor is shared by four threads, and this one plays the message thread: in each round it
// builds the displays, ticks and paints them by hand, then destroys them while the other three
// keep running. The rounds differ in pace and in whether a second window holds the display feed.
// Two flags gathered over the rounds show at the end that the displays had real data to draw, so a
// quiet run is not an empty one.
TEST (DisplaysWhileAudioRuns, OpenTickPaintAndCloseRepeatedly)
{
    PlumoraProcessor p;
    testing_helpers::prepare (p, 2, 48000.0, 256);
    testing_helpers::setParameter (p, "MATCH", 80.0f);
    {
        // The lock covers only this write and is released at the end of the scope, before the
        // other threads start.
        const juce::SpinLock::ScopedLockType sl (p.analyzer.bands.lock);
        p.analyzer.bands.gainDb = { 3.0f, -2.0f, 1.0f, 0.0f, 4.0f, -6.0f, 2.0f, 0.0f, -1.0f, 5.0f };
    }
    // The learned state is set by hand, so the displays have a band set to show without a learn
    // being run.
    p.analyzer.setState (AnalysisState::learned);
    p.analyzer.analysisDone = true;

    std::atomic<bool> running { true };
    // A handshake: the host thread asks with pauseAudio, and the audio thread answers with
    // audioPaused once it is between two blocks.
    std::atomic<bool> pauseAudio { false }, audioPaused { false };

    std::thread audio ([&] {
        const auto input = testing_helpers::noise (2, 256, 0.3f, 9);
        juce::AudioBuffer<float> block (2, 256);
        juce::MidiBuffer midi;
        while (running)
        {
            if (pauseAudio)
            {
                audioPaused = true;
                // Testing running as well lets this thread leave at the end of the test even if
                // the pause is never lifted; otherwise its join would hang.
                while (pauseAudio && running)
                    std::this_thread::yield();
                audioPaused = false;
                continue;
            }
            // processBlock overwrites the buffer, so each block starts again from the same noise.
            block.makeCopyOf (input, true);
            p.processBlock (block, midi);
        }
    });

    // A host preparing again between blocks, as on a sample-rate change; the learned bands survive it.
    std::thread host ([&] {
        for (int n = 0; running; ++n)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (40));
            pauseAudio = true;
            while (! audioPaused && running)
                std::this_thread::yield();
            // The first call goes from 48000 to 44100, and each later one switches back or forth,
            // so the rate changes every time.
            p.prepareToPlay (n % 2 == 0 ? 44100.0 : 48000.0, 256);
            pauseAudio = false;
        }
    });

    std::thread automation ([&] {
        for (int n = 0; running; ++n)
        {
            // For n = 12 this sets EQ3Gain to 6 and MATCH to 50. Gains run from -6 to 6, and since
            // 10 and 13 share no factor, 130 steps pair every band with every gain.
            testing_helpers::setParameter (p, "EQ" + juce::String (1 + n % 10) + "Gain", (float) (n % 13) - 6.0f);
            testing_helpers::setParameter (p, "MATCH", (float) (n % 5) * 25.0f);
            std::this_thread::sleep_for (std::chrono::microseconds (300));
        }
    });

    bool sawSpectrum = false, sawCurve = false;
    for (int round = 0; round < 12; ++round)
    {
        p.enableDisplayFeed (48000);
        {
            Frame levelFrame, eqFrame;
            eqFrame.showDecibelGrid = true;
            SpectrumAnalyzer levels (p);
            LearnOverlayCloud cloud (p);
            EQSpectrumAnalyzer spectrum (p);
            FrequencyCurve curve (p);

            for (juce::Component* c : std::initializer_list<juce::Component*> { &levelFrame, &levels, &cloud })
            {
                c->setVisible (true);
                c->setSize (219, 179);
            }
            for (juce::Component* c : std::initializer_list<juce::Component*> { &eqFrame, &spectrum, &curve })
            {
                c->setVisible (true);
                c->setSize (657, 211);
            }
            p.analyzer.voicedSeconds = 8.0f;

            juce::Image level (juce::Image::ARGB, 219, 179, true), eq (juce::Image::ARGB, 657, 211, true);
            // A second window on the same instance for a while, as some hosts open one.
            if (round % 2 == 1)
                p.enableDisplayFeed (44100);
            // No message loop runs in this test, so the timer callbacks are called directly.
            for (int tick = 0; tick < 10; ++tick)
            {
                // What the editor's tick does after a host prepared at another rate.
                p.resizeDisplayFeed ((int) p.analyzer.sampleRate.load());
                levels.timerCallback();
                cloud.timerCallback();
                spectrum.timerCallback();
                if (tick % 4 == 0)
                    curve.timerCallback();

                juce::Graphics gl (level), ge (eq);
                levelFrame.paint (gl);
                levels.paint (gl);
                cloud.paint (gl);
                eqFrame.paint (ge);
                spectrum.paint (ge);
                curve.paint (ge);
                // Last, because JUCE calls paintOverChildren after a component's children have
                // painted.
                eqFrame.paintOverChildren (ge);
                std::this_thread::sleep_for (std::chrono::milliseconds (round % 3));
            }
            // One hit in any round is enough, as a short round may end before audio reaches the
            // display.
            for (int bin = 1; bin < EQSpectrumAnalyzer::numBins; ++bin)
                sawSpectrum = sawSpectrum || spectrum.getAverageMagnitude (bin) > 0.0f;
            sawCurve = sawCurve || ! curve.getCurvePath().isEmpty();
            if (round % 2 == 1)
            {
                // Two enables are outstanding here, so this one disable must leave the feed on;
                // the one after the displays are gone turns it off.
                p.disableDisplayFeed();
                EXPECT_TRUE (p.displayFeedEnabled.load()); // the first window still reads it
            }
        }
        p.disableDisplayFeed();
        EXPECT_FALSE (p.displayFeedEnabled.load());
    }

    running = false;
    audio.join();
    host.join();
    automation.join();
    EXPECT_TRUE (sawSpectrum);
    EXPECT_TRUE (sawCurve);
}
