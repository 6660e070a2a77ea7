#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// A picture that a component draws on every repaint, kept rendered at the
// display's physical pixel scale so that each repaint is a plain copy. Drawing
// an image at another scale resamples every pixel on every frame; this does it
// once per layout and scale.
class PixelScaledImage
{
public:
    // Forgets the rendered copy; the next draw renders it again.
    void reset() noexcept { copy = {}; }

    // Draws the picture over (0, 0, width, height). `render` paints it in the
    // component's own coordinates; it runs only when the copy is missing or the
    // pixel scale has changed.
    void draw (juce::Graphics& g, int width, int height, const std::function<void (juce::Graphics&)>& render);

private:
    juce::Image copy;
    float scale = 0.0f;
};
