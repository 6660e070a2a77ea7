// A session saved and reopened through the built VST3 and LV2, loaded with the
// framework's hosting code as a host application loads them: a voice learned
// through "AUTO", knobs turned, a reference and a band's Q in place; the
// reopened instance renders what the original renders and shows the same state.
#include "plugin/SessionState.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <random>

namespace
{
enum class Format
{
    vst3,
    lv2
};

const char* nameOf (Format f) { return f == Format::vst3 ? "VST3" : "LV2"; }

std::unique_ptr<juce::AudioPluginInstance> create (Format f)
{
    std::unique_ptr<juce::AudioPluginFormat> format;
    juce::String identifier;
    if (f == Format::vst3)
    {
        format = std::make_unique<juce::VST3PluginFormat>();
        identifier = juce::File (PLUMORA_VST3_BINARY_DIR).getParentDirectory().getParentDirectory().getFullPathName();
    }
    else
    {
        format = std::make_unique<juce::LV2PluginFormat>();
        format->searchPathsForPlugins (juce::FileSearchPath (juce::File (PLUMORA_LV2_PATH).getParentDirectory().getFullPathName()),
                                       true, false);
        identifier = "urn:plumora:plumora";
    }

    juce::OwnedArray<juce::PluginDescription> found;
    format->findAllTypesForFile (found, identifier);
    if (found.isEmpty())
        return nullptr;
    juce::String error;
    return format->createInstanceFromDescription (*found[0], 44100.0, 512, error);
}

juce::MemoryBlock hostState (juce::AudioPluginInstance& plugin)
{
    juce::MemoryBlock b;
    plugin.getStateInformation (b);
    return b;
}

// Where the plug-in's own chunk sits in what the host stores: in the VST3
// component state (base64 in the host's XML), or in the LV2 state's string
// property (the framework's base64 in the host's Turtle).
struct Embedded
{
    juce::MemoryBlock chunk;
    juce::String encoded; // the text that carries it
};

std::optional<Embedded> findChunk (Format f, const juce::MemoryBlock& state)
{
    const auto fromText = [] (const juce::String& text) -> std::optional<Embedded>
    {
        juce::MemoryBlock decoded;
        if (! decoded.fromBase64Encoding (text) || decoded.getSize() < SessionState::headerBytes
            || std::memcmp (decoded.getData(), "PLMS", 4) != 0)
            return std::nullopt;
        const auto payload = juce::ByteOrder::littleEndianInt (static_cast<const char*> (decoded.getData()) + 8);
        return Embedded { juce::MemoryBlock (decoded.getData(), juce::jmin (decoded.getSize(), SessionState::headerBytes + payload)), text };
    };

    if (f == Format::vst3)
    {
        const auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
        if (xml == nullptr || xml->getChildByName ("IComponent") == nullptr)
            return std::nullopt;
        return fromText (xml->getChildByName ("IComponent")->getAllSubText().trim());
    }

    const auto text = state.toString();
    for (int start = text.indexOfChar ('"'); start >= 0;)
    {
        const int end = text.indexOfChar (start + 1, '"');
        if (end < 0)
            break;
        if (auto found = fromText (text.substring (start + 1, end)))
            return found;
        start = text.indexOfChar (end + 1, '"');
    }
    return std::nullopt;
}

juce::MemoryBlock withChunk (Format f, const juce::MemoryBlock& state, const juce::MemoryBlock& chunk)
{
    const auto current = findChunk (f, state);
    if (! current)
        return {};

    if (f == Format::vst3)
    {
        auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
        auto* component = xml->getChildByName ("IComponent");
        component->deleteAllTextElements();
        component->addTextElement (chunk.toBase64Encoding());
        juce::MemoryBlock out;
        juce::AudioProcessor::copyXmlToBinary (*xml, out);
        return out;
    }

    const auto text = state.toString().replace (current->encoded, chunk.toBase64Encoding());
    return juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8());
}

std::optional<SessionState> sessionOf (Format f, juce::AudioPluginInstance& plugin)
{
    const auto found = findChunk (f, hostState (plugin));
    if (! found)
        return std::nullopt;
    return SessionState::fromChunk (found->chunk.getData(), found->chunk.getSize()).state;
}

juce::AudioProcessorParameter* parameter (juce::AudioPluginInstance& plugin, const juce::String& name)
{
    for (auto* p : plugin.getParameters())
        if (p->getName (64) == name)
            return p;
    return nullptr;
}

void process (juce::AudioPluginInstance& plugin, juce::AudioBuffer<float>& audio, int blockSize = 512)
{
    juce::MidiBuffer midi;
    for (int start = 0; start < audio.getNumSamples(); start += blockSize)
    {
        juce::AudioBuffer<float> view (audio.getArrayOfWritePointers(), 2, start,
                                       juce::jmin (blockSize, audio.getNumSamples() - start));
        plugin.processBlock (view, midi);
    }
}

void silence (juce::AudioPluginInstance& plugin, int blocks)
{
    juce::AudioBuffer<float> b (2, 512 * blocks);
    b.clear();
    process (plugin, b);
}

juce::AudioBuffer<float> exampleVoice()
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (
        formats.createReaderFor (juce::File (PLUMORA_SOURCE_DIR).getChildFile ("examples/voice.flac")));
    juce::AudioBuffer<float> voice (2, reader != nullptr ? (int) reader->lengthInSamples : 0);
    if (reader != nullptr)
    {
        reader->read (&voice, 0, voice.getNumSamples(), 0, true, false);
        voice.copyFrom (1, 0, voice, 0, 0, voice.getNumSamples());
    }
    return voice;
}

void prepare (juce::AudioPluginInstance& plugin)
{
    plugin.setRateAndBufferSizeDetails (44100.0, 512);
    plugin.prepareToPlay (44100.0, 512);
}

void expectSameSession (const SessionState& a, const SessionState& b)
{
    ASSERT_EQ (a.parameters.size(), b.parameters.size());
    for (size_t i = 0; i < a.parameters.size(); ++i)
        EXPECT_EQ (a.parameters[i].value, b.parameters[i].value) << a.parameters[i].id;
    EXPECT_EQ (a.learned, b.learned);
    EXPECT_EQ (a.bands.freqHz, b.bands.freqHz);
    EXPECT_EQ (a.bands.gainDb, b.bands.gainDb);
    EXPECT_EQ (a.bands.q, b.bands.q);
    EXPECT_EQ (a.toChunk(), b.toChunk());
}
} // namespace

TEST (PluginHostSession, AReopenedSessionRendersAndShowsWhatTheOriginalDid)
{
    const auto voice = exampleVoice();
    ASSERT_GT (voice.getNumSamples(), 44100 * 30);

    juce::MemoryBlock fixture;
    ASSERT_TRUE (juce::File (PLUMORA_SOURCE_DIR).getChildFile ("tests/fixtures/session_v1.plumora-state").loadFileAsData (fixture));
    const auto fixtureState = SessionState::fromChunk (fixture.getData(), fixture.getSize()).state;
    ASSERT_TRUE (fixtureState.has_value() && fixtureState->reference.has_value());

    // What both instances play after the reopen: a hiss burst, then speech.
    juce::AudioBuffer<float> input (2, 44100 * 4);
    input.copyFrom (0, 0, voice, 0, 44100 * 3, input.getNumSamples());
    input.copyFrom (1, 0, voice, 0, 44100 * 3, input.getNumSamples());
    std::mt19937 rng (4);
    std::uniform_real_distribution<float> hiss (-0.3f, 0.3f);
    for (int i = 0; i < 4096; ++i)
        for (int c = 0; c < 2; ++c)
            input.addSample (c, i, hiss (rng));

    for (auto f : { Format::vst3, Format::lv2 })
    {
        SCOPED_TRACE (nameOf (f));
        auto original = create (f);
        ASSERT_NE (original, nullptr);
        prepare (*original);

        // The user switches AUTO on and speaks until the learn has run.
        parameter (*original, "AUTO")->setValueNotifyingHost (1.0f);
        auto speech (voice);
        process (*original, speech);
        std::optional<SessionState> learned;
        for (int waited = 0; waited < 600; ++waited)
        {
            learned = sessionOf (f, *original);
            if (learned && learned->learned)
                break;
            silence (*original, 1);
            juce::Thread::sleep (100);
        }
        ASSERT_TRUE (learned && learned->learned);
        EXPECT_TRUE (learned->voice.has_value());
        EXPECT_TRUE (learned->noise.has_value());

        // Knobs, through the host's parameter interface.
        const std::pair<const char*, float> knobs[] = {
            { "AUTO", 0.0f }, { "MATCH", 1.0f }, { "OUTPUT", 0.45f }, { "RIDER", 0.6f }, { "DeESSER", 0.35f }, { "DeNOISER", 0.4f }
        };
        for (const auto& [name, value] : knobs)
            parameter (*original, name)->setValueNotifyingHost (value);
        silence (*original, 2);

        // A reference and a hand-set Q reach an instance without its editor only
        // through its state: the host gives it a session that holds them.
        auto edited = *sessionOf (f, *original);
        edited.reference = fixtureState->reference;
        for (auto& p : edited.parameters)
            if (p.id == "VoiceProfile")
                p.value = 4.0f;
        edited.bands.q[2] = 2.0f;
        const auto replaced = withChunk (f, hostState (*original), edited.toChunk());
        ASSERT_GT (replaced.getSize(), 0u);
        original->setStateInformation (replaced.getData(), (int) replaced.getSize());
        // Restored while blocks run, the session may be installed by the instance's
        // job thread a few blocks later.
        for (int i = 0; i < 20; ++i)
        {
            silence (*original, 1);
            juce::Thread::sleep (20);
        }
        ASSERT_TRUE (sessionOf (f, *original).has_value());
        expectSameSession (*sessionOf (f, *original), edited);

        // Saved with the project, reopened in a fresh instance.
        const auto saved = hostState (*original);
        auto reopened = create (f);
        ASSERT_NE (reopened, nullptr);
        reopened->setStateInformation (saved.getData(), (int) saved.getSize());
        prepare (*reopened);
        original->releaseResources(); // the same starting point: both freshly prepared
        prepare (*original);

        auto a (input), b (input);
        process (*original, a);
        process (*reopened, b);
        int differing = 0;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < a.getNumSamples(); ++i)
                differing += a.getSample (c, i) != b.getSample (c, i) ? 1 : 0;
        EXPECT_EQ (differing, 0);
        EXPECT_GT (a.getMagnitude (0, a.getNumSamples()), 0.01f);

        // What the editor shows: knobs, bands, AUTO, and the learned state.
        for (auto* p : original->getParameters())
            EXPECT_EQ (p->getValue(), parameter (*reopened, p->getName (64))->getValue()) << p->getName (64);
        const auto shown = sessionOf (f, *reopened);
        ASSERT_TRUE (shown.has_value());
        expectSameSession (*sessionOf (f, *original), *shown);
        EXPECT_TRUE (shown->learned);
        EXPECT_EQ (shown->bands.q[2], 2.0f);
        EXPECT_TRUE (shown->reference.has_value());
    }
}
