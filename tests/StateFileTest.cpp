// State files for the command line: a learned session saved to a file and
// loaded into another processor, and files that are not states.
#include "SessionTestHelpers.h"

#include "plugin/StateFile.h"

#include <gtest/gtest.h>

using namespace session_testing;

TEST (StateFile, ASavedSessionLoadsIntoAnotherProcessor)
{
    const auto chunk = makeFullState().toChunk();
    PlumoraProcessor original;
    loadState (original, chunk);

    juce::TemporaryFile file (".plumora-state");
    juce::String error;
    ASSERT_TRUE (session::saveStateFile (original, file.getFile(), error)) << error;

    PlumoraProcessor other;
    ASSERT_TRUE (session::loadStateFile (other, file.getFile(), error)) << error;
    testing_helpers::prepare (other, 2, 44100.0, 512);
    EXPECT_EQ (saveState (other), saveState (original));
    EXPECT_EQ (other.analyzer.getState(), AnalysisState::learned);

    // Saving again replaces the file whole.
    testing_helpers::setParameter (other, "OUTPUT", 6.0f);
    ASSERT_TRUE (session::saveStateFile (other, file.getFile(), error));
    juce::MemoryBlock written;
    file.getFile().loadFileAsData (written);
    EXPECT_EQ (written, saveState (other));
}

TEST (StateFile, FilesThatAreNotStatesChangeNothing)
{
    PlumoraProcessor p;
    loadState (p, makeFullState().toChunk());
    const auto before = saveState (p);

    juce::TemporaryFile garbage (".plumora-state"), truncated (".plumora-state"), empty (".plumora-state");
    garbage.getFile().replaceWithText ("this is a text file, not a state");
    truncated.getFile().replaceWithData (before.getData(), before.getSize() / 2);
    empty.getFile().create();

    const std::pair<juce::File, const char*> cases[] = {
        { juce::File::getCurrentWorkingDirectory().getChildFile ("no-such-state.plumora-state"), "no such file" },
        { garbage.getFile(), "not a Plumora state" },
        { truncated.getFile(), "truncated" },
        { empty.getFile(), "empty" },
    };
    for (const auto& [file, expected] : cases)
    {
        juce::String error;
        EXPECT_FALSE (session::loadStateFile (p, file, error)) << expected;
        EXPECT_TRUE (error.contains (expected)) << error;
        EXPECT_EQ (saveState (p), before) << expected;
    }

    juce::String error;
    EXPECT_FALSE (session::saveStateFile (p, juce::File ("/nonexistent-dir/x/state.plumora-state"), error));
    EXPECT_TRUE (error.startsWith ("cannot write")) << error;
}

TEST (StateFile, RateNotesNameWhatWaitsForItsRate)
{
    const auto state = makeFullState(); // learned at 44.1 kHz, noise profile for 512-sample frames
    struct Case
    {
        double rate;
        int notes;
    };
    for (const auto& c : { Case { 44100.0, 0 }, Case { 44100.5, 0 }, Case { 48000.0, 2 }, Case { 96000.0, 2 } })
        EXPECT_EQ (session::rateNotes (state, c.rate).size(), c.notes) << c.rate;

    auto noVoice = state;
    noVoice.learned = false;
    noVoice.voice.reset();
    const auto notes = session::rateNotes (noVoice, 48000.0);
    ASSERT_EQ (notes.size(), 1);
    EXPECT_TRUE (notes[0].contains ("noise profile was made at 44100 Hz")) << notes[0];
}
