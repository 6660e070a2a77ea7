#include "analysis/LearnAnalysis.h"

#include "dsp/DeEsser.h"
#include "dsp/Levels.h"
#include "plugin/PlumoraProcessor.h"

#include <algorithm>
#include <cmath>

namespace learn
{
namespace
{
constexpr int maxWindows = 1202;       // 60.1 s of 50 ms windows
constexpr int maxNoiseSamples = 600000; // noise collected at most, in samples

struct SidechainTrace
{
    std::vector<float> highBand; // the de-esser's upper band
    std::vector<float> envelopeDb; // its detector envelope
};

// The de-esser's detector and upper band, sample by sample over the recording.
SidechainTrace traceSidechain (const float* x, int count, double fs, float crossoverHz, float sibilanceHz)
{
    SidechainTrace t;
    t.highBand.resize ((size_t) count);
    t.envelopeDb.resize ((size_t) count);

    juce::dsp::LinkwitzRileyFilter<float> highPass;
    highPass.setType (juce::dsp::LinkwitzRileyFilterType::highpass);
    highPass.prepare ({ fs, 4096, 1 });
    highPass.setCutoffFrequency (std::min ((float) (0.45 * fs), crossoverHz));

    const auto c = DeEsser::sidechainBandPass (fs, sibilanceHz);
    juce::dsp::IIR::Filter<float> stage1 (new juce::dsp::IIR::Coefficients<float> (c[0], c[1], c[2], c[3], c[4], c[5]));
    juce::dsp::IIR::Filter<float> stage2 (new juce::dsp::IIR::Coefficients<float> (c[0], c[1], c[2], c[3], c[4], c[5]));
    stage1.reset();
    stage2.reset();

    const float attack = std::exp (-1.0f / (0.0001f * (float) fs));
    const float release = std::exp (-1.0f / (0.03f * (float) fs));
    float env = 0.0f;

    for (int i = 0; i < count; ++i)
    {
        t.highBand[(size_t) i] = highPass.processSample (0, x[i]);
        const float a = std::abs (stage2.processSample (stage1.processSample (x[i])));
        env = a + (env - a) * (a > env ? attack : release);
        t.envelopeDb[(size_t) i] = env > 0.0f ? std::max (20.0f * std::log10 (env), -100.0f) : -100.0f;
    }
    return t;
}
} // namespace

NoiseLearnResult learnNoiseProfile (PlumoraProcessor& p)
{
    NoiseLearnResult result;
    auto& d = p.denoiser;
    if (! d.captureEnabled)
        return result;

    // 1. Unroll the ring, oldest sample first.
    d.captureEnabled = false;
    const int ringSize = (int) d.captureBuffer.size();
    const int c = std::min (d.captureCount, ringSize);
    const int start = c >= ringSize ? d.captureWrite : 0;
    // NaN, infinity and damaged values from a faulty source become silence here,
    // so no filter or sum of the analyses below takes them in.
    for (int i = 0; i < c; ++i)
    {
        const float v = d.captureBuffer[(size_t) ((start + i) % ringSize)];
        d.captureCopy[(size_t) i] = levels::isUsable (v) ? v : 0.0f;
    }
    d.captureLengthUsed = c;

    // 2. 50 ms windows.
    const double fs = d.getSampleRate();
    const int u = std::max (1, (int) (0.05 * fs));
    const int windows = std::min (c / u, maxWindows);
    result.windows = windows;
    if (windows < 3)
        return result;
    result.attempted = true;

    // 3. Window levels; digital silence is marked far below everything else.
    const float* x = d.captureCopy.data();
    for (int m = 0; m < windows; ++m)
    {
        const float* w = x + (size_t) m * (size_t) u;
        if (SibilanceProfile::hasSilenceRun (w, u))
        {
            d.levelWork[(size_t) m] = -300.0f;
            continue;
        }
        double sum = 0.0;
        for (int i = 0; i < u; ++i)
            sum += (double) w[i] * (double) w[i];
        d.levelWork[(size_t) m] = (float) (20.0 * std::log10 (std::sqrt (sum / u) + 1e-12));
    }

    const auto fail = [&d, &result]
    {
        d.storedValid = false;
        return result;
    };

    // 4.-5. Fifth percentile of the audible windows; noise lies within 6 dB of it.
    int j = 0;
    for (int m = 0; m < windows; ++m)
        if (d.levelWork[(size_t) m] >= -90.0f)
            d.levelWorkCopy[(size_t) j++] = d.levelWork[(size_t) m];
    if (j < 3)
        return fail();

    const double p5 = SibilanceProfile::percentile (d.levelWorkCopy.data(), j, 5.0);
    const double gate = p5 + 6.0;

    // 6. Median of the loud windows.
    int k = 0;
    for (int m = 0; m < windows; ++m)
        if (d.levelWork[(size_t) m] >= gate)
            d.levelWorkCopy[(size_t) k++] = d.levelWork[(size_t) m];
    std::sort (d.levelWorkCopy.begin(), d.levelWorkCopy.begin() + k);
    const double loud = k > 0 ? (double) d.levelWorkCopy[(size_t) (k / 2)] : p5;
    result.p5 = p5;
    result.loud = loud;

    // 7. Spectra of the noise runs, without their first and last window.
    const int N = d.getFrameLength();
    const int hop = d.getHop();
    const int bins = d.getNumBins();
    const int capacity = maxNoiseSamples / hop + 1;
    juce::dsp::FFT fft (Denoiser::fftOrderFor (fs));
    std::vector<float> window ((size_t) N), work ((size_t) (2 * N));
    float windowSum = 0.0f;
    for (int i = 0; i < N; ++i)
    {
        window[(size_t) i] = 0.5f - 0.5f * std::cos (6.2831855f * (float) i / (float) N);
        windowSum += window[(size_t) i];
    }

    const auto isNoise = [&d, gate] (int m)
    {
        const float level = d.levelWork[(size_t) m];
        return level >= -90.0f && (double) level < gate;
    };

    long total = 0;
    int frames = 0;
    int m = 0;
    while (total <= maxNoiseSamples - 1)
    {
        if (p.jobPool.shouldStop())
            return result; // the processor is going

        while (m < windows && ! isNoise (m))
            ++m;
        if (m >= windows)
            break;

        const int K = m;
        int J = K + 1;
        while (J < windows && isNoise (J))
            ++J;
        m = J;

        if (J - K < 3)
            continue;

        const int b = (K + 1) * u, e = (J - 1) * u;
        if (e - b < N)
            continue;

        for (int s = b; s + N <= e && frames < capacity; s += hop)
        {
            for (int i = 0; i < N; ++i)
                work[(size_t) i] = x[s + i] * window[(size_t) i];
            std::fill (work.begin() + N, work.end(), 0.0f);
            fft.performRealOnlyForwardTransform (work.data());

            float* row = d.noiseFrames.data() + (size_t) frames * (size_t) bins;
            for (int v = 0; v < bins; ++v)
                row[v] = (float) Denoiser::binLevelDb (work[(size_t) (2 * v)], work[(size_t) (2 * v + 1)], windowSum);
            ++frames;
        }
        total += e - b;
    }

    result.frames = frames;
    result.noiseSeconds = (double) total / fs;

    // 8. Enough noise, and a voice clearly above it.
    if (result.noiseSeconds < 0.3 || frames < 2 || loud < p5 + 20.0)
        return fail();

    // 9. Per bin: mean plus 1.5 standard deviations, values more than 80 dB below the bin's peak raised.
    std::vector<float> profile ((size_t) bins);
    for (int v = 0; v < bins; ++v)
    {
        float peak = -std::numeric_limits<float>::infinity();
        for (int f = 0; f < frames; ++f)
            peak = std::max (peak, d.noiseFrames[(size_t) f * (size_t) bins + (size_t) v]);

        double sum = 0.0, squares = 0.0;
        for (int f = 0; f < frames; ++f)
        {
            const double y = std::max ((double) d.noiseFrames[(size_t) f * (size_t) bins + (size_t) v], (double) peak - 80.0);
            sum += y;
            squares += y * y;
        }
        const double mean = sum / frames;
        const double variance = squares / frames - mean * mean;
        profile[(size_t) v] = (float) (mean + 1.5 * std::sqrt (std::max (variance, 0.0)));
    }

    result.succeeded = d.installProfile (profile);
    return result;
}

namespace
{
void analyseLearn (PlumoraProcessor& p)
{
    const juce::ScopedNoDenormals noDenormals; // the de-esser simulation runs long filter tails
    auto& analyzer = p.analyzer;
    // The processor's destruction stops the job between steps; nothing half-done
    // is completed.
    const auto stopping = [&p] { return p.jobPool.shouldStop(); };

    // A. Noise profile.
    learnNoiseProfile (p);
    if (stopping())
        return;

    // B. Suggestions and the learned sibilance band.
    p.deNoiserSuggestion.store (35.0f);

    const int count = p.denoiser.captureLengthUsed;
    const float* x = p.denoiser.captureCopy.data();
    float lowHz = 0.0f, highHz = 0.0f, peakHz = 0.0f;
    const bool sibilant = count > 0 && p.learnedSibilance.analyse (x, count, lowHz, highHz, peakHz);
    if (sibilant)
    {
        p.learnedLowHz.store (lowHz);
        p.learnedHighHz.store (peakHz); // the peak, not the band's upper edge
    }
    p.learnedBandValid.store (sibilant);
    p.appliedProfile.store (-1);
    p.selectDeEsserFrequencies();
    if (stopping())
        return;

    // C. De-esser amount that removes the excess sibilance, and its effect on the spectrum.
    int amount = 0;
    std::vector<float> compensation ((size_t) MatchAnalyzer::numValues, 0.0f);

    if (sibilant && analyzer.hasTargetSibilance)
    {
        const auto& target = analyzer.targetSibilance;
        const double excess = p.learnedSibilance.sibilanceRatioDb (lowHz, highHz)
                              - target.sibilanceRatioDb (target.bandLowHz, target.bandHighHz);

        if (excess > 0.0)
        {
            const double fs = p.deEsser.getSampleRate();
            const float f1 = p.deEsser.getCrossoverHz(), f2 = p.deEsser.getSibilanceHz();
            const auto trace = traceSidechain (x, count, fs, f1, f2);

            const auto& profile = p.learnedSibilance;
            const int L = profile.fftSize;

            double e0 = 1e-30;
            for (int s : profile.sibilantFrameStarts)
                for (int i = s; i < std::min (s + L, count); ++i)
                    e0 += (double) trace.highBand[(size_t) i] * trace.highBand[(size_t) i];

            amount = 100;
            for (int v = 1; v <= 100; ++v)
            {
                if (stopping())
                    return;

                const double threshold = -70.0 * std::min (v / 100.0, 1.0);
                double e = 0.0;
                for (int s : profile.sibilantFrameStarts)
                    for (int i = s; i < std::min (s + L, count); ++i)
                    {
                        const double g = juce::jlimit (-16.0, 0.0, (threshold - trace.envelopeDb[(size_t) i]) * 0.9);
                        const double gain = std::pow (10.0, g / 20.0);
                        const double h = trace.highBand[(size_t) i];
                        e += h * h * gain * gain;
                    }
                if (10.0 * std::log10 ((e + 1e-30) / e0) <= -excess)
                {
                    amount = v;
                    break;
                }
            }

            // Prediction: the de-esser at that amount over the whole recording.
            DeEsser simulated;
            simulated.prepare (fs, 4096);
            simulated.setFrequencies (f1, f2);
            simulated.setAmount ((float) amount);
            juce::AudioBuffer<float> processed (1, count);
            processed.copyFrom (0, 0, x, count);
            for (int s = 0; s < count; s += 4096)
            {
                if (stopping())
                    return;

                juce::AudioBuffer<float> block (processed.getArrayOfWritePointers(), 1, s, std::min (4096, count - s));
                simulated.process (block);
            }

            auto& frame = p.learnedSibilance;
            const int bins = frame.numBins;
            std::vector<double> original ((size_t) bins, 0.0), after ((size_t) bins, 0.0);
            int counted = 0;
            const double binHz = fs / L;
            for (int s = 0; s + L <= count; s += L)
            {
                if (frame.isDigitalSilence (x + s))
                    continue;

                frame.computeFramePower (x + s);
                double speech = 0.0;
                for (int b = 0; b < bins; ++b)
                    if (b * binHz >= 100.0 && b * binHz < 16000.0)
                        speech += frame.framePower[(size_t) b];
                if (10.0 * std::log10 (speech + 1e-20) <= frame.gateDb)
                    continue;

                for (int b = 0; b < bins; ++b)
                    original[(size_t) b] += frame.framePower[(size_t) b];
                frame.computeFramePower (processed.getReadPointer (0) + s);
                for (int b = 0; b < bins; ++b)
                    after[(size_t) b] += frame.framePower[(size_t) b];
                ++counted;
            }

            const double divisor = counted < 2 ? 1.0 : (double) counted;
            const auto ratioDb = [&] (int b)
            {
                return 10.0 * std::log10 ((after[(size_t) b] / divisor + 1e-30) / (original[(size_t) b] / divisor + 1e-30));
            };

            for (int k = 1; k < MatchAnalyzer::numValues; ++k)
            {
                const double pos = (double) k * L / 8192.0;
                const int j = std::min ((int) std::floor (pos), bins - 2);
                const double t = pos - j;
                const double rj = ratioDb (j);
                const double value = juce::jlimit (-20.0, 0.0, rj + (ratioDb (j + 1) - rj) * t);
                compensation[(size_t) k] = std::isfinite (value) ? (float) value : 0.0f;
            }
        }
    }

    // D. Completion, unless a prepare has reset the analysis meanwhile.
    if (stopping() || analyzer.getState() != AnalysisState::analysing)
        return;

    analyzer.compensationDb = compensation;
    analyzer.deEsserSuggestion.store ((float) amount);
    analyzer.completeLearn();
}
} // namespace

void runLearnAnalysis (PlumoraProcessor& p)
{
    try
    {
        analyseLearn (p);
    }
    catch (...)
    {
        // Out of memory part-way: the learn ends as a cancelled one does, so the
        // analysis does not stay busy for ever and the last learned noise profile
        // is back in use.
        if (p.analyzer.getState() == AnalysisState::analysing)
        {
            p.denoiser.publishStoredProfile();
            p.analyzer.setState (AnalysisState::idle);
        }
    }
}
} // namespace learn
