/*
 * Runs the command-line tool as a separate process and checks what a user or script would see: its
 * exit code, its printed text or JSON, and the files it leaves. Each test builds its inputs in a
 * temporary folder or takes the example voice, passes arguments through one helper that starts the
 * tool and collects its output, then parses that output or reads the rendered audio back. The
 * tests cover the parameter listing, transparency with the chain switched off, the render summary,
 * error handling, and learning from a voice. Since stderr is merged with stdout, the JSON checks
 * also need a run that prints nothing else.
 */
#include "TestHelpers.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_dsp/juce_dsp.h>

namespace
{
struct Result
{
    // Stays at -1 when the tool cannot be started, a value that none of the tests expect.
    int exitCode = -1;
    juce::String output;
};

// Runs the real command-line tool; stderr is merged into the output.
Result runCli (const juce::StringArray& args)
{
    // The program and its arguments go in as a list, so paths with spaces need no quoting here.
    juce::StringArray command { PLUMORA_CLI_PATH };
    command.addArray (args);
    juce::ChildProcess child;
    Result r;
    if (! child.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return r;
    // Reading comes first and lasts until the tool closes its output. Waiting first could hang,
    // since a tool that fills the pipe stops until someone reads it. The exit code is asked for
    // last, once the process has ended; the two-minute limit covers just the wait.
    r.output = child.readAllProcessOutput();
    child.waitForProcessToFinish (120000);
    r.exitCode = (int) child.getExitCode();
    return r;
}

// Returns void because gtest's ASSERT macros need that. At the default of 32 bits JUCE writes
// float samples, so the input reaches the tool without rounding.
void writeWav (const juce::File& file, const juce::AudioBuffer<float>& buffer, double fs, int bits = 32)
{
    // A JUCE output stream does not cut an existing file short but writes on at its end, so an old
    // file has to go first.
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (file.createOutputStream().release(), fs, (unsigned) buffer.getNumChannels(), bits, {}, 0));
    ASSERT_NE (writer, nullptr);
    // The writer is destroyed on return, which completes the header and closes the file; the tool
    // can open it as soon as this helper is done.
    writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
}

// Gives an empty buffer and leaves fs untouched when the file cannot be read, so the callers'
// checks on channels, length or rate fail.
juce::AudioBuffer<float> readWav (const juce::File& file, double& fs)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    juce::AudioBuffer<float> b;
    if (reader == nullptr)
        return b;
    fs = reader->sampleRate;
    b.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&b, 0, b.getNumSamples(), 0, true, true);
    return b;
}

class CliFixture : public ::testing::Test
{
protected:
    // createTempFile only picks an unused name; SetUp makes the folder. gtest builds a new fixture
    // for each test, so tests do not share files, and TearDown also runs after a failed assertion.
    juce::File dir = juce::File::createTempFile ("plumora-cli");
    void SetUp() override { dir.createDirectory(); }
    void TearDown() override { dir.deleteRecursively(); }
};
} // namespace

// Pins the number and order of the parameters, how their defaults are displayed, and the latency
// at each rate. Adding or moving a parameter means updating the indices here.
TEST_F (CliFixture, InfoListsParametersAndLatency)
{
    const auto r = runCli ({ "info", "--json" });
    ASSERT_EQ (r.exitCode, 0) << r.output;
    const auto json = juce::JSON::parse (r.output);
    const auto* params = json["parameters"].getArray();
    ASSERT_NE (params, nullptr);
    // Fatal, because the lines below read entries 4 and 28 directly.
    ASSERT_EQ (params->size(), 29);
    EXPECT_EQ ((*params)[0]["id"].toString(), "TARGET");
    EXPECT_EQ ((*params)[28]["id"].toString(), "EQ10Gain");

    std::map<juce::String, juce::String> texts;
    for (const auto& p : *params)
        texts[p["id"].toString()] = p["defaultText"].toString();
    // Frequencies are shown with three significant digits, switching to kHz for the larger ones:
    // 80.0 Hz, 300 Hz, 1.20 kHz, 10.0 kHz.
    EXPECT_EQ (texts["EQ1Freq"], "80.0 Hz");
    EXPECT_EQ (texts["EQ3Freq"], "300 Hz");
    EXPECT_EQ (texts["EQ6Freq"], "1.20 kHz");
    EXPECT_EQ (texts["EQ10Freq"], "10.0 kHz");
    EXPECT_EQ (texts["DeNOISER"], "OFF");
    EXPECT_EQ (texts["RIDER"], "80 %");
    EXPECT_FALSE ((bool) (*params)[4]["automatable"]); // MATCH

    // Keyed by sample rate. A rate absent from the JSON reads as 0 from the map and fails below.
    // From 48 kHz up the delay doubles with the rate and stays near 10.7 ms.
    std::map<int, int> latency;
    for (const auto& l : *json["latency"].getArray())
        latency[(int) (double) l["sampleRate"]] = (int) l["samples"];
    EXPECT_EQ (latency[44100], 512);
    EXPECT_EQ (latency[48000], 512);
    EXPECT_EQ (latency[96000], 1024);
    EXPECT_EQ (latency[192000], 2048);
}

// Switched off, the chain is only the de-noiser, whose delay the tool removes: the
// output equals the input in every bin, from 20 Hz up. Sines sit on exact bins of
// an n-point transform, so each can be compared on its own bin; noise under them
// shows the difference over the whole band.
TEST_F (CliFixture, RenderOffIsAlignedAndTransparent)
{
    // 65536 points put the bins about 0.73 Hz apart at 48 kHz, fine enough to tell sines near 20
    // Hz apart.
    constexpr int order = 16, n = 1 << order;

    for (const double fs : { 44100.0, 48000.0 })
    {
        std::vector<int> bins;
        // Frequencies are rounded to whole bins: at 48 kHz, 30 Hz is bin 40.96, so 41, which is
        // really 30.03 Hz.
        for (double f : { 30.0, 60.0, 100.0, 150.0 })
            bins.push_back ((int) std::round (f * n / fs));
        // Steps of 6 percent, about a semitone. One of them, 30.07 Hz, also rounds to bin 41 at 48
        // kHz, so that bin holds two sines; the comparison still works, as it measures the input's
        // own level on the bin.
        for (double f = 20.0; f < 20000.0; f *= 1.06)
            bins.push_back ((int) std::round (f * n / fs));

        for (int channels : { 1, 2 })
        {
            const auto name = juce::String ((int) fs) + "-" + juce::String (channels);
            SCOPED_TRACE (name.toStdString());
            // Three transform lengths: only the middle one is compared, which keeps the start and
            // end of the render out of the result.
            juce::AudioBuffer<float> input (channels, 3 * n);
            // Seeded, so every run uses the same signal.
            std::mt19937 rng (42u + (unsigned) channels);
            std::uniform_real_distribution<double> phase (0.0, juce::MathConstants<double>::twoPi);
            std::normal_distribution<float> hiss (0.0f, 0.003f);
            for (int c = 0; c < channels; ++c)
            {
                auto* x = input.getWritePointer (c);
                for (int i = 0; i < input.getNumSamples(); ++i)
                    x[i] = hiss (rng);
                for (int k : bins)
                {
                    // 123 sines of 0.01 that all started in phase would add up to 1.23 at the
                    // first sample; random phases spread their peaks out.
                    const double ph = phase (rng);
                    // k whole cycles fit into n samples, so any stretch of n samples holds
                    // complete periods and no window function is needed to keep a sine on its bin.
                    for (int i = 0; i < input.getNumSamples(); ++i)
                        x[i] += (float) (0.01 * std::cos (juce::MathConstants<double>::twoPi * k * i / n + ph));
                }
            }

            const auto in = dir.getChildFile (name + "-in.wav");
            const auto out = dir.getChildFile (name + "-out.wav");
            writeWav (in, input, fs);

            // ON=0 switches the chain off. Blocks of 500 samples do not line up with the
            // 512-sample latency, so the delay has to be removed across block borders.
            const auto r =
                runCli ({ "render", in.getFullPathName(), out.getFullPathName(), "--set", "ON=0", "--block", "500" });
            EXPECT_EQ (r.exitCode, 0) << r.output;

            double outRate = 0.0;
            const auto output = readWav (out, outRate);
            EXPECT_EQ (outRate, fs);
            ASSERT_EQ (output.getNumChannels(), channels);
            ASSERT_EQ (output.getNumSamples(), input.getNumSamples());

            juce::dsp::FFT fft (order);
            for (int c = 0; c < channels; ++c)
            {
                // JUCE's real-only transform works in place and needs room for 2n floats: n
                // samples go in, pairs of real and imaginary parts come out.
                std::vector<float> x (2 * n), d (2 * n);
                for (int i = 0; i < n; ++i)
                {
                    x[(size_t) i] = input.getSample (c, n + i);
                    // Subtracting sample by sample also catches misalignment: a delay of one
                    // sample leaves a 1 kHz sine at 48 kHz with a difference only about 18 dB
                    // down, far from the limit of -100 dB.
                    d[(size_t) i] = output.getSample (c, n + i) - input.getSample (c, n + i);
                }
                fft.performRealOnlyForwardTransform (x.data(), true);
                fft.performRealOnlyForwardTransform (d.data(), true);

                // Each sine: the difference on its bin, relative to the sine.
                for (int k : bins)
                {
                    // Bin k sits at indices 2k and 2k + 1; hypot gives its magnitude.
                    const double px = std::hypot (x[(size_t) (2 * k)], x[(size_t) (2 * k + 1)]);
                    const double pd = std::hypot (d[(size_t) (2 * k)], d[(size_t) (2 * k + 1)]);
                    // The tiny term keeps the logarithm finite when the output is identical,
                    // giving -600 dB. The limit of -100 dB is one part in 100000 of the sine.
                    EXPECT_LT (20.0 * std::log10 (pd / px + 1e-30), -100.0) << k * fs / n << " Hz, channel " << c;
                }

                // The whole band, 20 Hz to 20 kHz, noise included.
                double sx = 0.0, sd = 0.0;
                // At 48 kHz this runs from bin 28 to bin 27306, below the 32768 where the
                // half-spectrum ends.
                for (int k = (int) std::ceil (20.0 * n / fs); k <= (int) (20000.0 * n / fs); ++k)
                {
                    sx += std::pow (std::hypot (x[(size_t) (2 * k)], x[(size_t) (2 * k + 1)]), 2.0);
                    sd += std::pow (std::hypot (d[(size_t) (2 * k)], d[(size_t) (2 * k + 1)]), 2.0);
                }
                // The sums hold squared magnitudes, hence 10 rather than 20 in front of the
                // logarithm; -100 dB means the same ratio as above.
                EXPECT_LT (10.0 * std::log10 (sd / sx + 1e-30), -100.0) << "channel " << c;
            }
        }
    }
}

TEST_F (CliFixture, RenderSummaryAsJson)
{
    const auto in = dir.getChildFile ("tone.wav");
    // Three seconds at 48 kHz, which the summary has to report as its length.
    juce::AudioBuffer<float> tone (1, 48000 * 3);
    for (int i = 0; i < tone.getNumSamples(); ++i)
        tone.setSample (0, i, 0.1f * std::sin (juce::MathConstants<float>::twoPi * 997.0f * (float) i / 48000.0f));
    writeWav (in, tone, 48000.0, 24);

    const auto r = runCli ({ "render", in.getFullPathName(), dir.getChildFile ("o.wav").getFullPathName(), "--json" });
    ASSERT_EQ (r.exitCode, 0) << r.output;
    const auto json = juce::JSON::parse (r.output);
    EXPECT_EQ ((int) json["latencySamples"], 512);
    EXPECT_NEAR ((double) json["seconds"], 3.0, 1e-9);
    // An amplitude of 0.1 is -20 dBFS. 997 does not divide 48000, so the samples fall all over the
    // sine's cycle and some land very near its crest.
    EXPECT_NEAR ((double) json["inputLoudness"]["samplePeakDbfs"], -20.0, 0.05);
    EXPECT_NEAR ((double) json["inputLoudness"]["integratedLufs"], -23.0, 0.3); // mono sine at -20 dBFS peak
    EXPECT_TRUE (json["outputLoudness"]["truePeakDbtp"].isDouble());
    EXPECT_GT ((double) json["realTimeFactor"], 0.0);
}

// Runs the tool on bad files and bad arguments. Each failure must start with the tool's name,
// mention the cause and leave the existing output file as it was.
TEST_F (CliFixture, ErrorsAreOneLineAndLeaveNoFile)
{
    // The four files made here (good, surround, notes and existing) are the four that the count at
    // the end expects.
    const auto good = dir.getChildFile ("good.wav");
    writeWav (good, testing_helpers::noise (1, 4410, 0.1f, 1), 44100.0);
    const auto surround = dir.getChildFile ("surround.wav");
    writeWav (surround, testing_helpers::noise (3, 4410, 0.1f, 2), 44100.0);
    const auto text = dir.getChildFile ("notes.wav");
    text.replaceWithText ("not audio");
    const auto existing = dir.getChildFile ("existing.wav");
    existing.replaceWithText ("keep me");

    struct Case
    {
        juce::StringArray args;
        int exitCode;
        const char* message;
    };
    const auto path = [] (const juce::File& f) { return f.getFullPathName(); };
    // Most rows aim at existing.wav, so writing too early would destroy its text. Unknown or
    // malformed arguments expect exit code 2, trouble with files expects 1, and so does --block 0.
    const Case cases[] = {
        { { "render", path (dir.getChildFile ("missing.wav")), path (existing) }, 1, "no such file" },
        { { "render", path (text), path (existing) }, 1, "not a supported audio file" },
        { { "render", path (surround), path (existing) }, 1, "only mono and stereo" },
        { { "render", path (good), path (existing), "--set", "NOPE=1" }, 2, "unknown parameter ID \"NOPE\"" },
        { { "render", path (good), path (existing), "--set", "DeNOISER=lots" }, 2, "not a number" },
        { { "render", path (good), path (existing), "--set", "DeNOISER=150" }, 2, "outside" },
        { { "render", path (good), path (good) }, 1, "OUT must differ from IN" },
        { { "render", path (good), path (dir.getChildFile ("no/such/dir/out.wav")) }, 1, "folder does not exist" },
        { { "render", path (good), path (existing), "--block", "0" }, 1, "--block" },
        { { "render", path (good) }, 2, "needs IN and OUT" },
        { { "frobnicate" }, 2, "unknown command" },
    };

    for (const auto& c : cases)
    {
        const auto r = runCli (c.args);
        EXPECT_EQ (r.exitCode, c.exitCode) << c.args.joinIntoString (" ") << "\n" << r.output;
        EXPECT_TRUE (r.output.contains (c.message)) << c.args.joinIntoString (" ") << "\n" << r.output;
        // As both streams are merged, this also fails if anything is printed ahead of the error.
        EXPECT_TRUE (r.output.startsWith ("plumora: ")) << r.output;
        EXPECT_EQ (existing.loadFileAsString(), "keep me");
    }

    // Nothing half-written is left behind.
    EXPECT_EQ (dir.findChildFiles (juce::File::findFiles, false, "*").size(), 4);
}

//==============================================================================
TEST_F (CliFixture, AnalyzeLearnsTheExampleVoice)
{
    const auto example = juce::File (PLUMORA_SOURCE_DIR).getChildFile ("examples/voice.flac");
    const auto plot = dir.getChildFile ("analysis.png");
    const auto r = runCli ({ "analyze", example.getFullPathName(), "--json", "--plot", plot.getFullPathName() });
    ASSERT_EQ (r.exitCode, 0) << r.output;

    const auto json = juce::JSON::parse (r.output);
    // No --profile was given, so MAN is the tool's own choice for this voice.
    EXPECT_EQ (json["profile"].toString(), "MAN");
    EXPECT_NEAR ((double) json["voicedSeconds"], 20.0, 0.05);
    EXPECT_TRUE ((bool) json["noiseProfileLearned"]);
    EXPECT_EQ ((double) json["deNoiserSuggestion"], 35.0);
    EXPECT_TRUE ((bool) json["sibilanceBand"]["valid"]);
    ASSERT_EQ (json["bands"].size(), 10);
    for (int b = 0; b < 10; ++b)
    {
        // Checks limits rather than exact gains, so small changes in the fit do not break the
        // test.
        const auto band = json["bands"][b];
        EXPECT_GE ((double) band["gainDb"], -20.0);
        EXPECT_LE ((double) band["gainDb"], 3.0);
        EXPECT_GE ((double) band["freqHz"], 100.0);
        EXPECT_LE ((double) band["freqHz"], 10000.0);
    }

    const auto analysis = json["analysis"];
    EXPECT_EQ (analysis["measuredDb"].size(), 4096);
    EXPECT_EQ (analysis["targetDb"].size(), 4096);
    EXPECT_EQ (analysis["compensationDb"].size(), 4096);
    // The fit's two curves share the coarse grid; equal lengths are what lets the loop below use
    // one index for all three.
    EXPECT_EQ (analysis["fitTargetDb"].size(), analysis["coarseGridHz"].size());
    EXPECT_EQ (analysis["fittedResponseDb"].size(), analysis["coarseGridHz"].size());

    // The fitted bands follow the fit target.
    double worst = 0.0;
    for (int i = 0; i < analysis["coarseGridHz"].size(); ++i)
    {
        const double hz = analysis["coarseGridHz"][i];
        // Only 150 Hz to 8 kHz is compared. The 8 dB allowed is wide, because ten bands can only
        // follow the outline of the target.
        if (hz > 150.0 && hz < 8000.0)
            worst = std::max (worst, std::abs ((double) analysis["fitTargetDb"][i] - (double) analysis["fittedResponseDb"][i]));
    }
    EXPECT_LT (worst, 8.0);

    // An image that cannot be decoded has a width and height of 0, so this also proves that the
    // plot is a readable picture.
    const auto image = juce::ImageFileFormat::loadFrom (plot);
    EXPECT_EQ (image.getWidth(), 1600);
    EXPECT_EQ (image.getHeight(), 1000);
}

// A learn sets parameters and --set is applied on top of them. The profile name is given in lower
// case and comes back as WOMAN.
TEST_F (CliFixture, RenderLearnAppliesTheLearnAndSetStillWins)
{
    const auto example = juce::File (PLUMORA_SOURCE_DIR).getChildFile ("examples/voice.flac");
    const auto out = dir.getChildFile ("learned.wav");
    const auto r = runCli ({ "render", example.getFullPathName(), out.getFullPathName(), "--learn", "--profile",
                             "woman", "--set", "MATCH=40", "--json" });
    ASSERT_EQ (r.exitCode, 0) << r.output;

    const auto json = juce::JSON::parse (r.output);
    const auto settings = json["parameters"];
    EXPECT_EQ ((double) settings["MATCH"], 40.0);   // --set wins
    EXPECT_EQ ((double) settings["DeNOISER"], 35.0); // learned
    EXPECT_EQ ((double) settings["RIDER"], 50.0);
    EXPECT_EQ ((double) settings["AUTO"], 0.0);
    EXPECT_EQ ((double) settings["VoiceProfile"], 1.0);
    // The JSON counts bands from 0, so EQ4 is entry 3. The tolerance leaves room for a gain
    // rounded to two decimals, which is at most 0.005 off.
    EXPECT_EQ (json["learn"]["profile"].toString(), "WOMAN");
    // The band parameters hold the fitted bands; MATCH scales them in the chain.
    EXPECT_NEAR ((double) settings["EQ4Gain"], (double) json["learn"]["bands"][3]["gainDb"], 0.006);

    // readWav needs somewhere to put the rates; only the lengths are compared.
    double fs = 0.0, inRate = 0.0;
    EXPECT_EQ (readWav (out, fs).getNumSamples(), readWav (example, inRate).getNumSamples()); // the whole file
}

TEST_F (CliFixture, LearnFailuresAreClearAndWriteNothing)
{
    // Eight seconds of a voice-like tone: not enough to learn.
    juce::AudioBuffer<float> shortVoice (1, 8 * 44100);
    // A steady 440 Hz tone counts as voice all the way through, so the message can name exactly
    // 8.0 s.
    for (int i = 0; i < shortVoice.getNumSamples(); ++i)
        shortVoice.setSample (0, i, 0.2f * std::sin (juce::MathConstants<float>::twoPi * 440.0f * (float) i / 44100.0f));
    const auto in = dir.getChildFile ("short.wav");
    writeWav (in, shortVoice, 44100.0);
    const auto out = dir.getChildFile ("out.wav");

    auto r = runCli ({ "render", in.getFullPathName(), out.getFullPathName(), "--learn" });
    EXPECT_EQ (r.exitCode, 1);
    EXPECT_TRUE (r.output.contains ("only 8.0 s of voice found in short.wav; a learn needs 20 s")) << r.output;
    // The learn fails before the output is created, so not even an empty file may be there.
    EXPECT_FALSE (out.exists());

    r = runCli ({ "analyze", in.getFullPathName() });
    EXPECT_EQ (r.exitCode, 1);
    EXPECT_TRUE (r.output.contains ("of voice found")) << r.output;

    const auto example = juce::File (PLUMORA_SOURCE_DIR).getChildFile ("examples/voice.flac");
    const auto notAudio = dir.getChildFile ("reference.mp3");
    // This file exists but holds no audio, so the error must be about reading it. The last run
    // names a file that does not exist and expects the other message.
    notAudio.replaceWithText ("not audio");
    r = runCli ({ "analyze", example.getFullPathName(), "--profile", notAudio.getFullPathName() });
    EXPECT_EQ (r.exitCode, 1);
    EXPECT_TRUE (r.output.contains ("cannot read reference")) << r.output;

    r = runCli ({ "analyze", example.getFullPathName(), "--profile", dir.getChildFile ("none.wav").getFullPathName() });
    EXPECT_EQ (r.exitCode, 1);
    EXPECT_TRUE (r.output.contains ("no such file")) << r.output;
}

// --profile also takes an audio file, whose voice becomes the target; the result is then reported
// as LOAD.
TEST_F (CliFixture, AnalyzeAgainstAReferenceFile)
{
    const auto example = juce::File (PLUMORA_SOURCE_DIR).getChildFile ("examples/voice.flac");
    const auto r = runCli ({ "analyze", example.getFullPathName(), "--profile", example.getFullPathName(), "--json" });
    ASSERT_EQ (r.exitCode, 0) << r.output;
    const auto json = juce::JSON::parse (r.output);
    EXPECT_EQ (json["profile"].toString(), "LOAD");

    // Matching a voice to itself leaves little to correct.
    double largest = 0.0;
    // Boosts and cuts count alike, so the largest gain is taken by size whatever its sign.
    for (int b = 0; b < 10; ++b)
        largest = std::max (largest, std::abs ((double) json["bands"][b]["gainDb"]));
    EXPECT_LT (largest, 6.0);
}
