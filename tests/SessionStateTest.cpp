// The state chunk's format on its own: what is written reads back exactly, and
// anything else (empty, truncated, damaged, newer, not ours, or well signed but
// malformed) reads as nothing.
#include "SessionTestHelpers.h"
#include "fuzz/StateChunkInput.h"

#include "plugin/SessionState.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

using namespace session_testing;

namespace
{
using Error = SessionState::ReadError;

// Compares with exact equality throughout, floats included, because the format is meant to return
// the same values and not close ones. A NaN would fail against itself, so both states must hold
// ordinary numbers. An ASSERT here only leaves this helper; the calling test carries on.
void expectSameState (const SessionState& a, const SessionState& b)
{
    // The sizes must match before the loop, since it indexes b by a's count.
    ASSERT_EQ (a.parameters.size(), b.parameters.size());
    for (size_t i = 0; i < a.parameters.size(); ++i)
    {
        EXPECT_EQ (a.parameters[i].id, b.parameters[i].id);
        EXPECT_EQ (a.parameters[i].value, b.parameters[i].value) << a.parameters[i].id;
    }
    EXPECT_EQ (a.learned, b.learned);
    EXPECT_EQ (a.bands.freqHz, b.bands.freqHz);
    EXPECT_EQ (a.bands.gainDb, b.bands.gainDb);
    EXPECT_EQ (a.bands.q, b.bands.q);
    EXPECT_EQ (a.deNoiserSuggestion, b.deNoiserSuggestion);
    EXPECT_EQ (a.deEsserSuggestion, b.deEsserSuggestion);
    EXPECT_EQ (a.speechLevelDb, b.speechLevelDb);
    EXPECT_EQ (a.speechLevelLinear, b.speechLevelLinear);
    EXPECT_EQ (a.learnedBandValid, b.learnedBandValid);
    EXPECT_EQ (a.learnedLowHz, b.learnedLowHz);
    EXPECT_EQ (a.learnedHighHz, b.learnedHighHz);

    // Once both sides are known to agree on presence, testing a alone is enough to dereference
    // both. The noise and reference parts below follow the same pattern.
    ASSERT_EQ (a.voice.has_value(), b.voice.has_value());
    if (a.voice)
    {
        EXPECT_EQ (a.voice->sampleRate, b.voice->sampleRate);
        EXPECT_EQ (a.voice->frameCount, b.voice->frameCount);
        EXPECT_EQ (a.voice->measuredDb, b.voice->measuredDb);
        EXPECT_EQ (a.voice->compensationDb, b.voice->compensationDb);
    }
    ASSERT_EQ (a.noise.has_value(), b.noise.has_value());
    if (a.noise)
    {
        EXPECT_EQ (a.noise->sampleRate, b.noise->sampleRate);
        EXPECT_EQ (a.noise->frameLength, b.noise->frameLength);
        EXPECT_EQ (a.noise->thresholdsDb, b.noise->thresholdsDb);
    }
    ASSERT_EQ (a.reference.has_value(), b.reference.has_value());
    if (a.reference)
    {
        const auto &x = a.reference->sibilance, &y = b.reference->sibilance;
        EXPECT_EQ (a.reference->sampleRate, b.reference->sampleRate);
        EXPECT_EQ (a.reference->spectrumDb, b.reference->spectrumDb);
        EXPECT_EQ (x.usable, y.usable);
        EXPECT_EQ (x.sampleRate, y.sampleRate);
        EXPECT_EQ (x.fftSize, y.fftSize);
        EXPECT_EQ (x.numBins, y.numBins);
        EXPECT_EQ (x.bandLowHz, y.bandLowHz);
        EXPECT_EQ (x.bandHighHz, y.bandHighHz);
        EXPECT_EQ (x.sibilantMean, y.sibilantMean);
        EXPECT_EQ (x.voicedMean, y.voicedMean);
    }
}

// A chunk whose header is rewritten around a payload (version, checksum).
juce::MemoryBlock chunkAround (const juce::MemoryBlock& payload, juce::uint32 version = SessionState::currentVersion)
{
    // Lays out the 16 header bytes in order: magic at 0, version at 4, payload size at 8, checksum
    // at 12. writeInt stores little-endian, which is what putInt and sectionsOf assume too. The
    // checksum covers the payload only, so a changed version needs no new checksum.
    juce::MemoryOutputStream out;
    out.write ("PLMS", 4);
    out.writeInt ((int) version);
    out.writeInt ((int) payload.getSize());
    out.writeInt ((int) session::crc32 (payload.getData(), payload.getSize()));
    out.write (payload.getData(), payload.getSize());
    return out.getMemoryBlock();
}

// Drops the header, so offsets found in the result count from the payload's start; add headerBytes
// to use them in the whole chunk. The chunk must be at least a header long, or the unsigned size
// wraps.
juce::MemoryBlock payloadOf (const juce::MemoryBlock& chunk)
{
    return juce::MemoryBlock (static_cast<const char*> (chunk.getData()) + SessionState::headerBytes,
                              chunk.getSize() - SessionState::headerBytes);
}

// Section layout of a payload: offset of each tag's body and its size.
struct Section
{
    juce::String tag;
    size_t body = 0, size = 0;
};

// Walks the payload as a run of four tag bytes, a little-endian size and a body. A section at 0
// with size 128 has its body at 8 and puts the next tag at 136. Sizes are taken at face value, so
// this is for payloads straight from the writer, not for the altered ones.
std::vector<Section> sectionsOf (const juce::MemoryBlock& payload)
{
    std::vector<Section> sections;
    const auto* p = static_cast<const char*> (payload.getData());
    for (size_t pos = 0; pos + 8 <= payload.getSize();)
    {
        Section s;
        s.tag = juce::String (p + pos, 4);
        s.size = juce::ByteOrder::littleEndianInt (p + pos + 4);
        s.body = pos + 8;
        sections.push_back (s);
        pos = s.body + s.size;
    }
    return sections;
}

// Returns a reference into the caller's list, which must outlive it. A missing tag throws and so
// ends the test, instead of letting a later patch land at a wrong offset.
const Section& section (const std::vector<Section>& all, const char* tag)
{
    for (const auto& s : all)
        if (s.tag == tag)
            return s;
    throw std::runtime_error ("no section");
}

// Copies the bit pattern, so NaN and infinity arrive in the block unchanged. The four bytes are
// overwritten in place: the block keeps its size, and the checksum is not renewed.
void putFloat (juce::MemoryBlock& block, size_t offset, float value)
{
    juce::uint32 bits;
    std::memcpy (&bits, &value, 4);
    const auto le = juce::ByteOrder::swapIfBigEndian (bits);
    block.copyFrom (&le, (int) offset, 4);
}

void putInt (juce::MemoryBlock& block, size_t offset, juce::uint32 value)
{
    const auto le = juce::ByteOrder::swapIfBigEndian (value);
    block.copyFrom (&le, (int) offset, 4);
}
} // namespace

TEST (SessionChunk, EverythingWrittenReadsBackExactly)
{
    const auto state = makeFullState();
    const auto chunk = state.toChunk();

    // The reading starts from the bytes alone; nothing of the original state is passed along.
    const auto read = SessionState::fromChunk (chunk.getData(), chunk.getSize());
    ASSERT_TRUE (read.state.has_value()) << SessionState::describe (read.error);
    EXPECT_EQ (read.error, Error::none);
    expectSameState (state, *read.state);
    // Writing the restored state again must give the same bytes, which also catches a field that
    // expectSameState does not compare.
    EXPECT_EQ (read.state->toChunk(), chunk);

    // Padding a host adds after the chunk is not part of it.
    juce::MemoryBlock padded (chunk);
    // Seven bytes, so the reader has to go by the payload size in the header and not by the size
    // it is handed.
    padded.append ("\0\0\0\0\0\0\0", 7);
    EXPECT_TRUE (SessionState::fromChunk (padded.getData(), padded.getSize()).state.has_value());

    // The smallest session: parameters and an analysis that learned nothing.
    SessionState bare;
    // Voice, noise and reference stay unset here, so this covers a chunk without the optional
    // parts.
    bare.parameters.push_back ({ "TARGET", -14.0f });
    const auto small = bare.toChunk();
    const auto back = SessionState::fromChunk (small.getData(), small.getSize());
    ASSERT_TRUE (back.state.has_value());
    expectSameState (bare, *back.state);
}

TEST (SessionChunk, ChecksumIsTheStandardCrc32)
{
    // The nine digits are the customary check input for CRC-32 and 0xCBF43926 its known result, so
    // a changed polynomial, bit order or final inversion shows here. Such a change would otherwise
    // go unnoticed, because the writer and the reader would still agree with each other.
    EXPECT_EQ (session::crc32 ("123456789", 9), 0xCBF43926u);
    EXPECT_EQ (session::crc32 ("", 0), 0u);
}

TEST (SessionChunk, UnreadableChunksGiveNothing)
{
    // One good chunk is the source for nearly all cases below. The section offsets are measured on
    // its payload and stay valid for each fresh copy of it.
    const auto good = makeFullState().toChunk();
    const auto payload = payloadOf (good);
    const auto sections = sectionsOf (payload);
    const auto* bytes = static_cast<const char*> (good.getData());

    // The expected error is part of each case, because the reader must tell the reasons apart and
    // not merely refuse.
    struct Case
    {
        const char* name;
        juce::MemoryBlock chunk;
        Error expected;
    };
    std::vector<Case> cases;

    cases.push_back ({ "empty", {}, Error::empty });
    // Two bytes that match the start of the magic count as a cut chunk, while bytes that differ
    // from it are not ours, however few they are.
    cases.push_back ({ "start of the magic", juce::MemoryBlock (bytes, 2), Error::truncated });
    cases.push_back ({ "magic only", juce::MemoryBlock (bytes, 4), Error::truncated });
    cases.push_back ({ "half a header", juce::MemoryBlock (bytes, 10), Error::truncated });
    // The header is whole, but it promises a payload that is not there.
    cases.push_back ({ "header only", juce::MemoryBlock (bytes, SessionState::headerBytes), Error::truncated });
    cases.push_back ({ "one byte short", juce::MemoryBlock (bytes, good.getSize() - 1), Error::truncated });
    cases.push_back ({ "half the payload", juce::MemoryBlock (bytes, good.getSize() / 2), Error::truncated });
    // At 13 bytes this is shorter than a header and still expected to be notOurs, so the magic has
    // to be judged before the length.
    cases.push_back ({ "a framework value tree", juce::MemoryBlock ("\x0aParameters\x00\x00", 13), Error::notOurs });
    cases.push_back ({ "XML", juce::MemoryBlock ("<?xml version=\"1.0\"?><Parameters/>", 34), Error::notOurs });
    cases.push_back ({ "newer version", chunkAround (payload, SessionState::currentVersion + 1), Error::newerVersion });
    // As a signed number this version would be -1 and look older than the current one; the
    // comparison has to be unsigned.
    cases.push_back ({ "much newer version", chunkAround (payload, 0xFFFFFFFFu), Error::newerVersion });
    cases.push_back ({ "version 0", chunkAround (payload, 0), Error::damaged });

    {
        juce::MemoryBlock flipped (good);
        // The third byte from the end lies in the payload, and a CRC-32 detects any single flipped
        // bit.
        static_cast<char*> (flipped.getData())[good.getSize() - 3] ^= 0x10;
        cases.push_back ({ "a flipped bit", flipped, Error::damaged });
    }
    {
        juce::MemoryBlock longer (good);
        // Offset 8 is the payload size in the header. The checksum is untouched, yet the answer
        // must be truncated, so the size is checked against the bytes at hand before any checksum
        // is taken over them.
        putInt (longer, 8, (juce::uint32) payload.getSize() + 100);
        cases.push_back ({ "payload size past the end", longer, Error::truncated });
    }

    // Well signed, badly formed: the checksum is right, the contents are not.
    const auto resigned = [&] (const char* name, const std::function<void (juce::MemoryBlock&)>& change)
    {
        // Each change gets its own copy of the good payload, so cases do not build on one another.
        // The change has to run before chunkAround, which computes the checksum over the altered
        // bytes; otherwise the checksum would refuse the chunk and the section readers would not
        // be tested.
        juce::MemoryBlock p (payload);
        change (p);
        cases.push_back ({ name, chunkAround (p), Error::damaged });
    };
    // These refer into sections, which therefore has to stay as it is until the last case is
    // built.
    const auto& anly = section (sections, "ANLY");
    const auto& parm = section (sections, "PARM");
    const auto& nois = section (sections, "NOIS");
    const auto& refr = section (sections, "REFR");
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();

    // The analysis body starts with the one-byte learned flag, so the first band frequency is at
    // offset 1.
    resigned ("a band frequency that is not a number", [&] (auto& p) { putFloat (p, anly.body + 1, nan); });
    // Ten frequencies of four bytes follow the flag, which puts the first gain at 1 + 40 = 41.
    resigned ("an infinite band gain", [&] (auto& p) { putFloat (p, anly.body + 1 + 4 * 10, inf); });
    resigned ("a learned flag of 2", [&] (auto& p) { static_cast<char*> (p.getData())[anly.body] = 2; });
    // A four-byte count, a length byte and the six letters of TARGET come first, so the first
    // value is at offset 11.
    resigned ("a parameter value that is not a number", [&] (auto& p) { putFloat (p, parm.body + 4 + 1 + 6, nan); });
    // Even with empty names, 1000 entries would need a length byte and a four-byte value each,
    // 5000 bytes in all. The real section holds 11 short entries.
    resigned ("a parameter count far beyond the section", [&] (auto& p) { putInt (p, parm.body, 1000); });
    resigned ("an empty parameter name", [&] (auto& p) { static_cast<char*> (p.getData())[parm.body + 4] = 0; });
    // The tag sits eight bytes before the body. An unknown kind makes the whole chunk damaged; it
    // is not skipped.
    resigned ("a section of an unknown kind", [&] (auto& p) { p.copyFrom ("ZZZZ", (int) nois.body - 8, 4); });
    // The size sits four bytes before the body. The payload itself is complete here, so the answer
    // is damaged and not truncated.
    resigned ("a section size past the end", [&] (auto& p) { putInt (p, nois.body - 4, 0x7FFFFFFF); });
    // The frame length follows the eight-byte sample rate.
    resigned ("a noise frame length of 1000", [&] (auto& p) { putInt (p, nois.body + 8, 1000); });
    resigned ("a negative noise rate", [&] (auto& p) {
        // A finite number, so a check for NaN and infinity alone would let it pass; the rate needs
        // a range check as well.
        const double minus = -44100.0;
        p.copyFrom (&minus, (int) nois.body, 8);
    });
    resigned ("a sibilance list longer than the section", [&] (auto& p) {
        // Skips the rate (8), the spectrum (4 * 4096), the usable flag (1), the sibilance rate (8)
        // and four four-byte fields to reach the length of the first list, at 16417. The 524288
        // entries claimed there do not fit in the section.
        putInt (p, refr.body + 8 + 4 * 4096 + 1 + 8 + 4 + 4 + 4 + 4, 1u << 19);
    });
    resigned ("a cut section", [&] (auto& p) {
        // Size field and payload shrink by the same eight bytes, so with this section last the
        // outer layout still adds up. Only the section's own reader can notice that its content
        // stops early.
        putInt (p, refr.body - 4, (juce::uint32) refr.size - 8);
        p.setSize (p.getSize() - 8);
    });
    resigned ("no analysis section", [&] (auto& p) {
        // Joins what lies before the section's tag to what lies after its body, so the sections
        // that remain are intact.
        juce::MemoryBlock without;
        without.append (p.getData(), anly.body - 8);
        without.append (static_cast<const char*> (p.getData()) + anly.body + anly.size, p.getSize() - anly.body - anly.size);
        p = without;
    });
    resigned ("two parameter sections", [&] (auto& p) {
        // Copies from the untouched payload and not from p, whose memory may move as it grows. The
        // extra 8 takes in the tag and size.
        p.append (static_cast<const char*> (payload.getData()) + parm.body - 8, parm.size + 8);
    });
    // Clears only the flag; the voice section stays in the payload, and the two now contradict
    // each other.
    resigned ("a learned voice without a learned analysis", [&] (auto& p) { static_cast<char*> (p.getData())[anly.body] = 0; });

    // The fixed seed gives the same bytes on each run. The sizes include 16 and 17, the header's
    // length and one more.
    std::mt19937 rng (5);
    for (size_t size : { 1u, 3u, 16u, 17u, 64u, 1000u, 50000u })
    {
        juce::MemoryBlock random (size);
        for (size_t i = 0; i < size; ++i)
            static_cast<juce::uint8*> (random.getData())[i] = (juce::uint8) rng();
        cases.push_back ({ "random bytes", random, Error::notOurs });
    }

    for (const auto& c : cases)
    {
        const auto read = SessionState::fromChunk (c.chunk.getData(), c.chunk.getSize());
        EXPECT_FALSE (read.state.has_value()) << c.name;
        EXPECT_EQ (read.error, c.expected) << c.name;
    }
}

// What the writer emits, its reader takes: a value that is not a number, or a part
// that breaks a rule of the format, costs that value or that part, never the
// whole session with every knob in it.
TEST (SessionChunk, TheWriterNeverEmitsWhatTheReaderRefuses)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();

    // Each case spoils a full state before it is written, then checks what comes back after
    // reading.
    struct Case
    {
        const char* name;
        std::function<void (SessionState&)> poison;
        std::function<void (const SessionState&)> check;
    };
    const Case cases[] = {
        { "speech level", [&] (SessionState& s) { s.speechLevelDb = inf; s.speechLevelLinear = nan; },
          [] (const SessionState& s) { EXPECT_EQ (s.speechLevelDb, -60.0f); EXPECT_EQ (s.speechLevelLinear, 0.0f); } },
        { "suggestions", [&] (SessionState& s) { s.deNoiserSuggestion = nan; s.deEsserSuggestion = -inf; },
          [] (const SessionState& s) { EXPECT_LT (s.deNoiserSuggestion, 0.0f); EXPECT_EQ (s.deEsserSuggestion, 0.0f); } },
        { "one band", [&] (SessionState& s) { s.bands.gainDb[4] = nan; },
          [] (const SessionState& s)
          {
              // One bad gain resets the whole band to neutral, frequency and Q included, while its
              // neighbour keeps its own -0.5 dB.
              const BandValues neutral;
              EXPECT_EQ (s.bands.gainDb[4], 0.0f);
              EXPECT_EQ (s.bands.freqHz[4], neutral.freqHz[4]);
              EXPECT_EQ (s.bands.q[4], neutral.q[4]);
              EXPECT_EQ (s.bands.gainDb[3], makeFullState().bands.gainDb[3]);
          } },
        { "de-esser band", [&] (SessionState& s) { s.learnedHighHz = inf; },
          [] (const SessionState& s) { EXPECT_FALSE (s.learnedBandValid); } },
        { "a parameter", [&] (SessionState& s) { s.parameters[1].value = nan; },
          [] (const SessionState& s)
          {
              EXPECT_EQ (s.findParameter ("RIDER"), nullptr); // so it takes its default
              // The entry after the dropped one must still be found, so the written count has to
              // leave the dropped one out.
              EXPECT_EQ (s.findParameter ("OUTPUT")->value, 2.5f);
          } },
        { "voice spectrum", [&] (SessionState& s) { s.voice->measuredDb[100] = -inf; s.voice->compensationDb[7] = nan; },
          [] (const SessionState& s)
          {
              ASSERT_TRUE (s.voice.has_value());
              // The value was -70 dB before it was spoiled, so -100 can only be the replacement.
              // In a voice spectrum a bad value costs one bin; in the noise thresholds below it
              // costs the whole profile.
              EXPECT_EQ (s.voice->measuredDb[100], -100.0f);
              EXPECT_EQ (s.voice->compensationDb[7], 0.0f);
              EXPECT_EQ (s.voice->measuredDb[101], makeFullState().voice->measuredDb[101]);
          } },
        { "voice without frames", [&] (SessionState& s) { s.voice->frameCount = 0; },
          [] (const SessionState& s) { EXPECT_FALSE (s.voice.has_value()); } },
        { "voice while not learned", [&] (SessionState& s) { s.learned = false; },
          [] (const SessionState& s) { EXPECT_FALSE (s.voice.has_value()); } },
        { "noise threshold", [&] (SessionState& s) { s.noise->thresholdsDb[3] = nan; },
          [] (const SessionState& s) { EXPECT_FALSE (s.noise.has_value()); } },
        { "noise frame length", [&] (SessionState& s) { s.noise->frameLength = 4096; },
          [] (const SessionState& s) { EXPECT_FALSE (s.noise.has_value()); } },
        { "reference spectrum", [&] (SessionState& s) { s.reference->spectrumDb[9] = inf; },
          [] (const SessionState& s)
          {
              ASSERT_TRUE (s.reference.has_value());
              EXPECT_EQ (s.reference->spectrumDb[9], -100.0f);
              // The sibilance data is judged apart from the spectrum and survives a bad bin in it.
              EXPECT_TRUE (s.reference->sibilance.usable);
          } },
        { "reference sibilance", [&] (SessionState& s) { s.reference->sibilance.voicedMean[2] = (double) nan; },
          [] (const SessionState& s)
          {
              ASSERT_TRUE (s.reference.has_value());
              // The reverse case: one bad mean drops the sibilance data, but the reference itself
              // stays.
              EXPECT_FALSE (s.reference->sibilance.usable);
              EXPECT_TRUE (s.reference->sibilance.voicedMean.empty());
          } },
        { "reference rate", [&] (SessionState& s) { s.reference->sampleRate = 0.0; },
          [] (const SessionState& s) { EXPECT_FALSE (s.reference.has_value()); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A fresh state each time, so one case's damage does not reach the next.
        auto state = makeFullState();
        c.poison (state);
        const auto chunk = state.toChunk();
        const auto read = SessionState::fromChunk (chunk.getData(), chunk.getSize());
        ASSERT_TRUE (read.state.has_value()) << SessionState::describe (read.error);
        // Checked for each case: whatever part was lost, the parameters still come through.
        EXPECT_EQ (read.state->findParameter ("TARGET")->value, -12.5f);
        c.check (*read.state);
    }
}

// The fuzz target's two kinds of input: a payload gets a valid header, so a
// changed value inside reaches the section readers; raw bytes keep their own.
TEST (SessionChunk, FuzzInputsReachTheReadersBehindTheChecksum)
{
    const auto chunk = makeFullState().toChunk();
    const auto target = section (sectionsOf (payloadOf (chunk)), "PARM").body + 4 + 1 + 6; // count, length, "TARGET"

    // Both inputs begin with one extra byte ahead of the data, hence the 1 in the offsets below.
    // After it, the payload input has no header, while the raw input has the whole chunk.
    auto payload = fuzzing::payloadInput (chunk.getData(), chunk.getSize());
    auto raw = fuzzing::rawInput (chunk.getData(), chunk.getSize());
    for (auto* input : { &payload, &raw })
    {
        // Before any change, both kinds must turn back into the very chunk they were made from.
        const auto unchanged = fuzzing::chunkOf (static_cast<const uint8_t*> (input->getData()), input->getSize());
        EXPECT_EQ (unchanged, chunk);
    }

    // The same parameter is changed in both, from -12.5 to -7. The raw input needs headerBytes
    // added because its header is still in front.
    putFloat (payload, 1 + target, -7.0f);
    putFloat (raw, 1 + SessionState::headerBytes + target, -7.0f);
    const auto mutatedPayload = fuzzing::chunkOf (static_cast<const uint8_t*> (payload.getData()), payload.getSize());
    const auto mutatedRaw = fuzzing::chunkOf (static_cast<const uint8_t*> (raw.getData()), raw.getSize());

    const auto read = SessionState::fromChunk (mutatedPayload.getData(), mutatedPayload.getSize());
    ASSERT_TRUE (read.state.has_value());
    EXPECT_EQ (read.state->findParameter ("TARGET")->value, -7.0f);
    // The raw input keeps its old checksum, which no longer matches the changed value.
    EXPECT_EQ (SessionState::fromChunk (mutatedRaw.getData(), mutatedRaw.getSize()).error, Error::damaged);
}
