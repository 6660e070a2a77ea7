#pragma once

#include "gui/PixelScaledImage.h"

#include <juce_gui_basics/juce_gui_basics.h>

// Rounded panel behind the level display and the PRO EQ display; with the
// decibel grid it also draws the grid lines and their labels. Panel and grid
// are rendered into images on layout, so the displays' frequent repaints
// only blit them.
class Frame : public juce::Component
{
public:
    Frame() = default;

    void paint (juce::Graphics& g) override;
    void paintOverChildren (juce::Graphics& g) override;
    void resized() override;

    bool showDecibelGrid = false;

    // The images have a fixed size: a frame larger than this is not drawn beyond it.
    static constexpr int imageWidth = 1800;
    static constexpr int imageHeight = 700;

    // Grid and curve axes: ten octaves from 20 Hz across the width, +24 dB at the
    // top and -24 dB at the bottom.
    static float frequencyToX (double hz, float width) noexcept;
    static float decibelsToY (float dB, float height) noexcept;

private:
    void drawPanel (juce::Graphics& g, float w, float h);
    void drawLabels (juce::Graphics& g, float w, float h);

    juce::Image backgroundImage{ juce::Image::ARGB, imageWidth, imageHeight, true };
    juce::Image overlayImage{ juce::Image::ARGB, imageWidth, imageHeight, true };
    // The images as drawn at the display's pixel scale.
    PixelScaledImage background, overlay;
    juce::ColourGradient panelGradient;
    juce::Colour gridColour{ 0xff494a4a };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Frame)
};
