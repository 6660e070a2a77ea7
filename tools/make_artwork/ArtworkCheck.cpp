#include "ArtworkCheck.h"

#include <algorithm>
#include <array>

namespace art
{
namespace
{
using Channels = std::array<int, 4>;

Channels channels (const juce::Image::BitmapData& data, int x, int y)
{
    const auto p = data.getPixelColour (x, y).getPixelARGB(); // premultiplied
    return { p.getAlpha(), p.getRed(), p.getGreen(), p.getBlue() };
}

template <typename Judge>
Difference compare (const juce::Image& stored, const juce::Image& fresh, Judge&& judge)
{
    const juce::Image::BitmapData a (stored, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData b (fresh, juce::Image::BitmapData::readOnly);
    Difference d;
    d.total = stored.getWidth() * stored.getHeight();
    for (int y = 0; y < stored.getHeight(); ++y)
        for (int x = 0; x < stored.getWidth(); ++x)
            if (const int off = judge (a, b, x, y); off > 0)
            {
                ++d.differing;
                d.largest = std::max (d.largest, off);
            }
    return d;
}
} // namespace

Difference exactDifference (const juce::Image& stored, const juce::Image& fresh)
{
    return compare (stored, fresh, [] (const auto& a, const auto& b, int x, int y) {
        const auto p = channels (a, x, y), q = channels (b, x, y);
        int off = 0;
        for (size_t c = 0; c < 4; ++c)
            off = std::max (off, std::abs (p[c] - q[c]));
        return off;
    });
}

Difference antiAliasedDifference (const juce::Image& stored, const juce::Image& fresh, int tolerance, int reach)
{
    const int w = fresh.getWidth(), h = fresh.getHeight();
    return compare (stored, fresh, [=] (const auto& a, const auto& b, int x, int y) {
        const auto p = channels (a, x, y);
        Channels low { 255, 255, 255, 255 }, high { 0, 0, 0, 0 };
        for (int j = std::max (0, y - reach); j <= std::min (h - 1, y + reach); ++j)
            for (int i = std::max (0, x - reach); i <= std::min (w - 1, x + reach); ++i)
            {
                const auto q = channels (b, i, j);
                for (size_t c = 0; c < 4; ++c)
                {
                    low[c] = std::min (low[c], q[c]);
                    high[c] = std::max (high[c], q[c]);
                }
            }

        // How far outside the (widened) neighbourhood range the stored pixel lies.
        int off = 0;
        for (size_t c = 0; c < 4; ++c)
            off = std::max ({ off, low[c] - tolerance - p[c], p[c] - high[c] - tolerance });
        return off;
    });
}
} // namespace art
