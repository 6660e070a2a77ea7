#include "dsp/Denoiser.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
constexpr double levelFloor = 2.220446049250313e-16;

// Relative half-width of the band around a converted threshold in which the
// logarithmic test decides: far wider than the rounding of a float power
// (~1e-7) or of the double level, far narrower than any real spread of levels.
constexpr double powerMargin = 1.0e-5;

std::vector<float> triangle (int c)
{
    std::vector<float> k ((size_t) (2 * c + 1));
    for (int i = 0; i <= 2 * c; ++i)
        k[(size_t) i] = (float) (c + 1 - std::abs (i - c)) / (float) (c + 1);
    return k;
}
} // namespace

Denoiser::PowerThreshold Denoiser::toPowerThreshold (float thresholdDb, float windowSum) noexcept
{
    // level > t  <=>  sqrt (re² + im²) / windowSum + floor > 10^(t/20)
    const double magnitude = (std::pow (10.0, (double) thresholdDb / 20.0) - levelFloor) * (double) windowSum;
    const double power = magnitude * magnitude;
    PowerThreshold p;
    if (magnitude > 0.0 && power >= 1.0e-30 && power <= 1.0e37)
    {
        p.below = (float) (power * (1.0 - powerMargin));
        p.above = (float) (power * (1.0 + powerMargin));
    }
    return p;
}

void Denoiser::prepare (double fs, int channelCount)
{
    sampleRate = fs;
    numChannels = std::max (1, channelCount);

    fftOrder = fftOrderFor (fs);
    frameLength = 1 << fftOrder;
    hop = frameLength / 4;
    numBins = frameLength / 2 + 1;
    fft = std::make_unique<juce::dsp::FFT> (fftOrder);

    const auto n = (size_t) frameLength;
    window.assign (n, 0.0f);
    windowSum = 0.0f;
    for (size_t i = 0; i < n; ++i)
    {
        window[i] = 0.5f - 0.5f * std::cos (6.2831855f * (float) i / (float) frameLength);
        windowSum += window[i];
    }
    overlapGain = 1.5f;

    const float binWidth = (float) fs / (float) (frameLength / 2);
    freqHalfWidth = (int) (500.0f / binWidth);
    const float hopMs = 1000.0f * (float) hop / (float) fs;
    timeLength = (int) (50.0f / hopMs);

    freqKernel = triangle (freqHalfWidth);
    const auto fullTime = triangle (timeLength);
    timeKernel.assign (fullTime.begin() + timeLength, fullTime.end());

    float kernelSum = 0.0f;
    for (auto f : freqKernel)
        for (auto t : timeKernel)
            kernelSum += f * t;
    kernelNorm = 1.0f / kernelSum;

    // Near the spectrum's edges part of the frequency kernel falls outside it; those
    // bins are normalised by the weight that remains, so a mask of 1 gives 1 there too.
    edgeNorms.assign ((size_t) numBins, kernelNorm);
    for (int m = 0; m < numBins; ++m)
    {
        const int sFrom = std::max (0, freqHalfWidth - m);
        const int sTo = std::min (2 * freqHalfWidth, numBins - 1 - m + freqHalfWidth);
        if (sFrom == 0 && sTo == 2 * freqHalfWidth)
            continue;

        float weight = 0.0f;
        for (int s = sFrom; s <= sTo; ++s)
            for (auto t : timeKernel)
                weight += freqKernel[(size_t) s] * t;
        edgeNorms[(size_t) m] = 1.0f / weight;
    }

    channels.assign ((size_t) numChannels, {});
    for (auto& c : channels)
    {
        c.inputRing.assign (n, 0.0f);
        c.outputRing.assign (n, 0.0f);
        c.maskHistory.assign ((size_t) (timeLength + 1) * (size_t) numBins, 1.0f);
        c.historyRow = 0;
        c.unityRows = 0;
    }
    historyRows.assign ((size_t) (timeLength + 1), nullptr);
    ringPos = 0;
    hopCounter = 0;

    work.assign (2 * n, 0.0f);
    smoothedMask.assign ((size_t) numBins, 1.0f);
    gains.assign ((size_t) numBins, 1.0f);

    // The smoothing of an all-ones history, computed by the same code the frames use.
    smoothMask (channels.front(), 0);
    unityGains = gains;
    std::fill (smoothedMask.begin(), smoothedMask.end(), 1.0f);
    std::fill (gains.begin(), gains.end(), 1.0f);

    captureBuffer.assign ((size_t) (int) (60.0 * fs), 0.0f);
    captureWrite = captureCount = 0;
    captureEnabled = false;
    noiseFrames.assign ((size_t) (600000 / hop + 1) * (size_t) numBins, 0.0f);
    levelWork.assign (1202, 0.0f);
    levelWorkCopy = levelWork;
    captureCopy.assign (captureBuffer.size(), 0.0f);

    for (int s = 0; s < 2; ++s)
    {
        noiseProfile[s].assign ((size_t) numBins, 0.0f);
        noiseBelow[s].assign ((size_t) numBins, PowerThreshold {}.below);
        noiseAbove[s].assign ((size_t) numBins, PowerThreshold {}.above);
    }
    activeSlot.store (-1);
    publishStoredProfile();
}

void Denoiser::process (juce::AudioBuffer<float>& block) noexcept
{
    if (frameLength == 0)
        return;

    const int n = block.getNumSamples();
    const int numProcessed = std::min (block.getNumChannels(), numChannels);
    auto* const* data = block.getArrayOfWritePointers();
    const int N = frameLength;

    int i = 0;
    while (i < n)
    {
        // Run up to the next hop boundary (or the block end) in one go per channel.
        const int run = std::min (n - i, hop - hopCounter);

        for (int c = 0; c < numProcessed; ++c)
        {
            auto& state = channels[(size_t) c];
            float* x = data[c] + i;
            float* in = state.inputRing.data();
            float* out = state.outputRing.data();

            for (int done = 0, pos = ringPos; done < run;)
            {
                const int seg = std::min (run - done, N - pos);
                const auto bytes = (size_t) seg * sizeof (float);
                std::memcpy (in + pos, x + done, bytes);
                std::memcpy (x + done, out + pos, bytes);
                std::memset (out + pos, 0, bytes);
                done += seg;
                pos = (pos + seg) & (N - 1);
            }
        }

        ringPos = (ringPos + run) & (N - 1);
        hopCounter += run;
        i += run;

        if (hopCounter == hop)
        {
            hopCounter = 0;
            for (int c = 0; c < numProcessed; ++c)
                processFrame (channels[(size_t) c]);
        }
    }
}

void Denoiser::processFrame (ChannelState& state) noexcept
{
    const int N = frameLength;
    const int nb = numBins;
    float* const w = work.data();
    const float* const win = window.data();

    // Oldest sample first: from ringPos to the ring's end, then from its start.
    {
        const float* in = state.inputRing.data();
        const int first = N - ringPos;
        for (int k = 0; k < first; ++k)
            w[k] = in[ringPos + k] * win[k];
        for (int k = first; k < N; ++k)
            w[k] = in[k - first] * win[k];
    }

    // The bins above N/2 are not used here and the inverse transform ignores them.
    fft->performRealOnlyForwardTransform (w, true);

    const int rows = timeLength + 1;
    const int r = state.historyRow;
    float* const row = state.maskHistory.data() + (size_t) r * (size_t) nb;
    const float a = amount;
    const int slot = activeSlot.load (std::memory_order_acquire);
    bool unity = true;

    if (a > 0.0f && slot >= 0)
    {
        const float* thresholds = noiseProfile[slot].data();
        const float* below = noiseBelow[slot].data();
        const float* above = noiseAbove[slot].data();
        const float keep = 1.0f - a;
        const float pass = 1.0f * a + keep; // mask of a bin above its threshold

        // Decide on raw powers; only bins in the thin band around a threshold
        // take the logarithmic test (a bin exactly at its threshold is noise).
        int numAbove = 0, numUndecided = 0;
        for (int b = 0; b < nb; ++b)
        {
            const float re = w[2 * b];
            const float im = w[2 * b + 1];
            const float p = re * re + im * im;
            const int isAbove = p > above[b];
            const int isBelow = p < below[b];
            row[b] = isAbove ? pass : keep;
            numAbove += isAbove;
            numUndecided += 1 - (isAbove | isBelow);
        }

        if (numUndecided > 0)
        {
            numAbove = 0;
            for (int b = 0; b < nb; ++b)
            {
                const bool isAbove = isAboveThreshold (w[2 * b], w[2 * b + 1], thresholds[b], { below[b], above[b] }, windowSum);
                row[b] = isAbove ? pass : keep;
                numAbove += isAbove ? 1 : 0;
            }
        }

        unity = (numAbove == nb && pass == 1.0f) || (numAbove == 0 && keep == 1.0f);
    }
    else
    {
        std::fill (row, row + nb, 1.0f);
    }

    state.unityRows = unity ? std::min (state.unityRows + 1, rows) : 0;

    if (state.unityRows == rows)
        std::copy (unityGains.begin(), unityGains.end(), gains.begin()); // what smoothMask would give
    else
        smoothMask (state, r);

    state.historyRow = (r + 1) % rows;

    const float* g = gains.data();
    for (int b = 0; b < nb; ++b)
    {
        w[2 * b] *= g[b];
        w[2 * b + 1] *= g[b];
    }

    fft->performRealOnlyInverseTransform (w);

    {
        float* out = state.outputRing.data();
        const float og = overlapGain;
        const int first = N - ringPos;
        for (int k = 0; k < first; ++k)
            out[ringPos + k] += w[k] * win[k] / og;
        for (int k = first; k < N; ++k)
            out[k - first] += w[k] * win[k] / og;
    }
}

void Denoiser::smoothMask (const ChannelState& state, int newestRow) noexcept
{
    const int nb = numBins;
    const int rows = timeLength + 1;
    float* const sm = smoothedMask.data();

    // Time: newest row weight 1, older rows less. Bins are summed in tiles held
    // in registers; each bin still adds its rows newest first.
    const float** src = historyRows.data();
    for (int age = 0; age < rows; ++age)
        src[age] = state.maskHistory.data() + (size_t) ((newestRow + rows - age) % rows) * (size_t) nb;
    const float* tk = timeKernel.data();

    constexpr int tile = 16;
    int b0 = 0;
    for (; b0 + tile <= nb; b0 += tile)
    {
        float acc[tile] = {};
        for (int age = 0; age < rows; ++age)
        {
            const float weight = tk[age];
            const float* row = src[age] + b0;
            for (int j = 0; j < tile; ++j)
                acc[j] += weight * row[j];
        }
        for (int j = 0; j < tile; ++j)
            sm[b0 + j] = acc[j];
    }
    for (int b = b0; b < nb; ++b)
    {
        float acc = 0.0f;
        for (int age = 0; age < rows; ++age)
            acc += tk[age] * src[age][b];
        sm[b] = acc;
    }

    // Frequency. Every bin sums its kernel taps in ascending order; edge bins only
    // the taps that exist, normalised by their own weight.
    const int F = freqHalfWidth;
    float* const g = gains.data();
    const float* fk = freqKernel.data();

    const auto edgeBin = [&] (int m)
    {
        float sum = 0.0f;
        const int sFrom = std::max (0, F - m);
        const int sTo = std::min (2 * F, nb - 1 - m + F);
        for (int s = sFrom; s <= sTo; ++s)
            sum += fk[s] * sm[m + s - F];
        g[m] = edgeNorms[(size_t) m] * sum;
    };

    const int interiorBegin = std::min (F, nb);
    const int interiorEnd = std::max (interiorBegin, nb - F);

    for (int m = 0; m < interiorBegin; ++m)
        edgeBin (m);

    std::fill (g + interiorBegin, g + interiorEnd, 0.0f);
    for (int s = 0; s <= 2 * F; ++s)
    {
        const float k = fk[s];
        const int offset = s - F;
        for (int m = interiorBegin; m < interiorEnd; ++m)
            g[m] += k * sm[m + offset];
    }
    for (int m = interiorBegin; m < interiorEnd; ++m)
        g[m] = kernelNorm * g[m];

    for (int m = interiorEnd; m < nb; ++m)
        edgeBin (m);
}

void Denoiser::capture (const juce::AudioBuffer<float>& block) noexcept
{
    const int length = (int) captureBuffer.size();
    const int numCh = block.getNumChannels();
    if (length == 0 || numCh == 0)
        return;

    const auto* const* data = block.getArrayOfReadPointers();
    float* ring = captureBuffer.data();
    for (int i = 0; i < block.getNumSamples(); ++i)
    {
        float sum = 0.0f;
        for (int c = 0; c < numCh; ++c)
            sum += data[c][i];

        ring[captureWrite] = sum / (float) numCh;
        if (++captureWrite == length)
            captureWrite = 0;
    }
    captureCount = (int) std::min ((juce::int64) captureCount + block.getNumSamples(), (juce::int64) length);
}

void Denoiser::fillSlot (int slot, const float* thresholdsDb) noexcept
{
    for (int b = 0; b < numBins; ++b)
    {
        const auto p = toPowerThreshold (thresholdsDb[b], windowSum);
        noiseProfile[slot][(size_t) b] = thresholdsDb[b];
        noiseBelow[slot][(size_t) b] = p.below;
        noiseAbove[slot][(size_t) b] = p.above;
    }
    activeRate = sampleRate;
    activeLength = frameLength;
}

void Denoiser::publishStoredProfile() noexcept
{
    if (! storedValid || frameLength == 0)
        return;

    if (std::abs (storedRate - sampleRate) > 1.0 || storedLength != frameLength
        || (size_t) numBins != storedProfile.size())
    {
        activeSlot.store (-1);
        return;
    }

    const int s = activeSlot.load() == 0 ? 1 : 0;
    fillSlot (s, storedProfile.data());
    activeSlot.exchange (s);
}

bool Denoiser::installProfile (const std::vector<float>& thresholdsDb)
{
    if (frameLength == 0 || (int) thresholdsDb.size() != numBins)
        return false;

    const int s = activeSlot.load() == 0 ? 1 : 0;
    fillSlot (s, thresholdsDb.data());
    activeSlot.exchange (s);

    storedProfile = thresholdsDb;
    storedRate = sampleRate;
    storedLength = frameLength;
    storedValid = true;
    return true;
}
