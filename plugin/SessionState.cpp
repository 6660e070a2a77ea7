/*
 * Turns a session's state into a checksummed binary chunk and back. Writing first passes the state
 * through a filter that drops or replaces whatever the reading side would refuse, then lays it out
 * as tagged, length-prefixed sections behind a header. Reading checks the header and checksum,
 * then hands each section to its own parser through a bounds-checked reader. The two directions
 * differ in strictness: writing repairs bad values, while reading gives up the whole chunk at the
 * first broken rule. Field order exists only in the code, so a change to a writer needs the same
 * change in its parser and in the filter.
 */
#include "plugin/SessionState.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <set>

namespace
{
constexpr char magic[4] = { 'P', 'L', 'M', 'S' };
// Shared by the filter, which stops adding parameters at this count, and the parser, which refuses
// a larger one. Both must use the same limit, or a state could be saved that never loads again.
constexpr int maxParameters = 1024;
constexpr double maxSampleRate = 10.0e6;
// 1,048,576 doubles, so 8 MiB for each sibilance list at most.
constexpr int maxSibilanceValues = 1 << 20;

// The array reference of five takes exactly four letters and their terminator. The first letter
// lands in the lowest byte, so "PARM" becomes 0x4D524150 and, written little-endian, reads as P A
// R M in the chunk. Going through juce::uint8 keeps a negative char from spreading its sign into
// the higher bytes.
constexpr juce::uint32 tag (const char (&t)[5]) noexcept
{
    return (juce::uint32) (juce::uint8) t[0] | ((juce::uint32) (juce::uint8) t[1] << 8)
           | ((juce::uint32) (juce::uint8) t[2] << 16) | ((juce::uint32) (juce::uint8) t[3] << 24);
}

constexpr juce::uint32 parametersTag = tag ("PARM");
constexpr juce::uint32 analysisTag = tag ("ANLY");
constexpr juce::uint32 voiceTag = tag ("VOIC");
constexpr juce::uint32 noiseTag = tag ("NOIS");
constexpr juce::uint32 referenceTag = tag ("REFR");

bool isFrameLength (int n) noexcept { return n == 512 || n == 1024 || n == 2048; }
// A NaN would fail the comparisons anyway; the upper limit also turns away finite but absurd rates
// from a damaged chunk.
bool isRate (double fs) noexcept { return std::isfinite (fs) && fs > 0.0 && fs <= maxSampleRate; }

//==============================================================================
// Little-endian reader over a byte range that fails (and stays failed) instead
// of reading past the end, and refuses numbers that are not finite.
class Reader
{
public:
    // Keeps only a pointer: the bytes must outlive the reader and every pointer that take()
    // returns.
    Reader (const void* data, size_t size) : bytes (static_cast<const juce::uint8*> (data)), end (size) {}

    bool ok() const noexcept { return good; }
    size_t remaining() const noexcept { return good ? end - pos : 0; }
    // False after a failure too, so a parser that ends with this check learns both that every read
    // succeeded and that no bytes were left over.
    bool atEnd() const noexcept { return good && pos == end; }

    // The one place that moves the position; all other reads go through it. The test compares n
    // with what is left instead of adding it to pos, which could wrap around for a huge n. Since
    // pos never passes end, the subtraction cannot wrap. A refused read leaves pos where it was
    // but fails the reader for good.
    const juce::uint8* take (size_t n) noexcept
    {
        if (! good || n > end - pos)
        {
            good = false;
            return nullptr;
        }
        const auto* p = bytes + pos;
        pos += n;
        return p;
    }

    juce::uint8 u8() noexcept
    {
        const auto* p = take (1);
        // After a failure the readers return zeros, so callers can read several fields in a row
        // and check ok() once, before they use the values.
        return p != nullptr ? *p : 0;
    }

    juce::uint32 u32() noexcept
    {
        const auto* p = take (4);
        return p != nullptr ? juce::ByteOrder::littleEndianInt (p) : 0;
    }

    juce::int32 i32() noexcept { return (juce::int32) u32(); }

    bool flag() noexcept
    {
        const auto v = u8();
        // Only 0 and 1 are valid; a byte of 2 or more fails the reader instead of counting as
        // true.
        if (v > 1)
            good = false;
        return v == 1;
    }

    float f32() noexcept
    {
        const auto bits = u32();
        float v;
        // Copies the bit pattern, as a pointer cast to float would break the aliasing rules.
        std::memcpy (&v, &bits, sizeof (v));
        if (! std::isfinite (v))
            good = false;
        return v;
    }

    double f64() noexcept
    {
        const auto* p = take (8);
        if (p == nullptr)
            return 0.0;
        const auto bits = juce::ByteOrder::littleEndianInt64 (p);
        double v;
        std::memcpy (&v, &bits, sizeof (v));
        if (! std::isfinite (v))
            good = false;
        return v;
    }

    // n values, allocated only once the bytes are known to be there.
    std::vector<float> floats (size_t n)
    {
        std::vector<float> v;
        // Dividing the remaining bytes avoids the overflow that n * 4 could have. With 10 bytes
        // left, 10 / 4 gives 2, so a request for 3 values fails before anything is allocated.
        // After an earlier failure remaining() is 0, so a request for one or more values is
        // refused as well.
        if (n > remaining() / 4)
        {
            good = false;
            return v;
        }
        v.resize (n);
        for (auto& x : v)
            x = f32();
        return v;
    }

    std::vector<double> doubles (size_t n)
    {
        std::vector<double> v;
        // Same check as in floats(), with 8 bytes per value.
        if (n > remaining() / 8)
        {
            good = false;
            return v;
        }
        v.resize (n);
        for (auto& x : v)
            x = f64();
        return v;
    }

    void fail() noexcept { good = false; }

private:
    const juce::uint8* bytes;
    size_t end;
    size_t pos = 0;
    bool good = true;
};

void writeFloats (juce::MemoryOutputStream& out, const std::vector<float>& values)
{
    for (auto v : values)
        out.writeFloat (v);
}

void writeDoubles (juce::MemoryOutputStream& out, const std::vector<double>& values)
{
    for (auto v : values)
        out.writeDouble (v);
}

//==============================================================================
// The state as the reader takes it: every number finite and every part within
// the format's rules. A value that breaks them costs that value (or the part it
// belongs to), so one bad number never makes the whole session unreadable.
bool allFinite (const std::vector<float>& v) noexcept
{
    return std::all_of (v.begin(), v.end(), [] (float x) { return std::isfinite (x); });
}

bool allFinite (const std::vector<double>& v) noexcept
{
    return std::all_of (v.begin(), v.end(), [] (double x) { return std::isfinite (x); });
}

float finiteOr (float value, float fallback) noexcept { return std::isfinite (value) ? value : fallback; }

void replaceNonFinite (std::vector<float>& values, float fallback) noexcept
{
    for (auto& x : values)
        x = finiteOr (x, fallback);
}

// Returns a copy that the parsers below will accept, leaving the input untouched. Each rule here
// mirrors a check on the reading side; a check that is tightened there must be tightened here too,
// or saved sessions stop loading.
SessionState readable (const SessionState& in)
{
    constexpr float spectrumFloorDb = -100.0f; // the analysis spectra's floor
    SessionState s;

    // The insert comes last in the condition, so an entry refused for another reason does not use
    // up its ID or a place in the limit. Of two valid entries with the same ID the first is kept;
    // the parser would refuse the whole chunk over a duplicate.
    std::set<juce::String> ids;
    for (const auto& p : in.parameters)
        if (std::isfinite (p.value) && p.id.isNotEmpty() && (int) ids.size() < maxParameters && ids.insert (p.id).second)
            s.parameters.push_back (p); // one left out takes its default when read

    s.learned = in.learned;
    const BandValues neutral;
    for (size_t b = 0; b < s.bands.freqHz.size(); ++b)
    {
        const bool finite = std::isfinite (in.bands.freqHz[b]) && std::isfinite (in.bands.gainDb[b])
                            && std::isfinite (in.bands.q[b]);
        s.bands.freqHz[b] = finite ? in.bands.freqHz[b] : neutral.freqHz[b];
        s.bands.gainDb[b] = finite ? in.bands.gainDb[b] : neutral.gainDb[b];
        s.bands.q[b] = finite ? in.bands.q[b] : neutral.q[b];
    }
    s.deNoiserSuggestion = finiteOr (in.deNoiserSuggestion, -1.0f);
    s.deEsserSuggestion = finiteOr (in.deEsserSuggestion, 0.0f);
    s.speechLevelDb = finiteOr (in.speechLevelDb, -60.0f);
    s.speechLevelLinear = finiteOr (in.speechLevelLinear, 0.0f);
    // Tested on the input's limits, before the next two lines put 0 in place of lost ones.
    // Otherwise a band with a lost limit would still be marked valid.
    s.learnedBandValid = in.learnedBandValid && std::isfinite (in.learnedLowHz) && std::isfinite (in.learnedHighHz);
    s.learnedLowHz = finiteOr (in.learnedLowHz, 0.0f);
    s.learnedHighHz = finiteOr (in.learnedHighHz, 0.0f);

    // The voice section stores no value counts, so both spectra must have exactly the fixed length
    // or every later field would be read from the wrong place. The learned flag is required
    // because the reader refuses a voice without it.
    if (const auto& v = in.voice; v && in.learned && isRate (v->sampleRate) && v->frameCount > 0
                                  && (int) v->measuredDb.size() == SessionState::spectrumValues
                                  && (int) v->compensationDb.size() == SessionState::spectrumValues)
    {
        s.voice = v;
        replaceNonFinite (s.voice->measuredDb, spectrumFloorDb);
        replaceNonFinite (s.voice->compensationDb, 0.0f);
    }

    // Thresholds have no value to stand in for a lost one: such a profile is left out.
    if (const auto& n = in.noise; n && isRate (n->sampleRate) && isFrameLength (n->frameLength)
                                  && n->thresholdsDb.size() == (size_t) (n->frameLength / 2 + 1)
                                  && allFinite (n->thresholdsDb))
        s.noise = n;

    if (const auto& r = in.reference;
        r && isRate (r->sampleRate) && (int) r->spectrumDb.size() == SessionState::spectrumValues)
    {
        s.reference = r;
        replaceNonFinite (s.reference->spectrumDb, spectrumFloorDb);

        auto& sib = s.reference->sibilance;
        // Needed even for a record that is not usable: the rate is written regardless, and a value
        // that is not finite would fail the reader.
        if (! std::isfinite (sib.sampleRate))
            sib.sampleRate = 0.0;
        sib.bandLowHz = finiteOr (sib.bandLowHz, 0.0f);
        sib.bandHighHz = finiteOr (sib.bandHighHz, 0.0f);
        sib.fftSize = std::max (0, sib.fftSize);
        sib.numBins = std::max (0, sib.numBins);
        // Unlike the spectra, these lists get no replacement values: one bad number in either
        // makes both go.
        const bool sound = (int) sib.sibilantMean.size() <= maxSibilanceValues
                           && (int) sib.voicedMean.size() <= maxSibilanceValues && allFinite (sib.sibilantMean)
                           && allFinite (sib.voicedMean);
        sib.usable = sib.usable && sound && ! sib.sibilantMean.empty() && ! sib.voicedMean.empty()
                     && isRate (sib.sampleRate) && sib.fftSize > 0;
        // Both lists must go, even if only one is at fault. The parser insists that the flag is
        // set exactly when both lists hold values, so two filled lists with the flag off would
        // make the chunk unreadable.
        if (! sib.usable)
        {
            // The target goes without sibilance data, as for a reference that had none.
            sib.sibilantMean.clear();
            sib.voicedMean.clear();
        }
    }
    return s;
}

// The body is built in its own stream because its length has to be written ahead of it.
void writeSection (juce::MemoryOutputStream& out, juce::uint32 sectionTag, const juce::MemoryOutputStream& body)
{
    out.writeInt ((int) sectionTag);
    out.writeInt ((int) body.getDataSize());
    out.write (body.getData(), body.getDataSize());
}

//==============================================================================
bool readParameters (Reader& in, SessionState& s)
{
    const auto count = in.u32();
    // Checked before the loop, so a damaged count cannot drive it beyond the limit. A count that
    // is merely too high for the bytes present ends at the first read that fails.
    if (! in.ok() || count > (juce::uint32) maxParameters)
        return false;

    std::set<juce::String> seen;
    for (juce::uint32 i = 0; i < count; ++i)
    {
        const auto length = in.u8();
        const auto* text = in.take (length);
        const float value = in.f32();
        // One check covers the three reads above, as the reader stays failed. It must come before
        // text is used, which is null when the ID ran past the end.
        if (! in.ok() || length == 0)
            return false;

        auto id = juce::String::fromUTF8 (reinterpret_cast<const char*> (text), (int) length);
        // The converted ID can be empty even though its length was not, for example when its first
        // byte is zero.
        if (id.isEmpty() || ! seen.insert (id).second)
            return false;
        s.parameters.push_back ({ std::move (id), value });
    }
    return in.atEnd();
}

// Writes straight into s, even when a later field fails; that does no harm because fromPayload
// then discards the whole state.
bool readAnalysis (Reader& in, SessionState& s)
{
    s.learned = in.flag();
    for (auto& f : s.bands.freqHz)
        f = in.f32();
    for (auto& g : s.bands.gainDb)
        g = in.f32();
    for (auto& q : s.bands.q)
        q = in.f32();
    s.deNoiserSuggestion = in.f32();
    s.deEsserSuggestion = in.f32();
    s.speechLevelDb = in.f32();
    s.speechLevelLinear = in.f32();
    s.learnedBandValid = in.flag();
    s.learnedLowHz = in.f32();
    s.learnedHighHz = in.f32();
    return in.atEnd();
}

bool readVoice (Reader& in, SessionState& s)
{
    SessionState::Voice v;
    v.sampleRate = in.f64();
    v.frameCount = in.i32();
    // No count is stored: both spectra have the fixed length that the filter enforced when
    // writing.
    v.measuredDb = in.floats (SessionState::spectrumValues);
    v.compensationDb = in.floats (SessionState::spectrumValues);
    // atEnd() comes first and also covers failed reads, so v is moved into s only when complete.
    if (! in.atEnd() || ! isRate (v.sampleRate) || v.frameCount <= 0)
        return false;
    s.voice = std::move (v);
    return true;
}

bool readNoise (Reader& in, SessionState& s)
{
    SessionState::NoiseProfile n;
    n.sampleRate = in.f64();
    n.frameLength = in.i32();
    const auto count = in.u32();
    // The count is implied by the frame length and serves as a cross-check: 512 must come with 257
    // thresholds, 1024 with 513 and 2048 with 1025.
    if (! in.ok() || ! isRate (n.sampleRate) || ! isFrameLength (n.frameLength)
        || count != (juce::uint32) (n.frameLength / 2 + 1))
        return false;
    n.thresholdsDb = in.floats (count);
    if (! in.atEnd())
        return false;
    s.noise = std::move (n);
    return true;
}

bool readReference (Reader& in, SessionState& s)
{
    SessionState::Reference r;
    r.sampleRate = in.f64();
    r.spectrumDb = in.floats (SessionState::spectrumValues);

    auto& sib = r.sibilance;
    sib.usable = in.flag();
    sib.sampleRate = in.f64();
    sib.fftSize = in.i32();
    sib.numBins = in.i32();
    sib.bandLowHz = in.f32();
    sib.bandHighHz = in.f32();
    const auto sibilantCount = in.u32();
    // Must be checked before the list is read, because the fields after it are found only if this
    // count is right.
    if (! in.ok() || sibilantCount > (juce::uint32) maxSibilanceValues)
        return false;
    sib.sibilantMean = in.doubles (sibilantCount);
    const auto voicedCount = in.u32();
    if (! in.ok() || voicedCount > (juce::uint32) maxSibilanceValues)
        return false;
    sib.voicedMean = in.doubles (voicedCount);

    if (! in.atEnd() || ! isRate (r.sampleRate) || sib.fftSize < 0 || sib.numBins < 0)
        return false;
    // A usable record is one a target can be analysed against.
    if (sib.usable != (! sib.sibilantMean.empty() && ! sib.voicedMean.empty()))
        return false;
    // Rate and transform size matter only for a usable record; one without sibilance data may
    // carry a rate of 0.
    if (sib.usable && (! isRate (sib.sampleRate) || sib.fftSize == 0))
        return false;

    s.reference = std::move (r);
    return true;
}
} // namespace

//==============================================================================
namespace session
{
// The common reflected CRC-32, as used by zlib and PNG. Start value and final inversion are part
// of the result, so changing either makes existing chunks read as damaged. Zero bytes give 0, and
// the ASCII digits "123456789" give 0xCBF43926.
juce::uint32 crc32 (const void* data, size_t size) noexcept
{
    // Built once, on the first call; C++ makes the initialisation of a local static thread-safe.
    // Each entry is the effect of one byte value pushed through eight single-bit steps.
    static const auto table = []
    {
        std::array<juce::uint32, 256> t {};
        for (juce::uint32 i = 0; i < 256; ++i)
        {
            auto c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();

    juce::uint32 c = 0xFFFFFFFFu;
    const auto* p = static_cast<const juce::uint8*> (data);
    for (size_t i = 0; i < size; ++i)
        c = table[(c ^ p[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}
} // namespace session

// The pointer leads into parameters and is valid only until that list changes. Null when the ID is
// not there.
const SessionState::Parameter* SessionState::findParameter (const juce::String& id) const noexcept
{
    for (const auto& p : parameters)
        if (p.id == id)
            return &p;
    return nullptr;
}

// The filter runs on a copy, so saving does not alter this state. writeChunk itself checks almost
// nothing and relies on having been handed a filtered state.
juce::MemoryBlock SessionState::toChunk() const
{
    const auto s = readable (*this);
    return s.writeChunk();
}

juce::MemoryBlock SessionState::writeChunk() const
{
    // The payload is finished first because the header in front of it carries its size and
    // checksum.
    juce::MemoryOutputStream payload;

    {
        juce::MemoryOutputStream body;
        body.writeInt ((int) parameters.size());
        for (const auto& p : parameters)
        {
            const auto utf8 = p.id.toUTF8();
            // The length has to fit the single byte in front of the ID. It counts UTF-8 bytes, not
            // characters.
            const auto length = (int) juce::jmin ((size_t) 255, std::strlen (utf8.getAddress()));
            body.writeByte ((char) length);
            body.write (utf8.getAddress(), (size_t) length);
            body.writeFloat (p.value);
        }
        writeSection (payload, parametersTag, body);
    }

    {
        juce::MemoryOutputStream body;
        body.writeByte (learned ? 1 : 0);
        for (auto f : bands.freqHz)
            body.writeFloat (f);
        for (auto g : bands.gainDb)
            body.writeFloat (g);
        for (auto q : bands.q)
            body.writeFloat (q);
        body.writeFloat (deNoiserSuggestion);
        body.writeFloat (deEsserSuggestion);
        body.writeFloat (speechLevelDb);
        body.writeFloat (speechLevelLinear);
        body.writeByte (learnedBandValid ? 1 : 0);
        body.writeFloat (learnedLowHz);
        body.writeFloat (learnedHighHz);
        writeSection (payload, analysisTag, body);
    }

    // The voice, noise and reference sections are left out entirely when there is nothing to
    // store; a missing section reads back as an empty optional.
    if (learned && voice)
    {
        juce::MemoryOutputStream body;
        body.writeDouble (voice->sampleRate);
        body.writeInt (voice->frameCount);
        writeFloats (body, voice->measuredDb);
        writeFloats (body, voice->compensationDb);
        writeSection (payload, voiceTag, body);
    }

    if (noise)
    {
        juce::MemoryOutputStream body;
        body.writeDouble (noise->sampleRate);
        body.writeInt (noise->frameLength);
        body.writeInt ((int) noise->thresholdsDb.size());
        writeFloats (body, noise->thresholdsDb);
        writeSection (payload, noiseTag, body);
    }

    if (reference)
    {
        const auto& sib = reference->sibilance;
        juce::MemoryOutputStream body;
        body.writeDouble (reference->sampleRate);
        writeFloats (body, reference->spectrumDb);
        body.writeByte (sib.usable ? 1 : 0);
        body.writeDouble (sib.sampleRate);
        body.writeInt (sib.fftSize);
        body.writeInt (sib.numBins);
        body.writeFloat (sib.bandLowHz);
        body.writeFloat (sib.bandHighHz);
        body.writeInt ((int) sib.sibilantMean.size());
        writeDoubles (body, sib.sibilantMean);
        body.writeInt ((int) sib.voicedMean.size());
        writeDoubles (body, sib.voicedMean);
        writeSection (payload, referenceTag, body);
    }

    // The header takes 16 bytes: magic, version, payload size and checksum, four bytes each. The
    // checksum covers the payload only.
    juce::MemoryOutputStream chunk;
    chunk.write (magic, sizeof (magic));
    chunk.writeInt ((int) currentVersion);
    chunk.writeInt ((int) payload.getDataSize());
    chunk.writeInt ((int) session::crc32 (payload.getData(), payload.getDataSize()));
    chunk.write (payload.getData(), payload.getDataSize());
    return chunk.getMemoryBlock();
}

SessionStateReadResult SessionState::fromChunk (const void* data, size_t size)
{
    SessionStateReadResult result;
    if (data == nullptr || size == 0)
    {
        result.error = ReadError::empty;
        return result;
    }

    Reader in (data, size);
    const auto* head = in.take (sizeof (magic));
    if (head == nullptr || std::memcmp (head, magic, sizeof (magic)) != 0)
    {
        // A chunk shorter than the magic counts as cut off if what is there matches: "PL" is
        // truncated, "PX" is not ours. The size test comes first so that memcmp reads no more than
        // size bytes.
        result.error = size < sizeof (magic) && std::memcmp (data, magic, size) == 0 ? ReadError::truncated
                                                                                   : ReadError::notOurs;
        return result;
    }

    const auto version = in.u32();
    const auto payloadSize = in.u32();
    const auto checksum = in.u32();
    if (! in.ok())
    {
        result.error = ReadError::truncated;
        return result;
    }
    if (version == 0)
    {
        result.error = ReadError::damaged;
        return result;
    }
    // Decided before the payload is measured or parsed, so a newer chunk is reported as such and
    // not as damaged.
    if (version > currentVersion)
    {
        result.error = ReadError::newerVersion;
        return result;
    }

    // Bytes after the payload (padding some hosts add) are ignored.
    const auto* payload = in.take (payloadSize);
    // The header promises more than there is, for example 100 bytes of payload with only 60 left.
    if (payload == nullptr)
    {
        result.error = ReadError::truncated;
        return result;
    }
    if (session::crc32 (payload, payloadSize) != checksum)
    {
        result.error = ReadError::damaged;
        return result;
    }

    // From here on the bytes match their checksum, so a refusal means that the contents break the
    // format's rules.
    result.state = fromPayload (payload, payloadSize);
    if (! result.state)
        result.error = ReadError::damaged;
    return result;
}

std::optional<SessionState> SessionState::fromPayload (const void* data, size_t size)
{
    if (size > maxChunkBytes)
        return std::nullopt;

    SessionState s;
    // Null data is read as zero bytes. The loop is then skipped and the check for required
    // sections returns nullopt.
    Reader in (data != nullptr ? data : "", data != nullptr ? size : 0);
    std::set<juce::uint32> seen;

    while (in.ok() && ! in.atEnd())
    {
        const auto sectionTag = in.u32();
        const auto length = in.u32();
        const auto* body = in.take (length);
        // Covers a section longer than the rest of the payload, stray bytes too few for a tag and
        // length, and a tag that appears twice. Sections may come in any order.
        if (body == nullptr || ! seen.insert (sectionTag).second)
            return std::nullopt;

        // Each section gets a reader limited to its own body, so a wrong count inside it cannot
        // reach into the next one.
        Reader section (body, length);
        bool ok = false;
        if (sectionTag == parametersTag)
            ok = readParameters (section, s);
        else if (sectionTag == analysisTag)
            ok = readAnalysis (section, s);
        else if (sectionTag == voiceTag)
            ok = readVoice (section, s);
        else if (sectionTag == noiseTag)
            ok = readNoise (section, s);
        else if (sectionTag == referenceTag)
            ok = readReference (section, s);

        // A section this version does not know means the chunk is not one it wrote.
        if (! ok || ! section.ok())
            return std::nullopt;
    }

    // Parameters and analysis are required; voice, noise and reference are optional. The check on
    // the voice has to wait until after the loop, since its section may come before the analysis.
    if (! in.ok() || seen.count (parametersTag) == 0 || seen.count (analysisTag) == 0)
        return std::nullopt;
    // A learned voice belongs to a learned analysis.
    if (s.voice && ! s.learned)
        return std::nullopt;
    return s;
}

juce::String SessionState::describe (ReadError error)
{
    switch (error)
    {
        case ReadError::none: return "no error";
        case ReadError::empty: return "the state is empty";
        case ReadError::notOurs: return "not a Plumora state";
        case ReadError::newerVersion: return "the state was saved by a newer version of Plumora";
        case ReadError::truncated: return "the state is incomplete (truncated)";
        case ReadError::damaged: return "the state is damaged";
    }
    // Reached only by a value outside the enumeration, such as one cast from a number.
    return "unknown error";
}
