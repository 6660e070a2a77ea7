/*
 * Drives the plug-in's editor as a user or a host would and checks what reaches the parameters,
 * the analyser and the host. A click or knob move runs the editor's handlers at once; state set
 * behind its back, such as a learn starting, reaches the controls when timerCallback is called.
 * The pointerOn list plays the part of the mouse position: the ON switch, the band switch and the
 * band knobs act as moved by the user only while listed there, so a test fills or clears it first.
 * The last two tests open a real file dialog and need a display and a running message loop.
 */
#include "EditorTestSupport.h"

#include <gtest/gtest.h>

using namespace editortest;
using testing_helpers::setParameter;

namespace
{
// Controls are found by name, the caption plus " button". The answer is what the editor shows,
// which can differ from what the parameter holds until the next tick.
bool isLit (TestEditor& editor, const char* caption)
{
    return find<juce::Button> (editor, juce::String (caption) + " button").getToggleState();
}
} // namespace

TEST (EditorActions, VoiceProfileButtonSelectsItsProfile)
{
    PlumoraProcessor p;
    TestEditor editor (p);
    EXPECT_TRUE (isLit (editor, "MAN"));

    click (find<juce::Button> (editor, "WOMAN button"));
    EXPECT_EQ (raw (p, "VoiceProfile"), 1.0f);
    EXPECT_TRUE (isLit (editor, "WOMAN"));
    EXPECT_FALSE (isLit (editor, "MAN"));

    click (find<juce::Button> (editor, "HIGH button"));
    click (find<juce::Button> (editor, "HIGH button")); // a lit button stays lit and selects again
    EXPECT_EQ (raw (p, "VoiceProfile"), 3.0f);
    EXPECT_TRUE (isLit (editor, "HIGH"));

    // Disabled while a learn runs: a click does nothing.
    p.analyzer.setState (AnalysisState::learning);
    // The state was changed directly on the analyser, so a tick is needed for the buttons to
    // follow before the click.
    editor.timerCallback();
    click (find<juce::Button> (editor, "TENOR button"));
    EXPECT_EQ (raw (p, "VoiceProfile"), 3.0f);
}

TEST (EditorActions, AutoOnClearsTheBandsAndResetsALearnedVoice)
{
    struct Case
    {
        AnalysisState state;
        bool byHost; // switched on through the parameter instead of the button
        LearnCommand expectedCommand;
    };
    // A reset is asked for only when there is a learned voice to undo; from idle, AUTO still
    // clears the bands but sends no command. Button and host must end in the same result.
    const Case cases[] = {
        { AnalysisState::learned, false, LearnCommand::reset },
        { AnalysisState::learned, true, LearnCommand::reset },
        { AnalysisState::idle, false, LearnCommand::none },
    };

    for (const auto& c : cases)
    {
        PlumoraProcessor p;
        TestEditor editor (p);
        for (int n = 1; n <= 10; ++n)
            setParameter (p, bandGain (n), 3.0f + (float) n);
        const auto bandsBefore = p.analyzer.copyBands();
        p.analyzer.setState (c.state);

        if (c.byHost)
            setParameter (p, "AUTO", 1.0f);
        else
            click (find<juce::Button> (editor, "AUTO button"));

        EXPECT_EQ (raw (p, "AUTO"), 1.0f);
        EXPECT_EQ (p.analyzer.command.load(), (int) c.expectedCommand) << (int) c.state;
        for (int n = 1; n <= 10; ++n)
            EXPECT_EQ (raw (p, bandGain (n)), 0.0f) << n;
        // The zeroed parameters do not reach the band set; the reset neutralises it.
        EXPECT_EQ (p.analyzer.copyBands().gainDb, bandsBefore.gainDb);
    }
}

TEST (EditorActions, AutoOffDoesNothing)
{
    PlumoraProcessor p;
    TestEditor editor (p);
    // The order counts. Switching AUTO on clears the bands, so the gain is set after it; and it
    // would ask for a reset in the learned state, so that state comes last. Only the click is then
    // left to change something.
    setParameter (p, "AUTO", 1.0f);
    setParameter (p, bandGain (4), 2.0f);
    p.analyzer.setState (AnalysisState::learned);

    click (find<juce::Button> (editor, "AUTO button"));
    EXPECT_EQ (raw (p, "AUTO"), 0.0f);
    EXPECT_EQ (p.analyzer.command.load(), (int) LearnCommand::none);
    EXPECT_EQ (raw (p, bandGain (4)), 2.0f);
}

TEST (EditorActions, OnSwitchBypassesAtOnceAndDeclinesARunningLearn)
{
    PlumoraProcessor p;
    TestEditor editor (p);
    auto& on = find<juce::Button> (editor, "ON switch");
    EXPECT_TRUE (on.getToggleState());

    p.analyzer.setState (AnalysisState::learning);
    setParameter (p, "AUTO", 1.0f);
    // Names the switch as being under the pointer, which is what makes the click bypass at once
    // instead of with the next block.
    editor.pointerOn = { &on };
    click (on);
    EXPECT_EQ (raw (p, "ON"), 0.0f);
    EXPECT_EQ (raw (p, "AUTO"), 0.0f); // the learn goes on, its suggestions will not be applied
    EXPECT_TRUE (p.bypassed.load());   // before the next block
    EXPECT_EQ (p.analyzer.getState(), AnalysisState::learning);

    click (on);
    EXPECT_EQ (raw (p, "ON"), 1.0f);
    EXPECT_FALSE (p.bypassed.load());

    // Automation (no pointer on the switch) leaves the flag to the next block,
    // but still declines the learn.
    editor.pointerOn.clear();
    // The first click cleared AUTO, so it is raised again to give the learn something to decline;
    // the analyser is still learning.
    setParameter (p, "AUTO", 1.0f);
    setParameter (p, "ON", 0.0f);
    EXPECT_FALSE (on.getToggleState());
    EXPECT_FALSE (p.bypassed.load());
    EXPECT_EQ (raw (p, "AUTO"), 0.0f);

    // Outside a learn, ON leaves AUTO alone.
    p.analyzer.setState (AnalysisState::learned);
    // Back on first, so that the click below switches off, the same direction that cleared AUTO
    // during the learn.
    setParameter (p, "ON", 1.0f);
    setParameter (p, "AUTO", 1.0f);
    editor.pointerOn = { &on };
    click (on);
    EXPECT_EQ (raw (p, "AUTO"), 1.0f);
}

TEST (EditorActions, BandSwitchTurnsTheSelectedBandOffAndBackOn)
{
    PlumoraProcessor p;
    TestEditor editor (p);
    click (find<juce::Button> (editor, "PRO EQ button"));
    auto& bandSwitch = find<juce::Button> (editor, "band switch");
    auto& pad = find<XYPad> (editor, "XY pad");
    editor.pointerOn = { &bandSwitch };

    // Band 1 (selected by default) at +4.5 dB.
    setParameter (p, "EQ1Gain", 4.5f);
    // The gain changed without the switch's doing. The tick makes the switch show the band as on,
    // and only from there does a click mean off.
    editor.timerCallback();
    ASSERT_TRUE (bandSwitch.getToggleState());

    click (bandSwitch);
    EXPECT_EQ (raw (p, "EQ1Gain"), 0.0f);
    click (bandSwitch);
    EXPECT_NEAR (raw (p, "EQ1Gain"), 4.5f, 1e-6f);

    // Another band, never switched off in this editor: on means 0 dB.
    const auto dot = pad.getHandle (5).position;
    // Handles count from 0, so handle 5 is band 6. Press and release on the same spot select it
    // without dragging it.
    pad.mouseDown (mouseEvent (pad, dot));
    pad.mouseUp (mouseEvent (pad, dot));
    setParameter (p, "EQ6Gain", 0.0f);
    editor.timerCallback();
    ASSERT_FALSE (bandSwitch.getToggleState());
    // No gain was remembered for this band, so 0 dB is written. Band 1's 4.5 dB must neither turn
    // up here nor be lost there.
    click (bandSwitch);
    EXPECT_EQ (raw (p, "EQ6Gain"), 0.0f);
    EXPECT_NEAR (raw (p, "EQ1Gain"), 4.5f, 1e-6f);

    // Not under the pointer (a toggle by the tick or by code): nothing is written.
    editor.pointerOn.clear();
    setParameter (p, "EQ6Gain", -3.0f);
    bandSwitch.setToggleState (false, juce::sendNotificationSync);
    EXPECT_EQ (raw (p, "EQ6Gain"), -3.0f);
}

TEST (EditorActions, BandKnobsWriteTheSelectedBandOnlyWhenInHand)
{
    PlumoraProcessor p;
    TestEditor editor (p);
    click (find<juce::Button> (editor, "PRO EQ button"));
    auto& pad = find<XYPad> (editor, "XY pad");
    auto& gain = find<juce::Slider> (editor, "GAIN knob");
    auto& freq = find<juce::Slider> (editor, "FREQ knob");
    auto& q = find<juce::Slider> (editor, "Q knob");

    const auto dot = pad.getHandle (3).position; // band 4
    pad.mouseDown (mouseEvent (pad, dot));
    pad.mouseUp (mouseEvent (pad, dot));
    ASSERT_EQ (pad.selectedBand, 3);

    // Moved by the tick or by code: no parameter changes.
    gain.setValue (6.0, juce::sendNotificationSync);
    freq.setValue (700.0, juce::sendNotificationSync);
    q.setValue (2.0, juce::sendNotificationSync);
    EXPECT_EQ (raw (p, "EQ4Gain"), 0.0f);
    EXPECT_NEAR (raw (p, "EQ4Freq"), 500.0f, 0.01f);
    EXPECT_EQ (p.analyzer.copyBands().q[3], 4.0f);

    editor.pointerOn = { &gain, &freq, &q };
    // Cleared here so that the flag found set further down can only come from the edits in
    // between.
    p.analyzer.bandsChanged = false;
    gain.setValue (-7.5, juce::sendNotificationSync);
    freq.setValue (1250.0, juce::sendNotificationSync);
    EXPECT_NEAR (raw (p, "EQ4Gain"), -7.5f, 1e-5f);
    EXPECT_NEAR (raw (p, "EQ4Freq"), 1250.0f, 0.01f);
    EXPECT_EQ (raw (p, "EQ3Gain"), 0.0f);

    // Q lives in the band set only, limited to its range; the knob's own range lies within it.
    for (double value : { 0.1, 0.37, 2.5, 10.0 })
    {
        q.setValue (value, juce::sendNotificationSync);
        // Compared with the knob's own value, since the slider may snap what it is given to its
        // interval and range.
        EXPECT_EQ (p.analyzer.copyBands().q[3], (float) q.getValue()) << value;
    }
    EXPECT_TRUE (p.analyzer.bandsChanged.load());
    EXPECT_EQ (p.analyzer.copyBands().q[2], 4.0f);
}

TEST (EditorActions, TheUsersOwnBandAndProfileEditsReachTheHostAsGestures)
{
    PlumoraProcessor p;
    // Held by pointer so that the window can be destroyed in the middle of a gesture at the end.
    // The processor and its parameters outlive it, which lets the counter read on.
    auto window = std::make_unique<TestEditor> (p);
    auto& editor = *window;
    click (find<juce::Button> (editor, "PRO EQ button"));
    auto& pad = find<XYPad> (editor, "XY pad");
    auto& gain = find<juce::Slider> (editor, "GAIN knob");
    auto& freq = find<juce::Slider> (editor, "FREQ knob");
    auto& bandSwitch = find<juce::Button> (editor, "band switch");
    auto& woman = find<juce::Button> (editor, "WOMAN button");
    const auto dot = pad.getHandle (3).position; // band 4
    pad.mouseDown (mouseEvent (pad, dot));
    pad.mouseUp (mouseEvent (pad, dot));
    editor.timerCallback();
    editor.pointerOn = { &gain, &freq, &bandSwitch, &woman };

    // A drag through the knob's own mouse handling, and a turn of the wheel.
    const auto drag = [] (juce::Slider& knob, float dy)
    {
        // Called through the base class, where the mouse handlers are public. The two drag steps,
        // halfway and full, must still count as one gesture; a negative dy moves up.
        juce::Component& c = knob;
        const auto centre = knob.getLocalBounds().getCentre().toFloat();
        c.mouseDown (mouseEvent (knob, centre));
        c.mouseDrag (mouseEvent (knob, centre + juce::Point<float> (0.0f, 0.5f * dy)));
        c.mouseDrag (mouseEvent (knob, centre + juce::Point<float> (0.0f, dy)));
        c.mouseUp (mouseEvent (knob, centre + juce::Point<float> (0.0f, dy)));
    };
    const auto wheel = [] (juce::Slider& knob)
    {
        const auto at = knob.getLocalBounds().getCentre().toFloat();
        const auto now = juce::Time::getCurrentTime();
        // Built by hand, with no button down and the knob as both receiving and original
        // component. A wheel turn has no press or release to mark its ends, yet the host must
        // still see one complete gesture.
        const juce::MouseEvent e (juce::Desktop::getInstance().getMainMouseSource(), at, juce::ModifierKeys(),
                                  juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                  juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                                  juce::MouseInputSource::defaultTiltY, &knob, &knob, now, at, now, 0, false);
        juce::MouseWheelDetails details{};
        details.deltaY = 0.25f;
        juce::Component& c = knob;
        c.mouseWheelMove (e, details);
    };

    // Each edit is one gesture of the parameter it changes.
    const std::pair<const char*, std::function<void()>> edits[] = {
        { "EQ4Gain", [&] { drag (gain, -40.0f); } },  { "EQ4Freq", [&] { drag (freq, -40.0f); } },
        { "EQ4Gain", [&] { wheel (gain); } },         { "EQ4Freq", [&] { wheel (freq); } },
        { "EQ4Gain", [&] { click (bandSwitch); } },   { "EQ4Gain", [&] { click (bandSwitch); } }, // off, on again
        { "VoiceProfile", [&] { click (woman); } },
    };
    for (const auto& [id, perform] : edits)
    {
        auto& parameter = *p.apvts.getParameter (id);
        GestureCounter counter (parameter);
        const float before = parameter.getValue();
        perform();
        // The tick after the edit must not write again: a change of its own would fall outside the
        // gesture or open a second one.
        editor.timerCallback();
        EXPECT_NE (parameter.getValue(), before) << id;
        EXPECT_EQ (counter.changesOutsideGesture, 0) << id;
        EXPECT_EQ (counter.begins, 1) << id;
        EXPECT_EQ (counter.ends, 1) << id;
    }

    // The window closes while the knob is held: the host's gesture ends with it.
    GestureCounter held (*p.apvts.getParameter ("EQ4Gain"));
    juce::Component& c = gain;
    c.mouseDown (mouseEvent (gain, gain.getLocalBounds().getCentre().toFloat()));
    ASSERT_EQ (held.begins, 1);
    // No release was sent, so destroying the window has to close the gesture, and exactly once.
    // The references to its controls are dead from here on.
    window.reset();
    EXPECT_EQ (held.ends, 1);
    EXPECT_EQ (held.unmatchedEnds, 0);
}

TEST (EditorActions, AWindowClosedWhileAChannelKnobIsHeldEndsItsGestureOnce)
{
    // The knob's attachment began the host's gesture; no release comes to a closed window.
    for (const char* id : { "TARGET", "DeESSER", "OUTPUT" })
        for (const bool released : { false, true })
        {
            PlumoraProcessor p;
            // Declared outside the inner scope so that it still counts while the editor is being
            // destroyed.
            GestureCounter counter (*p.apvts.getParameter (id));
            {
                TestEditor editor (p);
                auto& knob = find<juce::Slider> (editor, juce::String (id) + " knob");
                juce::Component& c = knob;
                const auto centre = knob.getLocalBounds().getCentre().toFloat();
                c.mouseDown (mouseEvent (knob, centre));
                c.mouseDrag (mouseEvent (knob, centre + juce::Point<float> (0.0f, -30.0f)));
                // With a release the gesture is already closed when the window goes, and the
                // destruction must not end it again; without one, the destruction is the only
                // thing that can.
                if (released)
                    c.mouseUp (mouseEvent (knob, centre + juce::Point<float> (0.0f, -30.0f)));
                ASSERT_EQ (counter.begins, 1) << id;
            }
            EXPECT_EQ (counter.ends, 1) << id << " released " << released;
            EXPECT_EQ (counter.unmatchedEnds, 0) << id << " released " << released;
        }
}

TEST (EditorActions, KnobRangesMatchTheirParameters)
{
    PlumoraProcessor p;
    TestEditor editor (p);
    struct Range
    {
        const char* knob;
        double min, max, interval;
        const char* suffix;
    };
    // Several limits are floats widened to double: 0.1f is about 0.1000000015, and a plain 0.1
    // would miss the interval tolerance of 1e-9.
    const Range ranges[] = {
        { "TARGET knob", -20.0, -3.0, (double) 0.1f, " dB" },
        { "OUTPUT knob", -20.0, 20.0, (double) 0.1f, " dB" },
        { "MATCH knob", 0.0, 100.0, 1.0, "" },
        { "GAIN knob", -24.0, 24.0, 0.10000000149011612, " dB" },
        { "FREQ knob", 20.0, 20000.0, 2.0, " Hz" },
        { "Q knob", 0.10000000149011612, 10.0, 0.009999999776482582, "" },
    };
    for (const auto& r : ranges)
    {
        auto& knob = find<juce::Slider> (editor, r.knob);
        EXPECT_DOUBLE_EQ (knob.getMinimum(), r.min) << r.knob;
        EXPECT_DOUBLE_EQ (knob.getMaximum(), r.max) << r.knob;
        EXPECT_NEAR (knob.getInterval(), r.interval, 1e-9) << r.knob;
        EXPECT_EQ (knob.getTextValueSuffix(), r.suffix) << r.knob;
        EXPECT_EQ (knob.getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag) << r.knob;
    }
    // A skew of 0.2 gives most of the travel to the low end: half way round is 0.5^5 = 1/32 of the
    // range, about 644 Hz for FREQ and 0.41 for Q.
    EXPECT_NEAR (find<juce::Slider> (editor, "FREQ knob").getSkewFactor(), 0.2, 1e-12);
    EXPECT_NEAR (find<juce::Slider> (editor, "Q knob").getSkewFactor(), 0.2, 1e-12);

    // Channel knobs show their parameter's own text.
    setParameter (p, "RIDER", 0.0f);
    EXPECT_EQ (find<juce::Slider> (editor, "RIDER knob").getTextFromValue (0.0), "OFF");
    EXPECT_EQ (find<juce::Slider> (editor, "TARGET knob").getTextFromValue (-14.0), "-14.0 dB");
}

namespace
{
// Depth-first search that tests root before its children and returns the first match, or null when
// there is none. An empty predicate accepts any component of type T. The component tree keeps
// ownership of what is returned.
template <typename T> T* findInWindow (juce::Component& root, std::function<bool (T&)> matches = {})
{
    if (auto* t = dynamic_cast<T*> (&root); t != nullptr && (! matches || matches (*t)))
        return t;
    for (auto* child : root.getChildren())
        if (auto* found = findInWindow<T> (*child, matches))
            return found;
    return nullptr;
}

// Finds the dialog among the top-level windows by its exact title, so a new title in the editor
// must be repeated here. Null means that it is not showing, which one test asks for after closing
// the window.
juce::Component* referenceDialog()
{
    for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
        if (auto* w = juce::TopLevelWindow::getTopLevelWindow (i);
            w->isVisible() && w->getName() == "Choose a reference audio file for MATCH")
            return w;
    return nullptr;
}
} // namespace

TEST (EditorActions, LoadAsksForAReferenceAndLoadsTheChosenFile)
{
    if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
        GTEST_SKIP() << "needs a display (run under xvfb-run)";

    tolerateXErrors();
    PlumoraProcessor p;
    testing_helpers::prepare (p, 1, 44100.0, 512);
    TestEditor editor (p);
    editor.addToDesktop (0);
    editor.setVisible (true);
    auto& load = find<juce::Button> (editor, "LOAD button");

    // Cancelled: nothing changes, and the tick lights the current profile again.
    click (load);
    EXPECT_TRUE (isLit (editor, "LOAD"));
    auto* dialog = referenceDialog();
    ASSERT_NE (dialog, nullptr);
    auto* browser = findInWindow<juce::FileBrowserComponent> (*dialog);
    ASSERT_NE (browser, nullptr);
    EXPECT_FALSE (browser->isSaveMode());
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    for (auto* name : { "voice.wav", "voice.aif", "voice.aiff", "voice.flac", "voice.mp3", "voice.ogg" })
        EXPECT_TRUE (browser->isFileSuitable (cwd.getChildFile (name))) << name;
    EXPECT_FALSE (browser->isFileSuitable (cwd.getChildFile ("notes.txt")));

    // 0 is the result of a cancelled dialog. Its callback arrives through the message loop, so
    // messages have to run before anything can be checked.
    dialog->exitModalState (0);
    pumpMessages (200);
    editor.timerCallback();
    EXPECT_EQ (raw (p, "VoiceProfile"), 0.0f);
    EXPECT_TRUE (isLit (editor, "MAN"));
    EXPECT_FALSE (isLit (editor, "LOAD"));
    EXPECT_EQ (p.getNumPendingJobs(), 0);

    // Chosen: the reference job loads it and selects LOAD.
    click (load);
    pumpMessages (100);
    dialog = referenceDialog();
    ASSERT_NE (dialog, nullptr);
    browser = findInWindow<juce::FileBrowserComponent> (*dialog);
    browser->setFileName (juce::File (PLUMORA_SOURCE_DIR).getChildFile ("examples/voice.flac").getFullPathName());
    pumpMessages (100); // the typed name reaches the dialog, which enables Open
    auto* open =
        findInWindow<juce::TextButton> (*dialog, [] (juce::TextButton& b) { return b.getButtonText() == "Open"; });
    ASSERT_NE (open, nullptr);
    click (*open);
    // Loading runs as a job, so this polls in steps of 20 ms until the profile reads 4 and gives
    // up after a nominal minute; the check below then reports the failure.
    for (int waited = 0; waited < 60000 && raw (p, "VoiceProfile") != 4.0f; waited += 20)
        pumpMessages (20);
    EXPECT_EQ (raw (p, "VoiceProfile"), 4.0f);
    editor.timerCallback();
    EXPECT_TRUE (isLit (editor, "LOAD"));
    EXPECT_FALSE (isLit (editor, "MAN"));
    // The profile can read 4 while the job is still finishing, so the job is waited for before the
    // processor goes out of scope.
    p.waitForJobs (60000);
    editor.removeFromDesktop();
}

TEST (EditorActions, AWindowClosedWithTheReferenceDialogOpenLoadsNothing)
{
    if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
        GTEST_SKIP() << "needs a display (run under xvfb-run)";

    tolerateXErrors();
    PlumoraProcessor p;
    testing_helpers::prepare (p, 1, 44100.0, 512);
    auto editor = std::make_unique<TestEditor> (p);
    editor->addToDesktop (0);
    editor->setVisible (true);

    click (find<juce::Button> (*editor, "LOAD button"));
    pumpMessages (100);
    auto* dialog = referenceDialog();
    ASSERT_NE (dialog, nullptr);
    auto* browser = findInWindow<juce::FileBrowserComponent> (*dialog);
    ASSERT_NE (browser, nullptr);
    // A file is already entered, so the dialog is one click away from loading when the window
    // goes.
    browser->setFileName (juce::File (PLUMORA_SOURCE_DIR).getChildFile ("examples/voice.flac").getFullPathName());
    pumpMessages (100);

    editor->removeFromDesktop();
    editor.reset();
    // Callbacks still queued from the dialog are delivered here, after the editor is gone. They
    // must neither touch it nor start a job.
    pumpMessages (300);

    EXPECT_EQ (referenceDialog(), nullptr);
    EXPECT_EQ (p.getNumPendingJobs(), 0);
    EXPECT_EQ (raw (p, "VoiceProfile"), 0.0f);
}
