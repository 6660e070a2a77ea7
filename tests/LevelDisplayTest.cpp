// The level display: level mapping, layout units, the history it records per
// tick, the settle pause after a resize and what it draws where.
#include "TestHelpers.h"
#include "gui/Frame.h"
#include "gui/SpectrumAnalyzer.h"

#include <gtest/gtest.h>

namespace
{
juce::Image renderComponent (juce::Component& c, int w, int h)
{
    juce::Image image (juce::Image::ARGB, w, h, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    c.paint (g);
    return image;
}

bool isWhite (juce::Colour c)
{
    return c.getRed() > 250 && c.getGreen() > 250 && c.getBlue() > 250 && c.getAlpha() > 250;
}

struct LevelDisplayRig
{
    LevelDisplayRig()
    {
        testing_helpers::prepare (processor, 2, 48000.0, 256);
        display.setVisible (true);
        display.setSize (900, 350);
        for (int i = 0; i < SpectrumAnalyzer::settleTicks; ++i)
            display.timerCallback();
    }

    void meters (float input, float output)
    {
        processor.levelRider.publishedInputDb = input;
        processor.levelRider.publishedOutputDb = output;
    }

    PlumoraProcessor processor;
    SpectrumAnalyzer display{ processor };
};
} // namespace

TEST (LevelDisplay, LevelMapping)
{
    const float h = 350.0f;
    struct Case
    {
        float dB, y;
    };
    for (auto c : { Case{ -100.0f, 0.92f * h }, Case{ -60.0f, 0.92f * h }, Case{ -30.0f, 0.92f * h },
                    Case{ 0.0f, 0.1f * h + 0.82f * h * (1.0f - 30.0f / 35.0f) }, Case{ 5.0f, 0.1f * h },
                    Case{ 24.0f, 0.1f * h } })
        EXPECT_NEAR (SpectrumAnalyzer::levelToY (c.dB, h), c.y, 1e-3f) << c.dB;

    EXPECT_NEAR (SpectrumAnalyzer::levelToY (0.0f, h) / h, 0.217f, 0.001f);
}

TEST (LevelDisplay, LayoutUnitsAndTheirMinimums)
{
    struct Case
    {
        float width, r, g, s, F;
    };
    for (auto c : { Case{ 900.0f, 18.0f, 855.0f, 13.5f, 8.1f }, Case{ 1800.0f, 36.0f, 1710.0f, 27.0f, 16.2f },
                    Case{ 199.0f, 4.0f, 189.0f, 3.5f, 2.0f }, Case{ 120.0f, 4.0f, 110.0f, 3.5f, 2.0f } })
    {
        const auto geo = SpectrumAnalyzer::geometry (c.width);
        EXPECT_FLOAT_EQ (geo.r, c.r) << c.width;
        EXPECT_FLOAT_EQ (geo.g, c.g) << c.width;
        EXPECT_FLOAT_EQ (geo.s, c.s) << c.width;
        EXPECT_NEAR (geo.F, c.F, 1e-5f) << c.width;
    }
}

TEST (LevelDisplay, RecordsOneValuePairPerTickOnlyWhenVisibleAndSettled)
{
    LevelDisplayRig rig;
    auto& d = rig.display;

    rig.meters (-20.0f, -10.0f);
    d.timerCallback();
    EXPECT_EQ (d.getHistoryPosition(), 1);
    EXPECT_EQ (d.getInputHistory()[0], -20.0f);
    EXPECT_EQ (d.getOutputHistory()[0], -10.0f);

    d.setVisible (false);
    d.timerCallback();
    EXPECT_EQ (d.getHistoryPosition(), 1);
    d.setVisible (true);

    // A resize blanks the display and pauses recording for five ticks; the history survives it.
    d.setSize (600, 233);
    rig.meters (-5.0f, -3.0f);
    for (int i = 0; i < SpectrumAnalyzer::settleTicks; ++i)
    {
        EXPECT_TRUE (renderComponent (d, 600, 233).getPixelAt (585, 200).isTransparent());
        d.timerCallback();
    }
    EXPECT_FALSE (renderComponent (d, 600, 233).getPixelAt (585, 200).isTransparent());
    EXPECT_EQ (d.getHistoryPosition(), 1);
    EXPECT_EQ (d.getOutputHistory()[0], -10.0f);

    d.timerCallback();
    EXPECT_EQ (d.getHistoryPosition(), 2);
    EXPECT_EQ (d.getOutputHistory()[1], -3.0f);

    // The history wraps after 128 ticks; its oldest entry is then the next one written.
    for (int i = 0; i < SpectrumAnalyzer::historySize - 2; ++i)
        d.timerCallback();
    EXPECT_EQ (d.getHistoryPosition(), 0);
    EXPECT_EQ (d.getOutputHistory()[0], -10.0f);
}

// The output dot's white centre marks the newest output level at x = g.
TEST (LevelDisplay, NewestOutputLevelIsDrawnAtItsPlace)
{
    LevelDisplayRig rig;
    const float h = 350.0f;
    const int g = 855;

    // No signal: both curves lie on the bottom of the scale.
    auto silent = renderComponent (rig.display, 900, 350);
    EXPECT_TRUE (isWhite (silent.getPixelAt (g, juce::roundToInt (0.92f * h))));
    EXPECT_TRUE (isWhite (silent.getPixelAt (g, juce::roundToInt (0.92f * h) - 7)));
    EXPECT_FALSE (isWhite (silent.getPixelAt (g, juce::roundToInt (0.92f * h) - 10)));

    rig.meters (-20.0f, 0.0f);
    rig.display.timerCallback();
    auto loud = renderComponent (rig.display, 900, 350);
    const int y0 = juce::roundToInt (SpectrumAnalyzer::levelToY (0.0f, h)); // 0.217 h
    EXPECT_TRUE (isWhite (loud.getPixelAt (g, y0)));
    EXPECT_FALSE (isWhite (loud.getPixelAt (g, juce::roundToInt (0.92f * h))));

    // The input dot (light blue) sits at the newest input level.
    const auto input = loud.getPixelAt (g, juce::roundToInt (SpectrumAnalyzer::levelToY (-20.0f, h)));
    EXPECT_GT ((int) input.getBlue(), (int) input.getRed() + 15);
}

// While learning, the target marker, the input curve and the input dot are hidden and the accent turns red.
TEST (LevelDisplay, LearningShowsOnlyTheOutputCurveInRed)
{
    LevelDisplayRig rig;
    const float h = 350.0f;
    rig.meters (-20.0f, -6.0f);
    rig.display.timerCallback();

    const int yTarget = juce::roundToInt (SpectrumAnalyzer::levelToY (rig.processor.levelRider.targetInput.load(), h));
    const int yInput = juce::roundToInt (SpectrumAnalyzer::levelToY (-20.0f, h));
    const int yOutput = juce::roundToInt (SpectrumAnalyzer::levelToY (-6.0f, h));

    const auto idle = renderComponent (rig.display, 900, 350);
    rig.processor.analyzer.setState (AnalysisState::learning);
    const auto learning = renderComponent (rig.display, 900, 350);

    // The marker's line is brightest towards the plot's right end.
    EXPECT_GT (idle.getPixelAt (780, yTarget).getBrightness(),
               learning.getPixelAt (780, yTarget).getBrightness() + 0.3f);
    EXPECT_GT ((int) idle.getPixelAt (855, yInput).getBlue(), (int) idle.getPixelAt (855, yInput).getRed());
    EXPECT_LT ((int) learning.getPixelAt (855, yInput).getBlue(), (int) idle.getPixelAt (855, yInput).getBlue());

    // Ring of the output dot: 0xffeda6a2 normally, 0xffe25c5c while learning.
    const auto ringIdle = idle.getPixelAt (855 + 11, yOutput);
    const auto ringLearning = learning.getPixelAt (855 + 11, yOutput);
    EXPECT_EQ (ringIdle, juce::Colour (0xffeda6a2));
    EXPECT_EQ (ringLearning, juce::Colour (0xffe25c5c));
}
