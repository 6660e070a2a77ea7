// The PRO EQ display: the grid frame, the output spectrum read from the display
// feed, and the equaliser curve drawn from the bands the MATCH stage applies.
#include "TestHelpers.h"
#include "gui/EQSpectrumAnalyzer.h"
#include "gui/Frame.h"
#include "gui/FrequencyCurve.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using testing_helpers::setParameter;

juce::Image render (std::function<void (juce::Graphics&)> paint, int w, int h)
{
    juce::Image image (juce::Image::ARGB, w, h, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    paint (g);
    return image;
}

// What the audio thread's feed does: samples into the FIFO, then the ready flag.
void feed (PlumoraProcessor& p, const std::vector<float>& samples)
{
    int start1, size1, start2, size2;
    p.displayFifo.prepareToWrite ((int) samples.size(), start1, size1, start2, size2);
    ASSERT_EQ (size1 + size2, (int) samples.size());
    p.displayBuffer.copyFrom (0, start1, samples.data(), size1);
    p.displayBuffer.copyFrom (0, start2, samples.data() + size1, size2);
    p.displayFifo.finishedWrite (size1 + size2);
    p.displayDataReady = true;
}

std::vector<float> sine (double hz, double fs, int n, float amplitude = 1.0f)
{
    std::vector<float> x ((size_t) n);
    for (int i = 0; i < n; ++i)
        x[(size_t) i] = amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * hz * i / fs);
    return x;
}

// The points of a path, without its closing segments.
std::vector<juce::Point<float>> points (const juce::Path& path)
{
    std::vector<juce::Point<float>> result;
    for (juce::Path::Iterator it (path); it.next();)
        if (it.elementType == juce::Path::Iterator::startNewSubPath || it.elementType == juce::Path::Iterator::lineTo)
            result.push_back ({ it.x1, it.y1 });
    return result;
}

struct AnalyserRig
{
    explicit AnalyserRig (double fs, int w = 900, int h = 211)
    {
        testing_helpers::prepare (processor, 1, fs, 512);
        processor.enableDisplayFeed ((int) fs);
        analyser.setVisible (true);
        analyser.setSize (w, h);
    }

    ~AnalyserRig() { processor.disableDisplayFeed(); }

    // The ticks after a layout that only wait; the last one builds the columns.
    void settle()
    {
        processor.displayDataReady = true;
        for (int i = 0; i < EQSpectrumAnalyzer::settleTicks; ++i)
            analyser.timerCallback();
    }

    PlumoraProcessor processor;
    EQSpectrumAnalyzer analyser{ processor };
};
} // namespace

TEST (EqFrame, GridLinesAndPanelAtTheirPlaces)
{
    Frame frame;
    frame.showDecibelGrid = true;
    frame.setSize (657, 211);
    const auto image = render ([&] (juce::Graphics& g) { frame.paint (g); }, 657, 211);

    // A column away from every vertical line, rows on the lines.
    const int x = 320;
    EXPECT_EQ (image.getPixelAt (x, 0), juce::Colour (0xff191a1a));
    EXPECT_EQ (image.getPixelAt (x, 2), juce::Colour (0xff191a1a));
    EXPECT_EQ (image.getPixelAt (2, 100), juce::Colour (0xff191a1a));

    const int zeroDb = (int) (0.5f * 211.0f); // 105.5: the line straddles rows 105 and 106
    EXPECT_NE (image.getPixelAt (x, zeroDb), image.getPixelAt (x, zeroDb - 4));

    // At a height of 480 the +12, 0 and -12 dB lines lie on whole rows; 1 kHz falls between two columns.
    Frame wide;
    wide.showDecibelGrid = true;
    wide.setSize (1000, 480);
    const auto big = render ([&] (juce::Graphics& g) { wide.paint (g); }, 1000, 480);
    EXPECT_EQ (big.getPixelAt (500, 120), juce::Colour (0xff4a4b4b));
    EXPECT_EQ (big.getPixelAt (500, 240), juce::Colour (0xff535454));
    EXPECT_EQ (big.getPixelAt (500, 360), juce::Colour (0xff4a4b4b));
    const int major = (int) Frame::frequencyToX (1000.0, 1000.0f); // 564.39
    EXPECT_GT (big.getPixelAt (major, 300).getRed(), 0x30);        // 61 % of 0x56 over the dark panel
    EXPECT_LT (big.getPixelAt (major - 6, 300).getRed(), 0x20);

    struct Shade
    {
        float amount;
        juce::uint32 argb;
    };
    for (auto s : { Shade{ 0.01f, 0xff4a4b4b }, Shade{ 0.06f, 0xff535454 }, Shade{ 0.082f, 0xff565757 },
                    Shade{ 0.4f, 0xff7d7d7d }, Shade{ 2.8f, 0xffcfcfcf } })
        EXPECT_EQ (juce::Colour (0xff494a4a).brighter (s.amount), juce::Colour (s.argb)) << s.amount;

    // The labels lie in the overlay, drawn above the child displays.
    const auto labels = render ([&] (juce::Graphics& g) { wide.paintOverChildren (g); }, 1000, 480);
    int lit = 0;
    for (int yy = 9; yy < 37; ++yy)
        for (int xx = 4; xx < 46; ++xx)
            lit += labels.getPixelAt (xx, yy).getAlpha() > 0 ? 1 : 0; // the "20" label
    EXPECT_GT (lit, 10);
    EXPECT_EQ (big.getPixelAt (10, 10).getAlpha(), 255);
}

// On a high-resolution display the panel is drawn from a copy at the display's pixel scale; a later
// change of scale redraws that copy.
TEST (EqFrame, DrawsAtEveryPixelScale)
{
    Frame frame;
    frame.showDecibelGrid = true;
    frame.setSize (1000, 480);
    for (float scale : { 2.0f, 1.0f, 1.5f })
    {
        const int w = (int) (1000 * scale), h = (int) (480 * scale);
        const auto image = render (
            [&] (juce::Graphics& g) {
                g.addTransform (juce::AffineTransform::scale (scale));
                frame.paint (g);
                frame.paintOverChildren (g);
            },
            w, h);
        int brightest = 0;
        for (int y = (int) (239 * scale); y <= (int) (242 * scale); ++y)
            brightest = std::max (brightest, (int) image.getPixelAt (w / 2, y).getRed());
        EXPECT_GT (brightest, 0x40) << scale; // the 0 dB line (softened where the panel is scaled up)
        EXPECT_LT (image.getPixelAt (w / 2, (int) (230 * scale)).getRed(), 0x30) << scale;
        EXPECT_EQ (image.getPixelAt (w / 2, 1).getARGB(), 0xff191a1au) << scale; // inner edge
    }
}

TEST (EqFrame, WithoutGridOnlyARoundedPanel)
{
    Frame frame;
    frame.setSize (219, 179);
    const auto image = render (
        [&] (juce::Graphics& g)
        {
            frame.paint (g);
            frame.paintOverChildren (g);
        },
        219, 179);
    EXPECT_TRUE (image.getPixelAt (0, 0).isTransparent()); // corner 20
    EXPECT_EQ (image.getPixelAt (109, 89).getAlpha(), 255);
    EXPECT_NEAR ((int) image.getPixelAt (76, 53).getRed(), 0x32, 1); // the gradient's centre
}

TEST (EqAnalyser, ColumnsGroupTheBinsByPixel)
{
    struct Case
    {
        double fs;
        int width, firstColumnLastBin, secondColumnX, count;
    };
    for (auto c : { Case{ 44100.0, 900, 1, 10, 488 }, Case{ 8000.0, 900, 10, 10, 479 },
                    Case{ 192000.0, 657, 0, 81, 387 }, Case{ 48000.0, 450, 1, 11, 289 } })
    {
        AnalyserRig rig (c.fs, c.width);
        rig.settle();
        const auto& columns = rig.analyser.getColumns();
        ASSERT_EQ (rig.analyser.getColumnCount(), c.count) << c.fs;
        EXPECT_EQ (columns[0].firstBin, 0);
        EXPECT_EQ (columns[0].x, 0);
        EXPECT_EQ (columns[0].lastBin, c.firstColumnLastBin) << c.fs;
        EXPECT_EQ (columns[1].x, c.secondColumnX) << c.fs;

        for (int i = 1; i < c.count; ++i)
        {
            EXPECT_EQ (columns[(size_t) i].firstBin, columns[(size_t) i - 1].lastBin + 1);
            EXPECT_GT (columns[(size_t) i].x, columns[(size_t) i - 1].x);
        }
        EXPECT_EQ (columns[(size_t) c.count - 1].lastBin, 2047);
    }
}

TEST (EqAnalyser, EmptyFeedPutsEveryColumnAtTheBottom)
{
    AnalyserRig rig (44100.0);
    const auto nothing = render ([&] (juce::Graphics& g) { rig.analyser.paint (g); }, 900, 211);
    EXPECT_TRUE (rig.analyser.getRawPath().isEmpty()); // nothing is drawn before the columns exist

    rig.settle();
    render ([&] (juce::Graphics& g) { rig.analyser.paint (g); }, 900, 211);
    const auto pts = points (rig.analyser.getRawPath());
    ASSERT_EQ ((int) pts.size(), rig.analyser.getColumnCount() + 2);
    EXPECT_EQ (pts.front(), juce::Point<float> (900.0f, 800.0f));
    EXPECT_EQ (pts.back(), juce::Point<float> (-900.0f, 211.0f));
    for (size_t i = 1; i + 1 < pts.size(); ++i)
        ASSERT_EQ (pts[i].y, 211.5f) << i;
}

// The feed as the audio thread fills it. With no block at all (a stopped
// transport right after the window opens) the analyser waits and draws nothing;
// silent blocks put every column on the bottom edge.
TEST (EqAnalyser, SilentBlocksPutEveryColumnAtTheBottom)
{
    PlumoraProcessor p;
    testing_helpers::prepare (p, 2, 44100.0, 512);
    p.enableDisplayFeed (44100);
    EQSpectrumAnalyzer analyser (p);
    analyser.setVisible (true);
    analyser.setSize (900, 211);
    const auto paint = [&] { render ([&] (juce::Graphics& g) { analyser.paint (g); }, 900, 211); };

    for (int tick = 0; tick < 10; ++tick)
        analyser.timerCallback();
    paint();
    EXPECT_EQ (analyser.getColumnCount(), 0);
    EXPECT_TRUE (analyser.getRawPath().isEmpty());

    juce::AudioBuffer<float> silence (2, 512);
    juce::MidiBuffer midi;
    for (int tick = 0; tick < 10; ++tick)
    {
        for (int block = 0; block < 2; ++block)
        {
            silence.clear();
            p.processBlock (silence, midi);
        }
        analyser.timerCallback();
    }
    paint();
    ASSERT_GT (analyser.getColumnCount(), 0);
    const auto pts = points (analyser.getRawPath());
    ASSERT_EQ ((int) pts.size(), analyser.getColumnCount() + 2);
    for (size_t i = 1; i + 1 < pts.size(); ++i)
        ASSERT_EQ (pts[i].y, 211.5f) << i;
    p.disableDisplayFeed();
}

// A host preparing at another rate while the window is open: at its next tick
// the analyser draws every bin where its frequency lies on the new rate's axis.
TEST (EqAnalyser, ColumnsFollowARateChange)
{
    for (auto [from, to] : { std::pair{ 44100.0, 96000.0 }, std::pair{ 48000.0, 8000.0 } })
    {
        SCOPED_TRACE (juce::String (from) + " -> " + juce::String (to));
        AnalyserRig rig (from);
        rig.settle();
        AnalyserRig atNewRate (to);
        atNewRate.settle();

        testing_helpers::prepare (rig.processor, 1, to, 512);
        feed (rig.processor, sine (1000.0, to, 4096));
        rig.analyser.timerCallback();

        const int count = atNewRate.analyser.getColumnCount();
        ASSERT_EQ (rig.analyser.getColumnCount(), count);
        for (size_t i = 0; i < (size_t) count; ++i)
        {
            const auto a = rig.analyser.getColumns()[i], b = atNewRate.analyser.getColumns()[i];
            ASSERT_TRUE (a.firstBin == b.firstBin && a.lastBin == b.lastBin && a.x == b.x) << i;
        }

        // The tone's column lies at 1 kHz on the axis: log2 (1000 / 20) / 10 of the width.
        const int bin = juce::roundToInt (1000.0 * EQSpectrumAnalyzer::fftSize / to);
        for (size_t i = 0; i < (size_t) count; ++i)
        {
            if (const auto& c = rig.analyser.getColumns()[i]; c.firstBin <= bin && bin <= c.lastBin)
            {
                EXPECT_NEAR (c.x, std::log2 (1000.0 / 20.0) / 10.0 * 900.0, 2.0);
            }
        }
    }
}

// Four transforms overlapping by half; a full-scale sine on a bin reads 1.0 (0 dB) once all four are in.
TEST (EqAnalyser, FullScaleSineAveragesToZeroDecibels)
{
    const double fs = 44100.0;
    const int bin = 93; // 1001.3 Hz
    AnalyserRig rig (fs);
    rig.settle();

    const auto x = sine (bin * fs / 4096.0, fs, 4096 + 3 * 2048);
    feed (rig.processor, { x.begin(), x.begin() + 4096 + 2 * 2048 });
    rig.analyser.timerCallback();
    EXPECT_NEAR (rig.analyser.getAverageMagnitude (bin), 0.75f, 1e-3f);
    EXPECT_EQ (rig.processor.displayFifo.getNumReady(), 2048); // the newer half waits for the next transform
    EXPECT_FALSE (rig.processor.displayDataReady.load());

    feed (rig.processor, { x.begin() + 4096 + 2 * 2048, x.end() });
    rig.analyser.timerCallback();
    EXPECT_NEAR (rig.analyser.getAverageMagnitude (bin), 1.0f, 1e-3f);
    EXPECT_LT (rig.analyser.getAverageMagnitude (bin + 5), 1e-3f);

    // The sine's column is the highest point of the raw shape: 0 dB at (0 + 60) * -h / 66 + h + 0.5.
    render ([&] (juce::Graphics& g) { rig.analyser.paint (g); }, 900, 211);
    float top = 1e9f;
    for (auto p : points (rig.analyser.getRawPath()))
        top = std::min (top, p.y);
    EXPECT_NEAR (top, 60.0f * -211.0f / 66.0f + 211.0f + 0.5f, 0.02f);

    // A fifth transform replaces the oldest: silence now brings the average down by a quarter.
    feed (rig.processor, std::vector<float> (2048 + 2048, 0.0f));
    rig.analyser.timerCallback();
    EXPECT_LT (rig.analyser.getAverageMagnitude (bin), 0.75f);
}

TEST (EqAnalyser, HiddenAnalyserLeavesTheFeedAlone)
{
    AnalyserRig rig (48000.0);
    rig.settle();
    feed (rig.processor, std::vector<float> (8192, 0.5f));
    rig.analyser.setVisible (false);
    rig.analyser.timerCallback();
    EXPECT_EQ (rig.processor.displayFifo.getNumReady(), 8192);
    EXPECT_TRUE (rig.processor.displayDataReady.load());

    rig.analyser.setVisible (true);
    rig.analyser.timerCallback();
    EXPECT_EQ (rig.processor.displayFifo.getNumReady(), 2048);
}

namespace
{
struct CurveRig
{
    CurveRig()
    {
        testing_helpers::prepare (processor, 2, 44100.0, 512);
        curve.setVisible (true);
    }

    void learnedBand (int band, float hz, float gainDb, float amount)
    {
        {
            const juce::SpinLock::ScopedLockType sl (processor.analyzer.bands.lock);
            processor.analyzer.bands.setNeutral();
            processor.analyzer.bands.freqHz[(size_t) band] = hz;
            processor.analyzer.bands.gainDb[(size_t) band] = gainDb;
        }
        // As the user sets it; no block runs, so the audio thread has not seen it.
        setParameter (processor, "MATCH", 100.0f * amount);
        processor.analyzer.setState (AnalysisState::learned);
    }

    juce::Rectangle<float> bounds() const { return curve.getCurvePath().getBounds(); }

    PlumoraProcessor processor;
    FrequencyCurve curve{ processor };
};
} // namespace

// A band on the curve's frequency grid peaks at its own gain, scaled by MATCH.
TEST (EqCurve, BandPeakLiesAtItsScaledGain)
{
    const float h = 211.0f;
    const auto onGrid = (float) FrequencyCurve::pointFrequency (339); // 1001.9 Hz
    struct Case
    {
        float gainDb, amount, shownDb;
    };
    for (auto c : { Case{ 6.0f, 1.0f, 6.0f }, Case{ 6.0f, 0.5f, 3.0f }, Case{ -12.0f, 1.0f, -12.0f },
                    Case{ -12.0f, 0.25f, -3.0f } })
    {
        CurveRig rig;
        rig.learnedBand (4, onGrid, c.gainDb, c.amount);
        rig.curve.setSize (900, (int) h);

        const float expected = ((c.shownDb + 24.0f) / -48.0f + 1.0f) * h - 0.5f;
        const auto b = rig.bounds();
        if (c.shownDb > 0.0f)
            EXPECT_NEAR (b.getY(), expected, 0.01f) << c.gainDb << " " << c.amount;
        else
            EXPECT_NEAR (b.getBottom(), expected, 0.01f) << c.gainDb << " " << c.amount;
    }
    EXPECT_NEAR (((6.0f + 24.0f) / -48.0f + 1.0f) * h - 0.5f, 0.375f * h - 0.5f, 1e-4f);

    // Ten notches at one frequency: far below -100 dB, drawn at -100 dB (below the bottom edge).
    CurveRig rig;
    rig.learnedBand (0, onGrid, -150.0f, 1.0f);
    {
        const juce::SpinLock::ScopedLockType sl (rig.processor.analyzer.bands.lock);
        rig.processor.analyzer.bands.freqHz.fill (onGrid);
        rig.processor.analyzer.bands.gainDb.fill (-150.0f);
    }
    rig.curve.setSize (900, (int) h);
    EXPECT_NEAR (rig.bounds().getBottom(), ((-100.0f + 24.0f) / -48.0f + 1.0f) * h - 0.5f, 0.01f);
}

TEST (EqCurve, ShownOnlyInTheLearnedState)
{
    CurveRig rig;
    rig.curve.setSize (657, 211);
    EXPECT_TRUE (rig.curve.getCurvePath().isEmpty()); // idle

    rig.learnedBand (2, 300.0f, 6.0f, 1.0f);
    rig.curve.timerCallback();
    EXPECT_FALSE (rig.curve.getCurvePath().isEmpty());
    const auto drawn = render ([&] (juce::Graphics& g) { rig.curve.paint (g); }, 657, 211);
    const int x = juce::roundToInt (Frame::frequencyToX (300.0, 657.0f));
    EXPECT_GT (drawn.getPixelAt (x, 100).getAlpha(), 0);

    // A new learn (or a reset) takes the curve away at the next update.
    for (auto state : { AnalysisState::learning, AnalysisState::idle, AnalysisState::analysing })
    {
        rig.learnedBand (2, 300.0f, 6.0f, 1.0f);
        rig.curve.timerCallback();
        ASSERT_FALSE (rig.curve.getCurvePath().isEmpty());
        rig.processor.analyzer.setState (state);
        rig.curve.timerCallback();
        EXPECT_TRUE (rig.curve.getCurvePath().isEmpty()) << (int) state;
    }
    const auto blank = render ([&] (juce::Graphics& g) { rig.curve.paint (g); }, 657, 211);
    EXPECT_TRUE (blank.getPixelAt (x, 100).isTransparent());

    // MATCH at 0: a flat line at 0 dB.
    rig.learnedBand (2, 300.0f, 6.0f, 0.0f);
    rig.curve.timerCallback();
    EXPECT_NEAR (rig.bounds().getY(), 0.5f * 211.0f - 0.5f, 1e-3f);
    EXPECT_NEAR (rig.bounds().getBottom(), 0.5f * 211.0f, 1e-3f);
}

// A band edit on the message thread redraws once the processor has stored it;
// a timer tick keeps the curve following MATCH, blocks running or not.
TEST (EqCurve, FollowsBandEditsAndMatch)
{
    CurveRig rig;
    const float h = 211.0f;
    rig.learnedBand (0, 80.0f, 0.0f, 1.0f);
    rig.curve.setSize (900, (int) h);
    setParameter (rig.processor, "MATCH", 100.0f);

    setParameter (rig.processor, "EQ5Freq", (float) FrequencyCurve::pointFrequency (339));
    setParameter (rig.processor, "EQ5Gain", 6.0f);
    rig.curve.handleUpdateNowIfNeeded();
    EXPECT_NEAR (rig.bounds().getY(), 0.375f * h - 0.5f, 0.05f);

    setParameter (rig.processor, "MATCH", 50.0f);
    rig.curve.timerCallback();
    EXPECT_NEAR (rig.bounds().getY(), ((3.0f + 24.0f) / -48.0f + 1.0f) * h - 0.5f, 0.05f);

    // A hidden curve does not update on its timer.
    rig.curve.setVisible (false);
    setParameter (rig.processor, "MATCH", 100.0f);
    rig.curve.timerCallback();
    EXPECT_NEAR (rig.bounds().getY(), ((3.0f + 24.0f) / -48.0f + 1.0f) * h - 0.5f, 0.05f);
}

// Destroyed curves leave no listener behind: later edits reach only the processor.
TEST (EqCurve, UnregistersOnDestruction)
{
    PlumoraProcessor p;
    testing_helpers::prepare (p, 2, 48000.0, 256);
    for (int i = 0; i < 3; ++i)
    {
        FrequencyCurve curve (p);
        curve.setSize (300, 100);
    }
    setParameter (p, "EQ3Gain", 4.0f);
    setParameter (p, "EQ10Freq", 9000.0f);
    EXPECT_NEAR (p.analyzer.copyBands().freqHz[9], 9000.0f, 1.0f);
}
