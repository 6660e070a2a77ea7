#include "analysis/SibilanceProfile.h"

#include "dsp/Levels.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double thirdOctave = 1.122462048309373; // 2^(1/6): half a third-octave either side
constexpr double splitHz = 3000.0;
constexpr double lowestHz = 100.0;
constexpr double highestHz = 16000.0;
constexpr double searchLowHz = 2000.0;
} // namespace

void SibilanceProfile::prepareProfile (int length, double fs)
{
    sampleRate = fs;
    order = fs <= 50000.0 ? 10 : (fs <= 100000.0 ? 11 : 12);
    fftSize = 1 << order;
    hop = fftSize / 4;
    numBins = fftSize / 2 + 1;

    fft = std::make_unique<juce::dsp::FFT> (order);

    window.resize ((size_t) fftSize);
    const float pi = juce::MathConstants<float>::pi;
    for (int i = 0; i < fftSize; ++i)
        window[(size_t) i] = 0.5f - 0.5f * std::cos (2.0f * pi * (float) i / (float) fftSize);

    buffer.assign ((size_t) (2 * fftSize), 0.0f);

    const int room = std::max (std::max (length, 0) / hop + 1, 1);
    frameLevelDb.assign ((size_t) room, 0.0f);
    frameRatio.assign ((size_t) room, 0.0f);
    scratch.assign ((size_t) room, 0.0f);

    framePower.assign ((size_t) numBins, 0.0);
    sibilantSum.assign ((size_t) numBins, 0.0);
}

void SibilanceProfile::computeFramePower (const float* x)
{
    for (int i = 0; i < fftSize; ++i)
        buffer[(size_t) i] = x[i] * window[(size_t) i];
    std::fill (buffer.begin() + fftSize, buffer.end(), 0.0f);

    fft->performRealOnlyForwardTransform (buffer.data());

    for (int k = 0; k < numBins; ++k)
    {
        const double re = buffer[(size_t) (2 * k)], im = buffer[(size_t) (2 * k + 1)];
        framePower[(size_t) k] = re * re + im * im;
    }
}

bool SibilanceProfile::hasSilenceRun (const float* x, int n) noexcept
{
    int run = 0;
    for (int i = 0; i < n; ++i)
    {
        // A NaN, infinity or damaged value (a faulty source) makes the stretch count as silence.
        if (! levels::isUsable (x[i]))
            return true;
        run = std::abs (x[i]) < silenceLevel ? run + 1 : 0;
        if (run >= silenceRun)
            return true;
    }
    return false;
}

double SibilanceProfile::percentile (float* values, int n, double p)
{
    if (n <= 0)
        return 0.0;

    std::sort (values, values + n);
    const double b = (double) (n - 1) * p / 100.0;
    const int i = (int) std::floor (b);
    const double v = values[i];
    return v + ((double) values[std::min (i + 1, n - 1)] - v) * (b - i);
}

bool SibilanceProfile::analyse (const float* signal, int length, float& lowHz, float& highHz, float& peakHz)
{
    if (signal == nullptr || fft == nullptr || length < fftSize)
        return false;

    const int numFrames = std::min ((length - fftSize) / hop + 1, (int) frameLevelDb.size());
    const double binHz = sampleRate / fftSize;

    // Frame levels and high-to-low ratios; the levels of sounding frames go to scratch.
    int numSounding = 0;
    for (int j = 0; j < numFrames; ++j)
    {
        const float* x = signal + (size_t) j * (size_t) hop;
        if (isDigitalSilence (x))
        {
            frameLevelDb[(size_t) j] = -300.0f;
            frameRatio[(size_t) j] = 0.0f;
            continue;
        }

        computeFramePower (x);
        double low = 0.0, high = 0.0;
        for (int k = 0; k < numBins; ++k)
        {
            const double f = k * binHz;
            if (f >= lowestHz && f < splitHz)
                low += framePower[(size_t) k];
            else if (f >= splitHz && f < highestHz)
                high += framePower[(size_t) k];
        }

        frameLevelDb[(size_t) j] = (float) (10.0 * std::log10 (low + high + 1e-20));
        frameRatio[(size_t) j] = (float) (high / (low + 1e-20));
        scratch[(size_t) numSounding++] = frameLevelDb[(size_t) j];
    }

    if (numSounding < minFrames)
        return false;

    const double gate = percentile (scratch.data(), numSounding, 30.0);

    int numVoiced = 0;
    for (int j = 0; j < numFrames; ++j)
        if (frameLevelDb[(size_t) j] > gate)
            scratch[(size_t) numVoiced++] = frameRatio[(size_t) j];

    if (numVoiced < minFrames)
        return false;

    const double ratioGate = percentile (scratch.data(), numVoiced, 95.0);

    // Mean spectra of the voiced frames and of the sibilant ones among them.
    std::fill (sibilantSum.begin(), sibilantSum.end(), 0.0);
    voicedMean.assign ((size_t) numBins, 0.0);
    sibilantFrameStarts.clear();
    int n = 0, k = 0;
    for (int l = 0; l < numFrames; ++l)
    {
        if (! (frameLevelDb[(size_t) l] > gate))
            continue;

        computeFramePower (signal + (size_t) l * (size_t) hop);
        for (int b = 0; b < numBins; ++b)
            voicedMean[(size_t) b] += framePower[(size_t) b];
        ++n;

        if (frameRatio[(size_t) l] > ratioGate)
        {
            for (int b = 0; b < numBins; ++b)
                sibilantSum[(size_t) b] += framePower[(size_t) b];
            sibilantFrameStarts.push_back (l * hop);
            ++k;
        }
    }

    if (k < minFrames)
        return false;

    for (auto& v : voicedMean)
        v /= n;
    sibilantMean.resize ((size_t) numBins);
    for (int b = 0; b < numBins; ++b)
        sibilantMean[(size_t) b] = sibilantSum[(size_t) b] / k;
    gateDb = (float) gate;

    if (! searchBand (lowHz, highHz, peakHz))
        return false;

    bandLowHz = lowHz;
    bandHighHz = highHz;
    sibilantFrameCount = k;
    return true;
}

bool SibilanceProfile::searchBand (float& lowHz, float& highHz, float& peakHz) const
{
    peakHz = 0.0f;
    if (fftSize <= 0)
        return false;

    // Third-octave mean of the sibilant spectrum around every bin of 2..16 kHz.
    const int bins = std::min (numBins, (int) sibilantMean.size());
    const double binHz = sampleRate / fftSize;
    std::vector<double> bandLevel ((size_t) std::max (bins, 0), 0.0);
    double maxLevel = 0.0;
    for (int l = 0; l < bins; ++l)
    {
        const double f = l * binHz;
        if (f < searchLowHz || f >= highestHz)
            continue;

        double sum = 0.0;
        int count = 0;
        for (int v = (int) std::ceil (f / thirdOctave / binHz); v < bins && v * binHz < f * thirdOctave; ++v)
        {
            sum += sibilantMean[(size_t) v];
            ++count;
        }

        const double level = count > 0 ? sum / count : 0.0;
        bandLevel[(size_t) l] = level;
        if (level > maxLevel)
        {
            maxLevel = level;
            peakHz = (float) f;
        }
    }

    if (maxLevel <= 0.0)
        return false;

    // Every bin within 6 dB of the maximum belongs to the band; the peak always does.
    bool first = true;
    for (int l = 0; l < bins; ++l)
    {
        const double level = bandLevel[(size_t) l];
        if (level <= 0.0 || 10.0 * std::log10 (level / maxLevel) <= -6.0)
            continue;

        if (first)
            lowHz = (float) (l * binHz);
        highHz = (float) (l * binHz);
        first = false;
    }
    return true;
}

double SibilanceProfile::sibilanceRatioDb (double lowHz, double highHz) const
{
    if (sibilantMean.empty() || voicedMean.empty() || fftSize <= 0)
        return 0.0;

    // Records may carry spectra shorter than numBins: never read past them.
    const int bins = std::min ({ numBins, (int) sibilantMean.size(), (int) voicedMean.size() });
    double sibilant = 0.0, voiced = 0.0;
    for (int k = 0; k < bins; ++k)
    {
        const double f = k * sampleRate / fftSize;
        if (f >= lowHz && f <= highHz)
            sibilant += sibilantMean[(size_t) k];
        if (f >= lowestHz && f < highestHz)
            voiced += voicedMean[(size_t) k];
    }

    return 10.0 * std::log10 ((sibilant + 1e-30) / (voiced + 1e-30));
}
