// An open editor at work (ticks, clicks, knob moves, repaints, opening and
// closing) must never make the audio thread allocate, lock or wait.
#include "RealtimeGuard.h"

#include "../EditorTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

using namespace editortest;

TEST (RealtimeSafetyEditor, AnEditorAtWorkNeverMakesTheAudioThreadAllocateOrBlock)
{
    PlumoraProcessor p;
    testing_helpers::prepare (p, 2, 48000.0, 256);
    testing_helpers::setParameter (p, "MATCH", 80.0f);
    p.analyzer.setState (AnalysisState::learned);

    std::atomic<bool> running{ true };
    std::atomic<long> blocks{ 0 };
    rt::Counts counts;

    std::thread audio (
        [&]
        {
            juce::AudioBuffer<float> buffer (2, 256);
            juce::MidiBuffer midi;
            std::mt19937 rng (3);
            std::uniform_real_distribution<float> sample (-0.3f, 0.3f);
            rt::RealtimeGuard guard;
            while (running)
            {
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < 256; ++i)
                        buffer.setSample (c, i, sample (rng));
                p.processBlock (buffer, midi);
                ++blocks;
            }
            counts = guard.counts();
        });

    for (int round = 0; round < 6; ++round)
    {
        TestEditor editor (p);
        auto& on = find<juce::Button> (editor, "ON switch");
        auto& autoButton = find<juce::Button> (editor, "AUTO button");
        auto& proEq = find<juce::Button> (editor, "PRO EQ button");
        auto& gain = find<juce::Slider> (editor, "GAIN knob");
        auto& q = find<juce::Slider> (editor, "Q knob");
        auto& bandSwitch = find<juce::Button> (editor, "band switch");
        auto& pad = find<XYPad> (editor, "XY pad");
        editor.pointerOn = { &on, &gain, &q, &bandSwitch };

        click (proEq);
        for (int step = 0; step < 40; ++step)
        {
            editor.timerCallback();
            if (step % 7 == 0)
                click (on); // bypass flag written at once
            if (step % 11 == 0)
                click (autoButton); // reset command, band writes under the ignore flag
            if (step % 3 == 0)
            {
                gain.setValue (-12.0 + step * 0.5, juce::sendNotificationSync);
                q.setValue (0.5 + step * 0.1, juce::sendNotificationSync); // band lock from the message thread
                click (bandSwitch);
                const auto dot = pad.getHandle (step % 10).position;
                pad.mouseDown (mouseEvent (pad, dot));
                pad.mouseDrag (mouseEvent (pad, dot + juce::Point<float> (5.0f, -5.0f)));
                pad.mouseUp (mouseEvent (pad, dot));
            }
            if (step % 13 == 0)
                editor.setSize (450 + 90 * step % 1000, 315 + 70 * step % 900);
            juce::ignoreUnused (editor.createComponentSnapshot (editor.getLocalBounds()));
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
    }

    // Enough blocks ran while all of this happened.
    while (blocks < 2000)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    running = false;
    audio.join();
    p.waitForJobs (10000);

    EXPECT_EQ (counts.allocations, 0);
    EXPECT_EQ (counts.blockingCalls, 0);
}
