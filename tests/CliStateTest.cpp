// Saved sessions on the command line: `analyze --save-state` writes the learn as
// the plug-in would save it, `render --state` starts every file from it.
#include "CliTestSupport.h"
#include "plugin/StateFile.h"

using namespace clitest;

namespace
{
const juce::File exampleVoice = juce::File (PLUMORA_SOURCE_DIR).getChildFile ("examples/voice.flac");

class CliState : public TempDir
{
};
} // namespace

// A render from the saved session is the render that learns the same file, sample
// for sample; --set still wins; files at another rate are refused.
TEST_F (CliState, ASavedLearnRendersLikeLearningTheSameFile)
{
    const auto state = dir.getChildFile ("voice.plumora-state");
    const auto analyzed = plumora ({ "analyze", exampleVoice.getFullPathName(), "--profile", "WOMAN", "--json",
                                     "--save-state", state.getFullPathName() });
    ASSERT_EQ (analyzed.exitCode, 0) << describe (analyzed);
    EXPECT_EQ (juce::JSON::parse (analyzed.out)["state"].toString(), state.getFullPathName());

    juce::MemoryBlock chunk;
    SessionState saved;
    juce::String error;
    ASSERT_TRUE (session::readStateFile (state, chunk, saved, error)) << error;
    EXPECT_TRUE (saved.learned);
    EXPECT_TRUE (saved.voice.has_value());
    EXPECT_TRUE (saved.noise.has_value());
    EXPECT_EQ (saved.findParameter ("AUTO")->value, 0.0f); // the learn is applied, as after "AUTO"
    EXPECT_EQ (saved.findParameter ("MATCH")->value, 100.0f);
    EXPECT_EQ (saved.findParameter ("VoiceProfile")->value, 1.0f);

    const auto example = readAudio (exampleVoice);
    const double fs = example.sampleRate;
    juce::AudioBuffer<float> excerpt (example.samples.getNumChannels(), (int) (6 * fs));
    for (int c = 0; c < excerpt.getNumChannels(); ++c)
        excerpt.copyFrom (c, 0, example.samples, c, (int) (2 * fs), excerpt.getNumSamples());
    writeWav (dir.getChildFile ("one.wav"), excerpt, fs);

    const auto fromState = plumora ({ "render", path ("one.wav"), path ("state.wav"), "--state", state.getFullPathName(),
                                      "--set", "MATCH=60" });
    ASSERT_EQ (fromState.exitCode, 0) << describe (fromState);
    EXPECT_FALSE (fromState.err.contains ("warning")) << fromState.err;
    const auto fromLearn = plumora ({ "render", path ("one.wav"), path ("learn.wav"), "--learn-from",
                                      exampleVoice.getFullPathName(), "--profile", "WOMAN", "--set", "MATCH=60" });
    ASSERT_EQ (fromLearn.exitCode, 0) << describe (fromLearn);

    const auto a = readAudio (dir.getChildFile ("state.wav")), b = readAudio (dir.getChildFile ("learn.wav"));
    ASSERT_EQ (a.samples.getNumSamples(), excerpt.getNumSamples());
    EXPECT_EQ (maxDifference (a.samples, b.samples), 0.0);
    EXPECT_GT (maxDifference (a.samples, excerpt), 0.01); // the chain did something

    // A batch: the file at another rate is refused, as with --learn-from (the noise
    // profile holds only at its own rate); the others are rendered.
    writeWav (dir.getChildFile ("other-rate.wav"), speechLike (1, 48000.0, 1.0, 0.2f, 4), 48000.0);
    const auto batch = plumora ({ "render", path ("one.wav"), path ("other-rate.wav"), "--out-dir", path ("out"),
                                  "--state", state.getFullPathName(), "--json" });
    EXPECT_EQ (batch.exitCode, 1) << describe (batch);
    EXPECT_TRUE (
        batch.err.contains ("other-rate.wav runs at 48000 Hz, the voice in voice.plumora-state was learned at 44100 Hz"))
        << batch.err;
    EXPECT_FALSE (batch.err.contains ("one.wav runs at")) << batch.err;
    const auto json = juce::JSON::parse (batch.out);
    const auto first = json["files"][0], second = json["files"][1];
    ASSERT_TRUE ((bool) first["ok"]) << batch.out;
    EXPECT_FALSE ((bool) second["ok"]) << batch.out;
    EXPECT_TRUE (second["error"].toString().contains ("was learned at 44100 Hz")) << batch.out;
    EXPECT_EQ ((double) first["parameters"]["MATCH"], 100.0);
    for (const auto& p : saved.parameters)
        EXPECT_FLOAT_EQ ((float) (double) first["parameters"][juce::Identifier (p.id)], p.value) << p.id;
    EXPECT_FALSE (dir.getChildFile ("out").getChildFile ("other-rate.wav").exists());

    // A single file at another rate: the same refusal, nothing written.
    const auto single = plumora ({ "render", path ("other-rate.wav"), path ("single.wav"), "--state",
                                   state.getFullPathName() });
    EXPECT_EQ (single.exitCode, 1) << describe (single);
    EXPECT_TRUE (single.err.startsWith ("plumora: ")) << single.err;
    EXPECT_TRUE (single.err.contains ("was learned at 44100 Hz")) << single.err;
    EXPECT_FALSE (dir.getChildFile ("single.wav").exists());
}

// Whatever is wrong with --state is said in one line before any work, and no
// output is written; a learn that fails or a state that cannot be written
// leaves no state file.
TEST_F (CliState, BadStatesAndFailedSavesStopBeforeAnyWork)
{
    writeWav (dir.getChildFile ("in.wav"), speechLike (1, 44100.0, 1.0, 0.2f, 1), 44100.0);
    dir.getChildFile ("text.plumora-state").replaceWithText ("not a state at all");
    juce::MemoryBlock full;
    {
        PlumoraProcessor p;
        p.getStateInformation (full);
    }
    dir.getChildFile ("cut.plumora-state").replaceWithData (full.getData(), full.getSize() / 2);

    struct Case
    {
        juce::StringArray extra;
        int exitCode;
        const char* message;
    };
    const Case cases[] = {
        { { "--state", path ("missing.plumora-state") }, 1, "no such file: " },
        { { "--state", path ("text.plumora-state") }, 1, "text.plumora-state: not a Plumora state" },
        { { "--state", path ("cut.plumora-state") }, 1, "cut.plumora-state: the state is incomplete (truncated)" },
        { { "--state", path ("text.plumora-state"), "--learn" }, 2, "--state and --learn exclude each other" },
        { { "--learn-from", path ("in.wav"), "--state", path ("text.plumora-state") }, 2,
          "--state and --learn-from exclude each other" },
        { { "--state", path ("text.plumora-state"), "--profile", "MAN" }, 2, "--profile needs --learn or --learn-from" },
        { { "--state" }, 2, "--state needs a value" },
    };
    for (const auto& c : cases)
    {
        juce::StringArray args { "render", path ("in.wav"), path ("out.wav") };
        args.addArray (c.extra);
        const auto r = plumora (args);
        EXPECT_EQ (r.exitCode, c.exitCode) << describe (r);
        EXPECT_TRUE (r.err.startsWith ("plumora: ")) << r.err;
        EXPECT_TRUE (r.err.contains (c.message)) << r.err;
        EXPECT_FALSE (dir.getChildFile ("out.wav").exists()) << c.message;
    }

    // One second of voice is too little to learn from: nothing is saved.
    const auto tooShort = plumora ({ "analyze", path ("in.wav"), "--save-state", path ("short.plumora-state") });
    EXPECT_EQ (tooShort.exitCode, 1) << describe (tooShort);
    EXPECT_FALSE (dir.getChildFile ("short.plumora-state").exists());

    const auto unwritable = plumora (
        { "analyze", exampleVoice.getFullPathName(), "--save-state", path ("no-such-folder/voice.plumora-state") });
    EXPECT_EQ (unwritable.exitCode, 1) << describe (unwritable);
    EXPECT_TRUE (unwritable.err.startsWith ("plumora: cannot write ")) << unwritable.err;
    EXPECT_FALSE (dir.getChildFile ("no-such-folder").exists());
}

// A profile chosen on the command line refits the saved voice: the render is the
// one of a session whose profile was switched in the plug-in (which refits), not
// the saved profile's bands under the new profile's name.
TEST_F (CliState, AProfileSetOverAStateRefitsTheSavedVoice)
{
    const auto man = dir.getChildFile ("man.plumora-state");
    const auto analyzed = plumora (
        { "analyze", exampleVoice.getFullPathName(), "--profile", "MAN", "--save-state", man.getFullPathName() });
    ASSERT_EQ (analyzed.exitCode, 0) << describe (analyzed);

    // The same session switched to WOMAN in an instance, as a user would.
    const auto woman = dir.getChildFile ("woman.plumora-state");
    {
        juce::MemoryBlock chunk;
        SessionState saved;
        juce::String error;
        ASSERT_TRUE (session::readStateFile (man, chunk, saved, error)) << error;
        PlumoraProcessor p;
        ASSERT_TRUE (p.restoreState (chunk.getData(), chunk.getSize()));
        p.setRateAndBufferSizeDetails (44100.0, 512);
        p.prepareToPlay (44100.0, 512);
        const auto before = p.analyzer.copyBands();
        testing_helpers::setParameter (p, "VoiceProfile", 1.0f);
        ASSERT_TRUE (p.waitForJobs (60000));
        ASSERT_NE (p.analyzer.copyBands().gainDb, before.gainDb); // refitted
        ASSERT_TRUE (session::saveStateFile (p, woman, error)) << error;
    }

    const auto example = readAudio (exampleVoice);
    const double fs = example.sampleRate;
    juce::AudioBuffer<float> excerpt (1, (int) (4 * fs));
    excerpt.copyFrom (0, 0, example.samples, 0, (int) (10 * fs), excerpt.getNumSamples());
    writeWav (dir.getChildFile ("x.wav"), excerpt, fs);

    struct Render
    {
        const char* out;
        juce::StringArray extra;
    };
    const Render renders[] = {
        { "set.wav", { "--state", man.getFullPathName(), "--set", "VoiceProfile=1" } },
        { "switched.wav", { "--state", woman.getFullPathName() } },
        { "saved.wav", { "--state", man.getFullPathName() } },
    };
    for (const auto& r : renders)
    {
        juce::StringArray args { "render", path ("x.wav"), path (r.out) };
        args.addArray (r.extra);
        const auto run = plumora (args);
        ASSERT_EQ (run.exitCode, 0) << describe (run);
    }

    const auto set = readAudio (dir.getChildFile ("set.wav")), switched = readAudio (dir.getChildFile ("switched.wav")),
               saved = readAudio (dir.getChildFile ("saved.wav"));
    ASSERT_EQ (set.samples.getNumSamples(), excerpt.getNumSamples());
    EXPECT_EQ (maxDifference (set.samples, switched.samples), 0.0);
    EXPECT_GT (maxDifference (set.samples, saved.samples), 1.0e-3); // the profiles' bands differ audibly
}
