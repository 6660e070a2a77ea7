#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace cli
{
// The file type and sample format a render is delivered in.
struct DeliveryFormat
{
    enum class Container
    {
        wav,
        flac
    };

    Container container = Container::wav;
    int bits = 32; // 32 means 32-bit float (WAV only); 16 and 24 are integer PCM

    bool isFloat() const noexcept { return bits == 32; }
    bool isDithered() const noexcept { return bits == 16; }
    juce::String extension() const;   // ".wav" or ".flac"
    juce::String description() const; // "32-bit float WAV", "16-bit FLAC (TPDF dither)"

    // The container named by a file extension ("wav", ".FLAC"), if it is one.
    static std::optional<Container> containerForExtension (juce::String extension);

    // The format for a container and a requested bit depth (0: the container's
    // default: 32-bit float WAV, 24-bit FLAC). Empty, with `why` set, when the
    // container cannot hold that depth.
    static std::optional<DeliveryFormat> make (Container container, int bits, juce::String& why);
};

// Writes float blocks into a file of the delivery format. Integer formats are
// rounded to the nearest step, with triangular (TPDF) dither of one step either
// way at 16 bits; values beyond full scale are clipped and counted. The block
// handed in is replaced by what the file holds, so a meter fed with it measures
// the delivered samples.
class DeliveryWriter
{
public:
    DeliveryWriter (const DeliveryFormat& format, double sampleRate, int numChannels);
    ~DeliveryWriter();

    // Takes over the stream; false (stream deleted) when the format refuses the settings.
    bool open (std::unique_ptr<juce::OutputStream> stream);

    bool write (juce::AudioBuffer<float>& block, int start, int numSamples);

    // Flushes and finishes the file (headers with the final length).
    bool close();

    juce::int64 getClippedSamples() const noexcept { return clipped; }

    // The largest difference between a value handed in and the value written
    // (full scale 1), dither included: 0 for float.
    double maxQuantisationError() const noexcept;

private:
    DeliveryFormat format;
    double sampleRate;
    int channels;
    bool failed = false; // set by the stream on any write, seek or flush failure
    std::unique_ptr<juce::AudioFormatWriter> writer;
    std::vector<std::vector<int>> intData;
    std::vector<const int*> intPointers;
    std::vector<std::uint64_t> ditherState;
    juce::int64 clipped = 0;
};
} // namespace cli
