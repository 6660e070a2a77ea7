#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

class PlumoraProcessor;

namespace reference
{
enum class Outcome
{
    unreadable, // no reader, fewer than 8192 samples, or not enough memory: nothing changed
    silent,     // readable, but no frame with signal: nothing changed
    loaded,     // installed as the LOAD target
    stopped     // the processor's destruction stopped the job: nothing changed
};

// Opens a reference as the job does: the first format that accepts the file's
// extension. Its length is what the file can really hold: an uncompressed file
// whose header was never finished (a crash, a live recorder) or claims more than
// is there gives the samples that are there; a compressed file cannot claim more
// than its size allows. Null when none reads it or when it holds fewer than 8192
// samples.
std::unique_ptr<juce::AudioFormatReader> openReference (const juce::File& file, juce::String& whyNot);

// The reference job: reads the file, measures its long-term spectrum and
// sibilance, installs it as the LOAD target and refits when a voice is learned.
// Everything is measured before anything is installed, so a job that fails or is
// stopped changes nothing.
Outcome loadReference (PlumoraProcessor& processor, const juce::File& file);

// At most this much of a reference is read.
inline constexpr double maxSeconds = 1200.0;
inline constexpr int minSamples = 8192;

// The most samples the analysis holds: 20 minutes at 192 kHz. A claimed rate
// above that must not lift the memory a reference takes (a few hundred kB of
// compressed constant audio at FLAC's highest rate decode to billions of
// samples), so such a file is read only this far.
inline constexpr juce::int64 maxSamplesHeld = (juce::int64) (maxSeconds * 192000.0);

// How many of a file's samples the analysis reads: its first `maxSeconds`, never
// more than `maxSamplesHeld`.
juce::int64 samplesToRead (double sampleRate, juce::int64 lengthInSamples) noexcept;
} // namespace reference
