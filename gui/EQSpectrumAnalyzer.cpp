#include "gui/EQSpectrumAnalyzer.h"

#include "plugin/PlumoraProcessor.h"

#include <cmath>

EQSpectrumAnalyzer::EQSpectrumAnalyzer (PlumoraProcessor& p) : processor (p), window ((size_t) fftSize)
{
    setInterceptsMouseClicks (false, false);

    // Hann window scaled to a sum of fftSize, so a full-scale sine averages to 1.0.
    juce::dsp::WindowingFunction<float>::fillWindowingTables (window.data(), (size_t) fftSize,
                                                              juce::dsp::WindowingFunction<float>::hann, true);
    fftData.clear();
    averager.clear();
    for (auto* path : { &rawPath, &smoothPath, &outlinePath })
        path->preallocateSpace (fftSize);
    columns.resize ((size_t) numBins);

    startTimer (33);
}

float EQSpectrumAnalyzer::getAverageMagnitude (int bin) const noexcept
{
    return juce::isPositiveAndBelow (bin, numBins) ? averager.getSample (0, bin) : 0.0f;
}

void EQSpectrumAnalyzer::timerCallback()
{
    if (! isVisible() || ! processor.displayDataReady.load())
        return;

    if (settleCountdown > 0)
    {
        if (--settleCountdown == 0)
            rebuildColumns();
        return;
    }

    // A host prepared at another rate: every bin has moved on the axis.
    if (processor.analyzer.sampleRate.load() != columnsRate)
        rebuildColumns();

    auto& fifo = processor.displayFifo;
    const float scale = 1.0f / (float) (numBins * numSpectra);
    while (isVisible() && fifo.getNumReady() >= fftSize)
    {
        fftData.clear();
        int start1, size1, start2, size2;
        fifo.prepareToRead (fftSize, start1, size1, start2, size2);
        auto* data = fftData.getWritePointer (0);
        if (size1 > 0)
            juce::FloatVectorOperations::copy (data, processor.displayBuffer.getReadPointer (0, start1), size1);
        if (size2 > 0)
            juce::FloatVectorOperations::copy (data + size1, processor.displayBuffer.getReadPointer (0, start2), size2);
        // Keep the newer half for the next transform: consecutive transforms overlap by half.
        fifo.finishedRead ((size1 + size2) / 2);

        juce::FloatVectorOperations::multiply (data, window.data(), fftSize);
        fft.performFrequencyOnlyForwardTransform (data);

        const juce::ScopedLock sl (pathLock);
        auto* sum = averager.getWritePointer (0);
        auto* slot = averager.getWritePointer (nextSlot);
        juce::FloatVectorOperations::subtract (sum, slot, numBins);
        juce::FloatVectorOperations::copyWithMultiply (slot, data, scale, numBins);
        juce::FloatVectorOperations::add (sum, slot, numBins);
        nextSlot = nextSlot == numSpectra ? 1 : nextSlot + 1;
    }

    processor.displayDataReady.exchange (false);
    repaint();
}

void EQSpectrumAnalyzer::resized()
{
    settleCountdown = settleTicks;
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    areaGradient = juce::ColourGradient (juce::Colour (0xfcf6d6d4), 0.5f * w, 0.3f * h, juce::Colour (0x039e4446),
                                         0.5f * w, 0.9f * h, false);
}

int EQSpectrumAnalyzer::binToPixel (int bin, double sampleRate) const noexcept
{
    const double octaves = std::log2 ((double) bin * sampleRate / (double) fftSize / 20.0);
    return octaves > 0.0 ? juce::roundToInt ((double) getWidth() / 10.0 * octaves + 0.5) : 0;
}

// Groups the bins by pixel column; every bin below 20 Hz lands in column 0.
void EQSpectrumAnalyzer::rebuildColumns()
{
    // The analyser's copy of the prepared rate: the message thread may read it while a host re-prepares.
    const double fs = processor.analyzer.sampleRate.load();
    const juce::ScopedLock sl (pathLock);
    columnsRate = fs;

    columnCount = 0;
    int bin = 0;
    int x = 0;
    while (bin < numBins)
    {
        auto& column = columns[(size_t) columnCount++];
        column.firstBin = bin;
        column.x = x;
        int next = bin + 1;
        int pixel = 0;
        while (next < numBins && (pixel = binToPixel (next, fs)) <= x)
            ++next;
        column.lastBin = next - 1;
        bin = next;
        x = pixel;
    }
}

void EQSpectrumAnalyzer::paint (juce::Graphics& g)
{
    if (! isVisible() || settleCountdown > 0)
        return;

    const juce::ScopedLock sl (pathLock);
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();

    rawPath.clear();
    smoothPath.clear();
    rawPath.startNewSubPath (w, 800.0f);
    smoothPath.startNewSubPath (w, 800.0f);

    if ((int) smoothedY.size() != columnCount)
        smoothedY.assign ((size_t) columnCount, 0.0f);

    const auto* sum = averager.getReadPointer (0);
    for (int c = columnCount - 1; c >= 0; --c)
    {
        const auto& column = columns[(size_t) c];
        float m = sum[column.firstBin];
        for (int bin = column.firstBin + 1; bin <= column.lastBin; ++bin)
            m = juce::jmax (m, sum[bin]);

        const float level = m > 0.0f ? juce::jmax (20.0f * std::log10 (m), -60.0f) : -60.0f;
        const float y = (level + 60.0f) * -h / 66.0f + h + 0.5f;
        auto& smoothed = smoothedY[(size_t) c];
        smoothed = (2.0f * smoothed + y) / 3.0f;
        rawPath.lineTo ((float) column.x, y);
        smoothPath.lineTo ((float) column.x, smoothed);
    }

    rawPath.lineTo (-w, h);
    smoothPath.lineTo (-w, h);

    outlineStroke.createStrokedPath (outlinePath, rawPath.createPathWithRoundedCorners (70.0f));
    g.setColour (juce::Colour (0x299e4446));
    g.fillPath (outlinePath);

    g.setColour (juce::Colour (0x039e4446));
    g.fillPath (rawPath.createPathWithRoundedCorners (25.0f));

    g.setGradientFill (areaGradient);
    g.fillPath (smoothPath.createPathWithRoundedCorners (30.0f));
}
