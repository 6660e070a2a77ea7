/*
 * Saves a session to a file of its own and loads it back, using the same chunk the processor gives
 * the host. Loading decodes the file completely before the processor sees any of it, then hands
 * over the raw bytes for restoring. Failures return false with a message in the caller's error
 * string. A separate check reports which learned parts of a session do not fit a given sample
 * rate.
 */
#include "plugin/StateFile.h"

#include "dsp/Denoiser.h"
#include "plugin/PlumoraProcessor.h"

#include <cmath>

namespace session
{
bool saveStateFile (PlumoraProcessor& processor, const juce::File& file, juce::String& error)
{
    juce::MemoryBlock chunk;
    processor.getStateInformation (chunk);

    // Written beside the target and moved over it, so a failed write never
    // leaves half a state behind.
    juce::TemporaryFile temporary (file);
    if (! temporary.getFile().replaceWithData (chunk.getData(), chunk.getSize())
        || ! temporary.overwriteTargetFileWithTemporary())
    {
        error = "cannot write " + file.getFullPathName();
        return false;
    }
    return true;
}

// Fills chunk and state only on success; after a failure both keep what the caller had in them.
bool readStateFile (const juce::File& file, juce::MemoryBlock& chunk, SessionState& state, juce::String& error)
{
    if (! file.existsAsFile())
    {
        error = "no such file: " + file.getFullPathName();
        return false;
    }
    // Checked before loading, so an oversized file is never read into memory; exactly 64 MiB still
    // passes.
    if (file.getSize() > (juce::int64) SessionState::maxChunkBytes)
    {
        error = file.getFullPathName() + ": not a Plumora state (too large)";
        return false;
    }

    juce::MemoryBlock bytes;
    if (! file.loadFileAsData (bytes))
    {
        error = "cannot read " + file.getFullPathName();
        return false;
    }

    auto read = SessionState::fromChunk (bytes.getData(), bytes.getSize());
    if (! read.state)
    {
        error = file.getFullPathName() + ": " + SessionState::describe (read.error);
        return false;
    }
    chunk = std::move (bytes);
    state = std::move (*read.state);
    return true;
}

bool loadStateFile (PlumoraProcessor& processor, const juce::File& file, juce::String& error)
{
    juce::MemoryBlock chunk;
    SessionState state;
    if (! readStateFile (file, chunk, state, error))
        return false;

    SessionState::ReadError readError {};
    if (! processor.restoreState (chunk.getData(), chunk.getSize(), &readError))
    {
        error = file.getFullPathName() + ": " + SessionState::describe (readError);
        return false;
    }
    return true;
}

juce::StringArray rateNotes (const SessionState& state, double sampleRate)
{
    juce::StringArray notes;
    const auto rate = [] (double fs) { return juce::String (juce::roundToInt (fs)) + " Hz"; };

    // Rates within 1 Hz count as equal, as in SessionStore: 48000 against 44100 gives a note,
    // while 44100.5 against 44100 goes on to the frame length comparison.
    if (state.noise
        && (std::abs (state.noise->sampleRate - sampleRate) > 1.0 || state.noise->frameLength != Denoiser::frameLengthFor (sampleRate)))
        notes.add ("the learned noise profile was made at " + rate (state.noise->sampleRate) + " and is not used at "
                   + rate (sampleRate) + " (DeNOISER has no effect)");

    // Bands are installed whatever the rate, but reinstallVoice refuses a spectrum measured more
    // than 1 Hz away, which leaves a refit nothing to work from.
    if (state.learned && state.voice && std::abs (state.voice->sampleRate - sampleRate) > 1.0)
        notes.add ("the voice was learned at " + rate (state.voice->sampleRate) + ": its MATCH bands apply at "
                   + rate (sampleRate) + ", but a profile change cannot refit them");

    return notes;
}
} // namespace session
