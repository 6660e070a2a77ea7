#pragma once

#include "Learning.h"
#include "ProgressDisplay.h"
#include "RenderRequest.h"

#include <memory>
#include <vector>

class PlumoraProcessor;

namespace cli
{
struct ItemResult
{
    bool ok = false;
    bool cancelled = false;
    juce::String error;
    RenderSummary summary;
    juce::var parameters; // every parameter the file was rendered with
    juce::var learn;      // the file's own learn (--learn)
};

// The voice learned once for a whole run (--learn-from).
struct SharedVoice
{
    std::unique_ptr<PlumoraProcessor> processor; // learned, with the result applied
    LearnReport report;
    double sampleRate = 0.0;
};

// Learns the voice of the request's voice file into a new processor and applies
// the result as the editor does.
bool learnSharedVoice (const RenderRequest& request, SharedVoice& voice, Error& error,
                       const std::function<void (double)>& progress = {});

// Renders the request's files on request.jobs threads, each file on its own
// unless they share a learned voice; a file that fails does not stop the others.
// Returns when every file has been tried or the run was interrupted.
class BatchRunner
{
public:
    BatchRunner (const RenderRequest& request, ProgressDisplay& display);

    // `voice`: the learned voice for --learn-from (its processor serves the first
    // worker; the others learn the same file again for a processor of their own).
    std::vector<ItemResult> run (SharedVoice* voice);

private:
    void work (int slot, std::unique_ptr<PlumoraProcessor> voiceProcessor);
    void renderItem (int slot, int index, PlumoraProcessor* voiceProcessor);

    const RenderRequest& request;
    ProgressDisplay& display;
    std::vector<ItemResult> results;
    std::atomic<int> nextItem{ 0 };
    double voiceRate = 0.0;
};

// Every parameter of the processor in its own units, by ID.
juce::var parametersOf (PlumoraProcessor& processor);
} // namespace cli
