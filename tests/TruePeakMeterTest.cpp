#include "TruePeakMeter.h"
#include "Loudness.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <random>

namespace
{
double toDb (double linear)
{
    return 20.0 * std::log10 (linear);
}

// A steady sine; `fade` samples at either end rise from and fall to silence, so
// that no edge rings above the amplitude.
std::vector<float> sine (double fs, double hz, double phase, float amplitude, int n, int fade = 0)
{
    std::vector<float> x ((size_t) n);
    for (int i = 0; i < n; ++i)
    {
        const int edge = std::min (i, n - 1 - i);
        const double ramp = edge < fade ? 0.5 - 0.5 * std::cos (juce::MathConstants<double>::pi * edge / fade) : 1.0;
        x[(size_t) i] =
            (float) (ramp * amplitude * std::sin (juce::MathConstants<double>::twoPi * hz * i / fs + phase));
    }
    return x;
}

struct Reading
{
    double truePeakDb, samplePeakDb;
};

Reading read (const std::vector<float>& x, double fs, int chunk)
{
    TruePeakMeter meter (1, fs);
    for (int start = 0; start < (int) x.size(); start += chunk)
    {
        const float* channels[] = { x.data() };
        meter.add (channels, start, std::min (chunk, (int) x.size() - start));
    }
    meter.finish();
    return { toDb (meter.getTruePeak()), toDb (meter.getSamplePeak()) };
}
} // namespace

// A sine's true peak is its amplitude wherever the samples fall. The estimate
// may fall short by what the oversampled grid misses near the top of the band.
TEST (TruePeakMeter, SinesReadTheirAmplitudeBetweenTheSamples)
{
    struct Case
    {
        double fs, hz, phase;
        int oversampling;
        double shortBy; // dB the estimate may read low
        double samplePeakDb;
    };
    const double quarter = juce::MathConstants<double>::pi / 4.0;
    const Case cases[] = {
        { 48000.0, 997.0, 0.3, 4, 0.01, NAN },
        { 48000.0, 12000.0, quarter, 4, 0.01, -3.01 }, // samples at +-0.707 of the peak
        { 44100.0, 11025.0, quarter, 4, 0.01, -3.01 },
        { 48000.0, 17000.0, 0.1, 4, 0.05, NAN },
        { 44100.0, 19000.0, 0.2, 4, 0.4, NAN },
        { 96000.0, 24000.0, quarter, 2, 0.01, -3.01 },
        { 192000.0, 48000.0, quarter, 1, 3.02, -3.01 }, // not oversampled: the sample peak
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.hz) + " Hz at " + juce::String (c.fs) + " Hz");
        const float amplitude = 0.5f;
        const auto x = sine (c.fs, c.hz, c.phase, amplitude, (int) c.fs / 2, (int) c.fs / 50);
        const auto r = read (x, c.fs, 4096);
        EXPECT_EQ (TruePeakMeter (1, c.fs).getOversampling(), c.oversampling);
        EXPECT_LE (r.truePeakDb, toDb (amplitude) + 0.02);
        EXPECT_GE (r.truePeakDb, toDb (amplitude) - c.shortBy);
        EXPECT_GE (r.truePeakDb, r.samplePeakDb);
        if (! std::isnan (c.samplePeakDb))
        {
            EXPECT_NEAR (r.samplePeakDb, toDb (amplitude) + c.samplePeakDb, 0.01);
        }
    }
}

// Stretches that cannot raise the peak are skipped and the stream is cut into
// chunks anywhere; neither may change the reading.
TEST (TruePeakMeter, ChunkingAndSkippingDoNotChangeTheReading)
{
    const double fs = 44100.0;
    std::mt19937 rng (3);
    std::normal_distribution<float> noise (0.0f, 0.05f);
    std::vector<float> x (40000);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = noise (rng) * (i % 9000 < 3000 ? 1.0f : 0.05f);
    const auto burst = sine (fs, 11025.0, juce::MathConstants<double>::pi / 4.0, 0.6f, 64);
    std::copy (burst.begin(), burst.end(), x.begin() + 21000);

    const auto whole = read (x, fs, (int) x.size());
    EXPECT_GT (whole.truePeakDb, toDb (0.6) - 0.01); // the burst, at least
    for (int chunk : { 1, 7, 64, 65, 1000 })
    {
        const auto r = read (x, fs, chunk);
        EXPECT_EQ (r.truePeakDb, whole.truePeakDb) << chunk;
        EXPECT_EQ (r.samplePeakDb, whole.samplePeakDb) << chunk;
    }

    // A peak between the last two samples is found once the stream is finished.
    std::vector<float> ending (2000, 0.0f);
    ending[1998] = 0.7f;
    ending[1999] = 0.7f;
    const auto end = read (ending, fs, 512);
    EXPECT_GT (end.truePeakDb, end.samplePeakDb + 0.5);
}

// libebur128's own true-peak interpolator on real material: the two estimates
// agree to within the spread expected of different filters.
TEST (TruePeakMeter, AgreesWithLibebur128OnSpeechAndNoise)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (
        formats.createReaderFor (juce::File (PLUMORA_SOURCE_DIR).getChildFile ("examples/voice.flac")));
    ASSERT_NE (reader, nullptr);
    juce::AudioBuffer<float> voice (1, (int) reader->lengthInSamples);
    reader->read (&voice, 0, voice.getNumSamples(), 0, true, false);

    // Noise below 10 kHz: content up at the Nyquist frequency has no agreed peak
    // at all, as every interpolator then reads a different one.
    juce::AudioBuffer<float> noise (2, 44100 * 3);
    std::mt19937 rng (9);
    std::normal_distribution<float> d (0.0f, 0.15f);
    for (int c = 0; c < 2; ++c)
    {
        juce::IIRFilter lowPass;
        lowPass.setCoefficients (juce::IIRCoefficients::makeLowPass (44100.0, 10000.0));
        for (int i = 0; i < noise.getNumSamples(); ++i)
            noise.setSample (c, i, d (rng));
        lowPass.processSamples (noise.getWritePointer (c), noise.getNumSamples());
    }

    for (const auto* b : { &voice, &noise })
    {
        LoudnessMeter ours (b->getNumChannels(), 44100.0);
        ours.add (*b, 0, b->getNumSamples());
        const double oursDb = ours.finish().truePeakDb;

        auto* state = ebur128_init ((unsigned) b->getNumChannels(), 44100, EBUR128_MODE_TRUE_PEAK);
        for (int i = 0; i < b->getNumSamples(); ++i)
        {
            float frame[2] = { b->getSample (0, i), b->getSample (b->getNumChannels() - 1, i) };
            ebur128_add_frames_float (state, frame, 1);
        }
        double theirs = 0.0, value = 0.0;
        for (unsigned c = 0; c < (unsigned) b->getNumChannels(); ++c)
            if (ebur128_true_peak (state, c, &value) == EBUR128_SUCCESS)
                theirs = std::max (theirs, value);
        ebur128_destroy (&state);

        EXPECT_NEAR (oursDb, toDb (theirs), 0.1) << b->getNumChannels() << " channel(s)";
    }
}
