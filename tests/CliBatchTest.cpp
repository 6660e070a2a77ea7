// Batches: many files in one run, one learn shared by all, failures that stop
// only their own file, and an interrupted run that leaves nothing half-written.
#include "CliTestSupport.h"
#include "Learning.h"
#include "plugin/LearnedSettings.h"

using namespace clitest;

namespace
{
const juce::File exampleVoice = juce::File (PLUMORA_SOURCE_DIR).getChildFile ("examples/voice.flac");

juce::AudioBuffer<float> excerpt (const juce::AudioBuffer<float>& source, double fs, double fromSeconds, double seconds)
{
    juce::AudioBuffer<float> b (source.getNumChannels(), (int) (seconds * fs));
    for (int c = 0; c < b.getNumChannels(); ++c)
        b.copyFrom (c, 0, source, c, (int) (fromSeconds * fs), b.getNumSamples());
    return b;
}

void writeFlac (const juce::File& file, const juce::AudioBuffer<float>& buffer, double fs)
{
    writeAudio (juce::FlacAudioFormat(), file, buffer, fs, 24);
}

class CliBatch : public TempDir
{
};
} // namespace

TEST_F (CliBatch, ADamagedFileFailsAloneAndIsNamedInTheSummary)
{
    const auto a = speechLike (2, 48000.0, 3.0, 0.3f, 1), c = speechLike (1, 44100.0, 2.5, 0.1f, 2);
    writeWav (dir.getChildFile ("a.wav"), a, 48000.0);
    dir.getChildFile ("b.wav").replaceWithText ("RIFF, but no audio in it");
    writeFlac (dir.getChildFile ("c.flac"), c, 44100.0);
    const auto outDir = dir.getChildFile ("out");

    const auto r = plumora ({ "render", path ("a.wav"), path ("b.wav"), path ("c.flac"), "--out-dir",
                              outDir.getFullPathName(), "--jobs", "2", "--json" });
    EXPECT_EQ (r.exitCode, 1) << describe (r);
    EXPECT_EQ (filesIn (outDir), juce::StringArray ({ "a.wav", "c.wav" })) << describe (r);

    // One line when it failed, and the closing summary naming it.
    EXPECT_TRUE (r.err.contains ("plumora: b.wav: cannot read")) << r.err;
    EXPECT_TRUE (r.err.contains ("plumora: 1 of 3 files failed:\n  b.wav: ")) << r.err;
    EXPECT_TRUE (r.err.contains ("not a supported audio file")) << r.err;
    // Plain progress lines: stderr is no terminal here.
    EXPECT_TRUE (r.err.contains ("a.wav: rendering")) << r.err;
    EXPECT_TRUE (r.err.contains ("c.flac: done in")) << r.err;

    const auto json = juce::JSON::parse (r.out);
    ASSERT_EQ (json["files"].size(), 3) << r.out;
    EXPECT_TRUE ((bool) json["files"][0]["ok"]);
    EXPECT_FALSE ((bool) json["files"][1]["ok"]);
    EXPECT_TRUE (json["files"][1]["error"].toString().contains ("not a supported audio file"));
    EXPECT_EQ ((int) json["rendered"], 2);
    EXPECT_EQ ((int) json["failed"], 1);

    // What was written is exactly the processor's output for each file.
    for (const auto& [in, out] : { std::pair{ "a.wav", "a.wav" }, std::pair{ "c.flac", "c.wav" } })
    {
        PlumoraProcessor direct;
        const auto input = readAudio (dir.getChildFile (in)), written = readAudio (outDir.getChildFile (out));
        EXPECT_EQ (written.sampleRate, input.sampleRate);
        EXPECT_EQ (maxDifference (written.samples, renderDirectly (direct, input.samples, input.sampleRate)), 0.0)
            << out;
    }
}

TEST_F (CliBatch, AFileTooShortToLearnFailsAloneAndTheOthersLearnTheirOwnVoice)
{
    const auto example = readAudio (exampleVoice);
    writeWav (dir.getChildFile ("long.wav"), example.samples, example.sampleRate);
    writeWav (dir.getChildFile ("short.wav"), excerpt (example.samples, example.sampleRate, 0.0, 8.0),
              example.sampleRate);

    const auto r =
        plumora ({ "render", path ("short.wav"), path ("long.wav"), "--out-dir", path ("out"), "--learn", "--json" });
    EXPECT_EQ (r.exitCode, 1) << describe (r);
    EXPECT_EQ (filesIn (dir.getChildFile ("out")), juce::StringArray ({ "long.wav" }));
    EXPECT_TRUE (r.err.contains ("short.wav: only")) << r.err;
    EXPECT_TRUE (r.err.contains ("a learn needs 20 s")) << r.err;

    const auto json = juce::JSON::parse (r.out);
    EXPECT_EQ ((double) json["files"][1]["parameters"]["DeNOISER"], 35.0); // learned from the file itself
    EXPECT_NEAR ((double) json["files"][1]["learn"]["voicedSeconds"], 20.0, 0.05);
}

TEST_F (CliBatch, OutputNamesAreCheckedBeforeAnyWork)
{
    const auto tone = speechLike (1, 44100.0, 0.5, 0.2f, 3);
    dir.getChildFile ("x").createDirectory();
    dir.getChildFile ("y").createDirectory();
    dir.getChildFile ("empty").createDirectory();
    writeWav (dir.getChildFile ("x/take.wav"), tone, 44100.0);
    writeWav (dir.getChildFile ("y/take.flac"), tone, 44100.0);
    dir.getChildFile ("plain.txt").replaceWithText ("not a folder");
    // The input under another name: what a folder that ignores case shows too.
    dir.getChildFile ("linked").createDirectory();
    ASSERT_EQ (link (path ("x/take.wav").toRawUTF8(), path ("linked/take.wav").toRawUTF8()), 0);
    writeWav (dir.getChildFile ("y/Take.flac"), tone, 44100.0);

    struct Case
    {
        juce::StringArray args;
        const char* message;
    };
    const Case cases[] = {
        { { path ("x/take.wav"), path ("y/take.flac"), "--out-dir", path ("out") },
          "would both be written to out/take.wav" },
        { { path ("x/take.wav"), path ("x/take.wav"), "--out-dir", path ("out") }, "would both be written" },
        { { path ("x/take.wav"), "--out-dir", path ("x") }, "x/take.wav would overwrite an input" },
        { { path ("y"), "--out-dir", path ("y"), "--format", "flac" }, "would overwrite an input" },
        { { path ("x/take.wav"), "--out-dir", path ("out"), "--learn-from", path ("out/take.wav") },
          "would overwrite an input" },
        { { path ("x/take.wav"), "--out-dir", path ("linked") }, "linked/take.wav would overwrite an input" },
        { { path ("x/take.wav"), path ("y/Take.flac"), "--out-dir", path ("out") }, "would both be written" },
        { { path ("x/take.wav"), "--out-dir", path ("plain.txt") }, "is a file" },
        { { path ("empty"), "--out-dir", path ("out") }, "no audio files in" },
        { { path ("x/take.wav"), path ("y/take.flac"), path ("z.wav") }, "several inputs need --out-dir" },
    };

    const auto before = filesIn (dir);
    for (const auto& c : cases)
    {
        juce::StringArray args{ "render" };
        args.addArray (c.args);
        const auto r = juce::File::getCurrentWorkingDirectory();
        dir.setAsCurrentWorkingDirectory();
        const auto run = plumora (args);
        r.setAsCurrentWorkingDirectory();

        EXPECT_EQ (run.exitCode, 2) << c.message << "\n" << describe (run);
        EXPECT_TRUE (run.err.contains (c.message)) << describe (run);
        EXPECT_EQ (filesIn (dir), before) << c.message;
        EXPECT_FALSE (dir.getChildFile ("out").exists()) << c.message;
    }
}

// The voice is learned once from one file and every input is rendered with that
// result: the same settings and bands for all, and for each file exactly what a
// processor that learned the file gives when it renders that input.
TEST_F (CliBatch, LearnFromGivesEveryFileTheSameVoice)
{
    const auto example = readAudio (exampleVoice);
    const double fs = example.sampleRate;
    const auto one = excerpt (example.samples, fs, 2.0, 6.0), two = excerpt (example.samples, fs, 20.0, 5.0);
    juce::AudioBuffer<float> three (2, two.getNumSamples());
    three.copyFrom (0, 0, two, 0, 0, two.getNumSamples());
    three.copyFrom (1, 0, two, 0, 0, two.getNumSamples());
    three.applyGain (1, 0, three.getNumSamples(), 0.5f);
    writeWav (dir.getChildFile ("one.wav"), one, fs);
    writeWav (dir.getChildFile ("two.wav"), two, fs);
    writeWav (dir.getChildFile ("three.wav"), three, fs);
    writeWav (dir.getChildFile ("other-rate.wav"), speechLike (1, 48000.0, 1.0, 0.2f, 4), 48000.0);

    const auto r = plumora ({ "render", path ("one.wav"), path ("two.wav"), path ("other-rate.wav"), path ("three.wav"),
                              "--out-dir", path ("out"), "--learn-from", exampleVoice.getFullPathName(), "--profile",
                              "WOMAN", "--set", "MATCH=60", "--jobs", "2", "--json" });
    EXPECT_EQ (r.exitCode, 1) << describe (r);
    EXPECT_TRUE (r.err.contains ("other-rate.wav runs at 48000 Hz, the voice from voice.flac was learned at 44100 Hz"))
        << r.err;

    const auto json = juce::JSON::parse (r.out);
    const auto learn = json["learn"];
    ASSERT_EQ (learn["bands"].size(), 10) << r.out;
    EXPECT_EQ (learn["profile"].toString(), "WOMAN");

    // The reference: the example learned in this process, as the editor applies a learn.
    PlumoraProcessor learned;
    cli::LearnReport report;
    cli::Error error;
    ASSERT_TRUE (cli::learnVoice (learned, exampleVoice, "WOMAN", 512, report, error)) << error.message;
    learned::applyLearnedResult (learned);
    testing_helpers::setParameter (learned, "MATCH", 60.0f);

    const std::pair<int, const juce::AudioBuffer<float>*> rendered[] = { { 0, &one }, { 1, &two }, { 3, &three } };
    for (const auto& [index, input] : rendered)
    {
        const auto file = json["files"][index];
        ASSERT_TRUE ((bool) file["ok"]) << file["input"].toString();
        const auto parameters = file["parameters"];
        EXPECT_EQ ((double) parameters["MATCH"], 60.0);
        EXPECT_EQ ((double) parameters["VoiceProfile"], 1.0);
        const auto first = json["files"][0]["parameters"];
        for (int b = 1; b <= 10; ++b)
        {
            const juce::Identifier gain ("EQ" + juce::String (b) + "Gain"), freq ("EQ" + juce::String (b) + "Freq");
            EXPECT_NEAR ((double) parameters[gain], (double) learn["bands"][b - 1]["gainDb"], 0.006);
            EXPECT_EQ ((double) parameters[gain], (double) first[gain]);
            EXPECT_EQ ((double) parameters[freq], (double) first[freq]);
        }

        const auto written = readAudio (juce::File (file["output"].toString()));
        EXPECT_EQ (maxDifference (written.samples, renderDirectly (learned, *input, fs)), 0.0)
            << file["output"].toString();
    }
    EXPECT_FALSE ((bool) json["files"][2]["ok"]);
}

// Names are only names: spaces, a leading dash (after "--"), letters beyond ASCII.
TEST_F (CliBatch, NamesWithSpacesDashesAndAccentsAreJustNames)
{
    const auto tone = speechLike (1, 44100.0, 0.5, 0.2f, 6);
    const auto accented = juce::String::fromUTF8 ("\xc3\xbc" "ber t\xc3\xa4ke.wav"); // u and a with umlauts
    const juce::StringArray names{ "-take one.wav", accented, "plain.wav" };
    for (const auto& name : names)
        writeWav (dir.getChildFile (name), tone, 44100.0);

    const auto cwd = juce::File::getCurrentWorkingDirectory();
    dir.setAsCurrentWorkingDirectory();
    const auto single = plumora ({ "render", "--bits", "24", "--", "-take one.wav", "-take one.flac" });
    juce::StringArray batchArgs{ "render", "--out-dir", "out", "--" };
    batchArgs.addArray (names);
    const auto batch = plumora (batchArgs);
    cwd.setAsCurrentWorkingDirectory();

    EXPECT_EQ (single.exitCode, 0) << describe (single);
    EXPECT_EQ (readAudio (dir.getChildFile ("-take one.flac")).samples.getNumSamples(), tone.getNumSamples());
    ASSERT_EQ (batch.exitCode, 0) << describe (batch);
    auto written = names;
    written.sort (false);
    EXPECT_EQ (filesIn (dir.getChildFile ("out")), written);

    // The summary's columns line up whatever the names are made of.
    juce::StringArray rows;
    for (const auto& line : juce::StringArray::fromLines (batch.out))
        if (line.contains (".wav "))
            rows.add (line);
    ASSERT_EQ (rows.size(), 3) << batch.out;
    for (const auto& row : rows)
        EXPECT_EQ (row.length(), rows[0].length()) << batch.out;
}

// A file cut short (an interrupted copy or recording) is damaged: it fails with
// nothing written rather than being padded with silence.
TEST_F (CliBatch, AFileCutShortIsDamagedNotPaddedWithSilence)
{
    const auto tone = speechLike (2, 48000.0, 1.0, 0.2f, 9);
    struct Case
    {
        const char* name;
        std::function<void (const juce::File&)> write;
    };
    const Case cases[] = {
        { "pcm16.wav", [&] (const juce::File& f) { writeWav (f, tone, 48000.0, 16); } },
        { "pcm24.wav", [&] (const juce::File& f) { writeWav (f, tone, 48000.0, 24); } },
        { "float.wav", [&] (const juce::File& f) { writeWav (f, tone, 48000.0, 32); } },
        { "pcm16.aiff", [&] (const juce::File& f) { writeAudio (juce::AiffAudioFormat(), f, tone, 48000.0, 16); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto whole = dir.getChildFile (juce::String ("whole-") + c.name);
        c.write (whole);
        juce::MemoryBlock bytes;
        ASSERT_TRUE (whole.loadFileAsData (bytes));
        const auto cut = dir.getChildFile (juce::String ("cut-") + c.name);
        cut.replaceWithData (bytes.getData(), bytes.getSize() - 1000);

        const auto fine = plumora ({ "render", whole.getFullPathName(), path ("whole.wav") });
        EXPECT_EQ (fine.exitCode, 0) << describe (fine);

        const auto r = plumora ({ "render", cut.getFullPathName(), path ("cut.wav") });
        EXPECT_EQ (r.exitCode, 1) << describe (r);
        EXPECT_TRUE (r.err.contains ("damaged")) << r.err;
        EXPECT_FALSE (dir.getChildFile ("cut.wav").exists());
    }
}

// Ctrl-C stops the run: files already finished stay, nothing half-written does.
TEST_F (CliBatch, AnInterruptedRunLeavesNoPartialOutput)
{
    const auto input = speechLike (1, 44100.0, 30.0, 0.2f, 5);
    for (auto name : { "a.wav", "b.wav", "c.wav" })
        writeWav (dir.getChildFile (name), input, 44100.0);

    struct Case
    {
        juce::StringArray args;
        const char* folder;     // where the outputs go
        juce::StringArray kept; // finished before the interrupt
        int signal = SIGINT;    // SIGPIPE: whoever read the progress went away
    };
    const Case cases[] = {
        { { path ("a.wav"), path ("b.wav"), path ("c.wav"), "--out-dir", path ("batch"), "--jobs", "1" },
          "batch",
          { "a.wav" } },
        { { path ("a.wav"), path ("b.wav"), "--out-dir", path ("loud"), "--jobs", "1", "--loudness", "-20", "--format",
            "flac" },
          "loud",
          { "a.flac" } },
        { { path ("a.wav"), path ("single/out.wav") }, "single", {} },
        { { path ("a.wav"), path ("b.wav"), "--out-dir", path ("piped"), "--jobs", "1", "--loudness", "-20" },
          "piped",
          { "a.wav" },
          SIGPIPE },
    };
    dir.getChildFile ("single").createDirectory();

    for (const auto& c : cases)
    {
        const auto folder = dir.getChildFile (c.folder);
        // Interrupts while the file after the kept ones is being written.
        const auto inProgress = [&]
        {
            int finished = 0, unfinished = 0;
            for (const auto& f : folder.findChildFiles (juce::File::findFiles, false, "*"))
                ++(f.getFileName().startsWithChar ('.') ? unfinished : finished);
            return finished == c.kept.size() && unfinished > 0;
        };

        juce::StringArray args{ "render", "--block", "1" }; // slow enough to catch
        args.addArray (c.args);
        bool caught = false;
        const auto r = plumora (args,
                                [&] (pid_t pid)
                                {
                                    const auto deadline = juce::Time::getMillisecondCounter() + 60000;
                                    while (! (caught = inProgress()) && juce::Time::getMillisecondCounter() < deadline)
                                        juce::Thread::sleep (2);
                                    kill (pid, c.signal);
                                });

        ASSERT_TRUE (caught) << c.folder << "\n" << describe (r);
        EXPECT_EQ (r.exitCode, 130) << describe (r);
        EXPECT_TRUE (r.err.contains ("interrupted")) << r.err;
        EXPECT_EQ (filesIn (folder), c.kept) << c.folder << "\n" << describe (r);
        for (const auto& kept : c.kept)
            EXPECT_EQ (readAudio (folder.getChildFile (kept)).samples.getNumSamples(), input.getNumSamples());
    }
}
