// Reference files whose headers do not tell the truth: recordings that were never
// finished, and headers crafted to claim far more audio than the file holds.
#include "SyntheticVoice.h"
#include "TestHelpers.h"

#include "analysis/ReferenceLoader.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>

#include <sys/resource.h>

using namespace testing_helpers;

namespace
{
constexpr int block = 512;

juce::MemoryBlock encode (juce::AudioFormat& format, const juce::AudioBuffer<float>& audio, double fs, int bits)
{
    juce::MemoryBlock bytes;
    {
        std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (
            new juce::MemoryOutputStream (bytes, false), fs, (unsigned) audio.getNumChannels(), bits, {}, 0));
        EXPECT_NE (writer, nullptr);
        if (writer != nullptr)
            writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    }
    return bytes;
}

size_t find (const juce::MemoryBlock& bytes, const char* tag, size_t from = 0)
{
    const auto* data = static_cast<const char*> (bytes.getData());
    for (size_t i = from; i + 4 <= bytes.getSize(); ++i)
        if (std::memcmp (data + i, tag, 4) == 0)
            return i;
    ADD_FAILURE() << "no " << tag;
    return 0;
}

void putLittle32 (juce::MemoryBlock& bytes, size_t at, juce::uint32 v)
{
    for (int i = 0; i < 4; ++i)
        static_cast<juce::uint8*> (bytes.getData())[at + (size_t) i] = (juce::uint8) (v >> (8 * i));
}

void putBig32 (juce::MemoryBlock& bytes, size_t at, juce::uint32 v)
{
    for (int i = 0; i < 4; ++i)
        static_cast<juce::uint8*> (bytes.getData())[at + (size_t) i] = (juce::uint8) (v >> (8 * (3 - i)));
}

// A 16-bit WAV whose data-chunk size field says `dataSize` (and whose RIFF size
// field says the same nonsense), as a crashed or live recorder leaves it.
juce::MemoryBlock unfinishedWav (const juce::AudioBuffer<float>& audio, double fs, juce::uint32 dataSize,
                                 juce::uint32 rate = 0)
{
    juce::WavAudioFormat wav;
    auto bytes = encode (wav, audio, fs, 16);
    putLittle32 (bytes, 4, dataSize == 0 ? 0 : 0xffffffffu);
    putLittle32 (bytes, find (bytes, "data") + 4, dataSize);
    if (rate != 0)
    {
        const auto fmt = find (bytes, "fmt ");
        putLittle32 (bytes, fmt + 12, rate);
        putLittle32 (bytes, fmt + 16, rate * 2 * (juce::uint32) audio.getNumChannels());
    }
    return bytes;
}

// The bare header of a FLAC file: its STREAMINFO claims `samples` at `rate`, and
// no audio frame follows (42 bytes).
juce::MemoryBlock flacHeader (juce::uint32 rate, juce::uint64 samples)
{
    juce::MemoryOutputStream out;
    out.write ("fLaC", 4);
    const juce::uint8 blockHeader[] = { 0x80, 0, 0, 34 }; // last block, STREAMINFO, 34 bytes
    out.write (blockHeader, 4);
    const juce::uint8 sizes[] = { 0x10, 0x00, 0x10, 0x00, 0, 0, 0, 0, 0, 0 }; // 4096-sample blocks
    out.write (sizes, sizeof (sizes));
    // 20 bits rate, 3 bits channels - 1 (mono), 5 bits bits - 1 (16), 36 bits samples.
    const juce::uint64 packed = ((juce::uint64) rate << 44) | ((juce::uint64) 15 << 36) | (samples & 0xfffffffffull);
    for (int i = 7; i >= 0; --i)
        out.writeByte ((char) (packed >> (8 * i)));
    const juce::uint8 md5[16] {};
    out.write (md5, 16);
    return out.getMemoryBlock();
}

// A FLAC file of `frames` frames of `blockSize` samples, each frame a constant
// (13 to 16 bytes), at `rate`: under a megabyte that decodes to hundreds of
// millions of samples.
juce::MemoryBlock constantFlac (juce::uint32 rate, juce::uint32 blockSize, int frames,
                                const std::function<juce::int16 (int)>& valueOfFrame)
{
    EXPECT_TRUE (frames <= 0x200000 && blockSize >= 16 && blockSize <= 65535); // what the coding below covers
    const auto crc8 = [] (const juce::uint8* d, size_t n)
    {
        juce::uint8 crc = 0;
        for (size_t i = 0; i < n; ++i)
        {
            crc ^= d[i];
            for (int b = 0; b < 8; ++b)
                crc = (juce::uint8) ((crc & 0x80) != 0 ? (crc << 1) ^ 0x07 : crc << 1);
        }
        return crc;
    };
    const auto crc16 = [] (const juce::uint8* d, size_t n)
    {
        juce::uint16 crc = 0;
        for (size_t i = 0; i < n; ++i)
        {
            crc ^= (juce::uint16) (d[i] << 8);
            for (int b = 0; b < 8; ++b)
                crc = (juce::uint16) ((crc & 0x8000) != 0 ? (crc << 1) ^ 0x8005 : crc << 1);
        }
        return crc;
    };

    auto bytes = flacHeader (rate, (juce::uint64) frames * blockSize);
    auto* info = static_cast<juce::uint8*> (bytes.getData());
    info[8] = info[10] = (juce::uint8) (blockSize >> 8); // smallest and largest block
    info[9] = info[11] = (juce::uint8) (blockSize & 0xff);

    juce::MemoryOutputStream out (bytes, true);
    for (int f = 0; f < frames; ++f)
    {
        // Sync, fixed blocks; block size from the header's end, rate from STREAMINFO;
        // mono, 16 bits; the frame number UTF-8 coded; then block size - 1.
        std::vector<juce::uint8> frame { 0xff, 0xf8, 0x70, 0x08 };
        const auto n = (juce::uint32) f;
        if (n < 0x80)
            frame.push_back ((juce::uint8) n);
        else if (n < 0x800)
            frame.insert (frame.end(), { (juce::uint8) (0xc0 | (n >> 6)), (juce::uint8) (0x80 | (n & 0x3f)) });
        else if (n < 0x10000)
            frame.insert (frame.end(), { (juce::uint8) (0xe0 | (n >> 12)), (juce::uint8) (0x80 | ((n >> 6) & 0x3f)),
                                         (juce::uint8) (0x80 | (n & 0x3f)) });
        else
            frame.insert (frame.end(), { (juce::uint8) (0xf0 | (n >> 18)), (juce::uint8) (0x80 | ((n >> 12) & 0x3f)),
                                         (juce::uint8) (0x80 | ((n >> 6) & 0x3f)), (juce::uint8) (0x80 | (n & 0x3f)) });
        frame.insert (frame.end(), { (juce::uint8) ((blockSize - 1) >> 8), (juce::uint8) ((blockSize - 1) & 0xff) });
        frame.push_back (crc8 (frame.data(), frame.size()));
        // One CONSTANT subframe.
        const auto value = (juce::uint16) valueOfFrame (f);
        frame.insert (frame.end(), { 0x00, (juce::uint8) (value >> 8), (juce::uint8) (value & 0xff) });
        const auto crc = crc16 (frame.data(), frame.size());
        frame.insert (frame.end(), { (juce::uint8) (crc >> 8), (juce::uint8) (crc & 0xff) });
        out.write (frame.data(), frame.size());
    }
    out.flush();
    return bytes;
}

juce::uint32 oggCrc (const juce::uint8* data, size_t size)
{
    juce::uint32 crc = 0;
    for (size_t i = 0; i < size; ++i)
    {
        crc ^= (juce::uint32) data[i] << 24;
        for (int b = 0; b < 8; ++b)
            crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04c11db7u : crc << 1;
    }
    return crc;
}

// A real Ogg Vorbis file of 20 s of noise too quiet to analyse (-66 dBFS), whose
// identification header claims `rate` and whose last page claims `granule`
// samples; both page checksums are redone.
juce::MemoryBlock oggClaiming (juce::uint32 rate, juce::uint64 granule)
{
    juce::OggVorbisAudioFormat ogg;
    auto bytes = encode (ogg, noise (1, 20 * 44100, 8.7e-4f, 3), 44100.0, 16);
    auto* data = static_cast<juce::uint8*> (bytes.getData());

    const auto pageLength = [data] (size_t page)
    {
        size_t length = 27 + data[page + 26];
        for (int s = 0; s < data[page + 26]; ++s)
            length += data[page + 27 + (size_t) s];
        return length;
    };

    std::vector<size_t> pages;
    for (size_t at = 0; at + 27 <= bytes.getSize() && std::memcmp (data + at, "OggS", 4) == 0; at += pageLength (at))
        pages.push_back (at);

    const auto refresh = [&] (size_t page)
    {
        putLittle32 (bytes, page + 22, 0);
        putLittle32 (bytes, page + 22, oggCrc (data + page, pageLength (page)));
    };

    // The identification packet: type, "vorbis", version, channels, then the rate.
    const size_t first = pages.front();
    putLittle32 (bytes, first + 27 + data[first + 26] + 12, rate);
    refresh (first);

    const size_t last = pages.back();
    for (int i = 0; i < 8; ++i)
        data[last + 6 + (size_t) i] = (juce::uint8) (granule >> (8 * i));
    refresh (last);
    return bytes;
}

// An AIFF of silence whose COMM chunk claims `frames` and whose SSND chunk claims
// `ssndSize` bytes.
juce::MemoryBlock aiffClaiming (int samples, juce::uint32 frames, juce::uint32 ssndSize)
{
    juce::AiffAudioFormat aiff;
    juce::AudioBuffer<float> silence (1, samples);
    silence.clear();
    auto bytes = encode (aiff, silence, 48000.0, 16);
    putBig32 (bytes, find (bytes, "COMM") + 10, frames);
    putBig32 (bytes, find (bytes, "SSND") + 4, ssndSize);
    return bytes;
}

class ReferenceFiles : public ::testing::Test
{
protected:
    void SetUp() override { dir.createDirectory(); }
    void TearDown() override { dir.deleteRecursively(); }

    juce::File write (const char* name, const juce::MemoryBlock& bytes)
    {
        const auto f = dir.getChildFile (name);
        f.replaceWithData (bytes.getData(), bytes.getSize());
        return f;
    }

    juce::File dir = juce::File::createTempFile ("plumora-reference-files");
};
} // namespace

// A WAV whose header was never finished loads the samples it holds, exactly as
// the finished file does; files without a usable frame are still refused.
TEST_F (ReferenceFiles, UnfinishedRecordingsLoadWhatTheyHold)
{
    VoiceSpec spec;
    spec.seconds = 3.0;
    spec.sampleRate = 48000.0;
    const auto voice = syntheticVoice (spec);
    juce::WavAudioFormat wav;
    const auto finished = write ("finished.wav", encode (wav, voice, 48000.0, 16));

    PlumoraProcessor reference;
    prepare (reference, 1, 44100.0, block);
    ASSERT_EQ (reference::loadReference (reference, finished), reference::Outcome::loaded);

    juce::AudioBuffer<float> silence (1, 48000);
    silence.clear();
    juce::AudioBuffer<float> tooShort (voice);
    tooShort.setSize (1, 8000, true);

    struct Case
    {
        const char* name;
        juce::MemoryBlock bytes;
        reference::Outcome expected;
    };
    const Case cases[] = {
        { "size-zero.wav", unfinishedWav (voice, 48000.0, 0), reference::Outcome::loaded },
        { "size-all-ones.wav", unfinishedWav (voice, 48000.0, 0xffffffffu), reference::Outcome::loaded },
        { "silent-unfinished.wav", unfinishedWav (silence, 48000.0, 0), reference::Outcome::silent },
        { "short-unfinished.wav", unfinishedWav (tooShort, 48000.0, 0xffffffffu), reference::Outcome::unreadable },
    };

    for (const auto& c : cases)
    {
        PlumoraProcessor p;
        prepare (p, 1, 44100.0, block);
        const auto target = p.analyzer.targetDb;
        EXPECT_EQ (reference::loadReference (p, write (c.name, c.bytes)), c.expected) << c.name;
        if (c.expected == reference::Outcome::loaded)
        {
            EXPECT_EQ (p.analyzer.referenceDb, reference.analyzer.referenceDb) << c.name;
            EXPECT_EQ (p.analyzer.targetDb, reference.analyzer.targetDb) << c.name;
        }
        else
        {
            EXPECT_EQ (p.analyzer.targetDb, target) << c.name;
            EXPECT_TRUE (p.analyzer.referenceDb.empty()) << c.name;
        }
    }
}

// Headers that claim far more audio than the file holds, at absurd rates. Each
// file is loaded by the job in a child process limited to 1 GB of address space,
// where a header taken at its word cannot be allocated: the host must survive,
// and nothing may change.
TEST_F (ReferenceFiles, CraftedHeadersChangeNothingUnderAMemoryLimit)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "an address-space limit does not combine with a sanitizer's shadow memory";
#else
    juce::AudioBuffer<float> silence (1, 20000);
    silence.clear();

    struct Case
    {
        const char* name;
        juce::MemoryBlock bytes;
    };
    const Case cases[] = {
        { "claims-24h-48k.flac", flacHeader (48000, 0xffffffffull) },
        { "claims-1M-rate.flac", flacHeader (1048575, 0xfffffffffull) },
        { "claims-2G-rate.ogg", oggClaiming (0x7fffffffu, 0xfffffff0ull) },
        { "claims-4G-at-2G-rate.wav", unfinishedWav (silence, 48000.0, 0xfffffff0u, 0x7fffffffu) },
        { "claims-4G-frames.aiff", aiffClaiming (20000, 0x7fffffffu, 0xfffffff0u) },
    };

    GTEST_FLAG_SET (death_test_style, "threadsafe");
    for (const auto& c : cases)
    {
        const auto file = write (c.name, c.bytes);
        const auto loadUnderLimit = [&file]
        {
            const rlimit limit { 1ull << 30, 1ull << 30 };
            setrlimit (RLIMIT_AS, &limit);

            PlumoraProcessor p;
            prepare (p, 2, 48000.0, block);
            const auto target = p.analyzer.targetDb;
            const auto unchanged = [&]
            {
                return p.analyzer.targetDb == target && p.analyzer.referenceDb.empty()
                       && p.analyzer.profileIndex.load() == 0 && p.apvts.getRawParameterValue ("VoiceProfile")->load() == 0.0f;
            };

            // The job's body must not throw; then the job as the editor queues it.
            bool ok = reference::loadReference (p, file) != reference::Outcome::loaded && unchanged();
            p.loadCustomReference (file);
            ok = ok && p.waitForJobs (120000) && unchanged();
            std::_Exit (ok ? 0 : 1);
        };
        EXPECT_EXIT (loadUnderLimit(), ::testing::ExitedWithCode (0), "") << c.name;
    }
#endif
}

// Small files at a high rate that decode to far more than any recording of 20
// minutes at 192 kHz: the analysis reads only that much of them and never makes
// room for more, so they load in a child process limited to the memory such a
// recording needs, where holding the 1200 s their rate allows (786 M samples),
// or room for twice what is held, could not be allocated.
TEST_F (ReferenceFiles, AHighRateFileIsReadNoFurtherThanTheSamplesTheAnalysisHolds)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "an address-space limit does not combine with a sanitizer's shadow memory";
#else
    const struct
    {
        const char* name;
        juce::uint32 blockSize;
        int frames;
        std::function<juce::int16 (int)> valueOfFrame;
    } cases[] = {
        { "constant-655k.flac", 65535, 12000, [] (int) { return (juce::int16) 8000; } },
        // Silence, one 4096-sample frame of audio just before the most that is
        // read (229,376,000 samples in), then silence.
        { "one-late-frame-655k.flac", 4096, 57000, [] (int f) { return (juce::int16) (f == 56000 ? 8000 : 0); } },
    };

    GTEST_FLAG_SET (death_test_style, "threadsafe");
    for (const auto& c : cases)
    {
        const auto file = write (c.name, constantFlac (655350, c.blockSize, c.frames, c.valueOfFrame));
        ASSERT_LT (file.getSize(), 1000000) << c.name;
        {
            juce::String whyNot;
            const auto reader = reference::openReference (file, whyNot);
            ASSERT_NE (reader, nullptr) << c.name << ": " << whyNot;
            EXPECT_EQ (reader->lengthInSamples, (juce::int64) c.frames * c.blockSize) << c.name;
        }

        const auto loadUnderLimit = [&file]
        {
            const rlimit limit { 5ull << 29, 5ull << 29 }; // 2.5 GB
            setrlimit (RLIMIT_AS, &limit);
            PlumoraProcessor p;
            prepare (p, 1, 48000.0, block);
            const bool ok = reference::loadReference (p, file) == reference::Outcome::loaded
                            && p.analyzer.referenceRate == 655350.0;
            std::_Exit (ok ? 0 : 1);
        };
        EXPECT_EXIT (loadUnderLimit(), ::testing::ExitedWithCode (0), "") << c.name;
    }
#endif
}

TEST (ReferenceLength, TheFirst1200SecondsAndNeverMoreThanTheAnalysisHolds)
{
    const struct
    {
        double rate;
        juce::int64 length, expected;
    } cases[] = {
        { 48000.0, 1000, 1000 },
        { 48000.0, 100'000'000, 57'600'000 },
        { 192000.0, 1ll << 31, reference::maxSamplesHeld },
        { 655350.0, 1ll << 31, reference::maxSamplesHeld },
        { 2.0e9, 1ll << 40, reference::maxSamplesHeld },
        { 44100.0, -5, 0 },
        { -44100.0, 100'000, 0 },
        { 0.0, 100'000, 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (reference::samplesToRead (c.rate, c.length), c.expected) << c.rate << " Hz, " << c.length;
    EXPECT_EQ (reference::maxSamplesHeld, 230'400'000);
}

// What the reader is allowed to deliver: the sample frames an uncompressed file
// holds, and not much more than a compressed file's frames or packets decode to.
TEST_F (ReferenceFiles, LengthIsWhatTheFileCanHold)
{
    juce::AudioBuffer<float> audio (1, 20000);
    audio.clear();
    const struct
    {
        const char* name;
        juce::MemoryBlock bytes;
        juce::int64 atLeast, atMost; // 0, 0: refused
    } cases[] = {
        { "header.flac", flacHeader (48000, 0xffffffffull), 0, 0 },        // no frame at all
        { "granule.ogg", oggClaiming (0x7fffffffu, 0xfffffff0ull), 20 * 44100, 2 * 20 * 44100 },
        { "unfinished.wav", unfinishedWav (audio, 48000.0, 0xffffffffu), 20000, 20000 },
        { "zero.wav", unfinishedWav (audio, 48000.0, 0), 20000, 20000 },
        { "frames.aiff", aiffClaiming (20000, 0x7fffffffu, 0xfffffff0u), 20000, 20000 },
    };

    for (const auto& c : cases)
    {
        juce::String whyNot;
        const auto reader = reference::openReference (write (c.name, c.bytes), whyNot);
        if (c.atMost == 0)
        {
            EXPECT_EQ (reader, nullptr) << c.name;
            continue;
        }
        ASSERT_NE (reader, nullptr) << c.name << ": " << whyNot;
        EXPECT_GE (reader->lengthInSamples, c.atLeast) << c.name;
        EXPECT_LE (reader->lengthInSamples, c.atMost) << c.name;
    }
}
