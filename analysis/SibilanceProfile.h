#pragma once

#include <juce_dsp/juce_dsp.h>

#include <memory>
#include <vector>

// Sibilance analysis of a mono recording: a level gate separates voice from
// silence, the frames with the highest high-to-low energy ratio count as
// sibilant, and the band where their mean spectrum stays within 6 dB of its
// maximum is the sibilance band.
class SibilanceProfile
{
public:
    // Sizes the profile for a signal of `length` samples at `fs`. Leaves the
    // results of an earlier analysis (means, frame starts, gate, band) alone.
    void prepareProfile (int length, double fs);

    // Analyses `length` samples. On success writes the band edges and the
    // sibilance peak frequency; see the callers for which outputs they use.
    bool analyse (const float* signal, int length, float& lowHz, float& highHz, float& peakHz);

    // Band search over the sibilant mean spectrum: the third-octave means of the
    // bins of 2..16 kHz within 6 dB of their maximum. False when all are zero.
    bool searchBand (float& lowHz, float& highHz, float& peakHz) const;

    // Sibilant energy inside [lowHz, highHz] relative to the voiced energy
    // between 100 Hz and 16 kHz, in dB; 0 when no mean spectra are known.
    double sibilanceRatioDb (double lowHz, double highHz) const;

    // Power spectrum of the fftSize samples at x into framePower.
    void computeFramePower (const float* x);

    // True when the fftSize samples at x hold a run of 32 or more near-zero samples.
    bool isDigitalSilence (const float* x) const noexcept { return hasSilenceRun (x, fftSize); }

    // True when the n samples at x hold a run of 32 or more near-zero samples, or
    // any sample that is not finite.
    static bool hasSilenceRun (const float* x, int n) noexcept;

    // Percentile p (0..100) of the first n values, by linear interpolation
    // between ranks. Sorts the values in place.
    static double percentile (float* values, int n, double p);

    static constexpr float silenceLevel = 3.1623e-5f;
    static constexpr int silenceRun = 32;
    static constexpr int minFrames = 20;

    //==========================================================================
    double sampleRate = 0.0;
    int order = 0;
    int fftSize = 0;
    int hop = 0;
    int numBins = 0;
    std::unique_ptr<juce::dsp::FFT> fft;
    std::vector<float> window;
    std::vector<float> buffer;
    std::vector<float> frameLevelDb;
    std::vector<float> frameRatio;
    std::vector<float> scratch;
    std::vector<double> framePower;
    std::vector<double> sibilantSum;
    std::vector<double> sibilantMean;
    std::vector<double> voicedMean;
    std::vector<int> sibilantFrameStarts;
    float gateDb = 0.0f;
    float bandLowHz = 0.0f;
    float bandHighHz = 0.0f;
    int sibilantFrameCount = 0;
};
