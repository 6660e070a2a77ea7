/*
 * Feeds synthetic signals through a spectral noise gate and compares its output, per-bin gains and
 * internal buffers with values worked out by hand. A test prepares the stage at a sample rate,
 * installs a profile of one threshold in dB per bin, sets the amount and then processes audio in
 * place. Preparing comes first because the profile's length must equal the bin count that it
 * settles. Output lags input by one frame. Thresholds of 200 and -400 dB serve as switches: for
 * the signals used here the first marks a bin as noise and the second leaves it open.
 */
#include "dsp/Denoiser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <limits>
#include <vector>

namespace
{
constexpr double twoPi = 6.283185307179586;

std::vector<float> sine (double fs, double hz, float amplitude, int length)
{
    std::vector<float> x ((size_t) length);
    for (int i = 0; i < length; ++i)
        x[(size_t) i] = amplitude * (float) std::sin (twoPi * hz * i / fs);
    return x;
}

// Runs a mono signal through the de-noiser in blocks of the given size.
std::vector<float> run (Denoiser& d, const std::vector<float>& input, int blockSize)
{
    std::vector<float> out (input);
    for (size_t start = 0; start < out.size(); start += (size_t) blockSize)
    {
        const int n = (int) std::min ((size_t) blockSize, out.size() - start);
        float* ch[] = { out.data() + start };
        juce::AudioBuffer<float> block (ch, 1, n);
        d.process (block);
    }
    return out;
}

// Root mean square over the half-open range [from, to). The range must not be empty, since its
// length is the divisor.
double rms (const std::vector<float>& x, size_t from, size_t to)
{
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += (double) x[i] * x[i];
    return std::sqrt (sum / (double) (to - from));
}

double peakAbs (const std::vector<float>& x, size_t from, size_t to)
{
    double p = 0.0;
    for (size_t i = from; i < to; ++i)
        p = std::max (p, (double) std::abs (x[i]));
    return p;
}

// Noise profile in the de-noiser's units from a noise-only recording: per bin the
// mean plus 1.5 standard deviations of its frame levels (floored 80 dB below the
// loudest frame), as the learn analysis derives it.
std::vector<float> profileFromNoise (const Denoiser& d, const std::vector<float>& noise)
{
    const int N = d.getFrameLength();
    const int bins = d.getNumBins();
    // The FFT takes its size as a power of two, so a frame of 512 becomes order 9. The work buffer
    // has twice the frame length because the real-only transform needs that room and returns
    // interleaved real and imaginary parts in it.
    juce::dsp::FFT fft ((int) std::log2 (N));
    std::vector<float> window ((size_t) N), work ((size_t) (2 * N));
    // Dividing by N rather than N - 1 makes the window periodic, with a sum of N / 2, the same sum
    // the levels below are divided by.
    for (int i = 0; i < N; ++i)
        window[(size_t) i] = 0.5f - 0.5f * std::cos (6.2831855f * (float) i / (float) N);

    std::vector<std::vector<double>> levels ((size_t) bins);
    // Only whole frames count; a tail shorter than N is left out. The recording must hold at least
    // one frame, or the maximum below would be taken over an empty list.
    for (size_t start = 0; start + (size_t) N <= noise.size(); start += (size_t) d.getHop())
    {
        std::fill (work.begin(), work.end(), 0.0f);
        for (int i = 0; i < N; ++i)
            work[(size_t) i] = noise[start + (size_t) i] * window[(size_t) i];
        fft.performRealOnlyForwardTransform (work.data());
        for (int b = 0; b < bins; ++b)
            levels[(size_t) b].push_back (Denoiser::binLevelDb (work[(size_t) (2 * b)], work[(size_t) (2 * b + 1)], d.getWindowSum()));
    }

    std::vector<float> profile ((size_t) bins);
    for (int b = 0; b < bins; ++b)
    {
        const auto& v = levels[(size_t) b];
        const double top = *std::max_element (v.begin(), v.end());
        double sum = 0.0, sumSq = 0.0;
        for (double l : v)
        {
            const double y = std::max (l, top - 80.0);
            sum += y;
            sumSq += y * y;
        }
        const double mean = sum / (double) v.size();
        // Levels of -60 and -50 dB give a mean of -55 and a deviation of 5, so the threshold is
        // -47.5 dB. Rounding can push the variance of a constant bin slightly below zero; the max
        // keeps the square root from turning that into NaN.
        profile[(size_t) b] = (float) (mean + 1.5 * std::sqrt (std::max (sumSq / (double) v.size() - mean * mean, 0.0)));
    }
    return profile;
}
} // namespace

//==============================================================================
struct FrameCase
{
    double fs;
    int frame, hop, bins, freqHalfWidth, timeLength;
};

class DenoiserFrameTest : public ::testing::TestWithParam<FrameCase>
{
};

TEST_P (DenoiserFrameTest, FrameAndKernelSizesFollowTheSampleRate)
{
    const auto c = GetParam();
    Denoiser d;
    d.prepare (c.fs, 2);
    EXPECT_EQ (d.getFrameLength(), c.frame);
    EXPECT_EQ (Denoiser::frameLengthFor (c.fs), c.frame);
    EXPECT_EQ (d.getHop(), c.hop);
    EXPECT_EQ (d.getNumBins(), c.bins);
    EXPECT_EQ (d.getFreqHalfWidth(), c.freqHalfWidth);
    EXPECT_EQ (d.getTimeLength(), c.timeLength);
    EXPECT_EQ (d.captureBuffer.size(), (size_t) (int) (60.0 * c.fs));
    // One row of bins per analysis frame: at a hop of 128, 600000 / 128 rounds down to 4687 and
    // the extra row makes 4688, times 257 bins.
    EXPECT_EQ (d.noiseFrames.size(), (size_t) (600000 / c.hop + 1) * (size_t) c.bins);
    EXPECT_NEAR (d.getWindowSum(), c.frame / 2.0, 1e-3); // periodic Hann
}

INSTANTIATE_TEST_SUITE_P (Rates, DenoiserFrameTest,
                          ::testing::Values (FrameCase { 8000.0, 512, 128, 257, 16, 3 },
                                             FrameCase { 44100.0, 512, 128, 257, 2, 17 },
                                             FrameCase { 48000.0, 512, 128, 257, 2, 18 },
                                             FrameCase { 50000.0, 512, 128, 257, 2, 19 },
                                             FrameCase { 96000.0, 1024, 256, 513, 2, 18 },
                                             FrameCase { 192000.0, 2048, 512, 1025, 2, 18 }),
                          [] (const auto& param) { return "fs" + std::to_string ((int) param.param.fs); });

//==============================================================================
// Without gating the stage is a delay of one frame in every bin, the lowest and
// highest included: DC, a few hertz and tones near Nyquist come out unchanged.
TEST (Denoiser, WithoutGatingIsAFrameDelayInEveryBin)
{
    struct Case
    {
        const char* name;
        double fs;
        float amount;
        bool profile;
    };

    // The first case marks all bins as noise but removes nothing from them. The others have no
    // profile, so there is nothing to gate against even at amount 1.
    for (const auto& c : { Case { "amount 0 with profile", 44100.0, 0.0f, true },
                           Case { "amount 1 without profile", 44100.0, 1.0f, false },
                           Case { "8 kHz: a kernel of 33 bins", 8000.0, 0.0f, false },
                           Case { "96 kHz", 96000.0, 1.0f, false } })
    {
        SCOPED_TRACE (c.name);
        const double fs = c.fs;
        Denoiser d;
        d.prepare (fs, 1);
        if (c.profile)
        {
            ASSERT_TRUE (d.installProfile (std::vector<float> ((size_t) d.getNumBins(), 200.0f)));
        }
        d.amount = c.amount;
        const int N = d.getFrameLength();
        const int length = 6 * N + 20000;

        // A constant, a tone in bin 1, one in the interior and one two bins below Nyquist.
        const double binHz = fs / N;
        auto x = std::vector<float> ((size_t) length, 0.2f);
        for (const auto& [hz, level] :
             { std::pair { binHz, 0.2f }, { fs / 7.3, 0.2f }, { fs / 2.0 - 2.0 * binHz, 0.1f } })
        {
            const auto tone = sine (fs, hz, level, length);
            for (size_t i = 0; i < x.size(); ++i)
                x[i] += tone[i];
        }

        const auto y = run (d, x, 256);
        double maxError = 0.0;
        // Output sample i belongs to input sample i - N. Starting at 2N compares only input from
        // sample N on, which leaves the start-up out.
        for (size_t i = (size_t) (2 * N); i < x.size(); ++i)
            maxError = std::max (maxError, (double) std::abs (y[i] - x[i - (size_t) N]));
        EXPECT_LT (maxError, 2e-6);

        const auto& g = d.getGains();
        for (int b = 0; b < d.getNumBins(); ++b)
            ASSERT_NEAR (g[(size_t) b], 1.0, 1e-6) << b;
    }
}

// Near the edges the frequency kernel is normalised by the part of it that lies
// inside the spectrum. With bin 0 gated (mask 0) and every other bin open, the
// F = 2 kernel (1/3, 2/3, 1, 2/3, 1/3) gives bin 0: (2/3 + 1/3) / 2, bin 1:
// (1 + 2/3 + 1/3) / (8/3), bin 2 (whole kernel): (2/3 + 1 + 2/3 + 1/3) / 3.
TEST (Denoiser, EdgeBinsAreNormalisedByTheKernelInsideTheSpectrum)
{
    Denoiser d;
    d.prepare (44100.0, 1);
    ASSERT_EQ (d.getFreqHalfWidth(), 2);
    // At -400 dB even digital silence, whose level is floored near -313 dB, counts as above the
    // threshold, so these bins are open whatever leaks into them.
    std::vector<float> profile ((size_t) d.getNumBins(), -400.0f);
    profile[0] = 200.0f;
    profile.back() = 200.0f; // the same at the top edge
    ASSERT_TRUE (d.installProfile (profile));
    d.amount = 1.0f;
    // Forty hops outlast the 18 rows of the time kernel (T = 17), so its rows hold the same mask
    // and only the frequency kernel shapes the gains.
    run (d, sine (44100.0, 3000.0, 0.3f, 40 * d.getHop()), 128);

    const auto& g = d.getGains();
    const size_t last = (size_t) d.getNumBins() - 1;
    // Bin 3 reaches from bin 1 to bin 5 and misses the gated edge, so its gain is back at 1.
    const double expected[] = { 1.0 / 2.0, 3.0 / 4.0, 8.0 / 9.0, 1.0 };
    for (size_t k = 0; k < 4; ++k)
    {
        EXPECT_NEAR (g[k], expected[k], 1e-6) << "bin " << k;
        EXPECT_NEAR (g[last - k], expected[k], 1e-6) << "bin " << last - k;
    }
}

//==============================================================================
// The per-bin test without a logarithm must decide exactly as the level formula.
TEST (Denoiser, PowerThresholdDecidesExactlyAsTheLevelFormula)
{
    // A bin exactly at its threshold is noise: 2560/256 = 10 -> exactly 20 dB.
    {
        const float S = 256.0f;
        ASSERT_EQ (Denoiser::binLevelDb (2560.0f, 0.0f, S), 20.0);
        const auto at = Denoiser::toPowerThreshold (20.0f, S);
        EXPECT_FALSE (Denoiser::isAboveThreshold (2560.0f, 0.0f, 20.0f, at, S));
        const float below = std::nextafter (20.0f, 0.0f);
        EXPECT_TRUE (Denoiser::isAboveThreshold (2560.0f, 0.0f, below, Denoiser::toPowerThreshold (below, S), S));
    }

    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    juce::Random random (1234);
    int checked = 0;

    // The level formula is the reference, compared in double so that the comparison adds no
    // rounding. A NaN threshold expects false, as comparisons with NaN do. A failed assertion
    // leaves only this lambda, so the next case is still checked.
    const auto check = [&] (float re, float im, float t, float S)
    {
        const bool expected = Denoiser::binLevelDb (re, im, S) > (double) t;
        ASSERT_EQ (Denoiser::isAboveThreshold (re, im, t, Denoiser::toPowerThreshold (t, S), S), expected)
            << "re " << re << " im " << im << " t " << t << " S " << S;
        ++checked;
    };

    // Special thresholds and bins: silence, the level floor, infinities, NaN.
    for (float t : { -400.0f, -313.0f, -313.07f, -200.0f, 0.0f, 300.0f, inf, -inf, nan })
        for (float re : { 0.0f, 1e-30f, 1e-10f, 1.0f, 1e10f, inf, nan })
            check (re, 0.5f * re, t, 256.0f);

    // Thresholds within a few float steps of each bin's own level.
    for (int i = 0; i < 20000; ++i)
    {
        const float S = random.nextBool() ? 256.0f : 255.99997f;
        const float re = (random.nextFloat() - 0.5f) * std::pow (10.0f, (float) random.nextInt ({ -12, 6 }));
        const float im = (random.nextFloat() - 0.5f) * std::pow (10.0f, (float) random.nextInt ({ -12, 6 }));
        // Rounding the level to float can put the threshold on either side of it. The loop then
        // draws its limit anew on each pass; as that is at most 3, the walk takes no more than
        // three steps, each up or down.
        float t = (float) Denoiser::binLevelDb (re, im, S);
        for (int k = 0; k < random.nextInt (4); ++k)
            t = std::nextafter (t, random.nextBool() ? inf : -inf);
        check (re, im, t, S);
    }
    EXPECT_GT (checked, 20000);
}

//==============================================================================
TEST (Denoiser, AmountSetsHowMuchOfANoiseBinIsKept)
{
    struct Case
    {
        float amount;
        double kept; // amplitude kept of a bin below its threshold
    };

    const double fs = 48000.0;
    for (const auto c : { Case { 1.0f, 0.0 }, Case { 0.5f, 0.5 }, Case { 0.25f, 0.75 } })
    {
        SCOPED_TRACE (c.amount);
        Denoiser d;
        d.prepare (fs, 1);
        // Bins below 100 are far above any threshold, bins from 100 on are noise.
        std::vector<float> profile ((size_t) d.getNumBins(), 200.0f);
        std::fill (profile.begin(), profile.begin() + 100, -400.0f);
        ASSERT_TRUE (d.installProfile (profile));
        d.amount = c.amount;

        // Both tones sit on bin centres, 2812.5 Hz and 16875 Hz, where the Hann window spreads a
        // tone only into the neighbouring bins. Each therefore lies wholly on its side of the
        // boundary at bin 100.
        const double binHz = fs / d.getFrameLength();
        const auto voice = sine (fs, 30 * binHz, 0.3f, 24000);
        const auto noise = sine (fs, 180 * binHz, 0.3f, 24000);
        const auto yv = run (d, voice, 256);
        Denoiser d2;
        d2.prepare (fs, 1);
        d2.installProfile (profile);
        d2.amount = c.amount;
        const auto yn = run (d2, noise, 256);

        // The second half only, well past the one-frame delay and the filling of the time kernel,
        // so the gains have settled.
        const size_t from = 12000, to = 24000;
        EXPECT_NEAR (peakAbs (yv, from, to), 0.3, 1e-4);
        EXPECT_NEAR (peakAbs (yn, from, to), 0.3 * c.kept, 1e-4);

        // The mask before smoothing is m·amount + 1 - amount per bin.
        const auto& g = d2.getGains();
        EXPECT_NEAR (g[50], 1.0, 1e-6);
        EXPECT_NEAR (g[180], c.kept, 1e-6);
        // With the kernel of half-width 2 at this rate, bin 99 has 2/3 of its weight on open bins
        // and bin 101 only 1/9; at amount 1 those are the gains.
        EXPECT_GT (g[99], g[101]); // smoothed across the boundary
    }
}

// Gating starts on a steady input whose bins are all noise: after k frames the k
// newest rows are 0 and the older ones 1, so with the falling time kernel
// (T+1-a)/(T+1) the interior gain is (T+1-k)(T+2-k) / ((T+1)(T+2)).
TEST (Denoiser, TimeSmoothingWeighsTheNewestFramesMost)
{
    Denoiser d;
    d.prepare (44100.0, 1);
    ASSERT_EQ (d.getTimeLength(), 17);
    d.installProfile (std::vector<float> ((size_t) d.getNumBins(), 200.0f));
    const int hop = d.getHop();
    const double T = 17.0;

    const auto tone = sine (44100.0, 2000.0, 0.3f, 64 * hop);
    std::vector<float> frame ((size_t) hop);
    int pos = 0;
    const auto nextFrame = [&]
    {
        std::copy (tone.begin() + pos, tone.begin() + pos + hop, frame.begin());
        pos += hop;
        run (d, frame, hop);
    };

    // Twenty frames at amount 0 fill the 18 rows with ones, the open history the formula starts
    // from.
    d.amount = 0.0f;
    for (int i = 0; i < 20; ++i)
        nextFrame();
    EXPECT_NEAR (d.getGains()[100], 1.0, 1e-6);

    d.amount = 1.0f;
    for (int k = 1; k <= 18; ++k)
    {
        nextFrame();
        // After one gated frame the newest row, weight 1 of a total of 9.5, is lost: 17 x 18 / (18
        // x 19) = 0.895. After 18 no open row is left and the gain is 0.
        const double expected = (T + 1.0 - k) * (T + 2.0 - k) / ((T + 1.0) * (T + 2.0));
        EXPECT_NEAR (d.getGains()[100], expected, 1e-6) << "after " << k << " gated frames";
    }
}

// The floor is a double while thresholds are floats, so the test uses the two floats around it:
// the smallest one not below the floor, found by stepping towards zero if the conversion rounded
// down, and its lower neighbour. Silence is gated at the first and passes at the second.
TEST (Denoiser, SilenceAtItsFloorLevelIsNoiseExactlyAtTheThreshold)
{
    // Every bin of digital silence sits at the level floor, 20·log10(2^-52).
    const double floorDb = 20.0 * std::log10 (2.220446049250313e-16);
    float atOrAbove = (float) floorDb;
    if ((double) atOrAbove < floorDb)
        atOrAbove = std::nextafter (atOrAbove, 0.0f);
    const float below = std::nextafter (atOrAbove, -1000.0f);

    for (const auto& [threshold, gated] : { std::pair { atOrAbove, true }, std::pair { below, false } })
    {
        Denoiser d;
        d.prepare (44100.0, 1);
        d.installProfile (std::vector<float> ((size_t) d.getNumBins(), threshold));
        d.amount = 1.0f;
        // 4096 samples are 32 hops, more than the 18 rows of the time kernel, so a gated bin has
        // reached 0 and not just begun to fall.
        run (d, std::vector<float> (4096, 0.0f), 128);
        EXPECT_NEAR (d.getGains()[100], gated ? 0.0 : 1.0, 1e-6) << threshold;
    }
}

//==============================================================================
TEST (Denoiser, OutputDoesNotDependOnTheBlockSize)
{
    const double fs = 44100.0;
    juce::Random random (7);
    std::vector<float> x (30000);
    for (auto& v : x)
        v = 0.1f * (random.nextFloat() - 0.5f);
    const auto tone = sine (fs, 700.0, 0.2f, 30000);
    for (size_t i = 10000; i < 20000; ++i)
        x[i] += tone[i];

    std::vector<float> reference;
    // 512 comes first and becomes the reference. Sizes 1 and 37 make hops end inside or across
    // blocks, 128 matches the hop and 4096 holds many hops in one call. The results must be equal
    // bit for bit.
    for (int blockSize : { 512, 1, 37, 128, 4096 })
    {
        Denoiser d;
        d.prepare (fs, 1);
        d.installProfile (std::vector<float> ((size_t) d.getNumBins(), -75.0f));
        d.amount = 0.8f;
        const auto y = run (d, x, blockSize);
        if (reference.empty())
            reference = y;
        else
            ASSERT_EQ (y, reference) << "block size " << blockSize;
    }
}

TEST (Denoiser, ChannelsBeyondThePreparedOnesAreUntouched)
{
    Denoiser d;
    d.prepare (48000.0, 2);
    // Three channels for a stage prepared with two. Offsets of 1, 2 and 3 keep the inputs away
    // from zero, so the silent start of the first two comes from the delay.
    juce::AudioBuffer<float> block (3, 1000);
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 1000; ++i)
            block.setSample (c, i, (float) (c + 1) + 0.001f * (float) i);
    d.process (block);
    EXPECT_NEAR (block.getSample (0, 100), 0.0f, 1e-5); // still inside the one-frame delay
    EXPECT_NEAR (block.getSample (1, 100), 0.0f, 1e-5);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ (block.getSample (2, i), 3.0f + 0.001f * (float) i);
}

//==============================================================================
TEST (Denoiser, ProfileHandOverAlternatesSlotsAndSurvivesOnlyAMatchingPrepare)
{
    Denoiser d;
    d.prepare (44100.0, 2);
    EXPECT_EQ (d.activeSlot.load(), -1);
    EXPECT_FALSE (d.installProfile (std::vector<float> (10, 0.0f))); // wrong size
    EXPECT_EQ (d.activeSlot.load(), -1);
    EXPECT_FALSE (d.storedValid);

    const std::vector<float> first (257, -60.0f), second (257, -50.0f);
    ASSERT_TRUE (d.installProfile (first));
    EXPECT_EQ (d.activeSlot.load(), 0);
    ASSERT_TRUE (d.installProfile (second));
    EXPECT_EQ (d.activeSlot.load(), 1);
    EXPECT_EQ (d.getProfileSlot (1), second);
    EXPECT_EQ (d.getProfileSlot (0), first);
    EXPECT_TRUE (d.storedValid);
    EXPECT_EQ (d.storedLength, 512);

    // Learning deactivates the profile; a cancelled learn re-publishes it.
    d.activeSlot.store (-1);
    // With no active slot, publishing starts at slot 0 again, as the first install did, and
    // overwrites the older profile there with the stored one.
    d.publishStoredProfile();
    EXPECT_EQ (d.activeSlot.load(), 0);
    EXPECT_EQ (d.getProfileSlot (0), second);

    struct Case
    {
        double fs;
        bool kept;
    };
    // One instance goes through the five rates in order. Half a hertz off is close enough; 48 kHz
    // is not, though its frame length is 512 too, so that length alone does not decide. The last
    // row shows that a mismatch only deactivates the stored profile: back at 44.1 kHz it is in use
    // again.
    for (const auto c : { Case { 44100.5, true }, Case { 44100.0, true }, Case { 48000.0, false }, Case { 96000.0, false },
                          Case { 44100.0, true } })
    {
        d.prepare (c.fs, 2);
        EXPECT_EQ (d.activeSlot.load() >= 0, c.kept) << c.fs;
        if (c.kept)
        {
            EXPECT_EQ (d.getProfileSlot (d.activeSlot.load()), second);
        }
    }
}

TEST (Denoiser, CaptureRingWrapsAfterSixtySeconds)
{
    const double fs = 8000.0;
    Denoiser d;
    d.prepare (fs, 2);
    const int length = (int) d.captureBuffer.size();
    ASSERT_EQ (length, 480000);

    // Stereo blocks whose channel average is the running sample index.
    const int total = length + 1000;
    juce::AudioBuffer<float> block (2, 333);
    for (int start = 0; start < total; start += 333)
    {
        const int n = std::min (333, total - start);
        juce::AudioBuffer<float> part (block.getArrayOfWritePointers(), 2, n);
        for (int i = 0; i < n; ++i)
        {
            part.setSample (0, i, (float) (start + i) - 0.5f);
            part.setSample (1, i, (float) (start + i) + 0.5f);
        }
        d.capture (part);
        EXPECT_EQ (d.captureCount, std::min (start + n, length));
    }

    EXPECT_EQ (d.captureCount, length);
    // After 481000 samples the write position has wrapped to 1000. The slot before it holds the
    // newest sample, 480999, and the slot at it the oldest, 1000.
    EXPECT_EQ (d.captureWrite, 1000);
    EXPECT_EQ (d.captureBuffer[999], (float) (total - 1));
    EXPECT_EQ (d.captureBuffer[1000], (float) (total - length));
}

//==============================================================================
// A synthetic voice in steady noise; the profile is learned from the noise alone.
TEST (Denoiser, RemovesNoiseBetweenPhrasesAndKeepsTheVoice)
{
    const double fs = 48000.0;
    const int phrase = 48000, pause = 48000, phrases = 3;
    const int length = phrases * (phrase + pause) + pause;

    juce::Random random (42);
    const auto noiseSample = [&random]
    {
        float s = 0.0f; // roughly Gaussian, RMS about 0.003 (-50 dBFS)
        for (int k = 0; k < 4; ++k)
            s += random.nextFloat() - 0.5f;
        return 0.0052f * s;
    };

    // Voice: 140 Hz with 24 harmonics falling 6 dB per octave, faded in and out.
    std::vector<float> voice ((size_t) length, 0.0f);
    for (int p = 0; p < phrases; ++p)
    {
        const int start = pause + p * (phrase + pause);
        for (int i = 0; i < phrase; ++i)
        {
            const double fade = std::min ({ 1.0, i / 480.0, (phrase - i) / 480.0 });
            double v = 0.0;
            for (int h = 1; h <= 24; ++h)
                v += std::sin (twoPi * 140.0 * h * i / fs + h) / h;
            voice[(size_t) (start + i)] = (float) (0.08 * fade * v);
        }
    }

    std::vector<float> noisy ((size_t) length), noiseOnly (96000);
    // Drawn from the same generator before the noise of the test signal, so the profile sees the
    // same kind of noise but not the samples it must remove.
    for (auto& v : noiseOnly)
        v = noiseSample();
    for (int i = 0; i < length; ++i)
        noisy[(size_t) i] = voice[(size_t) i] + noiseSample();

    Denoiser d;
    d.prepare (fs, 1);
    ASSERT_TRUE (d.installProfile (profileFromNoise (d, noiseOnly)));
    d.amount = 1.0f; // "DeNOISER" 100
    const auto out = run (d, noisy, 256);
    const size_t N = (size_t) d.getFrameLength();

    double noiseDrop = 1e9, voiceChange = 0.0;
    for (int p = 0; p < phrases; ++p)
    {
        // The middle of the pause after phrase p, and the middle of phrase p.
        const size_t pauseFrom = (size_t) (pause + p * (phrase + pause) + phrase + 9600);
        // For p = 0 the pause runs from 96000 to 144000 and is measured from 105600 to 134400. The
        // margins keep the fades and the gate's smoothing in time out of the figures.
        const size_t pauseTo = pauseFrom + (size_t) (pause - 19200);
        const size_t voiceFrom = (size_t) (pause + p * (phrase + pause) + 4800);
        const size_t voiceTo = voiceFrom + (size_t) (phrase - 9600);

        const double in = rms (noisy, pauseFrom, pauseTo);
        // The output is read one frame later than the input, so both levels describe the same
        // stretch of signal.
        const double outNoise = rms (out, pauseFrom + N, pauseTo + N);
        noiseDrop = std::min (noiseDrop, 20.0 * std::log10 (in / outNoise));

        // The reference is the noisy phrase, not the clean voice, so the figure includes the noise
        // removed during speech.
        const double change = 20.0 * std::log10 (rms (out, voiceFrom + N, voiceTo + N) / rms (noisy, voiceFrom, voiceTo));
        voiceChange = std::max (voiceChange, std::abs (change));
    }

    std::cout << "[ figures  ] noise between phrases lowered by " << noiseDrop << " dB; voice level changed by at most "
              << voiceChange << " dB\n";
    ::testing::Test::RecordProperty ("noiseDropDb", std::to_string (noiseDrop));
    ::testing::Test::RecordProperty ("voiceChangeDb", std::to_string (voiceChange));
    EXPECT_GE (noiseDrop, 15.0);
    EXPECT_LT (voiceChange, 2.0);
}
