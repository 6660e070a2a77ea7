// One frame of each display on the message thread: a timer tick and a paint
// into a software image. Arguments: component width, height and the display's
// pixel scale (1 or 2).
#include "gui/EQSpectrumAnalyzer.h"
#include "gui/Frame.h"
#include "gui/FrequencyCurve.h"
#include "gui/LearnOverlayCloud.h"
#include "gui/SpectrumAnalyzer.h"
#include "plugin/PlumoraProcessor.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

namespace
{
struct Canvas
{
    Canvas (int w, int h, int scale) : image (juce::Image::ARGB, w * scale, h * scale, true), g (image)
    {
        g.addTransform (juce::AffineTransform::scale ((float) scale));
    }

    juce::Image image;
    juce::Graphics g;
};

struct Prepared
{
    Prepared()
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (juce::AudioChannelSet::stereo());
        layout.outputBuses.add (juce::AudioChannelSet::stereo());
        p.setBusesLayout (layout);
        p.setRateAndBufferSizeDetails (48000.0, 512);
        p.prepareToPlay (48000.0, 512);
        p.enableDisplayFeed (48000);
    }

    ~Prepared() { p.disableDisplayFeed(); }

    // What the audio thread writes in 33 ms.
    void feed (int samples)
    {
        int s1, n1, s2, n2;
        p.displayFifo.prepareToWrite (samples, s1, n1, s2, n2);
        for (int i = 0; i < n1; ++i)
            p.displayBuffer.setSample (0, s1 + i, noise (rng));
        for (int i = 0; i < n2; ++i)
            p.displayBuffer.setSample (0, s2 + i, noise (rng));
        p.displayFifo.finishedWrite (n1 + n2);
        p.displayDataReady = true;
    }

    PlumoraProcessor p;
    std::mt19937 rng{ 5 };
    std::normal_distribution<float> noise{ 0.0f, 0.1f };
};

template <typename Component> void settle (Component& c, int w, int h, Prepared& rig)
{
    c.setVisible (true);
    c.setSize (w, h);
    for (int i = 0; i < 6; ++i)
    {
        rig.feed (1600);
        c.timerCallback();
    }
}

void levelDisplay (benchmark::State& state)
{
    const int w = (int) state.range (0), h = (int) state.range (1), scale = (int) state.range (2);
    Prepared rig;
    SpectrumAnalyzer display (rig.p);
    settle (display, w, h, rig);
    Canvas canvas (w, h, scale);
    int tick = 0;
    for (auto _ : state)
    {
        rig.p.levelRider.publishedOutputDb = -20.0f + 10.0f * std::sin (0.3f * (float) tick);
        rig.p.levelRider.publishedInputDb = -30.0f + 12.0f * std::sin (0.2f * (float) tick++);
        display.timerCallback();
        display.paint (canvas.g);
    }
}

void eqAnalyser (benchmark::State& state)
{
    const int w = (int) state.range (0), h = (int) state.range (1), scale = (int) state.range (2);
    Prepared rig;
    EQSpectrumAnalyzer analyser (rig.p);
    settle (analyser, w, h, rig);
    Canvas canvas (w, h, scale);
    for (auto _ : state)
    {
        state.PauseTiming();
        rig.feed (1600);
        state.ResumeTiming();
        analyser.timerCallback();
        analyser.paint (canvas.g);
    }
}

void eqCurve (benchmark::State& state)
{
    const int w = (int) state.range (0), h = (int) state.range (1), scale = (int) state.range (2);
    Prepared rig;
    {
        const juce::SpinLock::ScopedLockType sl (rig.p.analyzer.bands.lock);
        rig.p.analyzer.bands.gainDb = { 3.0f, -2.0f, 1.0f, -4.0f, 4.0f, -6.0f, 2.0f, 1.5f, -1.0f, 2.5f };
    }
    rig.p.analyzer.matchAmount = 1.0f;
    rig.p.analyzer.setState (AnalysisState::learned);
    FrequencyCurve curve (rig.p);
    settle (curve, w, h, rig);
    Canvas canvas (w, h, scale);
    for (auto _ : state)
    {
        curve.timerCallback();
        curve.paint (canvas.g);
    }
}

// The grid panel's share of a display repaint: its two images blitted.
void framePaint (benchmark::State& state)
{
    const int w = (int) state.range (0), h = (int) state.range (1), scale = (int) state.range (2);
    Frame frame;
    frame.showDecibelGrid = true;
    frame.setSize (w, h);
    Canvas canvas (w, h, scale);
    for (auto _ : state)
    {
        frame.paint (canvas.g);
        frame.paintOverChildren (canvas.g);
    }
}

// A visible cloud and its canvas. Arguments: width, height, scale, progress in percent.
struct CloudRig
{
    explicit CloudRig (const benchmark::State& state)
        : cloud (rig.p), canvas ((int) state.range (0), (int) state.range (1), (int) state.range (2))
    {
        cloud.setSize ((int) state.range (0), (int) state.range (1));
        cloud.visibility = 1.0f;
        cloud.smoothedProgress = (float) state.range (3) / 100.0f;
    }

    Prepared rig;
    LearnOverlayCloud cloud;
    Canvas canvas;
};

void learnCloud (benchmark::State& state)
{
    CloudRig r (state);
    for (auto _ : state)
    {
        r.cloud.time += 0.06f;
        r.cloud.phase += 0.1f;
        r.cloud.paint (r.canvas.g);
    }
}

// A repaint with nothing moved (frozen on "WAIT", or the level display below
// repainting): the last frame is shown again. Arguments as for learnCloud.
void learnCloudUnchanged (benchmark::State& state)
{
    CloudRig r (state);
    r.cloud.paint (r.canvas.g);
    for (auto _ : state)
        r.cloud.paint (r.canvas.g);
}

void displaySizes (benchmark::internal::Benchmark* b)
{
    b->ArgNames ({ "w", "h", "scale" });
    for (auto size : { std::pair{ 219, 179 }, std::pair{ 657, 211 }, std::pair{ 900, 350 }, std::pair{ 900, 630 },
                       std::pair{ 1800, 700 } })
        for (int scale : { 1, 2 })
            b->Args ({ size.first, size.second, scale });
    b->Unit (benchmark::kMillisecond);
}

void cloudSizes (benchmark::internal::Benchmark* b)
{
    b->ArgNames ({ "w", "h", "scale", "progress" });
    for (auto size : { std::pair{ 219, 179 }, std::pair{ 438, 358 }, std::pair{ 900, 350 }, std::pair{ 1800, 700 } })
        for (int scale : { 1, 2 })
            for (int progress : { 40, 100 })
                b->Args ({ size.first, size.second, scale, progress });
    b->Unit (benchmark::kMillisecond);
}
} // namespace

BENCHMARK (levelDisplay)->Apply (displaySizes);
BENCHMARK (eqAnalyser)->Apply (displaySizes);
BENCHMARK (eqCurve)->Apply (displaySizes);
BENCHMARK (framePaint)->Apply (displaySizes);
BENCHMARK (learnCloud)->Apply (cloudSizes);
BENCHMARK (learnCloudUnchanged)->Apply (cloudSizes);
