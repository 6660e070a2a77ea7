#include "EditorTestSupport.h"
#include "SessionTestHelpers.h"
#include "SyntheticVoice.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>

using namespace editortest;
using testing_helpers::setParameter;

namespace
{
// A fit as a learn job leaves it: frequencies off the neutral grid, gains of both signs.
BandValues fittedBands()
{
    BandValues v;
    v.freqHz = { 95.0f, 170.0f, 320.0f, 640.0f, 900.0f, 1500.0f, 2600.0f, 4000.0f, 7000.0f, 12000.0f };
    v.gainDb = { 3.5f, -2.25f, 1.0f, 0.0f, -6.5f, 4.0f, 2.75f, -1.5f, 5.25f, -3.0f };
    v.q = { 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 0.5f, 0.7f, 1.5f, 2.5f, 3.5f };
    return v;
}

// Brings the processor to the end of a learn started with AUTO on.
void finishLearnWithAutoOn (PlumoraProcessor& p, float speechLevelDb, float deNoiser)
{
    p.analyzer.setState (AnalysisState::learning);
    setParameter (p, "AUTO", 1.0f);
    p.analyzer.command = (int) LearnCommand::none; // the audio thread took the start
    setBands (p, fittedBands());
    p.analyzer.speechLevelDb = speechLevelDb;
    p.analyzer.deEsserSuggestion = 42.0f;
    p.deNoiserSuggestion = deNoiser;
    p.analyzer.setState (AnalysisState::learned);
}
} // namespace

TEST (EditorTick, AutoCaptionFollowsTheLearn)
{
    struct Step
    {
        AnalysisState state;
        float voicedSeconds;
        juce::uint32 msSinceVoice;
        const char* caption;
    };
    const Step steps[] = {
        { AnalysisState::idle, 0.0f, 0, "AUTO" },
        { AnalysisState::learning, 7.4f, 0, "37%" },
        { AnalysisState::learning, 7.4f, 100, "37%" },
        { AnalysisState::learning, 7.4f, 301, "WAIT" }, // no voice for 301 ms
        { AnalysisState::learning, 7.5f, 0, "37%" },    // voice is back
        { AnalysisState::learning, 7.6f, 60000, "WAIT" },
        { AnalysisState::learning, -1.0f, 0, "0%" },
        { AnalysisState::learning, 26.0f, 0, "100%" },
        { AnalysisState::analysing, 20.0f, 60000, "100%" }, // the learn job never waits for voice
        { AnalysisState::learned, 20.0f, 60000, "AUTO" },
    };

    PlumoraProcessor p;
    TestEditor editor (p);
    auto& autoButton = find<juce::Button> (editor, "AUTO button");
    for (const auto& step : steps)
    {
        p.analyzer.setState (step.state);
        p.analyzer.voicedSeconds = step.voicedSeconds;
        p.analyzer.lastVoiceMs = juce::Time::getMillisecondCounter() - step.msSinceVoice;
        editor.timerCallback();
        EXPECT_EQ (autoButton.getButtonText(), step.caption) << (int) step.state << " " << step.voicedSeconds;
    }
}

TEST (EditorTick, EnableStatesFollowTheAnalyserAndOn)
{
    struct Case
    {
        AnalysisState state;
        bool on;
        bool matchEnabled, othersEnabled, dimmed, autoEnabled;
    };
    const Case cases[] = {
        { AnalysisState::idle, true, false, true, false, true },
        { AnalysisState::learning, true, false, false, true, true },
        { AnalysisState::analysing, true, false, false, true, true },
        { AnalysisState::learned, true, true, true, false, true },
        { AnalysisState::learned, false, true, true, false, false },
        { AnalysisState::idle, false, false, true, false, false },
    };
    const char* others[] = { "DeESSER knob", "TARGET knob",  "RIDER knob",   "DeNOISER knob", "OUTPUT knob",
                             "MAN button",   "WOMAN button", "TENOR button", "HIGH button",   "LOAD button" };

    PlumoraProcessor p;
    TestEditor editor (p);
    click (find<juce::Button> (editor, "PRO EQ button"));
    for (const auto& c : cases)
    {
        p.analyzer.setState (c.state);
        setParameter (p, "ON", c.on ? 1.0f : 0.0f);
        editor.timerCallback();
        EXPECT_EQ (find (editor, "MATCH knob").isEnabled(), c.matchEnabled) << (int) c.state;
        for (auto* id : others)
            EXPECT_EQ (find (editor, id).isEnabled(), c.othersEnabled) << id << " " << (int) c.state;
        EXPECT_EQ (find (editor, "learn dimmer").isVisible(), c.dimmed) << (int) c.state;
        EXPECT_EQ (find (editor, "AUTO button").isEnabled(), c.autoEnabled) << (int) c.state;
        for (auto* id : { "GAIN knob", "FREQ knob", "Q knob", "band switch" })
            EXPECT_TRUE (find (editor, id).isEnabled()) << id;
    }
}

TEST (EditorTick, AutoButtonShowsItsParameterOnceEnabledAgain)
{
    PlumoraProcessor p;
    TestEditor editor (p);
    auto& autoButton = find<juce::Button> (editor, "AUTO button");

    setParameter (p, "ON", 0.0f);
    editor.timerCallback();
    ASSERT_FALSE (autoButton.isEnabled());
    setParameter (p, "AUTO", 1.0f); // automation while the button is disabled
    setParameter (p, "ON", 1.0f);
    editor.timerCallback();
    EXPECT_TRUE (autoButton.isEnabled());
    EXPECT_TRUE (autoButton.getToggleState());
}

TEST (EditorTick, AFinishedLearnWithAutoOnIsAppliedOnce)
{
    struct Case
    {
        float speechLevelDb, deNoiserSuggestion;
        float target, deNoiser;
    };
    const Case cases[] = {
        { -30.0f, 35.0f, -20.0f, 35.0f }, // TARGET 2 dB under the speech level, within -20 .. -3
        { 0.0f, 35.0f, -3.0f, 35.0f },
        { -12.0f, 60.0f, -14.0f, 60.0f },
        { -12.0f, -1.0f, -14.0f, 12.0f }, // no de-noiser suggestion: DeNOISER stays
    };

    for (const auto& c : cases)
    {
        PlumoraProcessor p;
        TestEditor editor (p);
        setParameter (p, "DeNOISER", 12.0f);
        finishLearnWithAutoOn (p, c.speechLevelDb, c.deNoiserSuggestion);

        editor.timerCallback();
        EXPECT_EQ (raw (p, "AUTO"), 0.0f);
        EXPECT_FALSE (find<juce::Button> (editor, "AUTO button").getToggleState());
        EXPECT_EQ (raw (p, "MATCH"), 100.0f);
        EXPECT_EQ (raw (p, "RIDER"), 50.0f);
        EXPECT_NEAR (raw (p, "TARGET"), c.target, 1e-4f) << c.speechLevelDb;
        EXPECT_EQ (raw (p, "DeESSER"), 42.0f);
        EXPECT_NEAR (raw (p, "DeNOISER"), c.deNoiser, 1e-4f);

        const auto fitted = fittedBands();
        for (int n = 1; n <= 10; ++n)
        {
            EXPECT_NEAR (raw (p, bandGain (n)), fitted.gainDb[(size_t) n - 1], 0.005f) << n;
            EXPECT_NEAR (raw (p, bandFreq (n)), fitted.freqHz[(size_t) n - 1], 1e-4f * fitted.freqHz[(size_t) n - 1]);
        }
        // The band set keeps the fitted gains: the editor's writes did not come back into it.
        EXPECT_EQ (p.analyzer.copyBands().gainDb, fitted.gainDb);

        // Once only: the user's next edit stays.
        setParameter (p, "TARGET", -10.0f);
        editor.timerCallback();
        EXPECT_NEAR (raw (p, "TARGET"), -10.0f, 1e-4f);
    }
}

TEST (EditorTick, AutoSwitchedOnAfterALearnDoesNotReapplyIt)
{
    // AUTO goes on while learned, and no block has taken the reset yet (the
    // transport is stopped): the old learn must not come back.
    PlumoraProcessor p;
    testing_helpers::prepare (p, 1, 44100.0, 512);
    TestEditor editor (p);
    finishLearnWithAutoOn (p, -20.0f, 35.0f);
    editor.timerCallback();
    ASSERT_EQ (raw (p, "AUTO"), 0.0f);

    click (find<juce::Button> (editor, "AUTO button"));
    EXPECT_EQ (p.analyzer.command.load(), (int) LearnCommand::reset);
    for (int tick = 0; tick < 3; ++tick)
        editor.timerCallback();
    EXPECT_EQ (raw (p, "AUTO"), 1.0f);
    EXPECT_EQ (raw (p, bandGain (1)), 0.0f);

    // The next blocks take the reset and start the new learn.
    juce::AudioBuffer<float> block (1, 512);
    block.clear();
    juce::MidiBuffer midi;
    for (int i = 0; i < 3; ++i)
        p.processBlock (block, midi);
    editor.timerCallback();
    EXPECT_EQ (p.analyzer.getState(), AnalysisState::learning);
    EXPECT_EQ (raw (p, "AUTO"), 1.0f);
}

// A project reopened into a learned instance whose window is open, before the
// next block takes the session over (a stopped transport): the window's tick
// must not put the replaced session's learn result over the restored knobs,
// even though the restored "AUTO" is on. Hosts restore on the message thread or
// on one of their own (the window's AUTO button then follows a moment later).
TEST (EditorTick, ASessionWaitingForItsBlockKeepsItsKnobs)
{
    auto reopened = session_testing::makeFullState();
    reopened.parameters = { { "TARGET", -7.5f },  { "RIDER", 22.0f },    { "OUTPUT", -3.0f },
                            { "DeESSER", 63.0f }, { "MATCH", 40.0f },    { "DeNOISER", 71.0f },
                            { "AUTO", 1.0f },     { "ON", 1.0f },        { "VoiceProfile", 1.0f },
                            { "EQ2Gain", 3.5f },  { "EQ7Freq", 2500.0f } };
    reopened.deEsserSuggestion = 5.0f;
    reopened.speechLevelDb = -30.0f;
    const auto chunk = reopened.toChunk();
    PlumoraProcessor withoutWindow;
    session_testing::loadState (withoutWindow, chunk);
    const auto& expected = withoutWindow.getParameters();

    for (const bool fromHostThread : { false, true })
    {
        SCOPED_TRACE (fromHostThread ? "restored on a host thread" : "restored on the message thread");
        PlumoraProcessor p;
        session_testing::loadState (p, session_testing::makeFullState().toChunk());
        testing_helpers::prepare (p, 2, 44100.0, 512);
        ASSERT_EQ (p.analyzer.getState(), AnalysisState::learned);
        TestEditor editor (p);
        editor.timerCallback();

        if (fromHostThread)
            std::thread ([&] { session_testing::loadState (p, chunk); }).join();
        else
            session_testing::loadState (p, chunk);
        ASSERT_TRUE (p.session.isRestorePending());
        for (int tick = 0; tick < 3; ++tick)
            editor.timerCallback();
        for (auto* parameter : p.getParameters())
            EXPECT_EQ (parameter->getValue(), expected[parameter->getParameterIndex()]->getValue())
                << parameter->getName (64);

        // Once the session is in, its own learn result is what its "AUTO" asks for.
        ASSERT_TRUE (session_testing::settle (p));
        editor.timerCallback();
        EXPECT_EQ (raw (p, "AUTO"), 0.0f);
        EXPECT_EQ (raw (p, "DeESSER"), 5.0f);
        EXPECT_EQ (raw (p, "TARGET"), -20.0f);
    }
}

// A reopened session that switches "AUTO" on reaches the window's AUTO button as
// a click, at once or (restored on a host thread) a moment after the session is
// in. That click is not the user asking for a new learn: the restored learn and
// its bands stay.
TEST (EditorTick, AutoSwitchedOnByARestoreKeepsTheRestoredLearn)
{
    auto reopened = session_testing::makeFullState();
    for (auto& parameter : reopened.parameters)
        if (parameter.id == "AUTO")
            parameter.value = 1.0f;
    const auto chunk = reopened.toChunk();
    PlumoraProcessor withoutWindow;
    session_testing::loadState (withoutWindow, chunk);
    const auto& expected = withoutWindow.getParameters();

    // Restored once or twice (the project after a preset) before the message
    // thread runs; with one window or two on the instance.
    struct Case
    {
        const char* name;
        bool fromHostThread;
        int restores;
        int windows;
    };
    for (const auto& c : { Case { "message thread", false, 1, 1 }, Case { "host thread", true, 1, 1 },
                           Case { "host thread, twice", true, 2, 1 }, Case { "host thread, two windows", true, 1, 2 } })
    {
        SCOPED_TRACE (c.name);
        PlumoraProcessor p;
        testing_helpers::prepare (p, 2, 44100.0, 512);
        TestEditor editor (p);
        std::optional<TestEditor> second;
        if (c.windows > 1)
            second.emplace (p);
        ASSERT_EQ (raw (p, "AUTO"), 0.0f);

        for (int r = 0; r < c.restores; ++r)
            if (c.fromHostThread)
                std::thread ([&] { session_testing::loadState (p, chunk); }).join();
            else
                session_testing::loadState (p, chunk);
        ASSERT_TRUE (session_testing::settle (p));
        ASSERT_EQ (p.analyzer.getState(), AnalysisState::learned);

        // The button follows the parameter. The window's own timer may tick in
        // here too and apply the restored session's learn (AUTO off again); that
        // keeps the learn as well.
        editortest::pumpMessages (50);
        session_testing::processBlocks (p, 2, 512);
        EXPECT_EQ (p.analyzer.getState(), AnalysisState::learned);
        EXPECT_EQ (p.analyzer.copyBands().gainDb, reopened.bands.gainDb);
        if (raw (p, "AUTO") >= 0.5f)
        {
            EXPECT_TRUE (find<juce::Button> (editor, "AUTO button").getToggleState());
            for (auto* parameter : p.getParameters())
                EXPECT_EQ (parameter->getValue(), expected[parameter->getParameterIndex()]->getValue())
                    << parameter->getName (64);
        }
        else
        {
            for (int n = 1; n <= 10; ++n)
                EXPECT_EQ (raw (p, bandGain (n)), reopened.bands.gainDb[(size_t) n - 1]) << n;
        }
    }

    // A user's own click on AUTO still prepares a new learn: after a reopen, and
    // after a restore whose switch never reached the button as a click (ON off, so
    // the button was disabled; the window's tick then took the learn and switched
    // AUTO off).
    for (const bool onOff : { false, true })
    {
        SCOPED_TRACE (onOff ? "restored with ON off into an open window" : "window opened after the restore");
        auto restored = reopened;
        if (onOff)
            for (auto& parameter : restored.parameters)
                if (parameter.id == "ON")
                    parameter.value = 0.0f;

        PlumoraProcessor p;
        testing_helpers::prepare (p, 2, 44100.0, 512);
        std::optional<TestEditor> editor;
        if (onOff)
            editor.emplace (p);
        std::thread ([&] { session_testing::loadState (p, restored.toChunk()); }).join();
        ASSERT_TRUE (session_testing::settle (p));
        editortest::pumpMessages (50);
        if (! editor)
            editor.emplace (p);
        editor->timerCallback();
        setParameter (p, "ON", 1.0f);
        editor->timerCallback();

        auto& autoButton = find<juce::Button> (*editor, "AUTO button");
        if (autoButton.getToggleState())
            click (autoButton); // off
        click (autoButton); // on: a new learn
        ASSERT_TRUE (autoButton.getToggleState());
        session_testing::processBlocks (p, 2, 512);
        EXPECT_NE (p.analyzer.getState(), AnalysisState::learned);
        for (int n = 1; n <= 10; ++n)
            EXPECT_EQ (raw (p, bandGain (n)), 0.0f) << n;
    }
}

TEST (EditorTick, MatchScalesTheBandGainsWhileLearned)
{
    PlumoraProcessor p;
    TestEditor editor (p);
    finishLearnWithAutoOn (p, -20.0f, 35.0f);
    editor.timerCallback();
    const auto fitted = fittedBands();

    std::array<float, 10> before{};
    const auto gains = [&]
    {
        std::array<float, 10> g{};
        for (int n = 1; n <= 10; ++n)
            g[(size_t) n - 1] = raw (p, bandGain (n));
        return g;
    };

    setParameter (p, "MATCH", 50.0f);
    editor.timerCallback();
    for (int n = 1; n <= 10; ++n)
        EXPECT_NEAR (raw (p, bandGain (n)), 0.5f * fitted.gainDb[(size_t) n - 1], 0.005f) << n;
    EXPECT_EQ (p.analyzer.copyBands().gainDb, fitted.gainDb); // the base gains stay
    before = gains();

    // 0.05 % (0.0005 after dividing by 100) is no change.
    p.apvts.getRawParameterValue ("MATCH")->store (50.05f);
    editor.timerCallback();
    EXPECT_EQ (gains(), before);

    setParameter (p, "MATCH", 0.0f);
    editor.timerCallback();
    for (int n = 1; n <= 10; ++n)
        EXPECT_EQ (raw (p, bandGain (n)), 0.0f) << n;

    // Outside the learned state MATCH leaves the gains alone.
    p.analyzer.setState (AnalysisState::idle);
    setParameter (p, "MATCH", 100.0f);
    editor.timerCallback();
    for (int n = 1; n <= 10; ++n)
        EXPECT_EQ (raw (p, bandGain (n)), 0.0f) << n;
}

TEST (EditorTick, ShowingOrResizingTheProEqPanelLeavesTheLearnedBandsAlone)
{
    // A learn that ended with AUTO off: the band set holds the fit, the band
    // parameters only the gains that MATCH scaling wrote. Laying out the XY pad
    // re-announces every band parameter; the first announcement of a parameter
    // reaches the processor even though its value did not change.
    for (float match : { 0.0f, 100.0f })
    {
        PlumoraProcessor p;
        TestEditor editor (p);
        p.analyzer.setState (AnalysisState::learning);
        setBands (p, fittedBands());
        p.analyzer.setState (AnalysisState::learned);
        setParameter (p, "MATCH", match);
        editor.timerCallback();
        const auto fitted = fittedBands();

        click (find<juce::Button> (editor, "PRO EQ button"));
        editor.setSize (1200, 840);
        EXPECT_EQ (p.analyzer.copyBands().gainDb, fitted.gainDb) << match;
        EXPECT_EQ (p.analyzer.copyBands().freqHz, fitted.freqHz) << match;

        setParameter (p, "MATCH", 100.0f);
        editor.timerCallback();
        for (int n = 1; n <= 10; ++n)
            EXPECT_NEAR (raw (p, bandGain (n)), fitted.gainDb[(size_t) n - 1], 0.005f) << n << " after MATCH " << match;
    }
}

TEST (EditorTick, VoiceProfileButtonsFollowTheParameter)
{
    struct Case
    {
        float rawValue;
        const char* lit;
    };
    const Case cases[] = { { 3.7f, "HIGH" }, { 1.0f, "WOMAN" }, { 4.0f, "LOAD" }, { 0.0f, "MAN" }, { 2.2f, "TENOR" } };

    PlumoraProcessor p;
    TestEditor editor (p);
    for (const auto& c : cases)
    {
        // As automation leaves it in the parameter tree.
        p.apvts.getRawParameterValue ("VoiceProfile")->store (c.rawValue);
        editor.timerCallback();
        for (auto* caption : { "MAN", "WOMAN", "TENOR", "HIGH", "LOAD" })
            EXPECT_EQ (find<juce::Button> (editor, juce::String (caption) + " button").getToggleState(),
                       juce::String (caption) == c.lit)
                << caption << " at " << c.rawValue;
    }
}

TEST (EditorTick, ProEqKnobsFollowTheSelectedBandExceptTheOneInHand)
{
    PlumoraProcessor p;
    TestEditor editor (p);
    click (find<juce::Button> (editor, "PRO EQ button"));
    auto& pad = find<XYPad> (editor, "XY pad");
    auto& freq = find<juce::Slider> (editor, "FREQ knob");
    auto& gain = find<juce::Slider> (editor, "GAIN knob");
    auto& q = find<juce::Slider> (editor, "Q knob");
    auto& bandSwitch = find<juce::Button> (editor, "band switch");

    // Select band 3 by its dot.
    const auto dot = pad.getHandle (2).position;
    pad.mouseDown (mouseEvent (pad, dot));
    pad.mouseUp (mouseEvent (pad, dot));
    ASSERT_EQ (pad.selectedBand, 2);

    setParameter (p, "EQ3Freq", 524.0f);
    setParameter (p, "EQ3Gain", 4.5f);
    {
        const juce::SpinLock::ScopedLockType lock (p.analyzer.bands.lock);
        p.analyzer.bands.q[2] = 2.5f;
    }
    editor.timerCallback();
    EXPECT_NEAR (freq.getValue(), 524.0, 1e-3);
    EXPECT_NEAR (gain.getValue(), 4.5, 1e-6);
    EXPECT_NEAR (q.getValue(), 2.5, 1e-6);
    EXPECT_TRUE (bandSwitch.getToggleState());

    // The knob under the pointer keeps what the user is doing.
    editor.pointerOn = { &gain };
    setParameter (p, "EQ3Gain", -6.0f);
    setParameter (p, "EQ3Freq", 1000.0f);
    editor.timerCallback();
    EXPECT_NEAR (gain.getValue(), 4.5, 1e-6);
    EXPECT_NEAR (freq.getValue(), 1000.0, 1e-3);
    editor.pointerOn.clear();

    // The switch lights above 0.1 dB either way.
    const std::pair<float, bool> lit[] = { { 0.05f, false }, { 0.0f, false }, { 0.11f, true }, { -0.2f, true } };
    for (const auto& [value, on] : lit)
    {
        setParameter (p, "EQ3Gain", value);
        editor.timerCallback();
        EXPECT_EQ (bandSwitch.getToggleState(), on) << value;
    }
}

TEST (EditorTick, WholeLearnStartedFromTheEditorIsApplied)
{
    PlumoraProcessor p;
    testing_helpers::prepare (p, 1, 44100.0, 512);
    TestEditor editor (p);
    click (find<juce::Button> (editor, "AUTO button"));
    ASSERT_EQ (raw (p, "AUTO"), 1.0f);

    const auto voice = testing_helpers::syntheticVoice ({});
    juce::AudioBuffer<float> copy (voice);
    juce::MidiBuffer midi;
    bool sawProgress = false;
    for (int start = 0; start + 512 <= copy.getNumSamples(); start += 512)
    {
        juce::AudioBuffer<float> view (copy.getArrayOfWritePointers(), 1, start, 512);
        p.processBlock (view, midi);
        if (start % (512 * 40) == 0)
        {
            editor.timerCallback();
            const auto caption = find<juce::Button> (editor, "AUTO button").getButtonText();
            sawProgress = sawProgress || (caption.endsWith ("%") && caption != "0%");
        }
        if (p.analyzer.getState() == AnalysisState::analysing)
            break;
    }
    ASSERT_EQ (p.analyzer.getState(), AnalysisState::analysing);
    EXPECT_TRUE (sawProgress);
    editor.timerCallback();
    EXPECT_EQ (find<juce::Button> (editor, "AUTO button").getButtonText(), "100%");

    for (int waited = 0; waited < 60000 && p.analyzer.getState() != AnalysisState::learned; waited += 5)
        juce::Thread::sleep (5);
    ASSERT_EQ (p.analyzer.getState(), AnalysisState::learned);

    editor.timerCallback();
    EXPECT_EQ (raw (p, "AUTO"), 0.0f);
    EXPECT_EQ (find<juce::Button> (editor, "AUTO button").getButtonText(), "AUTO");
    EXPECT_EQ (raw (p, "MATCH"), 100.0f);
    EXPECT_EQ (raw (p, "RIDER"), 50.0f);
    EXPECT_EQ (raw (p, "DeNOISER"), p.deNoiserSuggestion.load());
    const auto bands = p.analyzer.copyBands();
    for (int n = 1; n <= 10; ++n)
    {
        EXPECT_NEAR (raw (p, bandGain (n)), bands.gainDb[(size_t) n - 1], 0.005f) << n;
        EXPECT_NEAR (raw (p, bandFreq (n)), bands.freqHz[(size_t) n - 1], 1e-4f * bands.freqHz[(size_t) n - 1]);
    }
    EXPECT_TRUE (find (editor, "MATCH knob").isEnabled());
    EXPECT_FALSE (find (editor, "learn dimmer").isVisible());
}
