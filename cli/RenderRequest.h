#pragma once

#include "OfflineRenderer.h"
#include "plugin/SessionState.h"

#include <vector>

namespace cli
{
struct BatchItem
{
    juce::File in, out;
};

// What `plumora render` was asked to do, checked before any work starts.
struct RenderRequest
{
    enum class Voice
    {
        none,      // the settings as given
        learnEach, // every file learns its own voice first
        learnFrom, // one learn, from `voiceFile`, for every file
        fromState  // every file starts from the session saved in `stateFile`
    };

    std::vector<BatchItem> items;
    bool batch = false; // IN... --out-dir DIR rather than IN OUT
    juce::File outDir;
    RenderOptions options;
    Voice voice = Voice::none;
    juce::File voiceFile;
    juce::File stateFile;
    // The session `stateFile` holds, read before any work starts (runRender).
    juce::MemoryBlock stateChunk;
    SessionState state;
    juce::String profile;
    int jobs = 1;
    bool json = false;
};

// Parses the arguments after "render". False, with the reason, for a command
// line that cannot be run (the caller exits with status 2).
bool parseRenderRequest (const juce::StringArray& args, RenderRequest& request, juce::String& why);

// The audio files a folder holds directly, by name; hidden files are left out.
juce::Array<juce::File> audioFilesIn (const juce::File& folder);

juce::String renderUsage();
juce::String renderHelp();
} // namespace cli
