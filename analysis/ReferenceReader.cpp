#include "analysis/ReferenceReader.h"

#include <array>
#include <cstring>
#include <vector>

namespace reference
{
namespace
{
// The most samples per channel a compressed file can decode to, from what its
// bytes can hold rather than from its header's claim.

// Ogg Vorbis: every packet yields at most half the stream's long block size
// (at most 8192), and each packet ends at a lacing value below 255 in a page's
// segment table, so counting those (page headers only) bounds the audio.
juce::int64 oggSamplesAtMost (juce::InputStream& in)
{
    juce::int64 packets = 0;
    juce::int64 perPacket = 4096;
    bool first = true;
    std::array<juce::uint8, 27> header {};
    std::array<juce::uint8, 255> segments {};

    while (in.read (header.data(), 27) == 27 && std::memcmp (header.data(), "OggS", 4) == 0)
    {
        const int count = header[26];
        if (in.read (segments.data(), count) != count)
            break;

        juce::int64 body = 0;
        for (int i = 0; i < count; ++i)
        {
            body += segments[(size_t) i];
            if (segments[(size_t) i] < 255)
                ++packets;
        }

        if (first && body >= 30)
        {
            // The identification packet: type, "vorbis", version, channels, rate,
            // three bit rates, then the two block-size exponents.
            std::array<juce::uint8, 30> id {};
            if (in.read (id.data(), 30) == 30 && id[0] == 1 && std::memcmp (id.data() + 1, "vorbis", 6) == 0)
            {
                const int longExponent = id[28] >> 4;
                if (longExponent >= 6 && longExponent <= 13)
                    perPacket = (juce::int64) 1 << (longExponent - 1);
            }
            body -= 30;
        }
        first = false;

        if (! in.setPosition (in.getPosition() + body))
            break;
    }
    return packets * perPacket;
}

// FLAC: every frame begins with a sync code (0xFFF8 or 0xFFF9) and holds at
// most the stream's largest block, so counting the sync codes in the file
// bounds the audio (a code inside other data only makes the bound larger).
juce::int64 flacSamplesAtMost (juce::InputStream& in)
{
    std::array<juce::uint8, 12> streamInfo {};
    juce::int64 perFrame = 65535;
    if (in.read (streamInfo.data(), 12) == 12 && std::memcmp (streamInfo.data(), "fLaC", 4) == 0)
    {
        const auto largest = (juce::int64) ((streamInfo[10] << 8) | streamInfo[11]);
        if (largest >= 16)
            perFrame = largest;
    }

    juce::int64 frames = 0;
    std::vector<juce::uint8> chunk (65536);
    bool lastWasFF = false;
    for (int n; (n = in.read (chunk.data(), (int) chunk.size())) > 0;)
    {
        for (int i = 0; i < n; ++i)
        {
            const auto b = chunk[(size_t) i];
            if (lastWasFF && (b == 0xf8 || b == 0xf9))
                ++frames;
            lastWasFF = b == 0xff;
        }
    }
    return frames * perFrame;
}

juce::int64 compressedSamplesAtMost (const juce::String& formatName, const juce::File& file)
{
    auto in = file.createInputStream();
    if (in == nullptr)
        return 0;

    if (formatName.startsWithIgnoreCase ("Ogg"))
        return oggSamplesAtMost (*in);
    if (formatName.startsWithIgnoreCase ("FLAC"))
        return flacSamplesAtMost (*in);
    // An MPEG layer III frame takes at least 72 bytes for 576 samples; other
    // codecs get a bound as loose as FLAC's densest frames.
    return file.getSize() * (formatName.startsWithIgnoreCase ("MP3") ? 64 : 6000);
}

juce::String readTag (juce::InputStream& in)
{
    std::array<char, 5> tag {};
    return in.read (tag.data(), 4) == 4 ? juce::String (tag.data()) : juce::String();
}

// Where the chunks of a RIFF WAVE file are: its size field, and the "data"
// chunk's size field and first sample (-1 when there is none). The walk does not
// trust the RIFF size, which an unfinished file has wrong.
struct WavLayout
{
    juce::uint32 riffSize = 0;
    juce::int64 dataSizeAt = -1;
    juce::uint32 dataSize = 0;
    juce::int64 dataStart = -1;
};

WavLayout findWavData (juce::InputStream& in)
{
    WavLayout layout;
    if (readTag (in) != "RIFF")
        return layout;
    layout.riffSize = (juce::uint32) in.readInt();
    if (readTag (in) != "WAVE")
        return layout;

    for (auto tag = readTag (in); tag.isNotEmpty(); tag = readTag (in))
    {
        const auto sizeAt = in.getPosition();
        const auto size = (juce::uint32) in.readInt();
        if (tag == "data")
        {
            layout.dataSizeAt = sizeAt;
            layout.dataSize = size;
            layout.dataStart = in.getPosition();
            break;
        }
        if (in.isExhausted() || ! in.setPosition (in.getPosition() + (juce::int64) size + (size & 1)))
            break;
    }
    return layout;
}

// First sample of an AIFF or AIFC file's "SSND" chunk; -1 without one.
juce::int64 findAiffData (juce::InputStream& in)
{
    if (readTag (in) != "FORM")
        return -1;
    in.readIntBigEndian();
    const auto kind = readTag (in);
    if (kind != "AIFF" && kind != "AIFC")
        return -1;

    for (auto tag = readTag (in); tag.isNotEmpty(); tag = readTag (in))
    {
        const auto size = (juce::uint32) in.readIntBigEndian();
        if (tag == "SSND")
        {
            const auto offset = (juce::uint32) in.readIntBigEndian();
            in.readIntBigEndian(); // block size
            return in.getPosition() + (juce::int64) offset;
        }
        if (in.isExhausted() || ! in.setPosition (in.getPosition() + (juce::int64) size + (size & 1)))
            break;
    }
    return -1;
}

// The file, with a few little-endian size fields replaced as it is read.
class PatchedFileStream : public juce::InputStream
{
public:
    PatchedFileStream (std::unique_ptr<juce::InputStream> s, std::vector<std::pair<juce::int64, juce::uint32>> p)
        : source (std::move (s)), patches (std::move (p))
    {
    }

    juce::int64 getTotalLength() override { return source->getTotalLength(); }
    bool isExhausted() override { return source->isExhausted(); }
    juce::int64 getPosition() override { return source->getPosition(); }
    bool setPosition (juce::int64 position) override { return source->setPosition (position); }

    int read (void* destination, int numBytes) override
    {
        const auto start = source->getPosition();
        const int n = source->read (destination, numBytes);
        auto* bytes = static_cast<juce::uint8*> (destination);
        for (const auto& [at, value] : patches)
            for (int i = 0; i < 4; ++i)
                if (at + i >= start && at + i < start + n)
                    bytes[at + i - start] = (juce::uint8) (value >> (8 * i));
        return n;
    }

private:
    std::unique_ptr<juce::InputStream> source;
    std::vector<std::pair<juce::int64, juce::uint32>> patches;
};

// A reader of an unfinished WAV that reads it as finished; null when the file is
// not one.
std::unique_ptr<juce::AudioFormatReader> openUnfinishedWav (juce::AudioFormatManager& formats, const juce::File& file)
{
    auto* wav = formats.findFormatForFileExtension (file.getFileExtension());
    auto in = file.createInputStream();
    if (wav == nullptr || ! wav->getFormatName().startsWithIgnoreCase ("WAV") || in == nullptr)
        return nullptr;

    const auto fileSize = in->getTotalLength();
    const auto layout = findWavData (*in);
    if (layout.dataStart < 0 || layout.dataStart > fileSize)
        return nullptr;

    const auto present = fileSize - layout.dataStart;
    const bool riffShort = (juce::int64) layout.riffSize < layout.dataStart - 8;
    const bool dataWrong = layout.dataSize == 0 || (juce::int64) layout.dataSize > present;
    if (! riffShort && ! dataWrong)
        return nullptr;

    const auto dataSize = (juce::uint32) juce::jmin (present, (juce::int64) 0xfffffff0);
    const auto riffSize = (juce::uint32) juce::jmin (fileSize - 8, (juce::int64) 0xfffffff0);
    in->setPosition (0);
    auto patched = std::make_unique<PatchedFileStream> (
        std::move (in),
        std::vector<std::pair<juce::int64, juce::uint32>> { { 4, riffSize }, { layout.dataSizeAt, dataSize } });
    return std::unique_ptr<juce::AudioFormatReader> (wav->createReaderFor (patched.release(), true));
}

// No more sample frames than a WAV or AIFF file holds after its sample-data start.
juce::int64 framesPresent (const juce::AudioFormatReader& reader, const juce::File& file)
{
    const auto fileSize = file.getSize();
    const auto bytesPerFrame = (juce::int64) reader.numChannels * (juce::int64) (reader.bitsPerSample / 8);
    if (bytesPerFrame <= 0)
        return 0;

    juce::int64 dataStart = -1;
    if (auto in = file.createInputStream())
        dataStart = reader.getFormatName().startsWithIgnoreCase ("WAV") ? findWavData (*in).dataStart
                                                                         : findAiffData (*in);

    return (fileSize - juce::jlimit ((juce::int64) 0, fileSize, dataStart)) / bytesPerFrame;
}
} // namespace

std::unique_ptr<juce::AudioFormatReader> createReferenceReader (juce::AudioFormatManager& formats,
                                                                const juce::File& file)
{
    auto reader = openUnfinishedWav (formats, file);
    if (reader == nullptr)
        reader.reset (formats.createReaderFor (file));
    if (reader == nullptr)
        return nullptr;

    const auto format = reader->getFormatName();
    const auto claimed = juce::jmax ((juce::int64) 0, reader->lengthInSamples);
    if (format.startsWithIgnoreCase ("WAV") || format.startsWithIgnoreCase ("AIFF"))
        reader->lengthInSamples = juce::jmin (claimed, framesPresent (*reader, file));
    else
        reader->lengthInSamples = juce::jmin (claimed, compressedSamplesAtMost (format, file));
    return reader;
}
} // namespace reference
