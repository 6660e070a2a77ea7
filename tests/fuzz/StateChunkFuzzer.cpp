// libFuzzer target: a host restoring a state chunk of arbitrary bytes, then
// running a block (whose output must stay finite) and saving again.
//
// The target reaches the chunk only through setStateInformation, and its seeds
// are written by getStateInformation of the build under test, so both follow
// the chunk format wherever it goes:
//   PLUMORA_FUZZ_STATE_SEEDS=<folder> fuzz_state_chunk -runs=0
// writes them (tools/fuzz.sh does, before each run).
#include "FuzzInput.h"

#include "analysis/ReferenceLoader.h"
#include "plugin/PlumoraProcessor.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <cstdlib>
#include <memory>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 64;

void prepare (PlumoraProcessor& p)
{
    p.setRateAndBufferSizeDetails (sampleRate, blockSize);
    p.prepareToPlay (sampleRate, blockSize);
}

void set (PlumoraProcessor& p, const char* id, float value)
{
    if (auto* parameter = p.apvts.getParameter (id))
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

void writeSeed (PlumoraProcessor& p, const juce::File& folder, const char* name)
{
    p.waitForJobs (30000);
    juce::MemoryBlock state;
    p.getStateInformation (state);
    folder.getChildFile (name).replaceWithData (state.getData(), state.getSize());
}

// Saved states as hosts hand them back: the defaults, changed settings, and
// changed settings with a reference loaded.
void writeSeeds (const juce::File& folder)
{
    folder.createDirectory();
    {
        PlumoraProcessor p;
        prepare (p);
        writeSeed (p, folder, "defaults");
    }

    PlumoraProcessor p;
    prepare (p);
    for (const auto& [id, value] : { std::pair { "DeNOISER", 35.0f }, { "DeESSER", 60.0f }, { "MATCH", 80.0f },
                                     { "EQ3Gain", -4.5f }, { "EQ8Gain", 3.0f }, { "ON", 0.0f } })
        set (p, id, value);
    writeSeed (p, folder, "settings");

    const juce::File voice (PLUMORA_SOURCE_DIR "/examples/voice.flac");
    if (reference::loadReference (p, voice) == reference::Outcome::loaded)
        writeSeed (p, folder, "settings-and-reference");
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    fuzzing::initialiseFramework();
    if (const char* folder = std::getenv ("PLUMORA_FUZZ_STATE_SEEDS"))
        writeSeeds (juce::File (folder));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static const auto p = [] {
        auto processor = std::make_unique<PlumoraProcessor>();
        prepare (*processor);
        return processor;
    }();

    p->setStateInformation (data, (int) size);
    p->waitForJobs (30000); // a restore may hand its data over through a job

    juce::AudioBuffer<float> block (2, blockSize);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < blockSize; ++i)
            block.setSample (c, i, 0.1f * std::sin (0.3f * (float) i));
    juce::MidiBuffer midi;
    p->processBlock (block, midi);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < blockSize; ++i)
            if (! std::isfinite (block.getSample (c, i)))
                std::abort();

    juce::MemoryBlock saved;
    p->getStateInformation (saved);
    return 0;
}
