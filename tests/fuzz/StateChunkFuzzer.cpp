// libFuzzer target: a host restoring a state chunk, then running a block (whose
// output must stay finite) and saving again.
//
// The first byte picks how the rest reaches setStateInformation:
// - even: the rest is a payload; it gets a valid header and checksum, so the
//   mutations reach the section readers and the restore behind them;
// - odd: the rest is handed over as it is (header and checksum included).
//
// The seeds are written by getStateInformation of the build under test, in both
// forms, so they follow the chunk format wherever it goes:
//   PLUMORA_FUZZ_STATE_SEEDS=<folder> fuzz_state_chunk -runs=0
// writes them (tools/fuzz.sh does, before each run).
#include "FuzzInput.h"
#include "StateChunkInput.h"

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
    const auto raw = fuzzing::rawInput (state.getData(), state.getSize());
    folder.getChildFile (juce::String (name) + "-raw").replaceWithData (raw.getData(), raw.getSize());
    const auto payload = fuzzing::payloadInput (state.getData(), state.getSize());
    folder.getChildFile (juce::String (name) + "-payload").replaceWithData (payload.getData(), payload.getSize());
}

// Saved states as hosts hand them back: the defaults, changed settings, changed
// settings with a reference loaded, and a learned voice with its noise profile.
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

    // A learned session at this rate: the saved settings with a voice and a
    // noise profile the restore puts to use.
    juce::MemoryBlock saved;
    p.getStateInformation (saved);
    auto learned = *SessionState::fromChunk (saved.getData(), saved.getSize()).state;
    learned.learned = true;
    learned.deNoiserSuggestion = 30.0f;
    learned.deEsserSuggestion = 20.0f;
    learned.speechLevelDb = -18.0f;
    learned.speechLevelLinear = 0.126f;
    learned.learnedBandValid = true;
    learned.learnedLowHz = 4200.0f;
    learned.learnedHighHz = 6300.0f;
    for (size_t b = 0; b < learned.bands.gainDb.size(); ++b)
        learned.bands.gainDb[b] = (float) b - 4.0f;
    SessionState::Voice v { sampleRate, 400, {}, {} };
    for (int k = 0; k < SessionState::spectrumValues; ++k)
    {
        v.measuredDb.push_back (k == 0 ? -100.0f : -30.0f - 20.0f * std::log10 ((float) k));
        v.compensationDb.push_back (k > 1500 ? -2.0f : 0.0f);
    }
    learned.voice = v;
    const int frameLength = p.denoiser.getFrameLength();
    learned.noise = SessionState::NoiseProfile { sampleRate, frameLength,
                                                 std::vector<float> ((size_t) (frameLength / 2 + 1), -70.0f) };
    const auto chunk = learned.toChunk();
    p.setStateInformation (chunk.getData(), (int) chunk.getSize());
    writeSeed (p, folder, "learned");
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
    static const auto p = []
    {
        auto processor = std::make_unique<PlumoraProcessor>();
        prepare (*processor);
        return processor;
    }();

    const auto chunk = fuzzing::chunkOf (data, size);
    p->setStateInformation (chunk.getData(), (int) chunk.getSize());
    p->waitForJobs (30000); // a restore may hand its data over through a job

    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;
    for (int round = 0; round < 2; ++round) // the second block runs on what the restore job installed
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockSize; ++i)
                block.setSample (c, i, 0.1f * std::sin (0.3f * (float) i));
        p->processBlock (block, midi);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockSize; ++i)
                if (! std::isfinite (block.getSample (c, i)))
                    std::abort();
        p->waitForJobs (30000);
    }

    juce::MemoryBlock saved;
    p->getStateInformation (saved);
    // What this version writes, it reads back.
    if (! SessionState::fromChunk (saved.getData(), saved.getSize()).state)
        std::abort();
    return 0;
}
