#pragma once

#include "OfflineRenderer.h"

class PlumoraProcessor;

namespace cli
{
struct LearnReport
{
    double voicedSeconds = 0.0;
    double requiredSeconds = 20.0;
    double fileSecondsUsed = 0.0; // audio fed before the capture was complete
    double jobSeconds = 0.0;      // learn job, from queuing to the learned state
    bool learned = false;
};

// Feeds IN through the processor from its start, as a host would, with a learn
// started by switching "AUTO" on before the first block; then waits for the
// learn job. The processor must already be prepared for the file.
// `progress` hears the share of the needed voice heard so far (0..1).
bool learnFromFile (PlumoraProcessor& processor, const juce::File& in, int blockSize, LearnReport& report, Error& error,
                    const std::function<void (double)>& progress = {});

// Selects the MATCH target: a built-in profile by name, or a reference file
// through the processor's own reference job. An empty name keeps the current one.
bool selectTarget (PlumoraProcessor& processor, const juce::String& profile, Error& error);

// Learns the voice of IN into a processor: prepares it for the file, selects the
// target and learns from the file's start (see learnFromFile).
bool learnVoice (PlumoraProcessor& processor, const juce::File& in, const juce::String& profile, int blockSize,
                 LearnReport& report, Error& error, const std::function<void (double)>& progress = {});

// Installs a reference file as the LOAD target through the processor's own
// reference job and waits for it.
bool loadReferenceFile (PlumoraProcessor& processor, const juce::File& file, Error& error);

// "MAN", "WOMAN", "TENOR", "HIGH" (any case) to 0..3; -1 otherwise.
int profileIndexForName (const juce::String& name);
} // namespace cli
