// Input files whose header promises more audio than the file holds (a copy cut
// short, a header from a recording that went on elsewhere). Read as they are,
// the missing part comes back as zeros: a 2 kB file would render as hours of
// silence. They are refused with a reason instead.
#include "OfflineRenderer.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

namespace
{
void put32le (juce::MemoryOutputStream& s, juce::uint32 v) { s.writeInt ((int) v); }
void put32be (juce::MemoryOutputStream& s, juce::uint32 v) { s.writeIntBigEndian ((int) v); }

// A PCM WAV header claiming `claimedBytes` of audio data, followed by `actualBytes` of zeros.
juce::MemoryBlock wav (int channels, int bits, juce::uint32 claimedBytes, size_t actualBytes)
{
    juce::MemoryOutputStream s;
    const int blockAlign = channels * bits / 8;
    s.write ("RIFF", 4);
    put32le (s, 36 + claimedBytes);
    s.write ("WAVEfmt ", 8);
    put32le (s, 16);
    s.writeShort (1);
    s.writeShort ((short) channels);
    put32le (s, 48000);
    put32le (s, (juce::uint32) (48000 * blockAlign));
    s.writeShort ((short) blockAlign);
    s.writeShort ((short) bits);
    s.write ("data", 4);
    put32le (s, claimedBytes);
    s.writeRepeatedByte (0, actualBytes);
    return s.getMemoryBlock();
}

// A 16-bit mono AIFF header claiming `claimedFrames`, followed by `actualFrames` of zeros.
juce::MemoryBlock aiff (juce::uint32 claimedFrames, size_t actualFrames)
{
    juce::MemoryOutputStream s;
    const juce::uint32 ssndSize = 8 + claimedFrames * 2;
    s.write ("FORM", 4);
    put32be (s, 4 + 8 + 18 + 8 + ssndSize);
    s.write ("AIFFCOMM", 8);
    put32be (s, 18);
    s.writeShortBigEndian (1);
    put32be (s, claimedFrames);
    s.writeShortBigEndian (16);
    const juce::uint8 rate48k[10] = { 0x40, 0x0e, 0xbb, 0x80, 0, 0, 0, 0, 0, 0 }; // 80-bit extended 48000
    s.write (rate48k, sizeof (rate48k));
    s.write ("SSND", 4);
    put32be (s, ssndSize);
    put32be (s, 0);
    put32be (s, 0);
    s.writeRepeatedByte (0, actualFrames * 2);
    return s.getMemoryBlock();
}
} // namespace

TEST (CliDamagedInput, HeaderPromisingMoreAudioThanTheFileHoldsIsRefused)
{
    struct Case
    {
        const char* what;
        const char* extension;
        juce::MemoryBlock bytes;
        bool readable;
    } cases[] = {
        { "intact WAV", ".wav", wav (1, 16, 4000, 4000), true },
        { "intact AIFF", ".aiff", aiff (2000, 2000), true },
        { "WAV claiming 2 GB in 2 kB", ".wav", wav (1, 16, 0x7ffffff0u, 2000), false },
        { "stereo 24-bit WAV cut to half", ".wav", wav (2, 24, 600000, 300000), false },
        { "AIFF claiming a billion frames", ".aiff", aiff (1000000000u, 1000), false },
    };

    for (const auto& c : cases)
    {
        const juce::TemporaryFile file (c.extension);
        ASSERT_TRUE (file.getFile().replaceWithData (c.bytes.getData(), c.bytes.getSize()));
        cli::Error error;
        const auto reader = cli::openAudioFile (file.getFile(), error);
        EXPECT_EQ (reader != nullptr, c.readable) << c.what << ": " << error.message;
        if (! c.readable)
        {
            EXPECT_TRUE (error.message.contains ("ends before")) << c.what << ": " << error.message;
        }
    }
}
