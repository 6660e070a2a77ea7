#include "DeliveryFormat.h"

#include <cmath>

namespace cli
{
namespace
{
constexpr int flacCompressionLevel = 5; // the reference encoder's default

// Passes everything to the stream it owns and remembers any failure, including
// one that only shows when the writer flushes or closes the stream at the end.
class CheckedStream : public juce::OutputStream
{
public:
    CheckedStream (std::unique_ptr<juce::OutputStream> s, bool& failedFlag) : inner (std::move (s)), failed (failedFlag)
    {
    }

    ~CheckedStream() override
    {
        inner->flush();
        if (auto* file = dynamic_cast<juce::FileOutputStream*> (inner.get()))
            if (file->getStatus().failed())
                failed = true;
    }

    void flush() override { inner->flush(); }
    bool setPosition (juce::int64 pos) override { return note (inner->setPosition (pos)); }
    juce::int64 getPosition() override { return inner->getPosition(); }
    bool write (const void* data, size_t numBytes) override { return note (inner->write (data, numBytes)); }

private:
    bool note (bool ok)
    {
        if (! ok)
            failed = true;
        return ok;
    }

    std::unique_ptr<juce::OutputStream> inner;
    bool& failed;
};

// xorshift64*: fast, and the same sequence on every machine, so renders repeat exactly.
inline double uniform01 (std::uint64_t& s) noexcept
{
    s ^= s >> 12;
    s ^= s << 25;
    s ^= s >> 27;
    return (double) ((s * 0x2545F4914F6CDD1DULL) >> 11) * (1.0 / 9007199254740992.0);
}
} // namespace

juce::String DeliveryFormat::extension() const
{
    return container == Container::wav ? ".wav" : ".flac";
}

juce::String DeliveryFormat::description() const
{
    const juce::String type = container == Container::wav ? "WAV" : "FLAC";
    if (isFloat())
        return "32-bit float " + type;
    return juce::String (bits) + "-bit " + type + (isDithered() ? " (TPDF dither)" : "");
}

std::optional<DeliveryFormat::Container> DeliveryFormat::containerForExtension (juce::String extension)
{
    extension = extension.trimCharactersAtStart (".").toLowerCase();
    if (extension == "wav")
        return Container::wav;
    if (extension == "flac")
        return Container::flac;
    return std::nullopt;
}

std::optional<DeliveryFormat> DeliveryFormat::make (Container container, int bits, juce::String& why)
{
    DeliveryFormat f;
    f.container = container;
    if (container == Container::wav)
    {
        f.bits = bits == 0 ? 32 : bits;
        if (f.bits != 16 && f.bits != 24 && f.bits != 32)
        {
            why = "WAV is written with 16, 24 or 32 (float) bits, not " + juce::String (bits);
            return std::nullopt;
        }
    }
    else
    {
        f.bits = bits == 0 ? 24 : bits;
        if (f.bits != 16 && f.bits != 24)
        {
            why = "FLAC is written with 16 or 24 bits, not " + juce::String (bits);
            return std::nullopt;
        }
    }
    return f;
}

//==============================================================================
DeliveryWriter::DeliveryWriter (const DeliveryFormat& f, double fs, int numChannels)
    : format (f), sampleRate (fs), channels (numChannels)
{
    for (int c = 0; c < channels; ++c)
        ditherState.push_back ((std::uint64_t) 0x9E3779B97F4A7C15ULL * (std::uint64_t) (c + 1));
}

DeliveryWriter::~DeliveryWriter() = default;

bool DeliveryWriter::open (std::unique_ptr<juce::OutputStream> stream)
{
    if (stream == nullptr)
        return false;

    std::unique_ptr<juce::OutputStream> checked (new CheckedStream (std::move (stream), failed));
    std::unique_ptr<juce::AudioFormat> type;
    if (format.container == DeliveryFormat::Container::wav)
        type = std::make_unique<juce::WavAudioFormat>();
    else
        type = std::make_unique<juce::FlacAudioFormat>();

    const int quality = format.container == DeliveryFormat::Container::flac ? flacCompressionLevel : 0;
#if JUCE_MAJOR_VERSION >= 8
    const auto options =
        juce::AudioFormatWriterOptions{}
            .withSampleRate (sampleRate)
            .withNumChannels (channels)
            .withBitsPerSample (format.bits)
            .withQualityOptionIndex (quality)
            .withSampleFormat (format.isFloat() ? juce::AudioFormatWriterOptions::SampleFormat::floatingPoint
                                                : juce::AudioFormatWriterOptions::SampleFormat::integral);
    writer = type->createWriterFor (checked, options);
#else
    // A WAV writer at 32 bits writes IEEE float.
    writer.reset (type->createWriterFor (checked.get(), sampleRate, (unsigned int) channels, format.bits, {}, quality));
    if (writer != nullptr)
        checked.release(); // owned by the writer now
#endif
    return writer != nullptr && ! failed;
}

double DeliveryWriter::maxQuantisationError() const noexcept
{
    if (format.isFloat())
        return 0.0;
    const double step = std::ldexp (1.0, 1 - format.bits);
    return (format.isDithered() ? 1.5 : 0.5) * step;
}

bool DeliveryWriter::write (juce::AudioBuffer<float>& block, int start, int numSamples)
{
    if (writer == nullptr || failed)
        return false;
    if (numSamples <= 0)
        return true;

    if (format.isFloat())
        return writer->writeFromAudioSampleBuffer (block, start, numSamples) && ! failed;

    // Integer steps of 2^-(bits-1) full scale, handed to the writer as left-aligned 32-bit values.
    const double scale = std::ldexp (1.0, format.bits - 1);
    const double lowest = -scale, highest = scale - 1.0;
    const double toFloat = 1.0 / scale;
    const std::int64_t align = (std::int64_t) 1 << (32 - format.bits);

    intData.resize ((size_t) channels);
    intPointers.resize ((size_t) channels + 1, nullptr);
    for (int c = 0; c < channels; ++c)
    {
        auto& out = intData[(size_t) c];
        out.resize ((size_t) numSamples);
        float* x = block.getWritePointer (c, start);
        auto& rng = ditherState[(size_t) c];

        for (int i = 0; i < numSamples; ++i)
        {
            double v = (double) x[i] * scale;
            if (format.isDithered())
                v += uniform01 (rng) - uniform01 (rng);
            double q = std::floor (v + 0.5);
            if (q < lowest || q > highest)
            {
                q = q < lowest ? lowest : highest;
                ++clipped;
            }
            out[(size_t) i] = (int) ((std::int64_t) q * align);
            x[i] = (float) (q * toFloat);
        }
        intPointers[(size_t) c] = out.data();
    }
    intPointers[(size_t) channels] = nullptr;

    return writer->write (intPointers.data(), numSamples) && ! failed;
}

bool DeliveryWriter::close()
{
    writer.reset(); // finishes the file and closes the stream
    return ! failed;
}
} // namespace cli
