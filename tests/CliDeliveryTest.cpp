// What the command line delivers: file formats and bit depths, loudness
// targets under a true-peak ceiling, and its help.
#include "CliTestSupport.h"
#include "Loudness.h"

using namespace clitest;

namespace
{
// Loudness in LUFS and peaks in dB. The two peaks come from separate code on the same samples, so
// a mistake in the project's own meter would show up as a gap between them.
struct Measured
{
    double lufs = 0.0, truePeakDb = 0.0, libraryTruePeakDb = 0.0;
};

// Integrated loudness and true peak of a buffer; the true peak also as
// libebur128 reads it, an interpolator of its own.
Measured measure (const juce::AudioBuffer<float>& b, double fs)
{
    Measured m;
    LoudnessMeter meter (b.getNumChannels(), fs);
    meter.add (b, 0, b.getNumSamples());
    const auto r = meter.finish();
    m.lufs = r.integratedLufs;
    m.truePeakDb = r.truePeakDb;

    // libebur128 takes interleaved frames while JUCE keeps each channel apart, so the samples are
    // copied over: in stereo, frame 3 of channel 1 lands at index 3 * 2 + 1 = 7.
    const int channels = b.getNumChannels();
    auto* state = ebur128_init ((unsigned) channels, (unsigned long) fs, EBUR128_MODE_TRUE_PEAK);
    std::vector<float> interleaved ((size_t) (channels * b.getNumSamples()));
    for (int i = 0; i < b.getNumSamples(); ++i)
        for (int c = 0; c < channels; ++c)
            interleaved[(size_t) (i * channels + c)] = b.getSample (c, i);
    ebur128_add_frames_float (state, interleaved.data(), (size_t) b.getNumSamples());
    // The library reports one linear peak per channel. The largest one counts, and it is turned
    // into dB once at the end: 0.5 becomes about -6.02 dB.
    double peak = 0.0, value = 0.0;
    for (int c = 0; c < channels; ++c)
        if (ebur128_true_peak (state, (unsigned) c, &value) == EBUR128_SUCCESS)
            peak = std::max (peak, value);
    // The peaks live in the library's state, so they have to be read before it is freed here.
    ebur128_destroy (&state);
    m.libraryTruePeakDb = 20.0 * std::log10 (peak);
    return m;
}

// Adds nothing to TempDir; gtest takes the suite name from the fixture class, so this gives the
// tests here a name of their own.
class CliDelivery : public TempDir
{
};
} // namespace

// Each row is rendered by the command line and again by a processor in this process, both at
// default settings. The JSON summary, the file header and the samples must all agree with the row.
TEST_F (CliDelivery, EveryFormatReadsBackWithItsHeaderLengthAndSamples)
{
    struct Case
    {
        const char* out;
        juce::StringArray args;
        int channels;
        double fs;
        const char* format;
        int bits;
        bool isFloat;
    };
    // Rows without --bits pin the defaults: 32-bit float for WAV, 24-bit integer for FLAC. The
    // upper-case extensions show that case does not matter when the format is chosen.
    const Case cases[] = {
        { "float.wav", {}, 2, 48000.0, "WAV file", 32, true },
        { "float32.WAV", { "--bits", "32" }, 1, 44100.0, "WAV file", 32, true },
        { "pcm24.wav", { "--bits", "24" }, 2, 48000.0, "WAV file", 24, false },
        { "pcm16.wav", { "--bits", "16" }, 1, 22050.0, "WAV file", 16, false },
        { "default.flac", {}, 2, 44100.0, "FLAC file", 24, false },
        { "pcm16.FLAC", { "--bits", "16" }, 2, 96000.0, "FLAC file", 16, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.out);
        const auto input = speechLike (c.channels, c.fs, 2.0, 0.25f, 7);
        // The input takes its name from the whole output name, extension included, so pcm16.wav
        // and pcm16.FLAC get separate inputs in the shared folder.
        const auto in = dir.getChildFile (juce::String (c.out) + "-in.wav");
        writeWav (in, input, c.fs);

        juce::StringArray args{ "render", in.getFullPathName(), path (c.out), "--json" };
        args.addArray (c.args);
        const auto r = plumora (args);
        ASSERT_EQ (r.exitCode, 0) << describe (r);
        const auto json = juce::JSON::parse (r.out);
        EXPECT_EQ ((int) json["format"]["bits"], c.bits);
        EXPECT_EQ ((bool) json["format"]["float"], c.isFloat);

        const auto written = readAudio (dir.getChildFile (c.out));
        EXPECT_EQ (written.formatName, c.format);
        EXPECT_EQ (written.bits, c.bits);
        EXPECT_EQ (written.isFloat, c.isFloat);
        EXPECT_EQ (written.sampleRate, c.fs);
        EXPECT_EQ (written.samples.getNumChannels(), c.channels);
        // Fatal on purpose: the loops below index the written samples by the length of the input.
        ASSERT_EQ (written.samples.getNumSamples(), input.getNumSamples());

        // A new processor for each row, so no filter or gain state carries over from the row
        // before.
        PlumoraProcessor direct;
        const auto reference = renderDirectly (direct, input, c.fs);
        if (c.isFloat)
        {
            // A float file stores the processor's samples as they are, so even the last bit has to
            // match.
            EXPECT_EQ (maxDifference (written.samples, reference), 0.0);
            continue;
        }

        // Integer formats: the nearest step at 24 bits; at 16 bits TPDF dither
        // adds up to one step either way, so the error is larger and noise-like.
        const double step = std::ldexp (1.0, 1 - c.bits);
        double worst = 0.0, sum = 0.0, sumSquares = 0.0;
        for (int ch = 0; ch < c.channels; ++ch)
            for (int i = 0; i < input.getNumSamples(); ++i)
            {
                // The error is counted in quantiser steps. At 16 bits a step is 2^-15, so a sample
                // off by 2^-16 gives e = 0.5. The cast makes the subtraction run in double,
                // without a float rounding of its own.
                const double e = (written.samples.getSample (ch, i) - (double) reference.getSample (ch, i)) / step;
                worst = std::max (worst, std::abs (e));
                sum += e;
                sumSquares += e * e;
            }
        const double count = (double) c.channels * input.getNumSamples();
        const double rms = std::sqrt (sumSquares / count);
        // At 16 bits, half a step of rounding plus one step of dither makes 1.5. At 24 bits only
        // the rounding remains, with a little slack.
        EXPECT_LE (worst, c.bits == 16 ? 1.5 : 0.5 + 1e-3);
        // A mean near zero rules out a constant offset; cutting bits off downwards instead of
        // rounding would show here as about half a step.
        EXPECT_NEAR (sum / count, 0.0, 0.02);
        // The variances add up at 16 bits: 1/12 + 1/6 = 1/4, whose root is 0.5. Without dither the
        // root of 1/12 is about 0.289.
        if (c.bits == 16)
            EXPECT_NEAR (rms, 0.5, 0.05); // rounding (1/12) plus triangular dither (1/6) of a step squared
        else
            EXPECT_NEAR (rms, std::sqrt (1.0 / 12.0), 0.03);
    }
}

// Each row is a command line that has to be turned down from its arguments alone: exit code 2, a
// message naming the problem, and a folder that still holds just the input.
TEST_F (CliDelivery, UnknownExtensionsAndDepthsAreRefusedBeforeAnyWork)
{
    writeWav (dir.getChildFile ("in.wav"), speechLike (1, 44100.0, 0.5, 0.2f, 8), 44100.0);

    struct Case
    {
        juce::StringArray args;
        const char* message;
    };
    // The .mp3 row also asks for a learn, and the message must still be about the extension. The
    // range rows probe values that parse as numbers but are not accepted, such as a loudness of 3
    // or a ceiling of 1.
    const Case cases[] = {
        { { path ("in.wav"), path ("out.xyz") }, "unknown extension \".xyz\"; use .wav or .flac" },
        { { path ("in.wav"), path ("out") }, "unknown extension \"\"" },
        { { path ("in.wav"), path ("out.mp3"), "--learn" }, "unknown extension \".mp3\"" },
        { { path ("in.wav"), path ("out.flac"), "--bits", "32" }, "FLAC is written with 16 or 24 bits" },
        { { path ("in.wav"), path ("out.wav"), "--bits", "20" }, "WAV is written with 16, 24 or 32" },
        { { path ("in.wav"), "--out-dir", path ("out"), "--format", "ogg" }, "unknown --format \"ogg\"" },
        { { path ("in.wav"), path ("out.wav"), "--format", "flac" }, "--format goes with --out-dir" },
        { { path ("in.wav"), path ("out.wav"), "--true-peak", "-2" }, "--true-peak needs --loudness" },
        { { path ("in.wav"), path ("out.wav"), "--loudness", "loud" }, "--loudness expects LUFS" },
        { { path ("in.wav"), path ("out.wav"), "--loudness", "3" }, "--loudness expects LUFS" },
        { { path ("in.wav"), path ("out.wav"), "--loudness", "-16", "--true-peak", "1" }, "--true-peak expects dBTP" },
        { { path ("in.wav"), path ("out.wav"), "--jobs", "0" }, "--jobs expects" },
        { { path ("in.wav"), path ("out.wav"), "--learn", "--learn-from", path ("in.wav") }, "exclude each other" },
        { { path ("in.wav"), path ("out.wav"), "--profile", "MAN" }, "--profile needs --learn or --learn-from" },
    };

    for (const auto& c : cases)
    {
        juce::StringArray args{ "render" };
        args.addArray (c.args);
        const auto r = plumora (args);
        EXPECT_EQ (r.exitCode, 2) << describe (r);
        EXPECT_TRUE (r.err.startsWith ("plumora: ")) << r.err;
        EXPECT_TRUE (r.err.contains (c.message)) << c.message << "\n" << describe (r);
        // The whole listing is compared, so a leftover temporary file fails the test just as a
        // finished output would.
        EXPECT_EQ (filesIn (dir), juce::StringArray ({ "in.wav" })) << c.message;
    }
}

// One static gain after the chain: the written file sits on the target within
// 0.1 LU, unless the true-peak ceiling holds the gain back; the true peak is
// never above the ceiling.
TEST_F (CliDelivery, LoudnessTargetIsReachedUnlessTheCeilingHoldsItBack)
{
    const double fs = 48000.0;
    const auto quiet = speechLike (2, fs, 8.0, 0.02f, 11);
    const auto loud = speechLike (1, fs, 8.0, 0.7f, 12);
    auto clicks = speechLike (1, fs, 8.0, 0.02f, 13);
    // One single-sample click every 48000 samples, at 4000, 52000, 100000 and so on. They are too
    // short to add much loudness, but they use up the headroom that the gain would need.
    for (int i = 4000; i < clicks.getNumSamples(); i += 48000)
        clicks.setSample (0, i, 0.9f); // sparse peaks far above the voice
    // A whisper of a recording: the example voice 35 dB down, where the absolute
    // gate of the loudness measurement counts other stretches once the gain is on.
    auto whisper = readAudio (juce::File (PLUMORA_SOURCE_DIR).getChildFile ("examples/voice.flac")).samples;
    // -35 dB is a factor of 10^-1.75, about 0.018.
    whisper.applyGain (std::pow (10.0f, -35.0f / 20.0f));
    writeWav (dir.getChildFile ("whisper.wav"), whisper, fs);
    writeWav (dir.getChildFile ("quiet.wav"), quiet, fs);
    writeWav (dir.getChildFile ("loud.wav"), loud, fs);
    writeWav (dir.getChildFile ("clicks.wav"), clicks, fs);

    struct Case
    {
        const char* in;
        // Points at the buffers above, which outlive the table; the expected output is computed
        // from them further down.
        const juce::AudioBuffer<float>* input;
        juce::StringArray args;
        const char* out;
        // These repeat in numbers what args asks for. Rows without --true-peak expect a ceiling of
        // -1 dBTP, which pins the default.
        double target, ceiling;
        bool heldBack;
    };
    const Case cases[] = {
        { "quiet.wav", &quiet, { "--loudness", "-16" }, "quiet-16.wav", -16.0, -1.0, false },
        { "loud.wav", &loud, { "--loudness", "-16" }, "loud-16.wav", -16.0, -1.0, false },
        { "loud.wav", &loud, { "--loudness", "-23", "--bits", "16" }, "loud-23.wav", -23.0, -1.0, false },
        { "quiet.wav", &quiet, { "--loudness", "-19", "--true-peak", "-2" }, "quiet-19.flac", -19.0, -2.0, false },
        { "whisper.wav", &whisper, { "--loudness", "-23" }, "whisper-23.wav", -23.0, -1.0, false },
        { "whisper.wav", &whisper, { "--loudness", "-16" }, "whisper-16.wav", -16.0, -1.0, true },
        { "clicks.wav", &clicks, { "--loudness", "-16" }, "clicks-16.wav", -16.0, -1.0, true },
        { "clicks.wav",
          &clicks,
          { "--loudness", "-14", "--true-peak", "-0.5", "--bits", "16" },
          "clicks-14.flac",
          -14.0,
          -0.5,
          true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.out);
        juce::StringArray args{ "render", path (c.in), path (c.out), "--json" };
        args.addArray (c.args);
        const auto r = plumora (args);
        ASSERT_EQ (r.exitCode, 0) << describe (r);

        const auto written = readAudio (dir.getChildFile (c.out));
        // Measured on the file as read back, so the effect of rounding and dither on the peak is
        // included.
        const auto m = measure (written.samples, fs);
        EXPECT_LE (m.truePeakDb, c.ceiling);
        EXPECT_LE (m.libraryTruePeakDb, c.ceiling + 0.1); // a different interpolator, within its own spread

        const auto loudness = juce::JSON::parse (r.out)["loudness"];
        EXPECT_EQ ((bool) loudness["heldBackByCeiling"], c.heldBack) << r.out;
        // The summary has to describe the file that was written, not just the target that was
        // asked for.
        EXPECT_NEAR ((double) loudness["reachedLufs"], m.lufs, 0.01);
        if (c.heldBack)
        {
            // A row that is held back must miss its target clearly, so the flag cannot pass on a
            // file that landed almost on it.
            EXPECT_LT (m.lufs, c.target - 0.5);
            EXPECT_NEAR (m.truePeakDb, c.ceiling, 0.02); // as much gain as the ceiling allows
            // The shortfall is target minus reached: a file at -20 LUFS for a target of -16 would
            // report 4 LU.
            EXPECT_NEAR ((double) loudness["heldBackLu"], c.target - m.lufs, 0.1);
        }
        else
        {
            EXPECT_NEAR (m.lufs, c.target, 0.1);
        }

        // A single static gain on the processor's output.
        PlumoraProcessor direct;
        auto expected = renderDirectly (direct, *c.input, fs);
        // The gain comes from the summary in dB: 6 dB is a factor of about 2. If the tool applied
        // anything that varies over time, such as a limiter, one factor could not reproduce the
        // file.
        expected.applyGain ((float) std::pow (10.0, (double) loudness["gainDb"] / 20.0));
        // Float output may differ by a rounding in the gain. Integer output gets 1.5 steps, which
        // at 16 bits is 1.5 * 2^-15, about 0.000046.
        EXPECT_LE (maxDifference (written.samples, expected),
                   written.isFloat ? 1e-6 : std::ldexp (1.5, 1 - written.bits));
    }
}

TEST_F (CliDelivery, HelpAndVersionGoToStdoutAndExitZero)
{
    struct Case
    {
        juce::StringArray args;
        const char* shows;
    };
    // The version is spelled out, so the first row changes with each release. The row with out.xyz
    // shows that --help wins over an extension that would otherwise be refused; in.wav does not
    // exist here either.
    const Case cases[] = {
        { { "--version" }, "plumora 0.1.0 (JUCE " },
        { { "--help" }, "plumora render IN... --out-dir DIR" },
        { { "help" }, "plumora help [COMMAND]" },
        { { "help", "render" }, "--learn-from FILE" },
        { { "render", "--help" }, "--loudness LUFS" },
        { { "render", "in.wav", "out.xyz", "--help" }, "--true-peak DBTP" },
        { { "help", "analyze" }, "plumora analyze IN" },
        { { "analyze", "--help" }, "--plot" },
        { { "info", "-h" }, "plumora info [--json]" },
        { { "snapshot", "--help" }, "plumora snapshot --out DIR" },
        { { "help", "snapshot" }, "layout.json" },
    };
    for (const auto& c : cases)
    {
        const auto r = plumora (c.args);
        EXPECT_EQ (r.exitCode, 0) << describe (r);
        EXPECT_TRUE (r.out.contains (c.shows)) << c.shows << "\n" << describe (r);
        // Help that was asked for goes to stdout alone, so it can be piped.
        EXPECT_TRUE (r.err.isEmpty()) << r.err;
    }

    const auto unknown = plumora ({ "help", "frobnicate" });
    EXPECT_EQ (unknown.exitCode, 2);
    EXPECT_TRUE (unknown.err.contains ("not a command")) << unknown.err;
    // No arguments at all counts as a mistake: the usage text goes to stderr with exit code 2,
    // unlike --help.
    const auto none = plumora ({});
    EXPECT_EQ (none.exitCode, 2);
    EXPECT_TRUE (none.err.contains ("usage:")) << none.err;
}
