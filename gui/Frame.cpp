#include "gui/Frame.h"

#include <cmath>

namespace
{
juce::Font labelFont()
{
#if JUCE_MAJOR_VERSION >= 8
    return juce::Font (juce::FontOptions (12.0f));
#else
    return juce::Font (12.0f);
#endif
}

// "100", "1k", "10k".
juce::String frequencyLabel (int hz)
{
    return hz >= 1000 ? juce::String (hz / 1000) + "k" : juce::String (hz);
}
} // namespace

float Frame::frequencyToX (double hz, float width) noexcept
{
    return (float) (std::log2 (hz / 20.0) / 10.0 * (double) width);
}

float Frame::decibelsToY (float dB, float height) noexcept
{
    return ((dB + 24.0f) / -48.0f + 1.0f) * height;
}

void Frame::paint (juce::Graphics& g)
{
    background.draw (g, getWidth(), getHeight(),
                     [this] (juce::Graphics& pixels) { pixels.drawImageAt (backgroundImage, 0, 0); });
}

void Frame::paintOverChildren (juce::Graphics& g)
{
    // Without the grid the overlay holds nothing.
    if (showDecibelGrid)
        overlay.draw (g, getWidth(), getHeight(),
                      [this] (juce::Graphics& pixels) { pixels.drawImageAt (overlayImage, 0, 0); });
}

void Frame::resized()
{
    background.reset();
    overlay.reset();

    const auto w = (float) getWidth();
    const auto h = (float) getHeight();

    backgroundImage.clear (backgroundImage.getBounds());
    {
        juce::Graphics g (backgroundImage);
        drawPanel (g, w, h);
    }

    overlayImage.clear (overlayImage.getBounds());
    if (showDecibelGrid)
    {
        juce::Graphics g (overlayImage);
        drawLabels (g, w, h);
    }
}

void Frame::drawPanel (juce::Graphics& g, float w, float h)
{
    if (! showDecibelGrid)
    {
        panelGradient = juce::ColourGradient (juce::Colour (0xff323333), 0.35f * w, 0.3f * h, juce::Colour (0xff050606),
                                              0.95f * w, 0.9f * h, true);
        g.setGradientFill (panelGradient);
        g.fillRoundedRectangle (0.0f, 0.0f, w, h, 20.0f);
        return;
    }

    panelGradient = juce::ColourGradient (juce::Colour (0xff282929), 0.35f * w, 0.09f * h, juce::Colour (0xff050606),
                                          0.75f * w, 0.99f * h, true);
    g.setGradientFill (panelGradient);
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, 4.0f);

    const auto horizontal = [&] (float y) { g.fillRect (juce::Rectangle<float> (0.0f, y, w, 1.0f)); };
    const auto vertical = [&] (float x) { g.fillRect (juce::Rectangle<float> (x, 0.0f, 1.0f, h)); };

    g.setColour (gridColour.brighter (0.01f));
    for (float dB : { 24.0f, 12.0f, -12.0f, -24.0f })
        horizontal (decibelsToY (dB, h));

    g.setColour (gridColour.brighter (0.06f));
    horizontal (0.5f * h);

    for (int hz : { 30,  40,  50,  60,   70,   80,   90,   200,  300,  400,  500,  600,
                    700, 800, 900, 2000, 3000, 4000, 5000, 6000, 7000, 8000, 9000, 20000 })
        vertical (frequencyToX (hz, w));

    g.setColour (gridColour.brighter (0.082f));
    for (int hz : { 100, 1000, 10000 })
        vertical (frequencyToX (hz, w));

    g.setColour (juce::Colour (0xff191a1a));
    for (float edge : { 0.0f, 1.0f, 2.0f })
    {
        horizontal (edge);
        vertical (edge);
    }
}

void Frame::drawLabels (juce::Graphics& g, float w, float h)
{
    g.setFont (labelFont());

    g.setColour (gridColour.brighter (0.4f));
    const int right = (int) w - 50;
    for (float dB : { 24.0f, 12.0f, -12.0f, -24.0f, 0.0f })
    {
        const int y = juce::roundToInt (((dB + 24.0f) / -48.0f + 1.0f) * (h - 22.0f)) - 1;
        g.drawText (juce::String ((int) dB), right, y, 42, 28, juce::Justification::centredRight, false);
    }

    g.setColour (gridColour.brighter (2.8f));
    const int top = (int) (0.04f * h) - 10;
    for (int hz : { 100, 1000, 10000 })
        g.drawText (frequencyLabel (hz), juce::roundToInt (frequencyToX (hz, w)) - 19, top, 42, 28,
                    juce::Justification::centred, false);
    g.drawText ("20", 4, top, 42, 28, juce::Justification::centredLeft, false);
}
