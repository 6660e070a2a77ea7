#pragma once

#include "analysis/MatchBandSet.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

struct SessionStateReadResult;

// Everything a saved project brings back: the parameter values and what the
// plug-in learned (band set, learned voice, noise profile, de-esser band,
// suggestions) or loaded (the reference). Converts to and from the state chunk
// the host stores; the layout is in docs/state-chunk.md.
//
// Reading never trusts the bytes: a chunk that is empty, truncated, damaged,
// from a newer version or not ours yields nothing, and no count in it makes the
// reader allocate more than the chunk itself holds.
struct SessionState
{
    static constexpr juce::uint32 currentVersion = 1;
    static constexpr int spectrumValues = 4096; // 8192-point analysis spectra
    static constexpr size_t headerBytes = 16;
    static constexpr size_t maxChunkBytes = 64 * 1024 * 1024;

    struct Parameter
    {
        juce::String id;
        float value = 0.0f; // in the parameter's own range
    };

    // The learned voice's long-term spectrum and the de-esser's predicted effect
    // on it, at the rate they were measured at: what a profile change refits from.
    struct Voice
    {
        double sampleRate = 0.0;
        int frameCount = 0;
        std::vector<float> measuredDb;     // spectrumValues values
        std::vector<float> compensationDb; // spectrumValues values
    };

    // The de-noiser's learned thresholds, for one frame length and rate.
    struct NoiseProfile
    {
        double sampleRate = 0.0;
        int frameLength = 0;
        std::vector<float> thresholdsDb; // frameLength / 2 + 1 values
    };

    // What a target needs of an analysed reference's sibilance.
    struct Sibilance
    {
        bool usable = false;
        double sampleRate = 0.0;
        int fftSize = 0;
        int numBins = 0;
        float bandLowHz = 0.0f;
        float bandHighHz = 0.0f;
        std::vector<double> sibilantMean;
        std::vector<double> voicedMean;
    };

    // The loaded reference: its smoothed spectrum at the file's own rate.
    struct Reference
    {
        double sampleRate = 0.0;
        std::vector<float> spectrumDb; // spectrumValues values
        Sibilance sibilance;
    };

    std::vector<Parameter> parameters;

    bool learned = false;
    BandValues bands;
    float deNoiserSuggestion = -1.0f; // negative: none
    float deEsserSuggestion = 0.0f;
    float speechLevelDb = -60.0f;
    float speechLevelLinear = 0.0f;
    bool learnedBandValid = false;
    float learnedLowHz = 0.0f;
    float learnedHighHz = 0.0f;

    std::optional<Voice> voice; // only with learned
    std::optional<NoiseProfile> noise;
    std::optional<Reference> reference;

    const Parameter* findParameter (const juce::String& id) const noexcept;

    enum class ReadError
    {
        none,
        empty,
        notOurs,
        newerVersion,
        truncated,
        damaged, // checksum or contents
    };

    // Never writes what fromChunk refuses: a value that is not a number, or a part
    // that breaks the format's rules, is left out or replaced on the way.
    juce::MemoryBlock toChunk() const;
    static SessionStateReadResult fromChunk (const void* data, size_t size);

    // The payload alone, after the header's checks (what the checksum covers).
    static std::optional<SessionState> fromPayload (const void* data, size_t size);

    static juce::String describe (ReadError error);

private:
    juce::MemoryBlock writeChunk() const;
};

struct SessionStateReadResult
{
    std::optional<SessionState> state;
    SessionState::ReadError error = SessionState::ReadError::none;
};

namespace session
{
// CRC-32 (IEEE 802.3, as zlib and PNG use it).
juce::uint32 crc32 (const void* data, size_t size) noexcept;
} // namespace session
