// The learn overlay: the particle cloud (its fixed particles, progress, show
// limit, glow and pixel scale) and the dimmer with its two holes.
#include "TestHelpers.h"
#include "gui/LearnDimmer.h"
#include "gui/LearnOverlayCloud.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numeric>

namespace
{
using Particle = LearnOverlayCloud::Particle;

struct CloudRig
{
    CloudRig() { cloud.setSize (219, 179); }

    // Every particle out of reach of the show limit except those the test keeps.
    void hideAllParticles()
    {
        for (auto& p : cloud.particles)
            p.threshold = 2.0f;
    }

    float densitySum() const { return std::accumulate (cloud.density.begin(), cloud.density.end(), 0.0f); }

    PlumoraProcessor processor;
    LearnOverlayCloud cloud{ processor };
};

juce::Colour pixel (const LearnOverlayCloud& c, int x, int y)
{
    return c.image.getPixelAt (x, y);
}
} // namespace

// The particles come from one seeded generator in a fixed order of draws, so every cloud looks the same.
TEST (LearnCloud, ParticlesFollowTheSeededDrawOrder)
{
    PlumoraProcessor processor;
    LearnOverlayCloud a (processor), b (processor);
    ASSERT_EQ (a.particles.size(), 48000u);
    EXPECT_EQ (0, std::memcmp (a.particles.data(), b.particles.data(), a.particles.size() * sizeof (Particle)));
    static_assert (sizeof (Particle) == 32, "eight 32-bit values");

    // Replay the generator in the order of draws: particle j is the j-th made, in band j mod 3.
    juce::Random random (7367797);
    std::vector<Particle> replay (48000);
    int gaussian = 0;
    for (int j = 0; j < 48000; ++j)
    {
        auto& p = replay[(size_t) j];
        p.layer = j % 3;
        p.x = random.nextFloat();
        const float r1 = random.nextFloat(), r2 = random.nextFloat();
        if (r1 < 0.6f)
        {
            p.offset = 2.0f * r2 - 1.0f;
        }
        else
        {
            const float r3 = random.nextFloat();
            p.offset = std::sqrt (-2.0f * std::log (std::max (r2, 0.000001f))) * 0.45f * std::cos (6.2831855f * r3);
            ++gaussian;
        }
        p.threshold = random.nextFloat() * 0.55f + std::min (std::abs (p.offset), 1.0f) * 0.45f;
        p.angle = random.nextFloat() * 6.2831855f;
        p.speed = random.nextFloat() * 2.4f + 0.6f;
        p.brightness = random.nextFloat() * 0.6f + 0.4f;
        p.size = random.nextFloat() * 0.6f + 0.7f;
    }
    EXPECT_NEAR (gaussian, 0.4 * 48000, 500);
    for (size_t j = 0; j < replay.size(); ++j)
    {
        const auto& p = a.particles[j];
        const auto& q = replay[j];
        ASSERT_TRUE (p.layer == q.layer && p.x == q.x && p.offset == q.offset && p.threshold == q.threshold &&
                     p.angle == q.angle && p.speed == q.speed && p.brightness == q.brightness && p.size == q.size)
            << j;
    }

    // Far particles appear late: beyond one band width the threshold is at least 0.45.
    int uniform = 0;
    for (const auto& p : a.particles)
    {
        ASSERT_TRUE (p.x >= 0.0f && p.x < 1.0f && p.threshold >= 0.0f && p.threshold <= 1.0f);
        ASSERT_TRUE (p.speed >= 0.6f && p.speed <= 3.0f && p.brightness >= 0.4f && p.size <= 1.3f);
        if (std::abs (p.offset) >= 1.0f)
        {
            ASSERT_GE (p.threshold, 0.45f);
        }
        uniform += std::abs (p.offset) <= 1.0f ? 1 : 0;
    }
    EXPECT_GT (uniform, 48000 * 9 / 10);
}

TEST (LearnCloud, FrameShapeAlongTheProgress)
{
    struct Case
    {
        float progress, showLimit, glow, fade;
    };
    for (auto c : { Case{ 0.0f, 0.2f, 0.0f, 0.95f }, Case{ 0.15f, 0.8f * std::pow (0.15f, 0.8f) + 0.2f, 0.0f, 0.8825f },
                    Case{ 0.9f, 0.8f * std::pow (0.9f, 0.8f) + 0.2f, 1.0f, 0.35f * 0.545f },
                    Case{ 1.0f, 1.0f, 1.0f, 0.35f * 0.5f }, Case{ 1.7f, 1.0f, 1.0f, 0.35f * 0.5f } })
    {
        const auto s = LearnOverlayCloud::shape (c.progress, 1.0f);
        EXPECT_NEAR (s.showLimit, c.showLimit, 1e-6f) << c.progress;
        EXPECT_NEAR (s.glow, c.glow, 1e-6f) << c.progress;
        EXPECT_NEAR (s.fade, c.fade, 1e-6f) << c.progress;
    }
    EXPECT_GT (LearnOverlayCloud::shape (0.16f, 1.0f).glow, 0.0f);
    EXPECT_FLOAT_EQ (LearnOverlayCloud::shape (0.0f, 2.0f).radiusScale, 0.9f);
}

// A particle is drawn once the show limit (0.2 at progress 0) passes its threshold, and fades in over 0.04.
TEST (LearnCloud, ShowLimitDecidesWhichParticlesAreDrawn)
{
    CloudRig rig;
    rig.hideAllParticles();
    auto& p0 = rig.cloud.particles[0];
    p0.offset = 0.0f;
    p0.x = 0.5f;

    struct Case
    {
        float threshold, weight;
    };
    for (auto c : { Case{ 0.15f, 1.0f }, Case{ 0.19f, 0.25f }, Case{ 0.2f, 0.0f }, Case{ 0.21f, 0.0f } })
    {
        p0.threshold = c.threshold;
        rig.cloud.renderFrame (219, 179, 1.0f);
        // Small particles deposit bilinearly, keeping their whole intensity.
        const float twinkle = 0.5f + 0.5f * std::sin (2.0f * p0.angle);
        EXPECT_NEAR (rig.densitySum(), p0.brightness * 0.95f * (0.4f + 0.6f * twinkle) * c.weight, 1e-5f)
            << c.threshold;
    }

    // With the real particles, progress 0 draws exactly those with a threshold up to 0.2.
    CloudRig all;
    all.cloud.renderFrame (219, 179, 1.0f);
    const float full = all.densitySum();
    for (auto& p : all.cloud.particles)
        if (p.threshold > 0.2f)
            p.threshold = 2.0f;
    all.cloud.renderFrame (219, 179, 1.0f);
    EXPECT_GT (full, 0.0f);
    EXPECT_EQ (all.densitySum(), full);
}

TEST (LearnCloud, BandsCoincideAtTheStartAndSpreadApart)
{
    CloudRig rig;
    rig.cloud.phase = 1.3f;
    rig.cloud.renderFrame (219, 179, 1.0f);
    EXPECT_EQ (rig.cloud.centres[0], rig.cloud.centres[2]);
    EXPECT_EQ (rig.cloud.centres[1], rig.cloud.centres[2]);

    rig.cloud.smoothedProgress = 1.0f;
    rig.cloud.renderFrame (219, 179, 1.0f);
    float apart = 0.0f;
    for (size_t x = 0; x < 219; ++x)
        apart = std::max (apart, std::abs (rig.cloud.centres[0][x] - rig.cloud.centres[2][x]));
    EXPECT_GT (apart, 5.0f);
}

// Without particles the image shows only the base colour, until the glow sets in above progress 0.15.
TEST (LearnCloud, GlowGrowsAroundTheMiddleBandAboveProgressPointFifteen)
{
    CloudRig rig;
    rig.hideAllParticles();
    const juce::Colour base (0xff191a1a);

    for (float p : { 0.0f, 0.15f })
    {
        rig.cloud.smoothedProgress = p;
        rig.cloud.renderFrame (219, 179, 1.0f);
        for (int y = 0; y < 179; y += 7)
            for (int x = 0; x < 219; x += 5)
                ASSERT_EQ (pixel (rig.cloud, x, y), base) << p << " " << x << " " << y;
    }

    rig.cloud.smoothedProgress = 0.2f;
    rig.cloud.renderFrame (219, 179, 1.0f);
    const int x = 100;
    EXPECT_NE (pixel (rig.cloud, x, juce::roundToInt (rig.cloud.centres[2][(size_t) x])), base);

    // At progress 1 the glow term is 0.95 on the middle band: 95 % of the way to the pink.
    rig.cloud.smoothedProgress = 1.0f;
    rig.cloud.renderFrame (219, 179, 1.0f);
    for (int column : { 10, 100, 200 })
    {
        const int y = juce::roundToInt (rig.cloud.centres[2][(size_t) column]);
        const float reach = std::hypot (0.6f * 219.0f, 0.93f * 179.0f);
        const float r =
            std::min (std::hypot ((float) column - 0.25f * 219.0f, (float) y - 0.06f * 179.0f) / reach, 1.0f);
        const auto c = pixel (rig.cloud, column, y);
        EXPECT_NEAR (c.getRed(), 25.0f + (237.0f - 79.0f * r - 25.0f) * 0.95f, 1.0f);
        EXPECT_NEAR (c.getGreen(), 26.0f + (166.0f - 98.0f * r - 26.0f) * 0.95f, 1.0f);
        EXPECT_NEAR (c.getBlue(), 26.0f + (162.0f - 92.0f * r - 26.0f) * 0.95f, 1.0f);
    }
}

// The image follows the physical pixel scale, but never beyond twice the logical size.
TEST (LearnCloud, RendersAtThePhysicalScaleLimitedToTwo)
{
    struct Case
    {
        float scale;
        int width, height;
    };
    for (auto c : { Case{ 1.0f, 219, 179 }, Case{ 1.25f, 274, 224 }, Case{ 2.0f, 438, 358 }, Case{ 3.0f, 438, 358 },
                    Case{ 0.5f, 219, 179 } })
    {
        CloudRig rig;
        rig.cloud.visibility = 1.0f;
        juce::Image canvas (juce::Image::ARGB, (int) std::ceil (219 * c.scale), (int) std::ceil (179 * c.scale), true);
        juce::Graphics g (canvas);
        g.addTransform (juce::AffineTransform::scale (c.scale));
        rig.cloud.paint (g);
        EXPECT_EQ (rig.cloud.image.getWidth(), c.width) << c.scale;
        EXPECT_EQ (rig.cloud.image.getHeight(), c.height) << c.scale;
        EXPECT_EQ (rig.cloud.image.getFormat(), juce::Image::RGB);
    }

    // Invisible or empty: nothing is rendered.
    CloudRig rig;
    juce::Image canvas (juce::Image::ARGB, 219, 179, true);
    juce::Graphics g (canvas);
    rig.cloud.paint (g);
    EXPECT_FALSE (rig.cloud.image.isValid());
    rig.cloud.visibility = 1.0f;
    rig.cloud.setSize (0, 179);
    rig.cloud.paint (g);
    EXPECT_FALSE (rig.cloud.image.isValid());
    EXPECT_TRUE (canvas.getPixelAt (100, 100).isTransparent());
}

// The level display under the cloud repaints every 33 ms, and so the cloud with
// it: a paint whose frame is the last one (the animation frozen on "WAIT", or
// no tick in between) shows that frame again without rendering it.
TEST (LearnCloud, RendersOnlyWhenItsFrameChanges)
{
    CloudRig rig;
    auto& c = rig.cloud;
    c.visibility = 1.0f;
    c.smoothedProgress = 0.4f;
    const auto paint = [&c] (float scale)
    {
        juce::Image canvas (juce::Image::ARGB, 438, 358, true);
        juce::Graphics g (canvas);
        g.addTransform (juce::AffineTransform::scale (scale));
        c.paint (g);
        return canvas;
    };
    const auto same = [] (const juce::Image& a, const juce::Image& b)
    {
        for (int y = 0; y < a.getHeight(); y += 3)
            for (int x = 0; x < a.getWidth(); x += 3)
                if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                    return false;
        return true;
    };

    const auto first = paint (1.0f);
    EXPECT_EQ (c.getRenderCount(), 1);
    EXPECT_TRUE (same (paint (1.0f), first)); // shown again, not rendered again
    EXPECT_EQ (c.getRenderCount(), 1);

    // Each input of a frame asks for a new one.
    const std::function<void()> changes[] = { [&] { c.time += 0.06f; }, [&] { c.phase += 0.1f; },
                                              [&] { c.smoothedProgress = 0.5f; }, [&] { c.setSize (200, 179); } };
    int expected = 1;
    for (const auto& change : changes)
    {
        change();
        paint (1.0f);
        paint (1.0f);
        EXPECT_EQ (c.getRenderCount(), ++expected);
    }
    paint (2.0f);
    EXPECT_EQ (c.getRenderCount(), ++expected);

    // Frozen on "WAIT": ticks move nothing, so nothing is rendered.
    auto& analyzer = rig.processor.analyzer;
    analyzer.setState (AnalysisState::learning);
    analyzer.voicedSeconds = 8.0f;
    analyzer.lastVoiceMs = juce::Time::getMillisecondCounter() - 400;
    for (int tick = 0; tick < 3; ++tick)
    {
        c.timerCallback();
        paint (2.0f);
    }
    EXPECT_EQ (c.getRenderCount(), expected);
}

TEST (LearnCloud, FollowsTheLearnAndFreezesWhileNoVoiceArrives)
{
    CloudRig rig;
    auto& c = rig.cloud;
    auto& analyzer = rig.processor.analyzer;
    const auto now = [] { return juce::Time::getMillisecondCounter(); };

    c.timerCallback();
    EXPECT_FALSE (c.isVisible());
    EXPECT_EQ (c.visibility, 0.0f);

    analyzer.setState (AnalysisState::learning);
    analyzer.voicedSeconds = 10.0f;
    analyzer.lastVoiceMs = now();
    c.timerCallback();
    EXPECT_TRUE (c.isVisible());
    EXPECT_EQ (c.visibility, 1.0f);
    EXPECT_FLOAT_EQ (c.smoothedProgress, 0.5f * 0.22f);
    EXPECT_FLOAT_EQ (c.phase, (0.11f * 0.09f + 0.03f) * 2.0f);
    EXPECT_FLOAT_EQ (c.time, 0.06f);

    // "WAIT": 301 ms without voice freezes everything where it is.
    analyzer.lastVoiceMs = now() - 400;
    const float progress = c.smoothedProgress, phase = c.phase, time = c.time;
    for (int i = 0; i < 5; ++i)
        c.timerCallback();
    EXPECT_EQ (c.smoothedProgress, progress);
    EXPECT_EQ (c.phase, phase);
    EXPECT_EQ (c.time, time);
    EXPECT_TRUE (c.isVisible());

    // Analysing: the cloud heads for its fullest form, voice or not.
    analyzer.setState (AnalysisState::analysing);
    for (int i = 0; i < 60; ++i)
        c.timerCallback();
    EXPECT_NEAR (c.smoothedProgress, 1.0f, 1e-4f);

    // Done: hidden, and the next learn starts from an empty-looking cloud.
    analyzer.setState (AnalysisState::learned);
    c.timerCallback();
    EXPECT_FALSE (c.isVisible());
    EXPECT_EQ (c.smoothedProgress, 0.0f);
}

// The dimmer darkens everything but the input frame and the AUTO button by black at 0x66.
TEST (LearnDimmerMask, HolesStayUndimmed)
{
    LearnDimmer dimmer;
    dimmer.setSize (900, 350);
    const juce::Rectangle<float> frame (340.0f, 99.0f, 219.0f, 179.0f), button (337.0f, 3.0f, 225.0f, 39.0f);
    const float h = button.getHeight();
    dimmer.mask.clear();
    dimmer.mask.setUsingNonZeroWinding (false);
    dimmer.mask.addRectangle (0.0f, 0.0f, 900.0f, 350.0f);
    dimmer.mask.addRoundedRectangle (frame, 20.0f);
    dimmer.mask.addRoundedRectangle (button.getX() + 0.1f * h, button.getY() + 0.125f * h, button.getWidth() - 0.2f * h,
                                     0.75f * h, 0.375f * h);

    juce::Image image (juce::Image::RGB, 900, 350, false);
    image.clear (image.getBounds(), juce::Colours::white);
    {
        juce::Graphics g (image);
        dimmer.paint (g);
    }
    // White under black at 0x66 (40 %) is 153.
    const auto isDimmed = [&] (int x, int y)
    {
        const auto c = image.getPixelAt (x, y);
        return std::abs (c.getRed() - 153) <= 1 && c.getRed() == c.getGreen() && c.getGreen() == c.getBlue();
    };
    EXPECT_EQ (image.getPixelAt (450, 188), juce::Colours::white); // inside the input frame
    EXPECT_EQ (image.getPixelAt (450, 22), juce::Colours::white);  // on the AUTO button
    EXPECT_TRUE (isDimmed (10, 10));
    EXPECT_TRUE (isDimmed (890, 340));
    EXPECT_TRUE (isDimmed (342, 101)); // the frame's rounded corner
    EXPECT_TRUE (isDimmed (339, 22));  // the pill is inset from the button's edge
}
