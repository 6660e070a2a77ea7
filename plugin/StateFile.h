#pragma once

#include "plugin/SessionState.h"

#include <juce_core/juce_core.h>

class PlumoraProcessor;

// State files: one state chunk per file, the bytes a host stores with a project
// (docs/state-chunk.md), so that a learned voice can be reused by batch renders.
namespace session
{
// Writes the processor's session to `file`. The file is replaced whole or, when
// writing fails, left as it was; `error` then says why.
bool saveStateFile (PlumoraProcessor& processor, const juce::File& file, juce::String& error);

// Reads the state held in `file` into `chunk` (its bytes) and `state`. False,
// with the reason in `error`, when the file is missing, unreadable, larger than
// any state or not a state this version can read.
bool readStateFile (const juce::File& file, juce::MemoryBlock& chunk, SessionState& state, juce::String& error);

// Restores the session held in `file`. When readStateFile refuses the file,
// nothing changes and `error` says why. Best called before the processor is
// prepared.
bool loadStateFile (PlumoraProcessor& processor, const juce::File& file, juce::String& error);

// What a session cannot use at `sampleRate` until it runs at its own rate: the
// noise profile and the learned voice (one line each, for a command line to print).
juce::StringArray rateNotes (const SessionState& state, double sampleRate);
} // namespace session
