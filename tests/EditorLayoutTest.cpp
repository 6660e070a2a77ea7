/*
 * Checks the plugin editor's geometry and painting: exact control bounds, visibility, stacking,
 * value box sizes, the dimmer's mask, resize limits and a few pixels. The tests build a processor,
 * open a TestEditor on it and look controls up by component ID. Editors that share a processor
 * also share its savedEditorSize, which outlives each editor and sets the size of the next one. A
 * click on the PRO EQ button toggles the panel and also sets the window size, so a test that wants
 * another size has to call setSize after the click.
 */
#include "EditorTestSupport.h"

#include <gtest/gtest.h>

using namespace editortest;

namespace
{
// One expected rectangle: the editor state to set up (size and panel), the component ID to look
// up, and where that component must lie.
struct Placement
{
    int width, height;
    bool proEq;
    const char* component;
    juce::Rectangle<int> bounds; // in editor coordinates
};

// Opens an editor at width x height, with the PRO EQ panel when asked.
std::unique_ptr<TestEditor> openAt (PlumoraProcessor& p, int width, int height, bool proEq)
{
    auto editor = std::make_unique<TestEditor> (p);
    // A new editor starts with the panel closed, so one click opens it. The click also resizes the
    // window to 900 wide, so it has to come before setSize or it would overwrite the requested
    // size.
    if (proEq)
        click (find<juce::Button> (*editor, "PRO EQ button"));
    editor->setSize (width, height);
    return editor;
}
} // namespace

// Compares whole-pixel rectangles exactly, so a change of rounding fails as surely as a moved
// control. The small knobs follow the integer width / 8 times 0.8, cut to whole pixels: 900 gives
// 112 and 89, 1800 gives 225 and 180, 450 gives 56 (not 56.25) and 44. A knob starts where its
// label ends: at 900 the DeESSER label covers y 61 to 81 and the knob begins at 81.
TEST (EditorLayout, ControlsSitWhereTheProportionalRulesPutThem)
{
    // The rows below the top edge hang from the DeESSER label, whose height comes
    // from the label font (0.013 x width): 14, 20 and 32 pixels at 450, 900 and 1800.
    const Placement table[] = {
        { 900, 350, false, "AUTO button", { 337, 3, 225, 39 } },
        { 900, 350, false, "ON switch", { 828, 6, 33, 33 } },
        { 900, 350, false, "DeESSER knob", { 52, 81, 89, 89 } },
        { 900, 350, false, "DeESSER label", { 52, 61, 89, 20 } },
        { 900, 350, false, "TARGET knob", { 151, 114, 179, 179 } },
        { 900, 350, false, "input frame", { 340, 99, 219, 179 } },
        { 900, 350, false, "level display", { 340, 99, 219, 179 } },
        { 900, 350, false, "learn cloud", { 340, 99, 219, 179 } },
        { 900, 350, false, "RIDER knob", { 569, 114, 179, 179 } },
        { 900, 350, false, "MATCH knob", { 758, 81, 89, 89 } },
        { 900, 350, false, "DeNOISER knob", { 52, 210, 89, 89 } },
        { 900, 350, false, "OUTPUT knob", { 758, 210, 89, 89 } },
        { 900, 350, false, "PRO EQ button", { 384, 310, 129, 39 } },
        { 900, 350, false, "MAN button", { 255, 52, 72, 36 } },
        { 900, 350, false, "WOMAN button", { 334, 52, 72, 36 } },
        { 900, 350, false, "TENOR button", { 414, 52, 72, 36 } },
        { 900, 350, false, "HIGH button", { 493, 52, 72, 36 } },
        { 900, 350, false, "LOAD button", { 572, 52, 72, 36 } },
        { 900, 350, false, "learn dimmer", { 0, 0, 900, 350 } },
        // The width is divided by 8 in integers: at 903 the knobs keep their 900 sizes.
        { 903, 351, false, "DeESSER knob", { 53, 81, 89, 89 } },
        { 903, 351, false, "TARGET knob", { 152, 114, 179, 179 } },

        { 900, 630, true, "AUTO button", { 337, 3, 225, 39 } },
        { 900, 630, true, "DeESSER knob", { 52, 80, 89, 89 } }, // top section 346 high: one pixel higher
        { 900, 630, true, "TARGET knob", { 151, 113, 179, 179 } },
        { 900, 630, true, "input frame", { 340, 98, 219, 179 } },
        { 900, 630, true, "PRO EQ button", { 384, 309, 129, 39 } },
        { 900, 630, true, "MAN button", { 255, 51, 72, 36 } },
        { 900, 630, true, "PRO EQ frame", { 54, 378, 657, 211 } },
        { 900, 630, true, "EQ analyser", { 54, 378, 657, 211 } },
        { 900, 630, true, "frequency curve", { 54, 378, 657, 211 } },
        { 900, 630, true, "XY pad", { 54, 378, 657, 211 } },
        { 900, 630, true, "GAIN knob", { 715, 420, 67, 67 } },
        { 900, 630, true, "Q knob", { 808, 420, 67, 67 } },
        { 900, 630, true, "FREQ knob", { 751, 492, 89, 89 } },
        { 900, 630, true, "band switch", { 781, 426, 29, 29 } },
        { 900, 630, true, "MATCH EQ label", { 762, 344, 67, 29 } },
        { 900, 630, true, "learn dimmer", { 0, 0, 900, 630 } },

        { 450, 175, false, "AUTO button", { 168, 1, 112, 19 } },
        { 450, 175, false, "ON switch", { 414, 3, 16, 16 } },
        { 450, 175, false, "DeESSER knob", { 26, 40, 44, 44 } },
        { 450, 175, false, "DeESSER label", { 26, 26, 44, 14 } },
        { 450, 175, false, "TARGET knob", { 75, 52, 89, 89 } },
        { 450, 175, false, "input frame", { 169, 45, 109, 89 } },
        { 450, 175, false, "RIDER knob", { 283, 52, 89, 89 } },
        { 450, 175, false, "MATCH knob", { 377, 40, 44, 44 } },
        { 450, 175, false, "DeNOISER knob", { 26, 104, 44, 44 } },
        { 450, 175, false, "OUTPUT knob", { 377, 104, 44, 44 } },
        { 450, 175, false, "PRO EQ button", { 191, 149, 64, 19 } },
        { 450, 175, false, "MAN button", { 127, 21, 36, 18 } },
        { 450, 175, false, "LOAD button", { 286, 21, 36, 18 } },

        { 1800, 700, false, "AUTO button", { 675, 6, 450, 79 } },
        { 1800, 700, false, "ON switch", { 1656, 13, 66, 66 } },
        { 1800, 700, false, "DeESSER knob", { 104, 163, 180, 180 } },
        { 1800, 700, false, "DeESSER label", { 104, 131, 180, 32 } },
        { 1800, 700, false, "TARGET knob", { 304, 239, 360, 360 } },
        { 1800, 700, false, "input frame", { 684, 208, 440, 360 } },
        { 1800, 700, false, "RIDER knob", { 1144, 239, 360, 360 } },
        { 1800, 700, false, "MATCH knob", { 1524, 163, 180, 180 } },
        { 1800, 700, false, "DeNOISER knob", { 104, 423, 180, 180 } },
        { 1800, 700, false, "OUTPUT knob", { 1524, 423, 180, 180 } },
        { 1800, 700, false, "PRO EQ button", { 774, 621, 260, 79 } }, // stops at the bottom edge (rule: 634)
        { 1800, 700, false, "MAN button", { 511, 113, 144, 72 } },
        { 1800, 700, false, "HIGH button", { 986, 113, 144, 72 } },
    };

    // One processor serves all rows, so each editor opens at a size left by the row before. That
    // does not matter here, because openAt sets the row's own size before anything is measured.
    PlumoraProcessor p;
    for (const auto& row : table)
    {
        auto editor = openAt (p, row.width, row.height, row.proEq);
        // An unknown ID throws and ends the whole test, while a wrong rectangle below is only
        // recorded and the remaining rows still run.
        auto& c = find (*editor, row.component);
        // boundsIn converts to editor coordinates, which nested controls need: the XY pad is a
        // child of the PRO EQ frame, so its own getBounds would be relative to that frame and not
        // to the window.
        EXPECT_EQ (boundsIn (*editor, c), row.bounds)
            << row.component << " at " << row.width << "x" << row.height << (row.proEq ? " with PRO EQ" : "");
    }
}

TEST (EditorLayout, NothingLeavesTheWindowAtAnySize)
{
    PlumoraProcessor p;
    for (bool proEq : { false, true })
    {
        TestEditor editor (p);
        if (proEq)
            click (find<juce::Button> (editor, "PRO EQ button"));
        // The step of 7 shares no factor with 8, so the widths run through every remainder of the
        // integer division by 8. The loop starts at 450 and its last width is 1794.
        for (int width = 450; width <= 1800; width += 7)
        {
            // Keeps the proportions the host would enforce, rounded to whole pixels: width 457
            // gives 178 with the panel closed (177.7) and 320 with it open (319.9).
            const int height = juce::roundToInt ((float) width * (proEq ? 630.0f : 350.0f) / 900.0f);
            editor.setSize (width, height);
            for (auto* child : editor.getChildren())
            {
                // Only direct children are checked, and their bounds are already in editor
                // coordinates. Hidden ones are skipped, so the panel's controls count only in the
                // pass that opens it.
                if (child->isVisible())
                {
                    EXPECT_TRUE (editor.getLocalBounds().contains (child->getBounds()))
                        << child->getComponentID() << " " << child->getBounds().toString() << " at " << width << "x"
                        << height;
                }
            }
        }
    }
}

TEST (EditorLayout, ThePanelShowsOnlyItsOwnControls)
{
    PlumoraProcessor p;
    const char* panelOnly[] = { "PRO EQ frame",   "GAIN knob",  "FREQ knob",  "Q knob", "band switch",
                                "MATCH EQ label", "GAIN label", "FREQ label", "Q label" };
    const char* alwaysShown[] = { "AUTO button", "ON switch",     "PRO EQ button", "MAN button",   "LOAD button",
                                  "MATCH knob",  "DeNOISER knob", "TARGET knob",   "RIDER knob",   "DeESSER knob",
                                  "OUTPUT knob", "TARGET label",  "input frame",   "level display" };

    // The third pass opens a new editor on a processor whose previous editor had the panel open:
    // the panel must start closed again, so its state may not carry over.
    for (bool proEq : { false, true, false })
    {
        TestEditor editor (p);
        if (proEq)
            click (find<juce::Button> (editor, "PRO EQ button"));
        // isVisible reads a component's own flag and ignores its parents, so each of these must be
        // switched itself; hiding a common parent would not satisfy the check.
        for (auto* id : panelOnly)
            EXPECT_EQ (find (editor, id).isVisible(), proEq) << id;
        for (auto* id : alwaysShown)
            EXPECT_TRUE (find (editor, id).isVisible()) << id;
        // Hidden until a learn runs; the dimmer lies above every other child.
        EXPECT_FALSE (find (editor, "learn dimmer").isVisible());
        EXPECT_FALSE (find (editor, "learn cloud").isVisible());
        // JUCE paints children in index order, so the last index is the one on top. A child added
        // after the dimmer would be drawn over it and stay bright during a learn.
        EXPECT_EQ (editor.getIndexOfChildComponent (&find (editor, "learn dimmer")),
                   editor.getNumChildComponents() - 1);
        // The XY pad lies above the displays it shares the frame with.
        auto& frame = find (editor, "PRO EQ frame");
        // JUCE also offers the mouse to the topmost child first, so the pad has to be last to
        // receive drags ahead of the displays under it.
        EXPECT_EQ (frame.getIndexOfChildComponent (&find (editor, "XY pad")), frame.getNumChildComponents() - 1);
    }
}

TEST (EditorLayout, ValueBoxesAreReadOnlyAndSizedByTheWidth)
{
    struct Box
    {
        const char* knob;
        int width, height;
    };
    // At 900 x 630: U = 89.6, Q1 = 67.2.
    const Box boxes[] = {
        { "DeESSER knob", 62, 17 }, { "DeNOISER knob", 62, 17 }, { "MATCH knob", 62, 17 },
        { "OUTPUT knob", 62, 17 },  { "TARGET knob", 76, 35 },   { "RIDER knob", 76, 35 },
        { "GAIN knob", 44, 13 },    { "FREQ knob", 71, 18 },     { "Q knob", 44, 13 },
    };

    PlumoraProcessor p;
    TestEditor editor (p);
    // Opens the panel and at the same time brings the window to 900 x 630, the size the table
    // assumes; no setSize is needed.
    click (find<juce::Button> (editor, "PRO EQ button"));
    for (const auto& box : boxes)
    {
        // The cast is part of the check: a component with this ID that is not a Slider makes find
        // throw.
        auto& knob = find<juce::Slider> (editor, box.knob);
        EXPECT_EQ (knob.getTextBoxWidth(), box.width) << box.knob;
        EXPECT_EQ (knob.getTextBoxHeight(), box.height) << box.knob;
        EXPECT_FALSE (knob.isTextBoxEditable()) << box.knob;
        EXPECT_EQ (knob.getTextBoxPosition(), juce::Slider::TextBoxBelow) << box.knob;
    }
}

TEST (EditorLayout, DimmerLeavesTheInputFrameAndTheAutoPillUncovered)
{
    PlumoraProcessor p;
    for (int width : { 900, 1350 })
    {
        TestEditor editor (p);
        // Gives 350 for 900 and 525 for 1350, so the mask is checked at the default size and again
        // after it has been rebuilt for a larger one.
        editor.setSize (width, juce::roundToInt (width * 350.0f / 900.0f));
        auto& dimmer = find<LearnDimmer> (editor, "learn dimmer");
        // getBounds is relative to the parent, while the mask is in the dimmer's own coordinates.
        // The two agree as long as both controls are direct children of the editor and the dimmer
        // starts at 0, 0.
        const auto frame = find (editor, "input frame").getBounds().toFloat();
        const auto autoButton = find (editor, "AUTO button").getBounds().toFloat();

        // With even-odd filling, a point enclosed by two nested outlines counts as outside, so an
        // outline inside a larger one cuts a hole. Non-zero winding could fill those holes,
        // depending on the direction of the outlines.
        EXPECT_FALSE (dimmer.mask.isUsingNonZeroWinding());
        EXPECT_FALSE (dimmer.mask.contains (frame.getCentre())) << width;
        EXPECT_FALSE (dimmer.mask.contains (autoButton.getCentre())) << width;
        // The pill is inset: the button's own corners stay dimmed.
        EXPECT_TRUE (dimmer.mask.contains (autoButton.getTopLeft() + juce::Point<float> (1.0f, 1.0f))) << width;
        // The frame's hole does not reach the corner either: at width 900 the frame starts at 340,
        // 99 and the point 341, 100 must still be dimmed.
        EXPECT_TRUE (dimmer.mask.contains (frame.getTopLeft() + juce::Point<float> (1.0f, 1.0f))) << width;
        EXPECT_TRUE (dimmer.mask.contains (find (editor, "DeESSER knob").getBounds().getCentre().toFloat()));
        EXPECT_TRUE (dimmer.mask.contains (find (editor, "MAN button").getBounds().getCentre().toFloat()));
    }
}

TEST (EditorLayout, EveryLayoutStoresTheWidthForTheNextEditor)
{
    PlumoraProcessor p;
    {
        // The inner scope destroys this editor before the stored size is read, so only the
        // processor can carry it to the next editor. With nothing stored by an earlier editor, the
        // window opens at 900 x 350.
        TestEditor editor (p);
        EXPECT_EQ (editor.getWidth(), 900);
        EXPECT_EQ (editor.getHeight(), 350);
        editor.setSize (1200, 467); // as the host resizes it
    }
    EXPECT_EQ (p.savedEditorSize.width, 1200);
    EXPECT_EQ (p.savedEditorSize.height, 467);

    TestEditor reopened (p);
    EXPECT_EQ (reopened.getWidth(), 1200);
    EXPECT_EQ (reopened.getHeight(), 467); // 350 x 1200 / 900, rounded

    // Limits and proportions for the host.
    auto* constrainer = reopened.getConstrainer();
    // ASSERT rather than EXPECT, because the lines below dereference the pointer and must not run
    // when it is null.
    ASSERT_NE (constrainer, nullptr);
    // The comparison is exact and the quotient is a float widened to double. Dividing in double
    // gives a slightly different value, so an editor that computed the ratio that way would fail
    // here.
    EXPECT_EQ (constrainer->getFixedAspectRatio(), (double) (900.0f / 350.0f));
    // The limits are half and double the default 900 x 350, so both corners of the range keep the
    // same proportions.
    EXPECT_EQ (constrainer->getMinimumWidth(), 450);
    EXPECT_EQ (constrainer->getMaximumWidth(), 1800);
    EXPECT_EQ (constrainer->getMinimumHeight(), 175);
    EXPECT_EQ (constrainer->getMaximumHeight(), 700);
    EXPECT_TRUE (reopened.isResizable());
}

TEST (EditorLayout, ProEqResetsTheWidthAndSwitchesTheProportions)
{
    PlumoraProcessor p;
    // Set before the editor is built, so that it opens at 1200 and the reset to 900 by the click
    // can be seen.
    p.savedEditorSize = { 1200, 467 };
    TestEditor editor (p);
    auto& proEq = find<juce::Button> (editor, "PRO EQ button");
    // Fetched once and read after both clicks, so the test relies on the editor changing the
    // limits of one constrainer instead of replacing the object.
    auto* constrainer = editor.getConstrainer();

    click (proEq);
    EXPECT_EQ (editor.getBounds().getWidth(), 900);
    EXPECT_EQ (editor.getHeight(), 630);
    EXPECT_EQ (constrainer->getFixedAspectRatio(), (double) (900.0f / 630.0f));
    EXPECT_EQ (constrainer->getMinimumHeight(), 315);
    EXPECT_EQ (constrainer->getMaximumHeight(), 1260);
    EXPECT_EQ (p.savedEditorSize.width, 900);
    EXPECT_EQ (p.savedEditorSize.height, 350); // the stored height keeps the closed proportions

    // Closing keeps the width at 900 and does not return to the 1200 from before the panel was
    // opened; ratio and height limits go back to the closed values.
    click (proEq);
    EXPECT_EQ (editor.getWidth(), 900);
    EXPECT_EQ (editor.getHeight(), 350);
    EXPECT_EQ (constrainer->getFixedAspectRatio(), (double) (900.0f / 350.0f));
    EXPECT_EQ (constrainer->getMinimumHeight(), 175);
    EXPECT_EQ (constrainer->getMaximumHeight(), 700);
    EXPECT_FALSE (find (editor, "PRO EQ frame").isVisible());
}

TEST (EditorLayout, PaintsAnOpaqueWindowWithItsPanels)
{
    PlumoraProcessor p;
    TestEditor editor (p);
    // An opaque component promises JUCE that it fills its whole area, and what lies behind it is
    // then not painted; any gap would show leftover pixels.
    EXPECT_TRUE (editor.isOpaque());

    // At scale 1 an image pixel equals an editor coordinate, so the fixed points below hold only
    // for the default 900 x 350. The DeNOISER knob starts at x 52, which puts 40 to its left.
    const auto image = editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f);
    // Background gradient at the corners; the main panel darker than the background.
    const auto corner = image.getPixelAt (2, 2);
    EXPECT_EQ (corner.getAlpha(), 255);
    EXPECT_GT (corner.getRed(), 150);              // rose
    const auto panel = image.getPixelAt (40, 290); // inside the main panel, left of DeNOISER
    EXPECT_LT (panel.getBrightness(), corner.getBrightness());
    // The input frame's dark surround, just left of the frame.
    const auto surround = image.getPixelAt (336, 180);
    // The input frame starts at x 340 and spans y 99 to 278, so 336, 180 lies four pixels outside
    // its left edge. The limit 0x30 is 48 of 255.
    EXPECT_LT (surround.getRed(), 0x30);
}
