#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <vector>

class PlumoraProcessor;

// The particle cloud over the level display while a voice is learned: 48000
// particles along three wavy bands that spread apart and thicken as the learn
// progresses, with a glow growing around the middle band. It shows itself while
// the analyser is busy and freezes while no voice arrives.
class LearnOverlayCloud : public juce::Component, public juce::Timer
{
public:
    explicit LearnOverlayCloud (PlumoraProcessor& p);

    void paint (juce::Graphics& g) override;
    void timerCallback() override;

    struct Particle
    {
        int layer;        // band 0, 1 or 2
        float x;          // fraction of the width
        float offset;     // from the band centre, in band widths
        float threshold;  // drawn once the show limit reaches it
        float angle;      // wobble phase
        float speed;      // wobble speed
        float brightness; // intensity
        float size;       // radius factor
    };

    static constexpr int numParticles = 48000;
    static constexpr juce::int64 particleSeed = 7367797;

    // Per-frame constants of a progress p (0..1) at pixel scale sigma.
    struct Shape
    {
        float spread;      // band width in pixels, per image height
        float showLimit;   // particles with a threshold up to this are drawn
        float radiusScale; // particle radius per size unit
        float glow;        // 0 up to progress 0.15, 1 from 0.9
        float fade;        // intensity of single particles
    };
    static Shape shape (float progress, float sigma) noexcept;

    // Renders one frame at imageWidth x imageHeight pixels, sigma pixels per
    // logical unit, into `image`. paint calls it; tests and still pictures may too.
    void renderFrame (int imageWidth, int imageHeight, float sigma);
    // Frames rendered so far (paint shows an unchanged frame without rendering it).
    int getRenderCount() const noexcept { return renderCount; }

    std::vector<Particle> particles;           // in the order the seeded generator made them
    std::vector<float> density;                // one frame's deposits, row by row
    std::vector<float> thickness;              // per column width factor
    std::array<std::vector<float>, 3> centres; // per column y of each band
    juce::Image image;                         // the last frame, RGB

    float smoothedProgress = 0.0f;
    float visibility = 0.0f;
    float phase = 0.0f;
    float time = 0.0f;

private:
    void depositParticles (const Shape& s, int w, int h, float sigma);
    void colourPixels (const Shape& s, int w, int h);

    PlumoraProcessor& processor;

    // What the last rendered frame was made from: a paint with the same inputs
    // (the animation frozen, or another component's repaint) shows it again.
    struct FrameInputs
    {
        int width = 0, height = 0;
        float sigma = 0.0f, time = 0.0f, phase = 0.0f, progress = 0.0f;

        bool operator== (const FrameInputs& o) const noexcept
        {
            return width == o.width && height == o.height && sigma == o.sigma && time == o.time && phase == o.phase &&
                   progress == o.progress;
        }
    } rendered;
    int renderCount = 0;

    // The colour pass: each pixel's distance from the colour centre (per size),
    // the glow band's width per column and scratch rows, kept between frames.
    std::vector<float> colourDistance;
    int colourDistanceWidth = 0;
    std::vector<float> glowWidth, rowValue, rowRed, rowGreen, rowBlue;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LearnOverlayCloud)
};
