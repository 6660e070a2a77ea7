/*
 * Draws a scrolling history of the processor's input and output levels. A 33 ms timer copies the
 * two published levels into a pair of ring buffers and asks for a repaint; paint turns the buffers
 * into curves, oldest at the left, and layers areas, lines, grain and end dots. While the analyzer
 * is learning, the input curve and the target line are left out. A resize renders the grain
 * picture again and starts a countdown, during which nothing is recorded or drawn.
 */
#include "gui/SpectrumAnalyzer.h"

#include "plugin/PlumoraProcessor.h"

namespace
{
// paint repeats this RGB in literals with other alphas, so a new hue has to be changed there too.
const juce::Colour inputColour (0xff96cdd2);

// Grain texture: white specks with alpha 0..9 from a fixed seed, so every
// instance looks the same.
juce::Image makeTexture()
{
    juce::Image texture (juce::Image::ARGB, 128, 128, true);
    juce::Random random (11);
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x)
            texture.setPixelAt (x, y,
                                juce::Colour ((juce::uint8) 255, (juce::uint8) 255, (juce::uint8) 255,
                                              (juce::uint8) random.nextInt (10)));
    return texture;
}

// Extends a level curve down to the bottom edge and closes it into an area.
void makeArea (juce::Path& area, const juce::Path& curve, float newestY, float w, float h)
{
    // The curve has to start at x = 0 and stops short of the right edge, so its newest level is
    // carried across to w before the outline drops and closes. The assignment replaces the
    // previous area, which lets paint use one path for both curves.
    area = curve;
    area.lineTo (w, newestY);
    area.lineTo (w, h);
    area.lineTo (0.0f, h);
    area.closeSubPath();
}
} // namespace

SpectrumAnalyzer::SpectrumAnalyzer (PlumoraProcessor& p) : processor (p), texture (makeTexture())
{
    // -60 dB lies below the -30 dB floor of levelToY, so an empty history draws as a flat line at
    // the bottom of the scale.
    inputHistory.fill (-60.0f);
    outputHistory.fill (-60.0f);
    for (auto* path : { &inputPath, &outputPath, &areaPath })
        path->preallocateSpace (3 * (historySize + 8));
    startTimer (33);
}

SpectrumAnalyzer::Geometry SpectrumAnalyzer::geometry (float width) noexcept
{
    // The minimums keep the shapes visible at small sizes. Width 400 gives 8, 380, 6 and 3.6; at
    // width 100 the minimums take over and give 4, 90, 3.5 and 2.
    const float r = juce::jmax (4.0f, 0.02f * width);
    return { r, width - 2.5f * r, juce::jmax (3.5f, 0.015f * width), juce::jmax (2.0f, 0.009f * width) };
}

float SpectrumAnalyzer::levelToY (float dB, float height) noexcept
{
    const float top = 0.1f * height;
    const float range = 0.82f * height;
    // Maps -30..5 dB onto the scale and clamps beyond both ends. At height 200, -12.5 dB gives c =
    // 0.5 and y = 20 + 164 * 0.5 = 102, while -60 dB stays at 184.
    const float c = (dB + 30.0f) / 35.0f;
    return top + range * (c < 0.0f ? 1.0f : 1.0f - juce::jmin (1.0f, c));
}

void SpectrumAnalyzer::timerCallback()
{
    if (! isVisible())
        return;

    // The tick that brings the count to zero still returns here; the next one records and
    // repaints.
    if (settleCountdown > 0)
    {
        --settleCountdown;
        return;
    }

    inputHistory[(size_t) historyPos] = processor.levelRider.publishedInputDb.load();
    outputHistory[(size_t) historyPos] = processor.levelRider.publishedOutputDb.load();
    // historyPos now names the oldest entry, the next to be overwritten; buildPaths and paint rely
    // on this.
    historyPos = (historyPos + 1) % historySize;
    repaint();
}

void SpectrumAnalyzer::resized()
{
    settleCountdown = settleTicks;
    grain.reset();

    const auto w = (float) getWidth();
    const auto h = (float) getHeight();

    // Twice the component size, for sharp grain on high-resolution screens.
    grainImage = juce::Image (juce::Image::ARGB, juce::jmax (1, 2 * getWidth()), juce::jmax (1, 2 * getHeight()), true);
    juce::Graphics g (grainImage);
    // With this scale the calls below work in component units, and each texture speck covers two
    // by two image pixels.
    g.addTransform (juce::AffineTransform::scale (2.0f));

    g.setTiledImageFill (texture, 0, 0, 1.0f);
    g.fillRect (juce::Rectangle<float> (0.0f, 0.0f, w, h));
    g.setTiledImageFill (texture, 0, 0, 0.6f);
    g.fillRect (juce::Rectangle<float> (0.0f, 0.0f, w, h));

    // The radius runs from the centre to a corner, so the darkening reaches its full 45 % at all
    // four corners.
    g.setGradientFill (juce::ColourGradient (juce::Colour (0x00000000), 0.5f * w, 0.5f * h, juce::Colour (0x73000000),
                                             0.0f, 0.0f, true));
    g.fillRect (juce::Rectangle<float> (0.0f, 0.0f, w, h));
}

void SpectrumAnalyzer::buildPaths (float width, float height)
{
    const float plotWidth = geometry (width).g;
    inputPath.clear();
    outputPath.clear();
    for (int i = 0; i < historySize; ++i)
    {
        // i = 0 is the oldest entry, at x = 0; the newest lands on plotWidth, where paint centres
        // the dots.
        const auto entry = (size_t) ((historyPos + i) % historySize);
        const float x = (float) i * plotWidth / (float) (historySize - 1);
        const float yIn = levelToY (inputHistory[entry], height);
        const float yOut = levelToY (outputHistory[entry], height);
        if (i == 0)
        {
            inputPath.startNewSubPath (x, yIn);
            outputPath.startNewSubPath (x, yOut);
        }
        else
        {
            inputPath.lineTo (x, yIn);
            outputPath.lineTo (x, yOut);
        }
    }
}

void SpectrumAnalyzer::paint (juce::Graphics& g)
{
    if (! isVisible() || settleCountdown > 0)
        return;

    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    const auto geo = geometry (w);
    // These factors repeat those in levelToY and must change with them, or areaWeight measures
    // from the wrong bottom.
    const float top = 0.1f * h;
    const float range = 0.82f * h;
    // Read once, so one frame cannot mix the learning and normal looks.
    const bool learning = processor.analyzer.getState() == AnalysisState::learning;
    const juce::Colour accent (learning ? 0xffe25c5c : 0xffe67674);

    g.saveState();
    juce::Path clip;
    // The radius matches inputFrameCorner in the editor's layout, whose frame this display fills.
    clip.addRoundedRectangle (0.0f, 0.0f, w, h, 20.0f);
    g.reduceClipRegion (clip);

    if (! learning)
    {
        const float yT = levelToY (processor.levelRider.targetInput.load(), h);
        const float markerWidth = 0.04f * w + geo.g;
        const juce::Colour marker (0xffeda6a2);
        // Three stacked bands form a soft glow: where all overlap at full strength, the opacity is
        // 1 - 0.95 * 0.91 * 0.84, about 0.27.
        for (auto [t, a] : { std::pair{ 9.0f, 0.05f }, std::pair{ 5.0f, 0.09f }, std::pair{ 2.5f, 0.16f } })
        {
            g.setGradientFill (
                juce::ColourGradient (juce::Colour (0x00eda6a2), 0.0f, 0.0f, marker.withAlpha (a), geo.g, 0.0f, false));
            g.fillRect (juce::Rectangle<float> (0.0f, yT - t, markerWidth, 2.0f * t));
        }
        g.setGradientFill (juce::ColourGradient (juce::Colour (0x1affffff), 0.0f, 0.0f, juce::Colour (0xd9ffffff),
                                                 geo.g, 0.0f, false));
        g.fillRect (juce::Rectangle<float> (0.0f, yT - 0.6f, markerWidth, 1.2f));
    }

    buildPaths (w, h);
    // Adding historySize before the modulo keeps the index from going negative when historyPos is
    // 0.
    const auto newest = (size_t) ((historyPos + historySize - 1) % historySize);
    const float yIn = levelToY (inputHistory[newest], h);
    const float yOut = levelToY (outputHistory[newest], h);

    // How far the highest point of a curve rises above the bottom of the scale,
    // as a 0..1 weight that brightens its area.
    const auto areaWeight = [&] (float highest)
    { return juce::jlimit (0.0f, 1.0f, ((top + range) - highest) / (0.3f * range)); };
    const juce::PathStrokeType::JointStyle curved = juce::PathStrokeType::curved;
    const juce::PathStrokeType::EndCapStyle rounded = juce::PathStrokeType::rounded;

    if (! learning)
    {
        makeArea (areaPath, inputPath, yIn, w, h);
        // The smallest y is the loudest level in the history. The weight is 0 at -30 dB or below
        // and reaches 1 at -19.5 dB, 30 % up the 35 dB scale.
        const float m = inputPath.getBounds().getY();
        const float weight = areaWeight (m);
        g.setGradientFill (juce::ColourGradient (inputColour.withAlpha (0.2f * weight), 0.0f, m,
                                                 juce::Colour (0x0096cdd2), 0.0f, h, false));
        g.fillPath (areaPath);

        g.setColour (juce::Colour (0x9996cdd2));
        g.strokePath (inputPath, juce::PathStrokeType (juce::jmax (1.5f, 0.006f * w), curved, rounded));
    }

    {
        makeArea (areaPath, outputPath, yOut, w, h);
        const float m = outputPath.getBounds().getY();
        const float weight = areaWeight (m);
        // The constant 0.14 keeps a tint under a silent output; a loud one reaches 0.8 at its
        // peak.
        juce::ColourGradient fill (accent.withAlpha (0.66f * weight + 0.14f), 0.0f, m, juce::Colour (0x249e4446), 0.0f,
                                   h, false);
        fill.addColour (0.45, accent.withAlpha (0.28f * weight + 0.14f));
        g.setGradientFill (fill);
        g.fillPath (areaPath);
    }

    // The casts select the 0..255 overload of withAlpha; the float overload expects 0..1.
    g.setGradientFill (juce::ColourGradient (accent.withAlpha ((juce::uint8) 0), 0.0f, 0.0f,
                                             accent.withAlpha ((juce::uint8) 0x12), geo.g, 0.0f, false));
    g.strokePath (outputPath, juce::PathStrokeType (3.5f * geo.s, curved, rounded));

    {
        juce::ColourGradient line (accent.withAlpha ((juce::uint8) 0x59), 0.0f, 0.0f,
                                   accent.withAlpha ((juce::uint8) 0xff), geo.g, 0.0f, false);
        line.addColour (0.6, accent.withAlpha ((juce::uint8) 0xd9));
        g.setGradientFill (line);
        g.strokePath (outputPath, juce::PathStrokeType (geo.s, curved, rounded));
    }

    if (! learning)
    {
        const float F = geo.F;
        // The gradient's radius equals the ellipse's, so the halo fades out exactly at its edge.
        g.setGradientFill (juce::ColourGradient (juce::Colour (0x2e96cdd2), geo.g, yIn, juce::Colour (0x0096cdd2),
                                                 geo.g + 2.4f * F, yIn, true));
        g.fillEllipse (geo.g - 2.4f * F, yIn - 2.4f * F, 4.8f * F, 4.8f * F);
        g.setColour (juce::Colour (0xd996cdd2));
        g.fillEllipse (geo.g - 0.6f * F, yIn - 0.6f * F, 1.2f * F, 1.2f * F);
    }

    // The grain lies over the curves and the input dot, under the output dot.
    grain.draw (g, getWidth(), getHeight(),
                [&] (juce::Graphics& pixels) {
                    pixels.drawImage (grainImage, juce::Rectangle<float> (0.0f, 0.0f, w, h),
                                      juce::RectanglePlacement::stretchToFit);
                });

    const juce::Colour dot (learning ? 0xffe25c5c : 0xffeda6a2);
    const float r = geo.r;
    g.setGradientFill (juce::ColourGradient (dot.withAlpha ((juce::uint8) 0x47), geo.g, yOut,
                                             dot.withAlpha ((juce::uint8) 0), geo.g + 2.6f * r, yOut, true));
    g.fillEllipse (geo.g - 2.6f * r, yOut - 2.6f * r, 5.2f * r, 5.2f * r);
    g.setColour (dot);
    g.fillEllipse (geo.g - 0.75f * r, yOut - 0.75f * r, 1.5f * r, 1.5f * r);
    g.setColour (juce::Colours::white);
    g.fillEllipse (geo.g - 0.45f * r, yOut - 0.45f * r, 0.9f * r, 0.9f * r);

    g.restoreState();
}
