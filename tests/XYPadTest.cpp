#include "EditorTestSupport.h"

#include "plugin/Parameters.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace editortest;
using testing_helpers::setParameter;

namespace
{
// A pad over the ten bands of a processor, as the editor builds it.
struct PadFixture
{
    explicit PadFixture (int width = 500, int height = 200)
    {
        for (int n = 1; n <= 10; ++n)
            pad.addHandle (*p.apvts.getParameter (bandFreq (n)), *p.apvts.getParameter (bandGain (n)));
        pad.setSize (width, height);
    }

    void press (juce::Point<float> at, int clicks = 1)
    {
        pad.mouseDown (mouseEvent (pad, at, clicks));
        pad.mouseUp (mouseEvent (pad, at, clicks));
    }

    PlumoraProcessor p;
    XYPad pad;
};
} // namespace

TEST (XYPad, DotsSitAtTheBandFrequencyAndGain)
{
    PadFixture f (500, 200);
    const float w = 500.0f, h = 200.0f;
    for (int n = 1; n <= 10; ++n)
    {
        const float hz = plumora::defaultBandFrequencies[(size_t) n - 1];
        EXPECT_NEAR (f.pad.getHandle (n - 1).position.x, std::log2 (hz / 20.0f) / 10.0f * w, 1e-3f) << n;
        EXPECT_NEAR (f.pad.getHandle (n - 1).position.y, 0.5f * h, 1e-4f) << n; // 0 dB on the middle line
    }
    EXPECT_NEAR (f.pad.getHandle (0).position.x, 0.2f * w, 1e-3f);
    EXPECT_NEAR (f.pad.getHandle (9).position.x, 0.89658f * w, 0.01f);

    // A change from elsewhere (host automation, a knob) moves the dot.
    setParameter (f.p, "EQ2Gain", 24.0f);
    setParameter (f.p, "EQ3Gain", -24.0f);
    EXPECT_NEAR (f.pad.getHandle (1).position.y, 0.0f, 1e-4f);
    EXPECT_NEAR (f.pad.getHandle (2).position.y, h, 1e-4f);

    // Resizing keeps every dot at the same relative place.
    f.pad.setSize (1000, 300);
    for (int i = 0; i < 10; ++i)
    {
        const auto& handle = f.pad.getHandle (i);
        EXPECT_NEAR (handle.position.x, handle.frequencyParameter->getValue() * 1000.0f, 1e-3f);
        EXPECT_NEAR (handle.position.y, 300.0f - handle.gainParameter->getValue() * 300.0f, 1e-3f);
    }
}

TEST (XYPad, APressGrabsTheFirstDotWithinNinePixels)
{
    struct Case
    {
        juce::Point<float> offset;
        bool grabs;
    };
    // Band 1's dot is at (100, 100); presses land on whole pixels.
    const Case cases[] = {
        { { 8.0f, 4.0f }, true },                              // 8.94 px
        { { 9.0f, 0.0f }, false },                             // 9 px
        { { 0.0f, -9.0f }, false }, { { -6.0f, 6.0f }, true }, // 8.49 px
        { { 7.0f, 6.0f }, false },                             // 9.22 px
    };
    for (const auto& c : cases)
    {
        PadFixture f;
        f.pad.selectedBand = 4;
        const auto dot = f.pad.getHandle (0).position;
        ASSERT_EQ (dot, juce::Point<float> (100.0f, 100.0f));
        f.pad.mouseDown (mouseEvent (f.pad, dot + c.offset));
        EXPECT_EQ (f.pad.getGrabbedHandle() != nullptr, c.grabs) << c.offset.toString();
        // A press away from every dot changes nothing, not even the selection.
        EXPECT_EQ (f.pad.selectedBand, c.grabs ? 0 : 4) << c.offset.toString();
    }
}

TEST (XYPad, OverlappingDotsGiveTheLowerBandAndTheGrabbedBandIsSelected)
{
    PadFixture f;
    // Band 4 on top of band 3.
    setParameter (f.p, "EQ4Freq", 300.0f);
    f.press (f.pad.getHandle (2).position);
    EXPECT_EQ (f.pad.getGrabbedHandle(), &f.pad.getHandle (2));
    EXPECT_EQ (f.pad.selectedBand, 2);

    // Band 5 shares band 3's frequency but sits 12 dB higher: pressing band 5's
    // dot grabs and selects band 5, so the knobs edit the band being dragged.
    setParameter (f.p, "EQ5Freq", 300.0f);
    setParameter (f.p, "EQ5Gain", 12.0f);
    f.pad.repaint();
    f.press (f.pad.getHandle (4).position);
    EXPECT_EQ (f.pad.getGrabbedHandle(), &f.pad.getHandle (4));
    EXPECT_EQ (f.pad.selectedBand, 4);
}

TEST (XYPad, DraggingMovesTheBandWithinItsRanges)
{
    struct Case
    {
        juce::Point<float> to;
        float hz, db;
    };
    const float w = 500.0f, h = 200.0f;
    const Case cases[] = {
        { { 0.5f * w, 0.5f * h }, 20.0f * std::pow (2.0f, 5.0f), 0.0f },
        { { 0.5f * w, 0.0f }, 640.0f, 24.0f },   // top edge: +24 dB
        { { 0.5f * w, -80.0f }, 640.0f, 24.0f }, // above the pad: still +24 dB
        { { 0.5f * w, 1.5f * h }, 640.0f, -24.0f },
        { { -40.0f, 0.25f * h }, 20.0f, 12.0f },
        { { 2.0f * w, 0.75f * h }, 20000.0f, -12.0f }, // the range ends at 20 kHz
    };
    for (const auto& c : cases)
    {
        PadFixture f;
        const auto dot = f.pad.getHandle (6).position;
        GestureCounter frequency (*f.pad.getHandle (6).frequencyParameter), gain (*f.pad.getHandle (6).gainParameter);

        f.pad.mouseDown (mouseEvent (f.pad, dot));
        EXPECT_EQ (frequency.begins, 1);
        EXPECT_EQ (gain.begins, 1);
        f.pad.mouseDrag (mouseEvent (f.pad, c.to));
        f.pad.mouseUp (mouseEvent (f.pad, c.to));
        EXPECT_EQ (frequency.ends, 1);
        EXPECT_EQ (gain.ends, 1);

        EXPECT_NEAR (raw (f.p, "EQ7Freq"), c.hz, 1e-3f * c.hz) << c.to.toString();
        EXPECT_NEAR (raw (f.p, "EQ7Gain"), c.db, 0.006f) << c.to.toString();
        EXPECT_EQ (f.pad.selectedBand, 6);

        // Still grabbed after the release; the next move lets go without another gesture.
        EXPECT_NE (f.pad.getGrabbedHandle(), nullptr);
        f.pad.mouseMove (mouseEvent (f.pad, c.to));
        EXPECT_EQ (f.pad.getGrabbedHandle(), nullptr);
        EXPECT_EQ (frequency.ends, 1);
    }
}

TEST (XYPad, APressAwayFromTheDotsLetsGoOfTheLastBand)
{
    // Touch and pen input: no mouse move comes between a release and the next
    // press, so the band grabbed before is still held when a press misses every dot.
    PadFixture f;
    auto& band7 = f.pad.getHandle (6);
    GestureCounter frequency (*band7.frequencyParameter), gain (*band7.gainParameter);
    const auto dot = band7.position;
    f.press (dot);
    ASSERT_EQ (f.pad.getGrabbedHandle(), &band7);
    const float hz = raw (f.p, "EQ7Freq"), db = raw (f.p, "EQ7Gain");

    const juce::Point<float> away (dot.x - 60.0f, dot.y + 50.0f), to (dot.x + 80.0f, dot.y - 70.0f);
    f.pad.mouseDown (mouseEvent (f.pad, away));
    f.pad.mouseDrag (mouseEvent (f.pad, to));
    f.pad.mouseUp (mouseEvent (f.pad, to));

    EXPECT_EQ (f.pad.getGrabbedHandle(), nullptr);
    EXPECT_EQ (raw (f.p, "EQ7Freq"), hz);
    EXPECT_EQ (raw (f.p, "EQ7Gain"), db);
    EXPECT_EQ (f.pad.selectedBand, 6);
    for (auto* counter : { &frequency, &gain })
    {
        EXPECT_EQ (counter->begins, 1);
        EXPECT_EQ (counter->ends, 1);
        EXPECT_EQ (counter->unmatchedEnds, 0);
    }
}

TEST (XYPad, APadClosedMidDragEndsItsGestureOnce)
{
    // A window closed while a dot is held never sees the release: the host must
    // still hear the gesture end, and a gesture already ended must not end twice.
    for (const bool released : { false, true })
    {
        PlumoraProcessor p;
        GestureCounter frequency (*p.apvts.getParameter ("EQ3Freq")), gain (*p.apvts.getParameter ("EQ3Gain"));
        {
            XYPad pad;
            for (int n = 1; n <= 10; ++n)
                pad.addHandle (*p.apvts.getParameter (bandFreq (n)), *p.apvts.getParameter (bandGain (n)));
            pad.setSize (500, 200);
            const auto dot = pad.getHandle (2).position;
            pad.mouseDown (mouseEvent (pad, dot));
            pad.mouseDrag (mouseEvent (pad, dot + juce::Point<float> (20.0f, -30.0f)));
            if (released)
                pad.mouseUp (mouseEvent (pad, dot + juce::Point<float> (20.0f, -30.0f)));
        }
        for (auto* counter : { &frequency, &gain })
        {
            EXPECT_EQ (counter->begins, 1) << "released " << released;
            EXPECT_EQ (counter->ends, 1) << "released " << released;
            EXPECT_EQ (counter->unmatchedEnds, 0) << "released " << released;
        }
    }
}

TEST (XYPad, APressLeavesTheBandWhereItIs)
{
    PadFixture f;
    setParameter (f.p, "EQ2Gain", 7.25f);
    setParameter (f.p, "EQ2Freq", 180.0f);
    std::vector<float> seen;
    struct Recorder : juce::AudioProcessorParameter::Listener
    {
        std::vector<float>& values;
        explicit Recorder (std::vector<float>& v) : values (v) {}
        void parameterValueChanged (int, float v) override { values.push_back (v); }
        void parameterGestureChanged (int, bool) override {}
    } recorder (seen);
    auto& gainParameter = *f.pad.getHandle (1).gainParameter;
    gainParameter.addListener (&recorder);

    f.press (f.pad.getHandle (1).position);
    gainParameter.removeListener (&recorder);

    // The host hears the gain move (so the gesture is recorded) and come back to the dot.
    ASSERT_EQ (seen.size(), 2u);
    EXPECT_NE (seen[0], seen[1]);
    EXPECT_NEAR (raw (f.p, "EQ2Gain"), 7.25f, 0.006f);
    EXPECT_NEAR (raw (f.p, "EQ2Freq"), 180.0f, 0.01f);
}

TEST (XYPad, DoubleClickPutsTheGainBackToZero)
{
    PadFixture f;
    setParameter (f.p, "EQ9Gain", -9.0f);
    setParameter (f.p, "EQ9Freq", 5000.0f);
    const auto dot = f.pad.getHandle (8).position;

    GestureCounter gain (*f.pad.getHandle (8).gainParameter);
    // The framework delivers the double click after the second release.
    f.press (dot, 1);
    f.pad.mouseDown (mouseEvent (f.pad, dot, 2));
    f.pad.mouseUp (mouseEvent (f.pad, dot, 2));
    f.pad.mouseDoubleClick (mouseEvent (f.pad, dot, 2));
    EXPECT_EQ (raw (f.p, "EQ9Gain"), 0.0f);
    EXPECT_NEAR (raw (f.p, "EQ9Freq"), 5000.0f, 0.01f);
    // The host records the reset as an edit of its own: inside a gesture.
    EXPECT_EQ (gain.changesOutsideGesture, 0);
    EXPECT_EQ (gain.begins, gain.ends);

    // A double click away from the dots changes nothing.
    setParameter (f.p, "EQ9Gain", -9.0f);
    f.pad.mouseMove (mouseEvent (f.pad, { 1.0f, 1.0f }));
    f.pad.mouseDown (mouseEvent (f.pad, { 1.0f, 1.0f }, 2));
    f.pad.mouseDoubleClick (mouseEvent (f.pad, { 1.0f, 1.0f }, 2));
    EXPECT_EQ (raw (f.p, "EQ9Gain"), -9.0f);
}

TEST (XYPad, PaintsTheDotsAndMarksTheSelectedBand)
{
    PadFixture f (500, 200);
    f.pad.selectedBand = 3;
    juce::Image image (juce::Image::ARGB, 500, 200, true);
    {
        juce::Graphics g (image);
        f.pad.paintEntireComponent (g, true);
    }
    const auto at = [&] (juce::Point<float> p) { return image.getPixelAt ((int) p.x, (int) p.y); };
    // Band 1: a plain white dot. Band 4: the selection ring around its dot.
    EXPECT_EQ (at (f.pad.getHandle (0).position).getARGB(), 0xfffafbfbu);
    EXPECT_EQ (at (f.pad.getHandle (0).position + juce::Point<float> (6.0f, 0.0f)).getAlpha(), 0);
    const auto ring = at (f.pad.getHandle (3).position + juce::Point<float> (6.0f, 0.0f));
    EXPECT_GT (ring.getAlpha(), 200);
    // Between two unselected dots the pad stays transparent.
    EXPECT_EQ (image.getPixelAt (50, 20).getAlpha(), 0);
}
