// The editor driven as a user drives it: clicks and drags on the real components found
// in the editor's tree, with a host moving parameters in between.

#include "GuiHarness.h"
#include "UserEvents.h"
#include "support/AudioThreadGuard.h"
#include "support/StateFiles.h"

#include <gtest/gtest.h>

#include <thread>

using namespace zel::test;
namespace state_files = zel::test::state_files;

namespace
{
// Helpers over the fixture's open editor. They find components in the editor's tree, read what the
// central panel shows and drag the large knob. Each helper reads the editor that is open at the
// time of the call, so after `closeEditor()` a test must call `openEditor()` before using any of
// them again.
class Editor : public EditorFixture
{
protected:
    // Looks a button up by its `shortName` anywhere in the editor's tree, so tests reach it as a
    // user would rather than through a member. The names used here are the section buttons
    // ("gain", "gate", "eq", "ir", "fx") and the quick slots ("p1" to "p5"); a missing name is
    // reported with the name itself.
    CustomButton& section (const char* shortName)
    {
        auto* b = findInTree<CustomButton> (*editor, [&] (CustomButton& c) { return c.shortName == shortName; });
        EXPECT_NE (b, nullptr) << shortName;
        return *b;
    }

    // Matches on the component name rather than a member, e.g. "ResizeButton" or "TunerButton". A
    // test that passes here therefore also proves the button sits in the tree a user can reach.
    juce::Button& namedButton (const char* name)
    {
        auto* b = findInTree<juce::Button> (*editor, [&] (juce::Button& c) { return c.getName() == name; });
        EXPECT_NE (b, nullptr) << name;
        return *b;
    }

    CustomRotarySlider& knob() { return panel().mainKnob; }
    // Section captions end in a newline ("AMP 1\n", "UNDERTOW\n"), while a preset name shown here
    // carries none. Expectations below compare against exactly those strings.
    juce::String caption() { return panel().captionLabel.getText(); }
    juce::String valueText() { return panel().valueLabel.getText(); }

    /** The one section button that is on, by its short name ("" when none or several). */
    juce::String selectedSection()
    {
        // Counting the lit buttons, instead of returning the first one found, makes an expectation
        // such as "eq" fail also when a second section button stays on by mistake.
        juce::String on;
        int count = 0;
        for (auto* b : panel().bottomButtons)
            if (b->isOn != 0)
            {
                on = b->shortName;
                ++count;
            }
        return count == 1 ? on : juce::String();
    }

    /** The one quick slot that is lit (-1 when none or several). */
    int litSlot()
    {
        // The result is a 0-based index into `presetButtons`: slot P1 is 0 and P3 is 2. Several
        // lit slots count as none, just as no lit slot does.
        int lit = -1, count = 0;
        for (int i = 0; i < panel().presetButtons.size(); ++i)
            if (panel().presetButtons[i]->isOn != 0)
            {
                lit = i;
                ++count;
            }
        return count == 1 ? lit : -1;
    }

    /** Turns the large knob upwards by a drag on it. */
    void turnKnobUp (float pixels = 60.0f)
    {
        // Screen y grows downwards, so the negative offset moves the pointer up. With the default
        // of 60 the drag ends 60 pixels above the knob's centre, which raises the bound parameter.
        const auto c = Pointer::centreOf (knob());
        pointer->drag (knob(), c, c.translated (0.0f, -pixels));
    }
};

// The side is 980 pixels times the processor's scale, so the fixture's editor at 735 shows the
// processor starting at 0.75. The loop then checks 1.0 → 980, 0.75 → 735 and 0.5 → 490, and that
// the panel fills the whole editor at each size.
TEST_F (Editor, CreateEditorGivesTheProductsWindowAtTheProcessorsScale)
{
    EXPECT_TRUE (processor->hasEditor());
    EXPECT_EQ (editor->getWidth(), 735);
    EXPECT_EQ (editor->getHeight(), 735);
    EXPECT_FALSE (editor->isResizable());
    EXPECT_EQ (processor->getActiveEditor(), editor.get());

    const std::pair<double, int> cases[] = { { 1.0, 980 }, { 0.75, 735 }, { 0.5, 490 } };
    for (const auto& [scale, side] : cases)
    {
        // The scale is changed between a close and an open, so each size comes from a freshly
        // created editor rather than from resizing the one already open.
        closeEditor();
        processor->scale = scale;
        openEditor();
        EXPECT_EQ (editor->getWidth(), side) << scale;
        EXPECT_EQ (editor->getHeight(), side) << scale;
        EXPECT_EQ (panel().getBounds(), juce::Rectangle<int> (0, 0, side, side));
    }
}

// The 0.75 figures are the 1.0 ones scaled: 242 × 0.75 = 181.5, 254 × 0.75 = 190.5, 496 × 0.75 =
// 372 and 500 × 0.75 = 375. The tolerance of one pixel absorbs the rounding of half pixels.
TEST_F (Editor, LayoutFollowsTheScale)
{
    // The large knob's image is 499 x 500: at scale 1.0 the knob is about 496 x 500 at (242, 254).
    closeEditor();
    processor->scale = 1.0;
    openEditor();
    auto b = knob().getBounds();
    EXPECT_NEAR (b.getX(), 242, 1);
    EXPECT_NEAR (b.getY(), 254, 1);
    EXPECT_NEAR (b.getWidth(), 496, 1);
    EXPECT_NEAR (b.getHeight(), 500, 1);

    closeEditor();
    processor->scale = 0.75;
    openEditor();
    b = knob().getBounds();
    EXPECT_NEAR (b.getX(), 181.5, 1);
    EXPECT_NEAR (b.getY(), 190.5, 1);
    EXPECT_NEAR (b.getWidth(), 372, 1);
    EXPECT_NEAR (b.getHeight(), 375, 1);

    // The buttons sit where the table puts them, at their image sizes.
    const auto gate = section ("gate").getBounds();
    // Traced at 0.75: the gate button's x is 211.5 × 0.75 ≈ 158.6 and its width 108 × 0.75 = 81;
    // p1's y is 183.5 × 0.75 ≈ 137.6.
    EXPECT_NEAR (gate.getX(), 211.5 * 0.75, 1);
    EXPECT_NEAR (gate.getWidth(), 108 * 0.75, 1);
    const auto p1 = section ("p1").getBounds();
    EXPECT_NEAR (p1.getY(), 183.5 * 0.75, 1);
    EXPECT_NEAR (p1.getHeight(), 69 * 0.75, 1);
    // The preset strip may be at most 75 pixels of a 980-pixel window, scaled: round(735 × 75 /
    // 980) = round(56.25) = 56 pixels at this size.
    EXPECT_LE (panel().presetPanel.getHeight(), juce::roundToInt (735 * 75.0 / 980.0));
}

TEST_F (Editor, ASizeForcedOnTheWindowFromOutsideIsRefusedAtEveryScale)
{
    // A window manager resizes the window itself, as the user's desktop may: the editor
    // stays at one of its three sizes with its layout whole.
    for (const double scale : { 0.75, 1.0, 0.5 })
    {
        // The scales run 0.75, 1.0, 0.5, so each step changes the size of the open editor.
        // `refreshFromProcessor` applies the new scale without reopening, and `side` is round(980
        // × scale), e.g. 490 at 0.5.
        SCOPED_TRACE (scale);
        processor->scale = scale;
        editor->refreshFromProcessor();
        const int side = juce::roundToInt (980 * scale);
        ASSERT_EQ (editor->getWidth(), side);
        const auto layout = panel().mainKnob.getBounds();

        for (const auto forced : { juce::Rectangle<int> (40, 40, 400, 300), juce::Rectangle<int> (40, 40, 1200, 900) })
        {
            // This sets the native window's bounds directly, as a window manager would; the second
            // argument says the window is not going full screen. One forced size is smaller than
            // every scale and one is larger.
            editor->getPeer()->setBounds (forced, false);
            // The result of `pumpUntil` is not asserted here; the expectations below report any
            // failure. `pumpMessages(50)` then lets a late resize arrive, so a window that snaps
            // back and is later pushed again still fails.
            pumpUntil ([&] { return editor->getWidth() == side && editor->getPeer()->getBounds().getWidth() == side; }, 2000);
            pumpMessages (50);
            EXPECT_EQ (editor->getWidth(), side);
            EXPECT_EQ (editor->getHeight(), side);
            EXPECT_EQ (editor->getPeer()->getBounds().getWidth(), side) << "the window follows the editor";
            EXPECT_EQ (editor->getPeer()->getBounds().getHeight(), side);
            EXPECT_EQ (panel().getBounds(), editor->getLocalBounds());
            // `layout` was taken before the forced sizes, so a relayout at 400 × 300 or 1200 × 900
            // would move the knob and fail here even if the outer size came back.
            EXPECT_EQ (panel().mainKnob.getBounds(), layout) << "the layout is the scale's";
        }
        // Refusing the size must not change the stored scale either: it stays at the value set for
        // this round.
        EXPECT_DOUBLE_EQ (processor->scale, scale);
    }
}

TEST_F (Editor, TheResizeButtonStepsThroughTheThreeScalesAndSavesThem)
{
    auto& resize = namedButton ("ResizeButton");
    // From the fixture's 0.75 each click moves to the next entry: 0.75 → 0.5 → 1.0 → 0.75 → 0.5.
    // The same scale must show in the processor, in the state's "size" property and in the panel.
    const std::pair<double, int> steps[] = { { 0.5, 490 }, { 1.0, 980 }, { 0.75, 735 }, { 0.5, 490 } };
    for (const auto& [scale, side] : steps)
    {
        pointer->click (resize);
        EXPECT_EQ (editor->getWidth(), side);
        EXPECT_EQ (editor->getHeight(), side);
        EXPECT_DOUBLE_EQ (processor->scale, scale);
        EXPECT_DOUBLE_EQ ((double) property ("size"), scale);
        EXPECT_DOUBLE_EQ (panel().scale, scale);
    }

    // Off-step scales step as the thresholds say: 0.8 -> 0.5, 0.6 -> 1.0.
    for (const auto& [from, to] : { std::pair<double, double> { 0.8, 0.5 }, { 0.6, 1.0 } })
    {
        // Setting the editor's scale off the three steps checks where a click goes from there. 0.8
        // steps to 0.5, as 0.75 does, and 0.6 steps to 1.0, as 0.5 does.
        editor->scale = from;
        pointer->click (resize);
        EXPECT_DOUBLE_EQ (editor->scale, to) << from;
    }
}

TEST_F (Editor, TheScaleIsRestoredFromTheStateIntoANewAndAnOpenEditor)
{
    pointer->click (namedButton ("ResizeButton")); // 0.75 -> 0.5
    juce::MemoryBlock saved;
    processor->getStateInformation (saved);

    // A new instance restores it and opens at that size.
    auto other = std::make_unique<EqAudioProcessor>();
    // The saved block comes from the first processor, so the second one opens at the 0.5 set by
    // the click above, i.e. 490 pixels.
    other->setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_DOUBLE_EQ (other->scale, 0.5);
    std::unique_ptr<juce::AudioProcessorEditor> otherEditor (other->createEditorIfNeeded());
    EXPECT_EQ (otherEditor->getWidth(), 490);

    // A restore into an instance whose editor is open resizes the open window.
    const auto state = state_files::savedTree (*processor);
    ASSERT_TRUE (state.isValid());
    // Only "size" differs from the tree just saved. The resize of the editor that is already open
    // is checked with `pumpUntil`, because it may arrive through messages rather than during the
    // restore call itself.
    state_files::restore (*other, state_files::withProperty (state.createCopy(), "size", 1.0));
    EXPECT_TRUE (pumpUntil ([&] { return otherEditor->getWidth() == 980; })) << otherEditor->getWidth();

    // ... also when the host restores on a thread of its own.
    const auto medium = state_files::withProperty (state.createCopy(), "size", 0.75);
    // The restore runs and finishes on another thread before any message is pumped. The editor can
    // then only reach 735 through work the restore leaves for the message thread.
    std::thread host ([&] { state_files::restore (*other, medium); });
    host.join();
    EXPECT_TRUE (pumpUntil ([&] { return otherEditor->getWidth() == 735; }));
    otherEditor.reset();
}

// `index` is the value stored in the "lastBottomButton" property: gain 0, gate 1, eq 2, ir 3, fx
// 4. `target` is the parameter the large knob binds to, and a null caption marks the ir section,
// which hides the knob.
struct SectionCase
{
    const char* shortName;
    int index;
    const char* target;
    const char* caption;
    bool knobShown;
};

TEST_F (Editor, EachSectionButtonSelectsItsSectionAndBindsTheLargeKnob)
{
    // The first modes are set beforehand, so the expected targets are the first-mode parameters:
    // "noise gate", "eq1" and "delay mix" with fx mode 0.
    setByHost ("is pre gate", 1.0f);
    setByHost ("is eq 1", 1.0f);
    processor->setFxMode (0);
    const SectionCase cases[] = {
        { "gate", 1, "noise gate", "GATE\n", true }, { "eq", 2, "eq1", "UNDERTOW\n", true },
        { "fx", 4, "delay mix", "DELAY\n", true },   { "ir", 3, "ir selection", nullptr, false },
        { "gain", 0, "amp gain", "AMP 1\n", true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.shortName);
        pointer->click (section (c.shortName));
        EXPECT_EQ (selectedSection(), c.shortName);
        EXPECT_EQ (processor->selectedSection, c.shortName);
        EXPECT_EQ (processor->knobParameterId, c.target);
        EXPECT_EQ ((int) property ("lastBottomButton"), c.index);
        EXPECT_EQ (knob().isVisible(), c.knobShown);
        EXPECT_EQ (panel().irNameField.isVisible(), ! c.knobShown);
        if (! c.knobShown)
        {
            EXPECT_FALSE (panel().captionLabel.isVisible()) << "the browser names the response";
            continue;
        }
        EXPECT_TRUE (panel().captionLabel.isVisible());
        EXPECT_EQ (knob().targetId, c.target);
        EXPECT_EQ (caption(), c.caption);
        // The knob shows the parameter's plain value, within 1e-4, rather than a normalised one.
        EXPECT_NEAR (knob().getValue(), value (c.target), 1e-4);

        // The knob drives that parameter: a drag upwards raises it.
        const float before = value (c.target);
        turnKnobUp();
        EXPECT_GT (value (c.target), before) << "the knob is bound to " << c.target;
    }
}

TEST_F (Editor, ClickingTheSelectedButtonAgainSwitchesTheSecondMode)
{
    pointer->click (section ("gain"));
    // The voice is read before the second click, so the test works whichever voice the fixture's
    // state left on.
    const bool amp1 = value ("is amp 1") > 0.5f;
    pointer->click (section ("gain"));
    EXPECT_EQ (value ("is amp 1") > 0.5f, ! amp1);
    EXPECT_EQ (processor->knobParameterId, "amp gain");
    EXPECT_EQ (caption(), amp1 ? "AMP 2\n" : "AMP 1\n");

    setByHost ("is eq 1", 1.0f);
    setByHost ("eq1", 0.0f);
    // With "eq1" and "eq2" both at 0, the knob's value cannot tell the two tones apart; only the
    // caption and `targetId` show which mode is bound.
    setByHost ("eq2", 0.0f); // same value: the caption must follow the mode all the same
    pointer->click (section ("eq"));
    EXPECT_EQ (caption(), "UNDERTOW\n");
    pointer->click (section ("eq"));
    EXPECT_LT (value ("is eq 1"), 0.5f);
    EXPECT_EQ (knob().targetId, "eq2");
    EXPECT_EQ (caption(), "SHIMMER\n");
    // An eq value of 0 reads "50%". The text cases below trace the range: -6 → "0%" and 6 →
    // "100%".
    EXPECT_EQ (valueText(), "50%");
    pointer->click (section ("eq"));
    EXPECT_EQ (knob().targetId, "eq1");

    setByHost ("is pre gate", 1.0f);
    pointer->click (section ("gate"));
    EXPECT_EQ (knob().targetId, "noise gate");
    pointer->click (section ("gate"));
    EXPECT_EQ (knob().targetId, "compressor");
    EXPECT_EQ (caption(), "COMPRESSOR\n");

    processor->setFxMode (0);
    // This first click only selects fx, since gate was selected. Each click in the loop then steps
    // the mode 0 → 1 → 2 and wraps back to 0, storing it in "currentFxMode".
    pointer->click (section ("fx"));
    const std::pair<int, const char*> cycle[] = { { 1, "REVERB\n" }, { 2, "CHORUS\n" }, { 0, "DELAY\n" }, { 1, "REVERB\n" } };
    for (const auto& [mode, text] : cycle)
    {
        pointer->click (section ("fx"));
        EXPECT_EQ (processor->fxMode, mode);
        EXPECT_EQ ((int) property ("currentFxMode"), mode);
        EXPECT_EQ (caption(), text);
    }

    // ir has no second mode.
    pointer->click (section ("ir"));
    // A second click on ir is handled like any repeated click, but it must leave the ir section
    // selected and the knob hidden.
    pointer->click (section ("ir"));
    EXPECT_EQ (selectedSection(), "ir");
    EXPECT_FALSE (knob().isVisible());
}

struct TextCase
{
    const char* section;
    const char* parameter;
    float value;
    const char* caption;
    const char* valueText;
};

TEST_F (Editor, HostAutomationMovesTheKnobAndItsLabels)
{
    setByHost ("is pre gate", 1.0f);
    setByHost ("is eq 1", 1.0f);
    // fx mode 1 binds "reverb", so the fx cases read the reverb caption and texts. Reverb at 0
    // reads "Off", while the gate's floor of -100 reads "OFF".
    processor->setFxMode (1);
    const TextCase cases[] = {
        { "eq", "eq1", 0.0f, "UNDERTOW\n", "50%" },      { "eq", "eq1", -6.0f, "UNDERTOW\n", "0%" },
        { "eq", "eq1", 6.0f, "UNDERTOW\n", "100%" },     { "fx", "reverb", 0.0f, "REVERB\n", "Off" },
        { "fx", "reverb", 0.25f, "REVERB\n", "25%" },   { "gate", "noise gate", -100.0f, "GATE\n", "OFF" },
        { "gate", "noise gate", -40.0f, "GATE\n", "-40.0 dB" }, { "gain", "amp gain", 3.0f, "AMP 1\n", "3.0" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.parameter) + " " + std::to_string (c.value));
        // The section is clicked only when it is not selected yet, because a click on the selected
        // button switches its mode (see the test above) and would bind another parameter.
        if (selectedSection() != c.section)
            pointer->click (section (c.section));
        setByHost (c.parameter, c.value);
        EXPECT_NEAR (knob().getValue(), value (c.parameter), 1e-4);
        EXPECT_EQ (caption(), c.caption);
        EXPECT_EQ (valueText(), c.valueText);
    }

    // The small knobs follow their parameters and show decibels.
    setByHost ("input gain", -3.5f);
    EXPECT_NEAR (panel().inputKnob.getValue(), -3.5, 1e-4);
    // The input label shows twice the stored value: a stored -3.5 reads "-7.0 dB". The output
    // label shows the stored value itself, so 4.0 reads "4.0 dB".
    EXPECT_EQ (panel().inputLabel.getText(), "-7.0 dB") << "the level a stored -3.5 applies";
    setByHost ("output gain", 4.0f);
    EXPECT_EQ (panel().outputLabel.getText(), "4.0 dB");

    // A host thread's change arrives on the message thread.
    std::thread host ([&] { setByHost ("amp gain", 8.5f); });
    host.join();
    EXPECT_TRUE (pumpUntil ([&] { return std::abs (knob().getValue() - 8.5) < 1e-4; }));
    EXPECT_EQ (valueText(), "8.5");
}

TEST_F (Editor, TheInputKnobReadsTheLevelItApplies)
{
    // The stored "input gain" v changes the level by 2 v dB: the knob's read-out says so,
    // as the host's text for the parameter does.
    auto* param = processor->apvts.getParameter ("input gain");
    const struct
    {
        float stored;
        const char* shown;
    } cases[] = { { 6.0f, "12.0 dB" }, { -20.0f, "-40.0 dB" }, { 20.0f, "40.0 dB" }, { 0.1f, "0.2 dB" }, { 0.0f, "0.0 dB" } };
    for (const auto& c : cases)
    {
        setByHost ("input gain", c.stored);
        EXPECT_EQ (panel().inputLabel.getText(), c.shown) << "stored " << c.stored;
        EXPECT_EQ (panel().inputKnob.getTextFromValue (c.stored), c.shown) << "the knob's own text";
        EXPECT_NEAR (panel().inputKnob.getValueFromText (c.shown), c.stored, 1.0e-4) << c.shown;
    }

    // The player turns the knob up: wherever it stops, it reads what the host reads.
    auto& input = panel().inputKnob;
    const auto centre = input.getLocalBounds().toFloat().getCentre();
    // A drag of 37 pixels tends to stop at a value that is not round. That makes the comparison
    // with the host's own text below a real check of rounding.
    pointer->drag (input, centre, centre.translated (0.0f, -37.0f));
    ASSERT_GT (param->convertFrom0to1 (param->getValue()), 0.5f) << "the drag turned the knob up";
    EXPECT_EQ (panel().inputLabel.getText(), param->getCurrentValueAsText());
    // `convertFrom0to1` turns the parameter's normalised value into the stored plain one. The
    // label must read twice that, within 0.051, i.e. half of the last shown digit plus a margin.
    EXPECT_NEAR (panel().inputLabel.getText().getFloatValue(), 2.0 * param->convertFrom0to1 (param->getValue()), 0.051);
}

TEST_F (Editor, DoubleClickAndAltClickRestoreTheResetValues)
{
    setByHost ("is pre gate", 1.0f);
    setByHost ("noise gate", -40.0f);
    pointer->click (section ("gate"));
    pointer->doubleClick (knob());
    // Each reset value is traced here: noise gate -100 ("OFF"), compressor 0, amp gain 7 and input
    // gain 0.
    EXPECT_FLOAT_EQ (value ("noise gate"), -100.0f);
    EXPECT_EQ (valueText(), "OFF");

    pointer->click (section ("gate")); // compressor mode
    setByHost ("compressor", 0.6f);
    pointer->doubleClick (knob());
    EXPECT_FLOAT_EQ (value ("compressor"), 0.0f);

    pointer->click (section ("gain"));
    setByHost ("amp gain", 2.0f);
    pointer->doubleClick (knob());
    EXPECT_FLOAT_EQ (value ("amp gain"), 7.0f) << "the parameter's default";

    // Alt-click on a small knob, and 5 pixels beside it (the panel forwards the press).
    auto& input = panel().inputKnob;
    setByHost ("input gain", 6.0f);
    pointer->click (input, juce::ModifierKeys::altModifier);
    EXPECT_FLOAT_EQ (value ("input gain"), 0.0f);

    setByHost ("input gain", 6.0f);
    // Coordinates are local to the knob, so x = -5 lies left of its bounds at its vertical centre.
    // -5 reaches the knob through the panel, while -15 leaves the value at 6.
    pointer->clickAt (input, { -5.0f, (float) input.getHeight() / 2.0f }, juce::ModifierKeys::altModifier);
    EXPECT_FLOAT_EQ (value ("input gain"), 0.0f) << "a press 5 pixels to the left reaches the knob";

    setByHost ("input gain", 6.0f);
    pointer->clickAt (input, { -15.0f, (float) input.getHeight() / 2.0f }, juce::ModifierKeys::altModifier);
    EXPECT_FLOAT_EQ (value ("input gain"), 6.0f) << "15 pixels away reaches nothing";
}

TEST_F (Editor, APressBesideASmallKnobEndsTheGestureItStarts)
{
    auto& input = panel().inputKnob;
    // `GestureCounter` records begins, ends and value changes of one parameter. Its `events`
    // string is read below as "(v)" for one gesture around one change, and as "" when nothing
    // happened.
    GestureCounter gestures (*processor->apvts.getParameter ("input gain"));
    const float before = value ("input gain");

    const juce::Point<float> beside { -5.0f, (float) input.getHeight() / 2.0f };
    pointer->drag (input, beside, beside.translated (0.0f, -40.0f));
    EXPECT_GT (value ("input gain"), before) << "the drag beside the knob turns it";
    EXPECT_EQ (gestures.begins, 1) << gestures.events;
    EXPECT_EQ (gestures.ends, 1) << "every gesture the forwarded press starts is ended";
    // Every value change of the drag must fall between the begin and the end, so a host can group
    // the drag into one undo step.
    EXPECT_TRUE (changesInsideGestures (gestures.events)) << gestures.events;

    // A forwarded press that moves nothing changes nothing, and leaves no gesture open.
    gestures.clear();
    const float turned = value ("input gain");
    pointer->clickAt (input, beside);
    EXPECT_FLOAT_EQ (value ("input gain"), turned);
    EXPECT_EQ (gestures.events, "") << "a press that changes nothing is no gesture";
}

TEST_F (Editor, SettingTheLastButtonPropertiesReselectsTheButtons)
{
    // The properties are set directly on the state, with no click. The editor must follow the tree
    // itself, as it does after a host restore.
    processor->apvts.state.setProperty ("lastBottomButton", 2, nullptr);
    EXPECT_EQ (selectedSection(), "eq");
    processor->apvts.state.setProperty ("lastBottomButton", 4, nullptr);
    EXPECT_EQ (selectedSection(), "fx");

    processor->apvts.state.setProperty ("lastPresetButton", 3, nullptr);
    // Slot index 3 is P4: its "p4 state" parameter turns on and P1's turns off.
    EXPECT_EQ (litSlot(), 3);
    EXPECT_GT (value ("p4 state"), 0.5f);
    EXPECT_LT (value ("p1 state"), 0.5f);

    // Out-of-range values (a damaged preset) select nothing new and break nothing.
    processor->apvts.state.setProperty ("lastBottomButton", 9, nullptr);
    EXPECT_EQ (selectedSection(), "fx");
}

TEST_F (Editor, ReopeningRestoresTheSectionAndSlotTheProcessorRemembers)
{
    // The slot first: its preset load re-selects the section the preset names.
    pointer->click (section ("p3"));
    pointer->click (section ("eq"));
    closeEditor();
    openEditor();
    EXPECT_EQ (selectedSection(), "eq");
    // `presetButtons[2]` is P3, the slot clicked first; after reopening, the editor must no longer
    // be in its restoring state.
    EXPECT_EQ (panel().presetButtons[2]->isOn, 1);
    EXPECT_EQ (knob().targetId, value ("is eq 1") > 0.5f ? "eq1" : "eq2");
    EXPECT_FALSE (processor->editorRestoring);
}

TEST_F (Editor, TheTunerButtonSwitchesTheTunerAndClosingTheWindowStopsIt)
{
    auto& tuner = namedButton ("TunerButton");
    pointer->click (tuner);
    EXPECT_TRUE (editor->tunerVisible);
    EXPECT_TRUE (editor->tunerPanel.isVisible());
    EXPECT_TRUE (processor->tunerEnabled.load());
    EXPECT_TRUE (processor->tunerMute.load());

    // The reference label rounds to whole hertz: 440.5 reads "441" and 440.4 reads "440". The
    // label is refreshed asynchronously, so the test pumps until it changes.
    processor->referencePitch.store (440.5f);
    pumpUntil ([&] { return editor->tunerPanel.referenceLabel.getText().isNotEmpty(); });
    EXPECT_EQ (editor->tunerPanel.referenceLabel.getText(), "A= 441 Hertz");
    processor->referencePitch.store (440.4f);
    pumpUntil ([&] { return editor->tunerPanel.referenceLabel.getText() == "A= 440 Hertz"; });
    EXPECT_EQ (editor->tunerPanel.referenceLabel.getText(), "A= 440 Hertz");

    pointer->click (tuner);
    EXPECT_FALSE (editor->tunerPanel.isVisible());
    EXPECT_FALSE (processor->tunerEnabled.load());

    // The tuner is switched on again so that closing the editor, not the button, is what must turn
    // it off and unmute.
    pointer->click (tuner);
    closeEditor();
    EXPECT_FALSE (processor->tunerEnabled.load());
    EXPECT_FALSE (processor->tunerMute.load());
}

TEST_F (Editor, APluginHasNoSettingsButton)
{
    // Tests run as a plug-in host does: not the standalone application.
    EXPECT_EQ (findInTree<juce::Button> (*editor, [] (juce::Button& b) { return b.getName() == "SettingsButton"; }),
               nullptr);
    EXPECT_FALSE (editor->settingsButton.isShowing());
    // An empty `var` means the property was never written, which the tests expect of a plug-in
    // that is not the standalone program.
    EXPECT_EQ (property ("bufferSizeInitialized"), juce::var());
}

TEST_F (Editor, TheFirstRepeatedSlotClickShowsTheNameLaterOnesTogglePresetPanel)
{
    auto& slot = section ("p1");
    // P1 is already lit, so this click is a repeated click. The first one only shows the preset's
    // name in the caption; the next ones toggle the preset panel.
    pointer->click (slot); // already selected by the restore: a repeated click
    EXPECT_FALSE (processor->firstPresetPress);
    EXPECT_FALSE (panel().presetPanel.isVisible());
    EXPECT_EQ (caption(), processor->quickSlotNames[0]);

    pointer->click (slot);
    EXPECT_TRUE (panel().presetPanel.isVisible());
    EXPECT_TRUE (processor->presetVisibility);
    pointer->click (slot);
    EXPECT_FALSE (panel().presetPanel.isVisible());

    // In the ir section the preset panel and the browser share the strip.
    pointer->click (section ("ir"));
    // In the ir section the cabinet browser and the preset panel take the same strip. Opening one
    // hides the other, and the caption shows only while the preset panel is open.
    EXPECT_TRUE (panel().irNameField.isVisible());
    pointer->click (slot);
    EXPECT_TRUE (panel().presetPanel.isVisible());
    EXPECT_FALSE (panel().irNameField.isVisible());
    EXPECT_TRUE (panel().captionLabel.isVisible());
    pointer->click (slot);
    EXPECT_FALSE (panel().presetPanel.isVisible());
    EXPECT_TRUE (panel().irNameField.isVisible()) << "the browser comes back";
    EXPECT_FALSE (panel().captionLabel.isVisible());
}

TEST_F (Editor, AQuickSlotClickLoadsItsPreset)
{
    // The presets live in the test preset folder (ZEL_PRESET_FOLDER), never the user's.
    const auto names = processor->presetManager->listAllPresets();
    ASSERT_GE (names.size(), 5);
    // `quickSlotNames[1]` belongs to P2, so P2 now holds the fourth preset of the folder's list.
    processor->quickSlotNames[1] = names[3];
    setByHost ("amp gain", 1.0f);
    pointer->click (section ("p2"));
    EXPECT_EQ (processor->presetManager->getCurrentPreset(), names[3]);
    EXPECT_EQ (caption(), names[3]);
    EXPECT_EQ ((int) property ("lastPresetButton"), 1);
    EXPECT_EQ (selectedSection(), "gain") << "the load re-selects the section button";
}

//==============================================================================
// The editor follows the host: a restore, a preset load or a host change of a shown
// parameter reaches everything it shows, through the processor's change message.

/** A state saved by another instance: section, voice, tone and gate switches, preset,
    cabinet and quick slot as a user left them there. */
juce::ValueTree stateOfAnotherSession (int section, bool isAmp1, bool isEq1, int irItem, const char* preset,
                                       int slot)
{
    // A second processor on the stack stands for the other session. `set` converts a plain value
    // to 0..1 because `setValueNotifyingHost` takes normalised values. The preset is loaded first,
    // so the switches set afterwards override what the preset held.
    EqAudioProcessor other;
    auto set = [&] (const char* id, float plain) {
        auto* p = other.apvts.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (plain));
    };
    EXPECT_TRUE (other.presetManager->loadPreset (preset)) << preset;
    set ("is amp 1", isAmp1 ? 1.0f : 0.0f);
    set ("is eq 1", isEq1 ? 1.0f : 0.0f);
    set ("ir selection", (float) irItem);
    auto& tree = other.apvts.state;
    tree.setProperty ("lastBottomButton", section, nullptr);
    tree.setProperty ("lastPresetButton", slot, nullptr);
    tree.setProperty ("lastTouchedDropdown", true, nullptr);
    tree.setProperty ("size", 0.75, nullptr);
    return state_files::savedTree (other);
}

struct RestoreCase
{
    const char* name;
    int section;
    bool isAmp1, isEq1;
    int irItem;
    const char* preset;
    int slot;
    const char* shownSection;
    const char* target;
    const char* caption; // null: the ir section, where the browser names the response
    bool fromHostThread;
};

TEST_F (Editor, AHostRestoreShowsTheRestoredSectionCaptionPresetCabinetVoiceAndSlot)
{
    // The cases alternate between the message thread and a host thread, and each one leaves the
    // editor in another section, voice, tone and cabinet than the previous case.
    const RestoreCase cases[] = {
        { "eq, second tone", 2, true, false, 4, "Azure", 2, "eq", "eq2", "SHIMMER\n", false },
        { "gain, second voice", 0, false, true, 7, "Bliss", 4, "gain", "amp gain", "AMP 2\n", true },
        { "gain, first voice", 0, true, true, 2, "Jamz", 1, "gain", "amp gain", "AMP 1\n", false },
        { "ir", 3, true, true, 11, "Azure", 3, "ir", "ir selection", nullptr, true },
    };
    // Before each restore the editor shows something else: the fx section after a preset load.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Before each restore the editor shows fx and "Neo Soul" with `presetJustLoaded` set.
        // Every field checked below must therefore change because of the restore itself.
        pointer->click (section ("fx"));
        ASSERT_TRUE (processor->presetManager->loadPreset ("Neo Soul"));
        processor->presetJustLoaded = true; // as the panel leaves it after a load
        pumpUntil ([&] { return panel().presetPanel.nameField.text == "Neo Soul"; }, 1000);

        const auto saved = stateOfAnotherSession (c.section, c.isAmp1, c.isEq1, c.irItem, c.preset, c.slot);
        ASSERT_TRUE (saved.isValid());
        if (c.fromHostThread)
        {
            std::thread host ([&] { state_files::restore (*processor, saved); });
            host.join();
        }
        else
        {
            state_files::restore (*processor, saved);
        }

        // `getItemText` reads the box's item at that index. The same name must then appear in the
        // cabinet field, so an empty name would make the check meaningless.
        const auto irName = processor->factoryIrBox.getItemText (c.irItem);
        ASSERT_TRUE (irName.isNotEmpty());
        EXPECT_TRUE (pumpUntil ([&] {
            return selectedSection() == c.shownSection && panel().presetPanel.nameField.text == c.preset
                   && panel().irNameField.text == irName && (c.caption == nullptr || caption() == c.caption);
        }, 3000)) << "section " << selectedSection() << ", preset field " << panel().presetPanel.nameField.text
                  << ", cabinet field " << panel().irNameField.text << ", caption " << caption();
        EXPECT_EQ (processor->knobParameterId, c.target);
        if (c.caption != nullptr)
        {
            EXPECT_EQ (knob().targetId, c.target);
            EXPECT_TRUE (knob().isVisible());
            EXPECT_NEAR (knob().getValue(), value (c.target), 1e-4);
        }
        else
        {
            EXPECT_FALSE (knob().isVisible());
            EXPECT_TRUE (panel().irNameField.isVisible());
        }
        EXPECT_EQ (litSlot(), c.slot);
        // `currentSlot` counts from 1 while `litSlot` counts from 0: a restored slot 2 (P3) gives
        // 3.
        EXPECT_EQ (panel().presetPanel.currentSlot, c.slot + 1) << "a save fills the lit slot";
    }
}

struct SwitchCase
{
    const char* section;
    const char* parameter;
    float hostValue;
    const char* target;
    const char* caption;
};

TEST_F (Editor, TheHostSwitchingTheShownSectionsModeIsFollowed)
{
    setByHost ("is amp 1", 1.0f);
    setByHost ("is eq 1", 1.0f);
    setByHost ("is pre gate", 1.0f);
    // The cabinet cases trace the factory box: selection 4 reads "Zel 5", 11 "Zel 12", 17 "Zel
    // 18", and 18 reads "Off".
    const SwitchCase cases[] = {
        { "gain", "is amp 1", 0.0f, "amp gain", "AMP 2\n" },  { "gain", "is amp 1", 1.0f, "amp gain", "AMP 1\n" },
        { "eq", "is eq 1", 0.0f, "eq2", "SHIMMER\n" },         { "eq", "is eq 1", 1.0f, "eq1", "UNDERTOW\n" },
        { "gate", "is pre gate", 0.0f, "compressor", "COMPRESSOR\n" },
        { "gate", "is pre gate", 1.0f, "noise gate", "GATE\n" },
        // The browser names the factory cabinet that plays (the knob is hidden there).
        { "ir", "ir selection", 11.0f, "ir selection", "Zel 12" }, { "ir", "ir selection", 4.0f, "ir selection", "Zel 5" },
        { "ir", "ir selection", 17.0f, "ir selection", "Zel 18" },  { "ir", "ir selection", 18.0f, "ir selection", "Off" },
    };
    // The caption names the section, not a preset just loaded.
    pointer->click (section ("fx"));
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.parameter) + " " + std::to_string (c.hostValue));
        // The section is clicked only when needed, since a repeated click would switch the mode
        // that the host is about to set.
        if (selectedSection() != c.section)
            pointer->click (section (c.section));
        // Hosts automate from their audio or automation thread.
        std::thread host ([&] { setByHost (c.parameter, c.hostValue); });
        host.join();
        if (juce::String (c.section) == "ir")
        {
            EXPECT_TRUE (pumpUntil ([&] { return panel().irNameField.text == c.caption && caption() == c.caption; }, 3000))
                << "cabinet field " << panel().irNameField.text << ", caption " << caption();
            EXPECT_EQ (processor->knobParameterId, c.target);
            EXPECT_EQ (selectedSection(), c.section);
            // The processor's factory box must show the cabinet that plays, not just the editor's
            // field.
            EXPECT_EQ (processor->factoryIrBox.getText(), c.caption) << "the menu ticks what plays";
            continue;
        }
        EXPECT_TRUE (pumpUntil ([&] { return knob().targetId == c.target && caption() == c.caption; }, 3000))
            << "target " << knob().targetId << ", caption " << caption();
        EXPECT_EQ (processor->knobParameterId, c.target);
        EXPECT_EQ (selectedSection(), c.section);
        EXPECT_NEAR (knob().getValue(), value (c.target), 1e-4);
    }
}

TEST_F (Editor, TheChangeMessageForAHostChangeOnTheAudioThreadAllocatesNothingThere)
{
    pointer->click (section ("fx"));
    pointer->click (section ("gain"));
    setByHost ("is amp 1", 1.0f);
    setByHost ("reverb", 0.0f);
    // `settle` lets the changes above finish, so each counted call below covers only its own host
    // change and what it triggers.
    settle();

    // The same host call on a parameter the editor does not follow shows what JUCE's
    // parameter itself does on that thread; the change message may add nothing to it.
    const auto onAudioThread = [this] (const char* id, float plain) {
        // Each call runs on a fresh thread marked as the audio thread. The thread is joined before
        // its counts are returned, so the counts are complete when read.
        AudioThreadCounts counts;
        std::thread audio ([&] {
            ScopedAudioThread guard;
            setByHost (id, plain);
            counts = guard.counts();
        });
        audio.join();
        return counts;
    };
    const auto watched = onAudioThread ("is amp 1", 0.0f);
    // "reverb" is not shown while the gain section is open, so its call measures JUCE's parameter
    // alone. The watched call may lock no more often than that and may never allocate, free or
    // touch a file.
    const auto unwatched = onAudioThread ("reverb", 0.5f);
    if (audioThreadGuardIsLinked()) // a sanitizer's own allocator takes the guard's place
    {
        EXPECT_EQ (watched.allocations, 0);
        EXPECT_EQ (watched.frees, 0);
        EXPECT_EQ (watched.fileCalls, 0);
        EXPECT_EQ (watched.locks, unwatched.locks);
    }
    EXPECT_TRUE (pumpUntil ([&] { return caption() == "AMP 2\n"; }, 3000)) << caption();
}

struct KnobGestureCase
{
    const char* name;
    CustomRotarySlider CentralComponents::*knob;
    const char* parameter;
    float start;
    float reset;
};

TEST_F (Editor, ADragOfTheLargeKnobAndADoubleClickResetAreWholeGestures)
{
    // A host records one undo step or automation touch per gesture: a drag is one gesture
    // with every change inside it, a double-click reset one gesture around its one change,
    // and a click that changes nothing is none.
    pointer->click (section ("gain"));
    const KnobGestureCase cases[] = {
        { "large knob on amp gain", &CentralComponents::mainKnob, "amp gain", 3.0f, 7.0f },
        { "input knob", &CentralComponents::inputKnob, "input gain", -6.0f, 0.0f },
        { "output knob", &CentralComponents::outputKnob, "output gain", 4.0f, 0.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // `c.knob` is a pointer to a member of `CentralComponents`, applied to the live panel.
        // That lets one table cover the large knob and both small ones.
        auto& k = panel().*c.knob;
        setByHost (c.parameter, c.start);
        auto& parameter = *processor->apvts.getParameter (c.parameter);

        {
            GestureCounter gestures (parameter);
            const auto centre = Pointer::centreOf (k);
            pointer->drag (k, centre, centre.translated (0.0f, -60.0f));
            EXPECT_GT (value (c.parameter), c.start) << "the drag turns the knob up";
            EXPECT_EQ (gestures.begins, 1) << gestures.events;
            EXPECT_EQ (gestures.ends, 1) << gestures.events;
            EXPECT_TRUE (changesInsideGestures (gestures.events)) << gestures.events;
        }
        {
            GestureCounter gestures (parameter);
            const float turned = value (c.parameter);
            // A click without movement must leave the value alone and start no gesture.
            pointer->click (k);
            EXPECT_FLOAT_EQ (value (c.parameter), turned);
            EXPECT_EQ (gestures.events, "") << "a click that changes nothing is no gesture";
        }
        {
            GestureCounter gestures (parameter);
            pointer->doubleClick (k);
            EXPECT_NEAR (value (c.parameter), c.reset, 1e-4) << "the knob's reset value";
            EXPECT_EQ (gestures.begins, 1) << gestures.events;
            EXPECT_EQ (gestures.ends, 1) << gestures.events;
            // "(v)" means exactly one begin, one value change and one end, in that order.
            EXPECT_EQ (gestures.events, "(v)") << "one gesture around the one change";
        }
        {
            setByHost (c.parameter, c.start);
            GestureCounter gestures (parameter);
            pointer->click (k, juce::ModifierKeys::altModifier);
            EXPECT_NEAR (value (c.parameter), c.reset, 1e-4) << "an Alt-click resets as a double-click does";
            EXPECT_EQ (gestures.events, "(v)");
        }
        {
            // A notch of the mouse wheel turns a knob outside any drag: a gesture of its own.
            GestureCounter gestures (parameter);
            const float before = value (c.parameter);
            // A wheel notch of 0.1 must raise the value in a gesture of its own, because no drag
            // surrounds it.
            pointer->wheel (k, 0.1f);
            EXPECT_GT (value (c.parameter), before) << "the wheel turns the knob up";
            EXPECT_EQ (gestures.events, "(v)");
        }
    }
}

TEST_F (Editor, ClosingTheEditorInTheMiddleOfADragEndsItsGesture)
{
    pointer->click (section ("gain"));
    setByHost ("amp gain", 3.0f);
    GestureCounter gestures (*processor->apvts.getParameter ("amp gain"));

    const auto c = Pointer::centreOf (knob());
    // `pressAndMove` leaves the button held, so no mouse-up ever reaches this knob.
    pointer->pressAndMove (knob(), c, c.translated (0.0f, -60.0f));
    EXPECT_GT (value ("amp gain"), 3.0f) << "the held drag turns the knob up";
    EXPECT_EQ (gestures.begins, 1) << gestures.events;
    EXPECT_EQ (gestures.ends, 0) << "the drag goes on";

    // The host closes the window while the button is still down: no release will come.
    closeEditor();
    // Closing the editor alone must end the open gesture, so the begin count stays 1 and the end
    // count reaches 1.
    EXPECT_EQ (gestures.ends, 1) << "the host is not left with a gesture that never ends: " << gestures.events;
    EXPECT_TRUE (changesInsideGestures (gestures.events)) << gestures.events;

    // The next editor starts from a released button.
    openEditor();
    // Hovering over the new editor's knob must start nothing; a pressed state carried over would
    // begin a second gesture.
    pointer->hover (knob());
    EXPECT_EQ (gestures.begins, 1) << gestures.events;
}
//==============================================================================
// Quick slots as a guitarist uses them across restarts: each slot keeps what was
// loaded or saved into it, and the caption names what plays.

class EditorSlots : public Editor
{
protected:
    /** Quits and starts again: the state saved, a new processor and editor restored from it. */
    void restart()
    {
        // The state is saved before anything closes. The old processor is released and destroyed
        // before the new one exists, and the new processor is prepared and restored before the
        // editor opens, so the editor reads the restored state.
        juce::MemoryBlock saved;
        processor->getStateInformation (saved);
        closeEditor();
        processor->releaseResources();
        processor.reset();
        processor = std::make_unique<EqAudioProcessor>();
        processor->prepareToPlay (48000.0, 256);
        processor->setStateInformation (saved.getData(), (int) saved.getSize());
        openEditor();
    }

    juce::String playing() const { return processor->presetManager->getCurrentPreset(); }

    /** Lights slot `index` (loading what it holds), opens the preset panel and saves the
        sound with "amp gain" at `gain` as `name`, typed into the save dialog. */
    void saveIntoSlot (int index, const juce::String& name, float gain)
    {
        auto& slot = *panel().presetButtons[index];
        // A click on a dark slot loads its preset. Repeated clicks on the lit slot first show the
        // name and then toggle the panel, hence up to three tries until the panel is visible.
        if (slot.isOn == 0)
            pointer->click (slot);
        for (int i = 0; i < 3 && ! panel().presetPanel.isVisible(); ++i)
            pointer->click (slot);
        ASSERT_TRUE (panel().presetPanel.isVisible());
        setByHost ("amp gain", gain);

        pointer->click (panel().presetPanel.saveLink);
        auto* dialog = openFileDialog();
        ASSERT_NE (dialog, nullptr) << "SAVE opens the save dialog";
        // Typing goes to the keyboard focus, so the test waits until the name box holds it before
        // typing.
        ASSERT_TRUE (waitForTheKeyboardInTheNameBox (*dialog)) << "the keyboard is in the name field";
        typeOnKeyboard (*dialog, name);
        pressKey (*dialog, juce::KeyPress (juce::KeyPress::returnKey));
        ASSERT_TRUE (pumpUntil ([] { return openFileDialog() == nullptr; }, 3000)) << "Return saves";
        // Any message box shown would mean the save failed or asked something. Its texts are
        // joined into the failure report.
        ASSERT_TRUE (messagesShown().isEmpty()) << messagesShown().joinIntoString ("; ");
        ASSERT_EQ (playing(), name);
    }

    PresetFolderScope scope; // made before the fixture's processor
};

TEST_F (EditorSlots, ASlotClickedAfterAFreshStartHoldsWhatItLoadedAfterARestart)
{
    // A fresh start lights P1 with "Neo Soul", and P2 holds "Electric Gypsy".
    ASSERT_EQ (litSlot(), 0);
    ASSERT_EQ (playing(), "Neo Soul");
    pointer->click (section ("p2"));
    ASSERT_EQ (playing(), "Electric Gypsy");
    ASSERT_EQ (litSlot(), 1);

    restart();
    EXPECT_EQ (processor->quickSlotNames[0], "Neo Soul") << "P1 is still the first factory preset";
    EXPECT_EQ (processor->quickSlotNames[1], "Electric Gypsy") << "P2 holds what was loaded";
    EXPECT_EQ (litSlot(), 1);
    EXPECT_EQ (playing(), "Electric Gypsy");
    EXPECT_EQ (caption(), "Electric Gypsy") << "the caption names what plays";

    pointer->click (section ("p1"));
    EXPECT_EQ (playing(), "Neo Soul");
    EXPECT_EQ (caption(), "Neo Soul");
    pointer->click (section ("p2"));
    EXPECT_EQ (playing(), "Electric Gypsy");
    EXPECT_EQ (processor->quickSlotNames[0], "Neo Soul");
}

TEST_F (EditorSlots, PresetsSavedIntoTwoSlotsStayInTheirSlotsAcrossARestart)
{
    saveIntoSlot (0, "Slot One Tone", 2.0f);
    saveIntoSlot (2, "Slot Three Tone", 8.0f);
    EXPECT_EQ (processor->quickSlotNames[0], "Slot One Tone");
    EXPECT_EQ (processor->quickSlotNames[2], "Slot Three Tone");

    restart();
    EXPECT_EQ (processor->quickSlotNames[0], "Slot One Tone");
    EXPECT_EQ (processor->quickSlotNames[2], "Slot Three Tone");
    EXPECT_EQ (litSlot(), 2);
    EXPECT_EQ (caption(), "Slot Three Tone");

    pointer->click (section ("p1"));
    EXPECT_EQ (playing(), "Slot One Tone");
    EXPECT_FLOAT_EQ (value ("amp gain"), 2.0f);
    pointer->click (section ("p3"));
    EXPECT_EQ (playing(), "Slot Three Tone");
    EXPECT_FLOAT_EQ (value ("amp gain"), 8.0f);
    // Saving into P1 and P3 must leave P2's name as it was.
    EXPECT_EQ (processor->quickSlotNames[1], "Electric Gypsy") << "the slot between them is untouched";
}

TEST_F (EditorSlots, ASlotWhosePresetIsGoneStaysDarkAndTheUserIsTold)
{
    saveIntoSlot (2, "Gone Tone", 4.0f);
    pointer->click (section ("p1"));
    ASSERT_EQ (playing(), "Neo Soul");
    // The file is deleted on disk only, so the processor still names it in slot P3.
    ASSERT_TRUE (scope.folder.getChildFile ("Gone Tone.preset").deleteFile()); // gone behind the program's back
    const float gain = value ("amp gain");

    pointer->click (section ("p3"));
    const auto messages = messagesShown();
    ASSERT_EQ (messages.size(), 1);
    EXPECT_TRUE (messages[0].contains ("Gone Tone")) << messages[0];
    EXPECT_TRUE (messages[0].contains ("missing")) << messages[0];
    closeMessages();

    // The failed click leaves P1 lit, "lastPresetButton" at 0, the same preset and gain, and P3
    // still naming "Gone Tone".
    EXPECT_EQ (litSlot(), 0) << "the slots stay as they were";
    EXPECT_GT (value ("p1 state"), 0.5f);
    EXPECT_LT (value ("p3 state"), 0.5f);
    EXPECT_EQ ((int) property ("lastPresetButton"), 0);
    EXPECT_EQ (playing(), "Neo Soul");
    EXPECT_FLOAT_EQ (value ("amp gain"), gain);
    EXPECT_EQ (processor->quickSlotNames[2], "Gone Tone");
    EXPECT_EQ (processor->quickSlotNames[0], "Neo Soul");
    EXPECT_EQ (caption(), "Neo Soul");

    // The other slots go on working, and load into their own slot.
    pointer->click (section ("p2"));
    EXPECT_EQ (playing(), "Electric Gypsy");
    EXPECT_EQ (litSlot(), 1);
    EXPECT_EQ (processor->quickSlotNames[0], "Neo Soul");
}

TEST_F (EditorSlots, AfterSaveAndDeleteTheCaptionNamesThePresetWithNoKnobValueUnderIt)
{
    // Up to four clicks are needed because the first repeated click on the lit P1 only shows the
    // name.
    for (int i = 0; i < 4 && ! panel().presetPanel.isVisible(); ++i)
        pointer->click (section ("p1"));
    ASSERT_TRUE (panel().presetPanel.isVisible());
    auto& presets = panel().presetPanel;

    struct Step
    {
        const char* action;
        const char* caption; // what plays, by name
    };
    for (const auto& step : { Step { "save", "Edited One" }, Step { "delete", "" } })
    {
        SCOPED_TRACE (step.action);
        // The knob is turned first so that a value text shows under the caption. Each save or
        // delete must then clear it, and after the delete nothing plays, so every name reads "".
        turnKnobUp();
        ASSERT_TRUE (valueText().isNotEmpty()) << "the knob shows its value under the caption";

        if (juce::String (step.action) == "save")
        {
            pointer->click (presets.saveLink);
            auto* dialog = openFileDialog();
            ASSERT_NE (dialog, nullptr);
            ASSERT_TRUE (waitForTheKeyboardInTheNameBox (*dialog));
            typeOnKeyboard (*dialog, "Edited One");
            pressKey (*dialog, juce::KeyPress (juce::KeyPress::returnKey));
            ASSERT_TRUE (pumpUntil ([] { return openFileDialog() == nullptr; }, 3000));
            ASSERT_TRUE (messagesShown().isEmpty()) << messagesShown().joinIntoString ("; ");
        }
        else
        {
            pointer->click (presets.deleteLink);
            answerQuestion ("Delete");
            ASSERT_FALSE (scope.folder.getChildFile ("Edited One.preset").exists());
        }
        EXPECT_EQ (playing(), step.caption);
        EXPECT_EQ (presets.nameField.text, step.caption);
        EXPECT_EQ (caption(), step.caption);
        EXPECT_EQ (valueText(), "") << "no value of the knob turned before";
    }
}

/** Mean absolute brightness difference of two pictures of one size, 0..255. */
double meanDifference (const juce::Image& a, const juce::Image& b)
{
    // Pictures of different sizes count as the largest difference, 255. Otherwise each pixel adds
    // its brightness difference (0..1) times 255; for example, 1 % of the pixels going from black
    // to white gives 2.55.
    if (a.getBounds() != b.getBounds())
        return 255.0;
    double sum = 0.0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            sum += std::abs (a.getPixelAt (x, y).getBrightness() - b.getPixelAt (x, y).getBrightness()) * 255.0;
    return sum / (a.getWidth() * a.getHeight());
}

TEST_F (EditorSlots, NamesInOtherScriptsAreDrawnWithTheirGlyphsNotEmptyBoxes)
{
    // A face without a character draws the same empty box for every missing one, so two
    // names that differ in one such character alone look the same. Each pair differs in
    // one character; each name is saved through the dialog and shown as what plays.
    const struct
    {
        const char* first;
        const char* second;
    } pairs[] = {
        { "日本語のプリセット", "日本語のプリセッ音" }, // Japanese: the last kana against a kanji
        { "Lead \U0001F3B8 Tone", "Lead \U0001F3B9 Tone" }, // a guitar against a keyboard
        { "Crunch A", "Crunch B" },                           // the embedded face, for comparison
    };
    auto& presets = panel().presetPanel;
    for (const auto& pair : pairs)
    {
        const auto first = juce::String::fromUTF8 (pair.first), second = juce::String::fromUTF8 (pair.second);
        SCOPED_TRACE (first);
        juce::Image field[2], label[2], item[2];
        int i = 0;
        for (const auto& name : { first, second })
        {
            saveIntoSlot (0, name, 5.0f);
            ASSERT_EQ (presets.nameField.text, name);
            ASSERT_EQ (caption(), name);
            // Each name is pictured in three places: the name field, the caption, and a menu row
            // drawn directly by the menu's look-and-feel.
            field[i] = snapshotOf (presets.nameField);
            label[i] = snapshotOf (panel().captionLabel);

            // The preset menu's row for the name, as the menu's look draws it.
            item[i] = juce::Image (juce::Image::RGB, 300, 30, true);
            juce::Graphics g (item[i]);
            // The row is drawn as an active item that is neither a separator, highlighted, ticked
            // nor a submenu, with no shortcut text, icon or colour. Only the name differs between
            // the two pictures.
            presets.menuLookAndFeel.drawPopupMenuItem (g, { 0, 0, 300, 30 }, false, true, false, false, false, name, {},
                                                       nullptr, nullptr);
            ++i;
        }
        // Names that differ in one character must differ by more than 0.3 on average; equal empty
        // boxes would give 0.
        EXPECT_GT (meanDifference (field[0], field[1]), 0.3) << "the name field";
        EXPECT_GT (meanDifference (label[0], label[1]), 0.3) << "the caption";
        EXPECT_GT (meanDifference (item[0], item[1]), 0.3) << "a menu item";
    }
}

TEST_F (EditorSlots, ASlotWhosePresetIsMissingAtARestoreStaysDarkSaysSoWhenClickedAndWorksOnceTheFileIsBack)
{
    // A session in which P2 held "Gone Soon" and P3 played "Gone Later".
    auto& manager = *processor->presetManager;
    setByHost ("amp gain", 2.0f);
    ASSERT_TRUE (manager.savePreset ("Gone Soon").wasOk());
    setByHost ("amp gain", 8.0f);
    ASSERT_TRUE (manager.savePreset ("Gone Later").wasOk());
    // The session is saved with "Gone Later" loaded last, with P2 and P3 naming the two presets
    // and P3 lit.
    auto session = state_files::savedTree (*processor);
    session.setProperty (StateKeys::p2n, "Gone Soon", nullptr);
    session.setProperty (StateKeys::p3n, "Gone Later", nullptr);
    session.setProperty (StateKeys::lastPresetButton, 2, nullptr);
    ASSERT_EQ (session.getProperty (StateKeys::presetName).toString(), "Gone Later");

    // The files are not there when the host restores the project.
    const juce::File files[] = { scope.folder.getChildFile ("Gone Soon.preset"), scope.folder.getChildFile ("Gone Later.preset") };
    // The files are moved into a sibling folder rather than deleted, so the test can move them
    // back later.
    const auto away = scope.folder.getSiblingFile ("away");
    ASSERT_TRUE (away.createDirectory());
    for (const auto& file : files)
        ASSERT_TRUE (file.moveFileTo (away.getChildFile (file.getFileName())));
    // The gain is moved to 5 before the restore, so reading 8 afterwards shows the project's
    // parameters playing without their preset file.
    setByHost ("amp gain", 5.0f);
    state_files::restore (*processor, session);
    pumpMessages (200); // the editor follows the restore

    EXPECT_EQ (processor->quickSlotNames[1], "Gone Soon");
    EXPECT_EQ (processor->quickSlotNames[2], "Gone Later");
    EXPECT_FLOAT_EQ (value ("amp gain"), 8.0f) << "the project's settings play";
    EXPECT_EQ (litSlot(), -1) << "P3 stays dark: its preset is missing";
    const auto captionBefore = caption();

    // P3, then P2, then P3 again: each click on a missing preset tells the user, lights nothing,
    // and leaves the playing sound, the slots and "lastPresetButton" untouched.
    for (const auto& [index, name] : { std::pair (2, "Gone Later"), std::pair (1, "Gone Soon"), std::pair (2, "Gone Later") })
    {
        SCOPED_TRACE (name);
        pointer->click (*panel().presetButtons[index]);
        const auto messages = messagesShown();
        ASSERT_EQ (messages.size(), 1) << "the user is told";
        EXPECT_TRUE (messages[0].contains (name)) << messages[0];
        EXPECT_TRUE (messages[0].contains ("missing")) << messages[0];
        closeMessages();
        EXPECT_EQ (litSlot(), -1);
        EXPECT_EQ (caption(), captionBefore) << "no other preset's name over what plays";
        EXPECT_EQ (playing(), "Gone Later");
        EXPECT_FLOAT_EQ (value ("amp gain"), 8.0f);
        EXPECT_EQ ((int) property (StateKeys::lastPresetButton), 2);
        EXPECT_EQ (processor->quickSlotNames[1], "Gone Soon");
        EXPECT_EQ (processor->quickSlotNames[2], "Gone Later");
    }

    // The files are back: each slot loads its preset and lights.
    for (const auto& file : files)
        ASSERT_TRUE (away.getChildFile (file.getFileName()).moveFileTo (file));
    // With the files back, the same slots load their own gains, 2 and 8, and light.
    pointer->click (section ("p2"));
    EXPECT_TRUE (messagesShown().isEmpty()) << messagesShown().joinIntoString ("; ");
    EXPECT_EQ (playing(), "Gone Soon");
    EXPECT_FLOAT_EQ (value ("amp gain"), 2.0f);
    EXPECT_EQ (litSlot(), 1);
    pointer->click (section ("p3"));
    EXPECT_EQ (playing(), "Gone Later");
    EXPECT_FLOAT_EQ (value ("amp gain"), 8.0f);
    EXPECT_EQ (litSlot(), 2);
    EXPECT_EQ (caption(), "Gone Later");
}

struct IrFolderCase
{
    const char* name;
    std::function<juce::String (const juce::File& cabinets)> customIr; // the "customIR" property
    bool inCabinetFolder; // else the home folder
};

TEST_F (EditorSlots, LoadIrOpensInTheFolderOfTheCurrentCustomCabinetElseTheHomeFolder)
{
    // The folder name contains a space, so the path given to the dialog must keep it whole.
    TempFolder temp;
    const juce::File cabinets (juce::String ((temp.path / "My Cabinets").string()));
    ASSERT_TRUE (cabinets.createDirectory());
    const IrFolderCase cases[] = {
        { "a custom cabinet", [] (const juce::File& f) { return f.getChildFile ("Room.wav").getFullPathName(); }, true },
        { "none", [] (const juce::File&) { return juce::String(); }, false },
        { "its folder is gone", [] (const juce::File& f) { return f.getChildFile ("gone").getChildFile ("Room.wav").getFullPathName(); }, false },
        { "another system's path", [] (const juce::File&) { return juce::String ("C:\\Cabinets\\Room.wav"); }, false },
    };
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    // If the working directory were the home folder, a dialog opening in the working directory
    // would pass the home-folder cases.
    ASSERT_NE (home, juce::File::getCurrentWorkingDirectory()) << "the test tells the two apart";
    pointer->click (section ("ir"));
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Only the "customIR" property is set, as a restored state holds it. Its folder is used
        // only when that folder exists on this system.
        processor->apvts.state.setProperty ("customIR", c.customIr (cabinets), nullptr); // as a restored state holds it
        ASSERT_TRUE (panel().loadIrLink.isShowing());
        pointer->click (panel().loadIrLink);
        auto* dialog = openFileDialog();
        ASSERT_NE (dialog, nullptr) << "LOAD IR opens the file dialog";
        auto* browser = findInTree<juce::FileBrowserComponent> (*dialog);
        ASSERT_NE (browser, nullptr);
        EXPECT_EQ (browser->getRoot().getFullPathName(), (c.inCabinetFolder ? cabinets : home).getFullPathName());
        // `exitModalState(0)` closes the dialog without choosing a file, so no cabinet is loaded
        // between the cases.
        dialog->exitModalState (0);
        ASSERT_TRUE (pumpUntil ([] { return openFileDialog() == nullptr; }, 3000));
    }
}

TEST_F (Editor, TheInputAndOutputReadoutsStayReadableAtHalfSize)
{
    closeEditor();
    processor->scale = 0.5;
    openEditor();
    // -20 and -24 give the longest readings checked: "-40.0 dB" on input, since it shows twice the
    // stored value, and "-24.0 dB" on output.
    setByHost ("input gain", -20.0f);
    setByHost ("output gain", -24.0f);
    const std::pair<juce::Label*, CustomRotarySlider*> readouts[] = { { &panel().inputLabel, &panel().inputKnob },
                                                                      { &panel().outputLabel, &panel().outputKnob } };
    for (const auto& [label, knob] : readouts)
    {
        SCOPED_TRACE (label->getText());
        ASSERT_TRUE (label->getText().endsWith (" dB"));
        const auto font = label->getFont();
        EXPECT_GE (font.getHeight(), 10.0f) << "readable text";
        // The label's text area is its bounds minus its border. The string must fit in that width
        // at the label's own font, without being squeezed.
        const auto textArea = label->getBorderSize().subtractedFrom (label->getLocalBounds());
        EXPECT_LE (font.getStringWidthFloat (label->getText()), (float) textArea.getWidth())
            << "the longest reading fits on one line, unsqueezed";
        EXPECT_NEAR (label->getBounds().getCentreX(), knob->getBounds().getCentreX(), 1) << "centred under its knob";
        EXPECT_TRUE (label->isShowing());
    }
}

} // namespace
