// One full repaint of the editor (every child included) into an image, as the
// host's window would get it: at the default size, the largest size, with the
// PRO EQ panel, and during a learn (dimmer and learn cloud shown).
#include "gui/PlumoraProcessorEditor.h"
#include "plugin/PlumoraProcessor.h"

#include <benchmark/benchmark.h>

#include <random>

namespace
{
void editorRepaint (benchmark::State& state)
{
    const int width = (int) state.range (0), height = (int) state.range (1);
    const bool proEq = state.range (2) != 0, learning = state.range (3) != 0;

    PlumoraProcessor processor;
    processor.setRateAndBufferSizeDetails (48000.0, 512);
    processor.prepareToPlay (48000.0, 512);
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());

    // A second of noise through the chain, so the displays have something to show.
    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;
    std::mt19937 rng (5);
    std::uniform_real_distribution<float> sample (-0.2f, 0.2f);
    for (int b = 0; b < 94; ++b)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
                block.setSample (c, i, sample (rng));
        processor.processBlock (block, midi);
    }

    if (proEq)
        if (auto* button = dynamic_cast<juce::Button*> (editor->findChildWithID ("PRO EQ button")))
            button->setToggleState (true, juce::sendNotificationSync);
    if (learning)
    {
        processor.analyzer.setState (AnalysisState::learning);
        processor.analyzer.voicedSeconds = 8.0f;
        processor.analyzer.lastVoiceMs = juce::Time::getMillisecondCounter();
        if (auto* plumoraEditor = dynamic_cast<PlumoraProcessorEditor*> (editor.get()))
            plumoraEditor->timerCallback(); // shows the dimmer and the progress
    }
    editor->setSize (width, height);

    juce::Image image (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
    for (auto _ : state)
    {
        juce::Graphics g (image);
        editor->paintEntireComponent (g, true);
        benchmark::DoNotOptimize (image.getPixelData());
    }
}
} // namespace

BENCHMARK (editorRepaint)
    ->ArgNames ({ "w", "h", "proEq", "learning" })
    ->Args ({ 900, 350, 0, 0 })
    ->Args ({ 1800, 700, 0, 0 })
    ->Args ({ 900, 630, 1, 0 })
    ->Args ({ 900, 350, 0, 1 })
    ->Unit (benchmark::kMillisecond)
    ->Repetitions (7)
    ->ReportAggregatesOnly (true);
