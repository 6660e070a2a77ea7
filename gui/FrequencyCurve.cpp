#include "gui/FrequencyCurve.h"

#include "dsp/MatchEqualiser.h"
#include "plugin/Parameters.h"
#include "plugin/PlumoraProcessor.h"

#include <cmath>

FrequencyCurve::FrequencyCurve (PlumoraProcessor& p)
    : processor (p), messageThread (juce::Thread::getCurrentThreadId()),
      matchParameter (p.apvts.getRawParameterValue (plumora::ids::match))
{
    setInterceptsMouseClicks (false, false);

    for (int i = 0; i < numPoints; ++i)
        curveFrequencies[(size_t) i] = pointFrequency (i);
    for (auto& band : bandMagnitudes)
        band.fill (1.0);
    totalMagnitude.fill (1.0);
    curvePath.preallocateSpace (3 * numPoints + 8);

    for (int n = 1; n <= plumora::ids::numBands; ++n)
    {
        processor.apvts.addParameterListener (plumora::ids::bandFreq (n), this);
        processor.apvts.addParameterListener (plumora::ids::bandGain (n), this);
    }
    startTimer (250);
}

FrequencyCurve::~FrequencyCurve()
{
    cancelPendingUpdate();
    for (int n = 1; n <= plumora::ids::numBands; ++n)
    {
        processor.apvts.removeParameterListener (plumora::ids::bandFreq (n), this);
        processor.apvts.removeParameterListener (plumora::ids::bandGain (n), this);
    }
}

double FrequencyCurve::pointFrequency (int i) noexcept
{
    return 20.0 * std::pow (2.0, (double) i / 60.0);
}

juce::Path FrequencyCurve::getCurvePath() const
{
    const std::lock_guard<std::mutex> lock (curveMutex);
    return curvePath;
}

void FrequencyCurve::parameterChanged (const juce::String&, float)
{
    // Compared with the id taken at construction: asking the message manager takes a lock.
    if (juce::Thread::getCurrentThreadId() == messageThread)
        triggerAsyncUpdate();
}

void FrequencyCurve::handleAsyncUpdate()
{
    updateCurve();
}

void FrequencyCurve::timerCallback()
{
    if (isVisible())
        updateCurve();
}

void FrequencyCurve::resized()
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    curveGradient = juce::ColourGradient (juce::Colour (0x299e4446), 0.5f * w, 0.5f * h, juce::Colour (0x99eda6a2),
                                          0.0f, 0.0f, true);
    updateCurve();
}

void FrequencyCurve::updateCurve()
{
    const std::lock_guard<std::mutex> lock (curveMutex);

    const int width = getWidth();
    const int height = getHeight();
    if (width <= 0 || height <= 0)
        return;

    totalMagnitude.fill (1.0);

    const auto& analyzer = processor.analyzer;
    const double fs = analyzer.sampleRate.load();
    if (analyzer.getState() != AnalysisState::learned || fs <= 0.0)
    {
        curvePath.clear();
        repaint();
        return;
    }

    // The bands as the MATCH stage computes them (without its fade-in).
    const auto values = analyzer.copyBands();
    // "MATCH" as set, which the audio thread applies at its next block: with the
    // transport stopped no block comes to update its own copy.
    const float amount = matchParameter != nullptr ? matchParameter->load() / 100.0f : analyzer.matchAmount.load();
    for (int b = 0; b < plumora::ids::numBands; ++b)
    {
        coefficients = match::bandCoefficients (analyzer, values, b, amount);
        auto& magnitudes = bandMagnitudes[(size_t) b];
        for (int i = 0; i < numPoints; ++i)
        {
            magnitudes[(size_t) i] = coefficients.getMagnitudeForFrequency (curveFrequencies[(size_t) i], fs);
            totalMagnitude[(size_t) i] *= magnitudes[(size_t) i];
        }
    }

    const auto w = (float) width;
    const auto h = (float) height;
    curvePath.clear();
    curvePath.startNewSubPath (0.0f, 0.5f * h);
    for (int i = 1; i < numPoints; ++i)
    {
        const double f = curveFrequencies[(size_t) i];
        const auto x = (float) (std::log2 (f / 20.0) / 10.0 * (double) w);
        const double magnitude = totalMagnitude[(size_t) i];
        const auto level = (float) (magnitude > 0.0 ? juce::jmax (20.0 * std::log10 (magnitude), -100.0) : -100.0);
        curvePath.lineTo (x, ((level + 24.0f) / -48.0f + 1.0f) * h - 0.5f);
    }
    curvePath.lineTo (w, 0.5f * h);
    curvePath.lineTo (0.0f, 0.5f * h);
    curvePath.closeSubPath();
    repaint();
}

void FrequencyCurve::paint (juce::Graphics& g)
{
    const std::lock_guard<std::mutex> lock (curveMutex);
    if (curvePath.isEmpty())
        return;

    // The radial gradient stretched to twice the width and a fifth of the height.
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    g.setFillType (juce::FillType (curveGradient)
                       .transformed (juce::AffineTransform (2.0f, 0.0f, -0.5f * w, 0.0f, 0.2f, 0.4f * h)));
    g.fillPath (curvePath);
}
