// The artwork check: exact on the framework version that drew the pictures,
// tolerant of another renderer's anti-aliasing, and in both modes blind to
// nothing a changed drawing shows.
#include "tools/make_artwork/ArtworkCheck.h"

#include <gtest/gtest.h>

namespace
{
// A soft-edged disc on a transparent ground, as the knobs and buttons are drawn.
juce::Image disc (float cx, float cy, float radius, juce::Colour colour)
{
    juce::Image image (juce::Image::ARGB, 64, 64, true);
    juce::Graphics g (image);
    g.setColour (colour);
    g.fillEllipse (cx - radius, cy - radius, 2.0f * radius, 2.0f * radius);
    return image;
}

const auto rose = juce::Colour (0xffd46a7e);

// The bounds the artwork check uses on another framework version.
constexpr int tolerance = 24, reach = 2;
} // namespace

TEST (ArtworkCheck, ExactModeSeesASingleLevel)
{
    const auto fresh = disc (32.0f, 32.0f, 20.0f, rose);
    EXPECT_EQ (art::exactDifference (fresh, fresh).differing, 0);

    auto stored = fresh.createCopy();
    stored.setPixelAt (32, 32, juce::Colour ((juce::uint8) (rose.getRed() - 1), rose.getGreen(), rose.getBlue()));
    const auto d = art::exactDifference (stored, fresh);
    EXPECT_EQ (d.differing, 1);
    EXPECT_EQ (d.largest, 1);
}

TEST (ArtworkCheck, TolerantModeAcceptsAnotherRenderersEdgesGlyphsAndShadows)
{
    const auto fresh = disc (32.0f, 32.0f, 20.0f, rose);
    struct Case
    {
        const char* what;
        juce::Image stored;
    } cases[] = {
        // Sub-pixel offsets change the coverage of every edge pixel, as another anti-aliasing does.
        { "edges covered differently", disc (32.25f, 31.8f, 20.1f, rose) },
        // Glyph advances rounded differently put the last letters of a word a pixel or two along.
        { "placed 2 pixels along", disc (34.0f, 32.0f, 20.0f, rose) },
        // Another blur makes a soft shadow a little lighter or darker.
        { "shadow a little lighter", disc (32.0f, 32.0f, 20.0f, rose.withMultipliedAlpha (0.92f)) },
    };
    for (const auto& c : cases)
    {
        EXPECT_GT (art::exactDifference (c.stored, fresh).differing, 50) << c.what;
        EXPECT_EQ (art::antiAliasedDifference (c.stored, fresh, tolerance, reach).differing, 0) << c.what;
    }
}

TEST (ArtworkCheck, TolerantModeStillSeesAChangedDrawing)
{
    const auto fresh = disc (32.0f, 32.0f, 20.0f, rose);
    struct Case
    {
        const char* what;
        juce::Image stored;
        int atLeast;
    } cases[] = {
        { "moved by 4 pixels", disc (36.0f, 32.0f, 20.0f, rose), 60 },
        { "grown by 3 pixels", disc (32.0f, 32.0f, 23.0f, rose), 100 },
        { "recoloured", disc (32.0f, 32.0f, 20.0f, rose.withRotatedHue (0.1f)), 1000 },
        { "darker by about 30 levels", disc (32.0f, 32.0f, 20.0f, rose.darker (0.15f)), 800 },
        { "gone", juce::Image (juce::Image::ARGB, 64, 64, true), 1000 },
    };
    for (const auto& c : cases)
    {
        const auto d = art::antiAliasedDifference (c.stored, fresh, tolerance, reach);
        EXPECT_GE (d.differing, c.atLeast) << c.what << ": " << d.differing;
        EXPECT_GT (d.fraction(), 0.001) << c.what << ": " << d.differing;
    }
}
