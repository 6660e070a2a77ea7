// A saved session brings back everything the user set, learned and loaded:
// before or after the host prepares, while blocks run, at another rate; and a
// chunk that cannot be read changes nothing.
#include "SessionTestHelpers.h"

#include "plugin/LearnedSettings.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>

using namespace session_testing;
using testing_helpers::prepare;
using testing_helpers::setParameter;

namespace
{
constexpr double fs = 44100.0;
constexpr int blockSize = 512;

float raw (PlumoraProcessor& p, const char* id) { return p.apvts.getRawParameterValue (id)->load(); }

juce::AudioBuffer<float> stereo (const juce::AudioBuffer<float>& mono)
{
    juce::AudioBuffer<float> out (2, mono.getNumSamples());
    for (int c = 0; c < 2; ++c)
        out.copyFrom (c, 0, mono, 0, 0, mono.getNumSamples());
    return out;
}

// The session every test starts from, made once: a learned synthetic voice, the
// learn applied as the editor applies it, a reference loaded, knobs turned and
// one band's Q changed by hand; saved at 44.1 kHz.
struct LearnedSession
{
    std::unique_ptr<PlumoraProcessor> original = std::make_unique<PlumoraProcessor>();
    juce::MemoryBlock chunk;
    juce::AudioBuffer<float> input; // what the render tests play
    juce::TemporaryFile referenceFile { ".wav" };

    LearnedSession()
    {
        auto& p = *original;
        prepare (p, 2, fs, blockSize);
        p.analyzer.requiredVoicedSeconds = 6.0f;

        testing_helpers::VoiceSpec spec;
        spec.seconds = 14.0;
        const auto voice = testing_helpers::syntheticVoice (spec);
        learned = learnVoice (p, voice);
        learned::applyLearnedResult (p);

        testing_helpers::VoiceSpec other;
        other.seconds = 5.0;
        other.seed = 9;
        other.sampleRate = 48000.0;
        other.sibilance = 0.6f;
        writeWav (referenceFile.getFile(), testing_helpers::syntheticVoice (other), 48000.0);
        p.loadCustomReference (referenceFile.getFile());
        p.waitForJobs (60000);

        setParameter (p, "OUTPUT", -3.5f);
        setParameter (p, "RIDER", 64.2f);
        setParameter (p, "DeNOISER", 42.0f);
        setParameter (p, "DeESSER", 30.0f);
        setParameter (p, "EQ4Freq", 777.7f);
        {
            const juce::SpinLock::ScopedLockType sl (p.analyzer.bands.lock);
            p.analyzer.bands.q[3] = 2.5f;
        }
        p.analyzer.bandsChanged = true;
        processBlocks (p, 4);

        chunk = saveState (p);

        // A hiss burst first, so that every stage acts from the first sample on.
        testing_helpers::VoiceSpec play;
        play.seconds = 4.0;
        play.seed = 3;
        input = stereo (testing_helpers::syntheticVoice (play));
        const auto burst = testing_helpers::noise (2, 4096, 0.3f, 4);
        for (int c = 0; c < 2; ++c)
            input.addFrom (c, 0, burst, c, 0, burst.getNumSamples());
    }

    bool learned = false;
};

LearnedSession& learnedSession()
{
    static LearnedSession s;
    return s;
}

SessionState parse (const juce::MemoryBlock& chunk)
{
    auto read = SessionState::fromChunk (chunk.getData(), chunk.getSize());
    if (! read.state)
        throw std::runtime_error ("unreadable chunk");
    return *read.state;
}
} // namespace

TEST (SessionRestore, TheSessionUnderTestHoldsEverything)
{
    auto& s = learnedSession();
    ASSERT_TRUE (s.learned);
    const auto state = parse (s.chunk);
    EXPECT_TRUE (state.learned);
    ASSERT_TRUE (state.voice.has_value());
    EXPECT_GT (state.voice->frameCount, 0);
    ASSERT_TRUE (state.noise.has_value());
    EXPECT_EQ (state.noise->frameLength, 512);
    ASSERT_TRUE (state.reference.has_value());
    EXPECT_EQ (state.reference->sampleRate, 48000.0);
    EXPECT_TRUE (state.learnedBandValid);
    EXPECT_EQ (state.deNoiserSuggestion, 35.0f);
    EXPECT_EQ (state.bands.q[3], 2.5f);
    EXPECT_EQ (state.findParameter ("VoiceProfile")->value, 4.0f);
    EXPECT_EQ (state.findParameter ("OUTPUT")->value, -3.5f);
    EXPECT_EQ (state.parameters.size(), 29u);
}

// The fresh instance renders what the original renders from the same start
// (both freshly prepared), whenever the host hands it the chunk; and it saves
// the very same chunk.
TEST (SessionRestore, AFreshInstanceRendersLikeTheOriginal)
{
    auto& s = learnedSession();
    auto& original = *s.original;

    prepare (original, 2, fs, blockSize);
    const auto expected = testing_helpers::render (original, s.input, blockSize);
    EXPECT_EQ (saveState (original), s.chunk);

    enum class When
    {
        beforePrepare,
        afterPrepare,
        whileProcessing,
        // An LV2 instance: prepared as it is made, restored, then run without
        // another preparation.
        lv2AfterItsOnlyPrepare
    };
    for (auto when : { When::beforePrepare, When::afterPrepare, When::whileProcessing, When::lv2AfterItsOnlyPrepare })
    {
        SCOPED_TRACE ((int) when);
        const bool lv2 = when == When::lv2AfterItsOnlyPrepare;
        juce::AudioProcessor::setTypeOfNextNewPlugin (lv2 ? juce::AudioProcessor::wrapperType_LV2
                                                          : juce::AudioProcessor::wrapperType_Undefined);
        PlumoraProcessor fresh;
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
        if (when == When::beforePrepare)
        {
            loadState (fresh, s.chunk);
            EXPECT_EQ (saveState (fresh), s.chunk);
        }
        else
        {
            prepare (fresh, 2, fs, blockSize);
            if (when == When::whileProcessing)
                processBlocks (fresh, 10);
            loadState (fresh, s.chunk);
            EXPECT_EQ (saveState (fresh), s.chunk); // also while still on its way in
            if (when == When::whileProcessing)
            {
                ASSERT_TRUE (settle (fresh));
                EXPECT_EQ (fresh.analyzer.getState(), AnalysisState::learned);
                EXPECT_EQ (saveState (fresh), s.chunk);
            }
        }
        if (! lv2)
            prepare (fresh, 2, fs, blockSize);

        // What the editor shows: the knobs, the bands and AUTO.
        for (auto* prm : original.getParameters())
        {
            const auto& id = dynamic_cast<juce::RangedAudioParameter*> (prm)->paramID;
            EXPECT_EQ (raw (fresh, id.toRawUTF8()), raw (original, id.toRawUTF8())) << id;
        }
        const auto a = original.analyzer.copyBands(), b = fresh.analyzer.copyBands();
        EXPECT_EQ (a.freqHz, b.freqHz);
        EXPECT_EQ (a.gainDb, b.gainDb);
        EXPECT_EQ (a.q, b.q);
        EXPECT_EQ (fresh.analyzer.getState(), AnalysisState::learned);
        EXPECT_EQ (fresh.analyzer.profileIndex.load(), 4);
        EXPECT_GE (fresh.denoiser.activeSlot.load(), 0);

        const auto rendered = testing_helpers::render (fresh, s.input, blockSize);
        int differing = 0;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < rendered.getNumSamples(); ++i)
                differing += rendered.getSample (c, i) != expected.getSample (c, i) ? 1 : 0;
        EXPECT_EQ (differing, 0);
        EXPECT_EQ (saveState (fresh), s.chunk);
    }
}

// A profile change after the reopen refits the learned voice as it would have
// in the original, because the voice came back with the session and outlives
// the host's preparations.
TEST (SessionRestore, AProfileChangeAfterReopeningRefits)
{
    auto& s = learnedSession();
    PlumoraProcessor original, reopened;
    loadState (original, s.chunk);
    prepare (original, 2, fs, blockSize);
    loadState (reopened, s.chunk);
    prepare (reopened, 2, fs, blockSize);
    prepare (reopened, 2, fs, 256); // hosts often prepare twice

    const auto before = reopened.analyzer.copyBands();
    for (auto* p : { &original, &reopened })
    {
        setParameter (*p, "VoiceProfile", 1.0f);
        ASSERT_TRUE (p->waitForJobs (60000));
        EXPECT_TRUE (p->analyzer.analysisDone.load());
    }
    const auto a = original.analyzer.copyBands(), b = reopened.analyzer.copyBands();
    EXPECT_NE (before.gainDb, b.gainDb);
    EXPECT_EQ (a.gainDb, b.gainDb);
    EXPECT_EQ (a.freqHz, b.freqHz);
}

TEST (SessionRestore, AtAnotherRateTheRateBoundPartsWaitAndAreKept)
{
    auto& s = learnedSession();
    const auto state = parse (s.chunk);

    for (double rate : { 48000.0, 96000.0, 22050.0 })
    {
        SCOPED_TRACE (rate);
        PlumoraProcessor p;
        prepare (p, 2, rate, blockSize);
        loadState (p, s.chunk);
        ASSERT_TRUE (settle (p));

        // Bands, knobs and the learned state are the session's at once.
        EXPECT_EQ (p.analyzer.getState(), AnalysisState::learned);
        EXPECT_EQ (p.analyzer.copyBands().gainDb, state.bands.gainDb);
        EXPECT_EQ (raw (p, "OUTPUT"), -3.5f);
        EXPECT_TRUE (p.learnedBandValid.load());

        // The noise profile and the voice belong to 44.1 kHz: not in use here,
        // but still part of the session.
        EXPECT_EQ (p.denoiser.activeSlot.load(), -1);
        EXPECT_EQ (p.analyzer.frameCount, 0);
        EXPECT_EQ (saveState (p), s.chunk);

        // Back at the session's rate they are in use again.
        prepare (p, 2, fs, blockSize);
        EXPECT_GE (p.denoiser.activeSlot.load(), 0);
        EXPECT_EQ (p.analyzer.frameCount, state.voice->frameCount);
        EXPECT_EQ (p.analyzer.measuredDb, state.voice->measuredDb);
    }
}

TEST (SessionRestore, ARestoreEndsALearnInProgress)
{
    auto& s = learnedSession();
    const auto state = parse (s.chunk);

    PlumoraProcessor p;
    prepare (p, 2, fs, blockSize);
    p.analyzer.requiredVoicedSeconds = 3.0f;
    testing_helpers::VoiceSpec spec;
    spec.seconds = 6.0;
    spec.seed = 21;
    auto voice = stereo (testing_helpers::syntheticVoice (spec));

    setParameter (p, "AUTO", 1.0f);
    juce::MidiBuffer midi;
    int start = 0;
    const auto feed = [&] (int blocks)
    {
        for (int b = 0; b < blocks && start + blockSize <= voice.getNumSamples(); ++b, start += blockSize)
        {
            juce::AudioBuffer<float> view (voice.getArrayOfWritePointers(), 2, start, blockSize);
            p.processBlock (view, midi);
        }
    };
    feed (100); // about 1.2 s: learning
    ASSERT_EQ (p.analyzer.getState(), AnalysisState::learning);

    loadState (p, s.chunk);
    feed (1);
    EXPECT_FALSE (p.denoiser.captureEnabled);
    ASSERT_TRUE (settle (p));
    feed (300); // the rest of the voice: no learn starts again, none finishes

    p.waitForJobs (60000);
    EXPECT_EQ (p.analyzer.getState(), AnalysisState::learned);
    EXPECT_EQ (raw (p, "AUTO"), 0.0f);
    EXPECT_EQ (p.analyzer.copyBands().gainDb, state.bands.gainDb);
    EXPECT_EQ (saveState (p), s.chunk);
}

// A host that restores a session and switches "AUTO" on before the next block
// (the audio thread sees both at once) gets the learn the switch asks for.
TEST (SessionRestore, AutoSwitchedOnRightAfterARestoreStartsALearn)
{
    auto& s = learnedSession(); // saved with "AUTO" off
    PlumoraProcessor p;
    prepare (p, 2, fs, blockSize);
    loadState (p, s.chunk);
    ASSERT_TRUE (p.session.isWaitingForAudio());
    setParameter (p, "AUTO", 1.0f);

    ASSERT_TRUE (settle (p));
    processBlocks (p, 2);
    EXPECT_EQ (p.analyzer.getState(), AnalysisState::learning);
}

// A restored band set reaches the audio thread only with the rest of its session
// (the restore job): blocks that run before that (here while a fit holds the
// analysis) keep playing the bands they had, and the new ones fade in after.
TEST (SessionRestore, RestoredBandsReachTheAudioOnlyWithTheirSession)
{
    auto& s = learnedSession();
    PlumoraProcessor p;
    prepare (p, 2, fs, blockSize);
    loadState (p, s.chunk);
    ASSERT_TRUE (settle (p));
    processBlocks (p, 200); // past the fade-in
    const auto playing = p.analyzer.bandsAudio;

    auto other = parse (s.chunk);
    for (auto& g : other.bands.gainDb)
        g = 1.0f - g;
    {
        const juce::SpinLock::ScopedLockType fitting (p.analyzer.refitLock);
        loadState (p, other.toChunk());
        processBlocks (p, 3);
        EXPECT_TRUE (p.session.isWaitingForAudio());
        EXPECT_EQ (p.analyzer.bandsAudio.gainDb, playing.gainDb);
        EXPECT_FALSE (p.analyzer.matchRamping);
    }

    ASSERT_TRUE (settle (p));
    processBlocks (p, 1);
    EXPECT_EQ (p.analyzer.bandsAudio.gainDb, other.bands.gainDb);
    EXPECT_TRUE (p.analyzer.matchRamping);
}

// "AUTO" coming back on with a session is not the user switching it on, even
// for a block that runs while the parameters are being restored: no learn
// starts and the de-esser is not muted for one.
TEST (SessionRestore, AutoRestoredOnStartsNoLearnMidRestore)
{
    auto& s = learnedSession(); // saved with "AUTO" off
    auto withAuto = parse (s.chunk);
    for (auto& parameter : withAuto.parameters)
        if (parameter.id == "AUTO")
            parameter.value = 1.0f;

    PlumoraProcessor p;
    prepare (p, 2, fs, blockSize);
    loadState (p, s.chunk);
    ASSERT_TRUE (settle (p));

    // The audio thread runs a block the moment "AUTO" changes.
    struct BlockOnChange : juce::AudioProcessorValueTreeState::Listener
    {
        PlumoraProcessor& p;
        explicit BlockOnChange (PlumoraProcessor& processor) : p (processor) {}
        void parameterChanged (const juce::String&, float) override
        {
            processBlocks (p, 1);
            learning = learning || p.analyzer.getState() == AnalysisState::learning || p.deEsser.learnMute;
        }
        bool learning = false;
    } listener (p);
    p.apvts.addParameterListener ("AUTO", &listener);
    loadState (p, withAuto.toChunk());
    p.apvts.removeParameterListener ("AUTO", &listener);

    ASSERT_TRUE (settle (p));
    processBlocks (p, 4);
    EXPECT_FALSE (listener.learning);
    EXPECT_EQ (p.analyzer.getState(), AnalysisState::learned);
    EXPECT_EQ (p.analyzer.command.load(), (int) LearnCommand::none);
}

// One value that is not a number in what the instance holds costs that value
// only: the saved session still opens with every knob and the learn.
TEST (SessionRestore, AValueThatIsNotANumberCostsOnlyItself)
{
    auto& s = learnedSession();
    const auto state = parse (s.chunk);
    PlumoraProcessor p;
    prepare (p, 2, fs, blockSize);
    loadState (p, s.chunk);
    ASSERT_TRUE (settle (p));
    p.analyzer.speechLevelDb.store (std::numeric_limits<float>::infinity());

    PlumoraProcessor reopened;
    loadState (reopened, saveState (p));
    prepare (reopened, 2, fs, blockSize);
    EXPECT_EQ (reopened.analyzer.getState(), AnalysisState::learned);
    EXPECT_EQ (reopened.analyzer.copyBands().gainDb, state.bands.gainDb);
    EXPECT_EQ (reopened.analyzer.speechLevelDb.load(), -60.0f);
    for (const auto& parameter : state.parameters)
        EXPECT_EQ (raw (reopened, parameter.id.toRawUTF8()), parameter.value) << parameter.id;
}

TEST (SessionRestore, UnreadableChunksLeaveTheInstanceAsItWas)
{
    auto& s = learnedSession();
    PlumoraProcessor p;
    prepare (p, 2, fs, blockSize);
    loadState (p, s.chunk);
    ASSERT_TRUE (settle (p));
    setParameter (p, "OUTPUT", 4.0f); // differs from the chunk
    const auto before = saveState (p);

    auto future = s.chunk;
    static_cast<char*> (future.getData())[4] = 2;
    auto damaged = s.chunk;
    static_cast<char*> (damaged.getData())[damaged.getSize() / 2] ^= 1;
    juce::MemoryBlock random (4096);
    std::mt19937 rng (17);
    for (size_t i = 0; i < random.getSize(); ++i)
        static_cast<juce::uint8*> (random.getData())[i] = (juce::uint8) rng();

    const std::pair<const char*, juce::MemoryBlock> cases[] = {
        { "empty", {} },
        { "truncated header", juce::MemoryBlock (s.chunk.getData(), 12) },
        { "truncated payload", juce::MemoryBlock (s.chunk.getData(), s.chunk.getSize() - 100) },
        { "random", random },
        { "future version", future },
        { "damaged", damaged },
    };
    for (const auto& [name, chunk] : cases)
    {
        SessionState::ReadError error {};
        EXPECT_FALSE (p.restoreState (chunk.getData(), chunk.getSize(), &error)) << name;
        EXPECT_NE (error, SessionState::ReadError::none) << name;
        loadState (p, chunk);
        EXPECT_FALSE (p.session.isRestorePending()) << name;
        EXPECT_EQ (p.getNumPendingJobs(), 0) << name;
        EXPECT_EQ (saveState (p), before) << name;
        processBlocks (p, 2);
        EXPECT_EQ (p.analyzer.getState(), AnalysisState::learned) << name;
    }
    p.setStateInformation (nullptr, 0);
    p.setStateInformation (s.chunk.getData(), -5);
    EXPECT_EQ (saveState (p), before);
}

// A parameter the chunk does not know (one added later) takes its default; an
// ID this version does not know is ignored.
TEST (SessionRestore, AParameterMissingFromTheChunkTakesItsDefault)
{
    auto state = parse (learnedSession().chunk);
    auto& list = state.parameters;
    list.erase (std::remove_if (list.begin(), list.end(), [] (const auto& p) { return p.id == "OUTPUT" || p.id == "EQ7Gain"; }),
                list.end());
    list.push_back ({ "EQ11Gain", 5.0f });

    PlumoraProcessor p;
    prepare (p, 2, fs, blockSize);
    setParameter (p, "OUTPUT", 7.0f);
    setParameter (p, "EQ7Gain", -9.0f);
    ASSERT_TRUE (p.restoreState (state.toChunk().getData(), state.toChunk().getSize()));

    EXPECT_EQ (raw (p, "OUTPUT"), 0.0f);
    EXPECT_EQ (raw (p, "EQ7Gain"), 0.0f);
    EXPECT_EQ (raw (p, "RIDER"), state.findParameter ("RIDER")->value);
    EXPECT_EQ (p.apvts.getParameter ("EQ11Gain"), nullptr);
}

// What a validator does: values set at random, saved, set at random again and
// restored; the chunk saved then is byte for byte the one restored.
TEST (SessionRestore, RandomParameterValuesComeBackExactly)
{
    PlumoraProcessor p;
    prepare (p, 2, fs, blockSize);
    std::mt19937 rng (99);
    std::uniform_real_distribution<float> normalised (0.0f, 1.0f);
    const auto randomise = [&]
    {
        for (auto* prm : p.getParameters())
            prm->setValueNotifyingHost (normalised (rng));
    };

    for (int round = 0; round < 40; ++round)
    {
        randomise();
        const auto saved = saveState (p);
        randomise();
        loadState (p, saved);
        EXPECT_EQ (saveState (p), saved) << round;
    }
}

// The first chunk format, as version 1 wrote it: a session learned from the
// example voice at 44.1 kHz with a reference loaded. It must always load.
TEST (SessionRestore, AVersionOneChunkStillLoads)
{
    const auto file = juce::File (PLUMORA_SOURCE_DIR).getChildFile ("tests/fixtures/session_v1.plumora-state");
    juce::MemoryBlock chunk;
    ASSERT_TRUE (file.loadFileAsData (chunk));

    PlumoraProcessor p;
    ASSERT_TRUE (p.restoreState (chunk.getData(), chunk.getSize()));
    prepare (p, 2, fs, blockSize);

    EXPECT_EQ (p.analyzer.getState(), AnalysisState::learned);
    EXPECT_EQ (raw (p, "VoiceProfile"), 4.0f);
    EXPECT_EQ (raw (p, "MATCH"), 100.0f);
    EXPECT_EQ (raw (p, "OUTPUT"), -2.0f);
    EXPECT_EQ (raw (p, "AUTO"), 0.0f);
    EXPECT_EQ (p.analyzer.copyBands().q[5], 1.5f);
    EXPECT_GE (p.denoiser.activeSlot.load(), 0);
    EXPECT_GT (p.analyzer.frameCount, 0);
    EXPECT_TRUE (p.learnedBandValid.load());
    EXPECT_EQ (p.deNoiserSuggestion.load(), 35.0f);
    EXPECT_TRUE (p.analyzer.targetValid);

    // While the format is at version 1, saving gives back the same bytes.
    if (SessionState::currentVersion == 1)
    {
        EXPECT_EQ (saveState (p), chunk);
    }
}

// A damaged chunk may hold any finite value for the voice profile: the saved
// band set belongs to the nearest profile, as the parameter itself does.
TEST (SessionRestore, AVoiceProfileFarOutOfRangeBelongsToTheNearestProfile)
{
    const std::pair<float, int> cases[] = { { 3.78e22f, MatchAnalyzer::numProfiles - 1 }, { -3.78e22f, 0 }, { 2.6f, 3 } };
    for (const auto& [value, expected] : cases)
    {
        auto state = makeFullState();
        for (auto& parameter : state.parameters)
            if (parameter.id == "VoiceProfile")
                parameter.value = value;
        PlumoraProcessor p;
        loadState (p, state.toChunk());
        EXPECT_EQ (p.analyzer.fittedProfile.load(), expected) << value;
        prepare (p, 2, fs, blockSize);
        ASSERT_TRUE (settle (p)) << value;
        EXPECT_EQ ((int) raw (p, "VoiceProfile"), expected) << value;
    }
}
