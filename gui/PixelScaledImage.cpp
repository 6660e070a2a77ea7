/*
 * Keeps the result of a paint callback as a bitmap in physical pixels and draws it back at the
 * inverse scale.
 */
#include "gui/PixelScaledImage.h"

void PixelScaledImage::draw (juce::Graphics& g, int width, int height,
                             const std::function<void (juce::Graphics&)>& render)
{
    const float s = g.getInternalContext().getPhysicalPixelScaleFactor();
    const int w = juce::jmax (1, juce::roundToInt (s * (float) width));
    const int h = juce::jmax (1, juce::roundToInt (s * (float) height));

    // A new size also forces a render: 100 x 40 at scale 1.5 needs 150 x 60 pixels.
    if (! copy.isValid() || scale < s || scale > s || copy.getWidth() != w || copy.getHeight() != h)
    {
        copy = juce::Image (juce::Image::ARGB, w, h, true);
        scale = s;
        juce::Graphics pixels (copy);
        pixels.addTransform (juce::AffineTransform::scale (s));
        render (pixels);
    }

    g.drawImageTransformed (copy, juce::AffineTransform::scale (1.0f / s));
}
