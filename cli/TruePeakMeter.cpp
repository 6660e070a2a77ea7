#include "TruePeakMeter.h"

#include <algorithm>
#include <cmath>

namespace
{
double besselI0 (double x)
{
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 50; ++k)
    {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
        if (term < sum * 1e-17)
            break;
    }
    return sum;
}

float absMax (const float* x, int n)
{
    float m = 0.0f;
    for (int i = 0; i < n; ++i)
        m = std::max (m, std::abs (x[i]));
    return m;
}
} // namespace

TruePeakMeter::TruePeakMeter (int numChannels, double sampleRate)
    : channels (std::max (1, numChannels)), factor (sampleRate < 96000.0 ? 4 : (sampleRate < 192000.0 ? 2 : 1))
{
    // Prototype low-pass h[k], k = 0..N, cut at the original Nyquist frequency and
    // centred on N / 2, a multiple of the factor: phase 0 then passes the samples
    // through unchanged and phases 1..factor-1 fill in between them.
    const int n = factor * tapsPerPhase;
    const double beta = 7.0;
    const double i0Beta = besselI0 (beta);
    std::vector<double> prototype ((size_t) n + 1);
    for (int k = 0; k <= n; ++k)
    {
        const double offset = (double) (k - n / 2) / factor;
        const double sinc = k == n / 2 ? 1.0 : std::sin (M_PI * offset) / (M_PI * offset);
        const double r = 2.0 * k / n - 1.0;
        prototype[(size_t) k] = sinc * besselI0 (beta * std::sqrt (std::max (0.0, 1.0 - r * r))) / i0Beta;
    }

    phaseTaps.assign ((size_t) (factor - 1) * tapsPerPhase, 0.0f);
    for (int p = 1; p < factor; ++p)
    {
        double sum = 0.0;
        for (int t = 0; t < tapsPerPhase; ++t)
        {
            const double h = prototype[(size_t) (p + factor * t)];
            phaseTaps[(size_t) ((p - 1) * tapsPerPhase + t)] = (float) h;
            sum += std::abs (h);
        }
        // Rounded up a little so that float rounding in the sums never beats it.
        bound = std::max (bound, (float) (sum * 1.0001));
    }

    history.assign ((size_t) channels, std::vector<float> ((size_t) tapsPerPhase - 1, 0.0f));
    acc.assign ((size_t) stretch, 0.0f);
}

void TruePeakMeter::add (const float* const* data, int start, int numSamples)
{
    if (numSamples <= 0)
        return;

    for (int c = 0; c < channels; ++c)
        addChannel (c, data[c] + start, numSamples);
}

void TruePeakMeter::finish()
{
    // Enough silence to interpolate across the last real samples.
    const std::vector<float> silence ((size_t) tapsPerPhase, 0.0f);
    for (int c = 0; c < channels; ++c)
    {
        addChannel (c, silence.data(), tapsPerPhase);
        std::fill (history[(size_t) c].begin(), history[(size_t) c].end(), 0.0f);
    }
}

void TruePeakMeter::addChannel (int channel, const float* x, int numSamples)
{
    constexpr int keep = tapsPerPhase - 1;
    auto& buffer = history[(size_t) channel];
    buffer.resize ((size_t) (keep + numSamples));
    std::copy (x, x + numSamples, buffer.begin() + keep);

    for (int j0 = 0; j0 < numSamples; j0 += stretch)
    {
        const int m = std::min (stretch, numSamples - j0);
        const float* newSamples = buffer.data() + keep + j0;

        const float sampleMax = absMax (newSamples, m);
        samplePeak = std::max (samplePeak, sampleMax);
        truePeak = std::max (truePeak, sampleMax);

        // Every interpolated value of this stretch is a weighted sum of the samples
        // around it, whose weights add up to at most `bound` in magnitude.
        if (factor > 1 && bound * absMax (buffer.data() + j0, keep + m) > truePeak)
            interpolate (buffer.data() + j0, m);
    }

    std::copy (buffer.end() - keep, buffer.end(), buffer.begin());
    buffer.resize ((size_t) keep);
}

// history[0 .. tapsPerPhase - 1 + numSamples): values between sample i and its
// predecessors come from history[i .. i + tapsPerPhase).
void TruePeakMeter::interpolate (const float* samples, int numSamples)
{
    float peak = truePeak;
    for (int p = 0; p < factor - 1; ++p)
    {
        const float* h = phaseTaps.data() + (size_t) p * tapsPerPhase;
        std::fill (acc.begin(), acc.begin() + numSamples, 0.0f);
        for (int t = 0; t < tapsPerPhase; ++t)
        {
            const float tap = h[t];
            const float* src = samples + (tapsPerPhase - 1 - t);
            float* dst = acc.data();
            for (int i = 0; i < numSamples; ++i)
                dst[i] += tap * src[i];
        }
        peak = std::max (peak, absMax (acc.data(), numSamples));
    }
    truePeak = peak;
}
