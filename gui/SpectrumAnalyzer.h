#pragma once

#include "gui/PixelScaledImage.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

class PlumoraProcessor;

// Level display: the rider's input and output level over the last 128 ticks
// (about four seconds) as two curves scrolling right to left, with a marker at
// the TARGET level. While a voice is learned only the output curve shows, in red.
class SpectrumAnalyzer : public juce::Component, public juce::Timer
{
public:
    explicit SpectrumAnalyzer (PlumoraProcessor& p);

    void paint (juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;

    static constexpr int historySize = 128;
    // Ticks shown blank after a resize, so a host's resize storm does not flicker.
    static constexpr int settleTicks = 5;

    // Geometry of one layout: dot unit r, plot width g (the newest value's x),
    // output line thickness s and input dot unit F.
    struct Geometry
    {
        float r, g, s, F;
    };
    static Geometry geometry (float width) noexcept;

    // y of a level in dB: -30 dB and below at 0.92 h, +5 dB and above at 0.1 h.
    static float levelToY (float dB, float height) noexcept;

    const std::array<float, historySize>& getInputHistory() const noexcept { return inputHistory; }
    const std::array<float, historySize>& getOutputHistory() const noexcept { return outputHistory; }
    int getHistoryPosition() const noexcept { return historyPos; }

private:
    void buildPaths (float width, float height);

    PlumoraProcessor& processor;

    std::array<float, historySize> inputHistory;
    std::array<float, historySize> outputHistory;
    int historyPos = 0;
    int settleCountdown = 0;

    juce::Image texture;
    juce::Image grainImage;
    PixelScaledImage grain; // grainImage as drawn at the display's pixel scale

    // Reused by every paint.
    juce::Path inputPath, outputPath, areaPath;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SpectrumAnalyzer)
};
