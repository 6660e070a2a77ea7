#pragma once

#include <juce_graphics/juce_graphics.h>

// Compares a stored picture with a fresh drawing, pixel by pixel, on
// premultiplied values (so the colour of an almost transparent pixel counts
// as little as it shows).
namespace art
{
struct Difference
{
    int differing = 0; // pixels that count as different
    int total = 0;
    int largest = 0;   // largest channel difference of those, 0..255

    double fraction() const noexcept { return total > 0 ? (double) differing / (double) total : 0.0; }
};

// Every channel of every pixel must be equal: the check on the framework
// version that drew the stored pictures.
Difference exactDifference (const juce::Image& stored, const juce::Image& fresh);

// For another framework version, whose renderer anti-aliases, blurs shadows
// and places glyphs a little differently. A pixel is the same when each channel
// lies within the range that the fresh pixels up to `reach` pixels away span,
// widened by `tolerance` levels (an edge covered more or less, a glyph a pixel
// or two along, a softer shadow); anything else, such as a changed colour or a
// shape that grew, moved further or vanished, counts.
Difference antiAliasedDifference (const juce::Image& stored, const juce::Image& fresh, int tolerance, int reach);
} // namespace art
