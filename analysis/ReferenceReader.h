#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace reference
{
// A reader for a reference file, made by the first of the manager's formats that
// accepts it, whose length is what the file can really deliver rather than what
// its header claims:
// - a WAV whose header was never finished (a crash, a live recorder: sizes of 0 or
//   0xFFFFFFFF) reads as the finished file it would have become;
// - a WAV or AIFF that claims more sample frames than it holds gives those it holds;
// - a compressed file gives no more than a file of its size can decode to.
// Null when no format reads the file.
std::unique_ptr<juce::AudioFormatReader> createReferenceReader (juce::AudioFormatManager& formats,
                                                                const juce::File& file);
} // namespace reference
