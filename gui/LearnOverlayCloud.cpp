/*
 * Animates and draws the particle cloud in software: a timer advances time, phase and smoothed
 * progress, and paint turns them into an image at physical pixel scale. A frame is built in a
 * fixed order: band centres and thickness per column, then particle deposits into a float grid,
 * then the colour pass that reads all three. The passes share these buffers as members, so neither
 * later pass works without the steps before it. Random numbers are drawn only at construction, so
 * equal inputs give an equal frame and paint can show the last one again.
 */
#include "gui/LearnOverlayCloud.h"

#include "plugin/PlumoraProcessor.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float twoPi = 6.2831855f;

// Per band: phase rate, phase offset, spatial rate, spread factor.
constexpr std::array<float, 3> phaseRate{ 0.6f, 0.8f, 1.0f };
constexpr std::array<float, 3> phaseOffset{ 3.4f, 1.7f, 0.0f };
constexpr std::array<float, 3> spatialRate{ 1.6f, 1.3f, 1.0f };
// The bands hold equally many particles, so band 2, the narrowest, is also the densest.
constexpr std::array<float, 3> spreadFactor{ 1.0f, 0.85f, 0.7f };

// The dark panel colour 0xff191a1a the cloud rises from.
constexpr float baseRed = 25.0f, baseGreen = 26.0f, baseBlue = 26.0f;

// Silence without voice for this long freezes the animation (the AUTO button shows "WAIT").
constexpr juce::uint32 waitMs = 301;

// The fixed seed gives the same cloud each time. The draws form one sequence, and the Gaussian
// branch takes one more than the other, so adding, removing or reordering a draw changes every
// later particle.
std::vector<LearnOverlayCloud::Particle> makeParticles()
{
    std::vector<LearnOverlayCloud::Particle> particles ((size_t) LearnOverlayCloud::numParticles);
    juce::Random random (LearnOverlayCloud::particleSeed);

    for (int j = 0; j < LearnOverlayCloud::numParticles; ++j)
    {
        auto& p = particles[(size_t) j];
        p.layer = j % 3;
        p.x = random.nextFloat();

        const float r1 = random.nextFloat();
        const float r2 = random.nextFloat();
        if (r1 < 0.6f)
        {
            p.offset = 2.0f * r2 - 1.0f;
        }
        else
        {
            // Box-Muller: a Gaussian of deviation 0.45 around the band centre.
            const float r3 = random.nextFloat();
            // The floor on r2 keeps the logarithm finite when the generator returns 0. It also
            // bounds the offset to about 2.37 band widths.
            p.offset = std::sqrt (-2.0f * std::log (std::max (r2, 0.000001f))) * 0.45f * std::cos (twoPi * r3);
        }

        p.threshold = random.nextFloat();
        p.angle = random.nextFloat() * twoPi;
        p.speed = random.nextFloat() * 2.4f + 0.6f;
        p.brightness = random.nextFloat() * 0.6f + 0.4f;
        p.size = random.nextFloat() * 0.6f + 0.7f;
    }

    // Particles far from their band centre appear later.
    for (auto& p : particles)
        p.threshold = p.threshold * 0.55f + std::min (std::abs (p.offset), 1.0f) * 0.45f;

    // Thresholds stay within 0..1: a random 0.5 becomes 0.275 at the band centre and 0.725 at
    // offset 1 or beyond.
    return particles;
}
} // namespace

LearnOverlayCloud::LearnOverlayCloud (PlumoraProcessor& p) : particles (makeParticles()), processor (p)
{
    setInterceptsMouseClicks (false, false);
    // The steps in timerCallback are per tick, so another interval would also change the speed of
    // the animation and of the smoothing.
    startTimer (33);
}

// From progress 0 to 1 the spread goes from 0.004 to 0.804, the show limit from 0.2 to 1, the
// radius scale from 0.45 to 1.25 sigma and the fade from 0.95 down to 0.175. Single particles dim
// as more and larger ones overlap and the glow takes over.
LearnOverlayCloud::Shape LearnOverlayCloud::shape (float progress, float sigma) noexcept
{
    const float p = juce::jlimit (0.0f, 1.0f, progress);
    // The inner clamp matters below progress 0.15: a negative base with a fractional exponent
    // would give NaN.
    const float glow = std::pow (juce::jlimit (0.0f, 1.0f, (p - 0.15f) / 0.75f), 1.6f);
    return { 0.8f * std::pow (p, 1.2f) + 0.004f, 0.8f * std::pow (p, 0.8f) + 0.2f,
             (0.8f * std::pow (p, 1.1f) + 0.45f) * sigma, glow, (1.0f - 0.65f * glow) * (0.95f - 0.45f * p) };
}

void LearnOverlayCloud::timerCallback()
{
    const auto state = processor.analyzer.getState();
    const bool busy = state == AnalysisState::learning || state == AnalysisState::analysing;
    visibility = busy ? 1.0f : 0.0f;
    // The timer keeps running while the component is hidden, which lets the cloud show itself
    // again.
    setVisible (busy);

    if (! busy)
    {
        // The next learn starts from a narrow cloud; phase and time carry on from where they
        // stopped.
        smoothedProgress = 0.0f;
        return;
    }

    // Unsigned subtraction stays right when the millisecond counter wraps. Returning here leaves
    // all frame inputs unchanged, so a repaint reuses the image. Analysing is not subject to this
    // freeze.
    if (state == AnalysisState::learning &&
        juce::Time::getMillisecondCounter() - processor.analyzer.lastVoiceMs.load() >= waitMs)
        return;

    float target = 1.0f;
    if (state == AnalysisState::learning)
        target = juce::jlimit (
            0.0f, 1.0f, processor.analyzer.voicedSeconds.load() / processor.analyzer.requiredVoicedSeconds.load());

    // Each tick closes 22% of the gap: towards a target of 1 the value goes 0, 0.22, 0.39 and so
    // on.
    smoothedProgress += (target - smoothedProgress) * 0.22f;
    // The phase step grows with progress, from 0.06 to 0.24 per tick.
    phase += (juce::jlimit (0.0f, 1.0f, smoothedProgress) * 0.09f + 0.03f) * 2.0f;
    time += 0.06f;
    repaint();
}

void LearnOverlayCloud::paint (juce::Graphics& g)
{
    const int w = getWidth();
    const int h = getHeight();
    if (visibility <= 0.0f || w <= 0 || h <= 0)
        return;

    // Physical pixels, but never more than twice the logical size.
    const float sigma = juce::jlimit (1.0f, 2.0f, g.getInternalContext().getPhysicalPixelScaleFactor());
    const int imageWidth = juce::jmax (1, juce::roundToInt (sigma * (float) w));
    const int imageHeight = juce::jmax (1, juce::roundToInt (sigma * (float) h));
    if (! image.isValid() ||
        ! (rendered == FrameInputs{ imageWidth, imageHeight, sigma, time, phase, smoothedProgress }))
        renderFrame (imageWidth, imageHeight, sigma);

    juce::Path clip;
    clip.addRoundedRectangle (0.0f, 0.0f, (float) w, (float) h, 20.0f);
    g.saveState();
    g.reduceClipRegion (clip);
    g.setOpacity (visibility);
    // The image is mapped back onto the logical bounds: at sigma 1.5 a width of 100 is rendered as
    // 150 pixels and drawn over 100 units.
    g.drawImage (image, juce::Rectangle<float> (0.0f, 0.0f, (float) w, (float) h),
                 juce::RectanglePlacement::stretchToFit);
    g.restoreState();
}

void LearnOverlayCloud::renderFrame (int w, int h, float sigma)
{
    ++renderCount;
    rendered = { w, h, sigma, time, phase, smoothedProgress };
    // A reused image is not cleared, because colourPixels overwrites every pixel.
    if (! image.isValid() || image.getWidth() != w || image.getHeight() != h)
        image = juce::Image (juce::Image::RGB, w, h, false);

    const auto pixels = (size_t) w * (size_t) h;
    if (density.size() != pixels)
        density.resize (pixels);
    // Deposits are added up, so the previous frame's values must go first.
    std::fill (density.begin(), density.end(), 0.0f);
    thickness.resize ((size_t) w);
    for (auto& c : centres)
        c.resize ((size_t) w);

    const float p = juce::jlimit (0.0f, 1.0f, smoothedProgress);
    const float sq = std::sqrt (p);
    const auto hf = (float) h;
    const auto wf = (float) w;

    // The main wave's amplitude grows from 0.54% to 4.5% of the height: 1.08 to 9 pixels at a
    // height of 200. The two finer waves scale with it.
    const float a1 = (0.88f * sq + 0.12f) * 0.045f * hf;
    const float a2 = 0.4f * a1;
    const float a3 = (0.4f * p + 0.1f) * a1 * 0.35f;

    for (int x = 0; x < w; ++x)
    {
        const float t = (float) x / wf;
        const float theta = twoPi * t;
        std::array<float, 3> y;
        for (size_t k = 0; k < 3; ++k)
        {
            const float a = spatialRate[k] * theta;
            const float b = phase * phaseRate[k];
            const float c = phaseOffset[k];
            y[k] = 0.5f * hf + a1 * std::sin (a + b + c) + a2 * std::sin (2.3f * a - 1.7f * b) +
                   a3 * std::sin (5.1f * a + 2.9f * b + c);
        }
        // At progress 0 the three bands coincide with band 2.
        for (size_t k = 0; k < 3; ++k)
            centres[k][(size_t) x] = y[2] + (y[k] - y[2]) * sq;

        // v varies between 0.45 and 1.35 along the width. Progress evens it out: at 1 it is pulled
        // 80% towards 1, leaving 0.89 to 1.07.
        const float v = 0.45f + (0.6f + 0.4f * std::sin (6.3f * t - 0.3f * phase)) * 0.9f *
                                    (0.5f + 0.5f * std::sin (17.0f * t + 0.5f * phase));
        thickness[(size_t) x] = v + (1.0f - v) * 0.8f * p * p;
    }

    const auto s = shape (p, sigma);
    depositParticles (s, w, h, sigma);
    colourPixels (s, w, h);
}

// Adds every visible particle to the density grid. Overlaps may exceed 1; colourPixels turns the
// excess into a shift towards white.
void LearnOverlayCloud::depositParticles (const Shape& s, int w, int h, float sigma)
{
    const auto wf = (float) w;
    const float d1 = s.spread * (float) h;
    const float limit = s.showLimit;
    float* const grid = density.data();

    for (const auto& particle : particles)
    {
        if (particle.threshold > limit)
            continue;

        const float u = time * particle.speed;
        const float twinkle = 0.5f + 0.5f * std::sin (1.3f * u + 2.0f * particle.angle);
        const float px = particle.x * wf + 0.7f * sigma * std::sin (u + particle.angle);
        // The wobble can carry px past either edge, so only the lookup column is clamped, not the
        // position.
        const int column = juce::jlimit (0, w - 1, (int) px);
        const auto k = (size_t) particle.layer;
        // The 0.6 sigma term keeps some width in the band when the spread is almost zero.
        const float py =
            centres[k][(size_t) column] + (spreadFactor[k] * d1 * thickness[(size_t) column] + 0.6f * sigma) *
                                              (particle.offset + 0.05f * std::sin (0.7f * u + particle.angle));

        // Fades in while the show limit rises from the threshold to 0.04 above it.
        const float intensity = particle.brightness * s.fade * (0.4f + 0.6f * twinkle) *
                                juce::jlimit (0.0f, 1.0f, 25.0f * (limit - particle.threshold));
        const float radius = particle.size * s.radiusScale;

        // Small particles are shared among four cells with weights that sum to 1: ax 0.25 and ay
        // 0.5 give 0.375, 0.125, 0.375 and 0.125.
        if (radius < 0.75f)
        {
            const float fx = std::floor (px);
            const float fy = std::floor (py);
            // All four cells must lie in the grid; otherwise cell[1] would spill into the next row
            // or cell[w] past the end.
            if (fx < 0.0f || fy < 0.0f || fx + 1.0f >= wf || fy + 1.0f >= (float) h)
                continue;

            const float ax = px - fx;
            const float ay = py - fy;
            float* const cell = grid + (size_t) fy * (size_t) w + (size_t) fx;
            cell[0] += intensity * (1.0f - ax) * (1.0f - ay);
            cell[1] += intensity * ax * (1.0f - ay);
            cell[w] += intensity * (1.0f - ax) * ay;
            cell[w + 1] += intensity * ax * ay;
            continue;
        }

        // A disc with an antialiased one-pixel edge. The pixel at ceil (px + radius)
        // has its centre at least radius + 0.5 away and gets nothing: the box stops before it.
        const int x0 = std::max (0, (int) std::floor (px - radius));
        // For a disc wholly outside the grid the clamped start exceeds the end, so the loops do
        // nothing.
        const int x1 = std::min (w - 1, (int) std::ceil (px + radius) - 1);
        const int y0 = std::max (0, (int) std::floor (py - radius));
        const int y1 = std::min (h - 1, (int) std::ceil (py + radius) - 1);
        const float reach = radius + 0.5f;
        const float outer = reach * reach;
        const float inner = radius > 0.5f ? (radius - 0.5f) * (radius - 0.5f) : -1.0f;
        for (int yy = y0; yy <= y1; ++yy)
        {
            const float dy = (float) yy + 0.5f - py;
            const float dy2 = dy * dy;
            float* const row = grid + (size_t) yy * (size_t) w;
            for (int xx = x0; xx <= x1; ++xx)
            {
                const float dx = (float) xx + 0.5f - px;
                const float d2 = dx * dx + dy2;
                if (d2 >= outer)
                    continue;
                // Only the edge ring needs the square root: with radius 1, a pixel centre 1.2 away
                // gets 1.5 - 1.2 = 0.3 of the intensity.
                row[xx] += d2 <= inner ? intensity : std::min (reach - std::sqrt (d2), 1.0f) * intensity;
            }
        }
    }
}

void LearnOverlayCloud::colourPixels (const Shape& s, int w, int h)
{
    const auto wf = (float) w;
    const auto hf = (float) h;
    const auto pixels = (size_t) w * (size_t) h;

    // Distance of every pixel from the top-left colour centre, as a fraction of
    // the reach: fixed for a size, so computed once per size.
    if (colourDistance.size() != pixels || colourDistanceWidth != w)
    {
        colourDistance.resize (pixels);
        // The width is checked beside the pixel count because 200 x 100 and 100 x 200 have equal
        // counts but different distances.
        colourDistanceWidth = w;
        const float reach = std::hypot (0.85f * wf - 0.25f * wf, 0.99f * hf - 0.06f * hf);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                colourDistance[(size_t) y * (size_t) w + (size_t) x] =
                    std::min (std::hypot ((float) x - 0.25f * wf, (float) y - 0.06f * hf) / reach, 1.0f);
    }

    const float glow = s.glow;
    const float d1 = s.spread * hf;
    glowWidth.resize ((size_t) w);
    rowValue.resize ((size_t) w);
    rowRed.resize ((size_t) w);
    rowGreen.resize ((size_t) w);
    rowBlue.resize ((size_t) w);
    // The added 1 keeps the divisor in the glow loop above zero.
    for (int x = 0; x < w; ++x)
        glowWidth[(size_t) x] = thickness[(size_t) x] * 1.6f * d1 + 1.0f;

    const float* middle = centres[2].data();
    const float* width = glowWidth.data();
    float* red = rowRed.data();
    float* green = rowGreen.data();
    float* blue = rowBlue.data();

    juce::Image::BitmapData bitmap (image, juce::Image::BitmapData::writeOnly);
    // Format and stride are taken from the bitmap, not assumed from the RGB request, so the writes
    // below match its real layout.
    const bool hasAlpha = bitmap.pixelFormat == juce::Image::ARGB;
    const float* values = density.data();
    float* glowed = rowValue.data();

    for (int y = 0; y < h; ++y)
    {
        const float yf = (float) y;
        const float* row = values + (size_t) y * (size_t) w;
        const float* distance = colourDistance.data() + (size_t) y * (size_t) w;

        // The glow band around the middle band: full within a quarter of its width, gone beyond.
        const float* v = row;
        if (glow > 0.0f)
        {
            glowed = rowValue.data();
            for (int x = 0; x < w; ++x)
            {
                // With a width of 40 the glow is full up to 10 pixels from the centre, half at 22
                // and zero from 34.
                const float q = (std::abs (yf - middle[x]) / width[x] - 0.25f) / 0.6f;
                glowed[x] = row[x] + 0.95f * glow * (1.0f - std::min (std::max (q, 0.0f), 1.0f));
            }
            v = glowed;
        }

        // Up to 1 the density blends from the dark base to the pink, beyond it on towards white.
        for (int x = 0; x < w; ++x)
        {
            const float r = distance[x];
            const float tr = 237.0f - 79.0f * r;
            const float tg = 166.0f - 98.0f * r;
            const float tb = 162.0f - 92.0f * r;
            const float a = std::min (v[x], 1.0f);
            // The highlight saturates at density 3, and the factor 0.7 stops it short of white.
            // Density 2 at distance 0 gives o = 0.5 and lifts green from 166 to about 197.
            const float o = std::min (std::max ((v[x] - 1.0f) * 0.5f, 0.0f), 1.0f);
            red[x] = std::min (std::max (baseRed + (tr - baseRed) * a + (255.0f - tr) * o * 0.7f, 0.0f), 255.0f);
            green[x] = std::min (std::max (baseGreen + (tg - baseGreen) * a + (255.0f - tg) * o * 0.7f, 0.0f), 255.0f);
            blue[x] = std::min (std::max (baseBlue + (tb - baseBlue) * a + (255.0f - tb) * o * 0.7f, 0.0f), 255.0f);
        }

        auto* line = bitmap.getLinePointer (y);
        for (int x = 0; x < w; ++x)
        {
            auto* pixel = line + (size_t) x * (size_t) bitmap.pixelStride;
            // The clamps above keep these casts in range; fractions are cut off.
            const auto r8 = (juce::uint8) red[x];
            const auto g8 = (juce::uint8) green[x];
            const auto b8 = (juce::uint8) blue[x];
            if (hasAlpha)
                reinterpret_cast<juce::PixelARGB*> (pixel)->setARGB (255, r8, g8, b8);
            else
                reinterpret_cast<juce::PixelRGB*> (pixel)->setARGB (255, r8, g8, b8);
        }
    }
}
