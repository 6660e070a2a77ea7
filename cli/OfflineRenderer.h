#pragma once

#include "DeliveryFormat.h"
#include "Loudness.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class PlumoraProcessor;

namespace cli
{
// A failure the command line reports as one line on stderr.
struct Error
{
    juce::String message;
    bool cancelled = false; // stopped by an interrupt, not by a fault
};

struct ParameterSetting
{
    juce::String id;
    float value = 0.0f;
};

// Parses "ID=VALUE" against the processor's parameters (value in the parameter's own units).
bool parseSetting (const juce::String& text, const PlumoraProcessor& processor, ParameterSetting& out, Error& error);

// Applies settings as a host would (normalised value, host notified).
void applySettings (PlumoraProcessor& processor, const std::vector<ParameterSetting>& settings);

std::unique_ptr<juce::AudioFormatReader> openAudioFile (const juce::File& file, Error& error);

// A delivery loudness: one static gain after the chain brings the integrated
// loudness to `lufs`, less where the true peak would pass `ceilingDbtp`.
struct LoudnessTarget
{
    double lufs = -16.0;
    double ceilingDbtp = -1.0;
};

struct LoudnessOutcome
{
    double gainDb = 0.0;
    double heldBackLu = 0.0; // how far below the target the ceiling left the loudness
    bool silent = false;     // nothing above the gate: written without gain
};

struct RenderOptions
{
    int blockSize = 512;
    std::vector<ParameterSetting> settings;
    DeliveryFormat format;
    std::optional<LoudnessTarget> loudness;
    std::function<void (double fraction)> progress;
    const std::atomic<bool>* cancel = nullptr; // checked between chunks of audio
};

struct RenderSummary
{
    LoudnessMeter::Result input, output; // output: the delivered file
    int latencySamples = 0;
    double seconds = 0.0;
    double processingSeconds = 0.0; // inside the processor
    double wallSeconds = 0.0;       // the whole render, reading and writing included
    double sampleRate = 0.0;
    int channels = 0;
    juce::int64 samples = 0;
    DeliveryFormat format;
    std::optional<LoudnessOutcome> loudness;
    juce::int64 clippedSamples = 0;
};

// Runs the processor over IN at its own rate and channel count and writes OUT in
// the delivery format, aligned with the input: the latency is trimmed at the start
// and flushed at the end. Decoding and processing run on the calling thread while
// a second thread measures and writes. OUT is written to a temporary file and
// renamed when complete; a failed or cancelled render leaves nothing behind.
bool renderFile (PlumoraProcessor& processor, const juce::File& in, const juce::File& out, const RenderOptions& options,
                 RenderSummary& summary, Error& error);

// Prepares the processor for an offline run with the given layout.
bool prepareForFile (PlumoraProcessor& processor, int channels, double sampleRate, int blockSize, Error& error);

// True when both name the same file (also through links).
bool sameFile (const juce::File& a, const juce::File& b);
} // namespace cli
