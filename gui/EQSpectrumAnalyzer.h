#pragma once

#include <juce_dsp/juce_dsp.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

class PlumoraProcessor;

// Spectrum of the processed output, read from the processor's display feed:
// 4096-point transforms overlapping by half, averaged over the last four, drawn
// from +6 dB (top) to -60 dB (bottom) over ten octaves from 20 Hz.
class EQSpectrumAnalyzer : public juce::Component, public juce::Timer
{
public:
    explicit EQSpectrumAnalyzer (PlumoraProcessor& p);

    void paint (juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;

    static constexpr int fftOrder = 12;
    static constexpr int fftSize = 1 << fftOrder;
    static constexpr int numBins = fftSize / 2;
    static constexpr int numSpectra = 4;
    static constexpr int settleTicks = 5;

    // The transform bins drawn at one pixel column.
    struct Column
    {
        int firstBin, lastBin, x;
    };

    const std::vector<Column>& getColumns() const noexcept { return columns; }
    int getColumnCount() const noexcept { return columnCount; }
    // Average magnitude of a bin over the last four transforms (1.0 = full-scale sine).
    float getAverageMagnitude (int bin) const noexcept;
    const juce::Path& getRawPath() const noexcept { return rawPath; }

private:
    void rebuildColumns();
    int binToPixel (int bin, double sampleRate) const noexcept;

    PlumoraProcessor& processor;

    juce::dsp::FFT fft{ fftOrder };
    std::vector<float> window;
    juce::AudioBuffer<float> fftData{ 1, 2 * fftSize };
    juce::AudioBuffer<float> averager{ numSpectra + 1, numBins };
    int nextSlot = 1;

    juce::Path rawPath, smoothPath, outlinePath;
    juce::PathStrokeType outlineStroke{ 10.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt };
    juce::CriticalSection pathLock;

    std::vector<Column> columns;
    int columnCount = 0;
    double columnsRate = 0.0; // the sample rate the columns were built for
    std::vector<float> smoothedY;
    juce::ColourGradient areaGradient;
    int settleCountdown = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EQSpectrumAnalyzer)
};
