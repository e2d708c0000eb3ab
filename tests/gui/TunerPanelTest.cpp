// The tuner button and the tuner panel: what the panel shows for a reading
// (note, cents, hertz, needle), the reference-pitch field as a person types into
// it, the close button, the layout, and the tuner opened, fed and closed in the editor.

#include "gui/TunerPanel.h"
#include "processor/EqAudioProcessor.h"
#include "support/JuceEnvironment.h"
#include "support/ProcessorHarness.h"
#include "support/ToneSignals.h"
#include "UserEvents.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
using zel::test::snapshotOf;

// The two needle colours the panel is expected to draw: green for readings within five cents of
// the note, orange for readings beyond that.
const juce::Colour green (0xFF56F97C), orange (0xFFF5A623);

// Builds a reading that always has a note; by default it is in tune, at 440 Hz and with a signal.
// Tests that need no note clear `hasNote` on the result themselves.
TunerReading noteReading (int note, float cents = 0.0f, float frequency = 440.0f, bool signal = true)
{
    TunerReading r;
    r.signalPresent = signal;
    r.hasNote = true;
    r.note = note;
    r.cents = cents;
    r.frequency = frequency;
    return r;
}

// A new panel has had no `showReading` call, so it shows only placeholders, and its reference
// label stays empty until a call passes a reference.
TEST (TunerPanel, IsHiddenAtFirstAndShowsNoNoteUntilAReadingArrives)
{
    Gui::TunerPanel panel;
    EXPECT_FALSE (panel.isVisible());
    EXPECT_EQ (panel.getNoteText(), "--");
    EXPECT_EQ (panel.getCentsText(), "-- Cents");
    EXPECT_EQ (panel.getHertzText(), "-- Hertz");
    EXPECT_FALSE (panel.showsNeedle());
    EXPECT_EQ (panel.referenceLabel.getText(), "") << "the owner writes the reference";
    EXPECT_EQ (panel.closeButton.getButtonText(), "X");
}

TEST (TunerPanel, NamesTheNoteBySharpsWithoutOctave)
{
    // Note numbers are named by their pitch class, with sharps. For example, 61 is C#, and 127
    // gives 127 mod 12 = 7, which is G. Numbers outside 0 to 127, such as 128 and -1, must give
    // "?".
    const std::pair<int, const char*> cases[] = {
        { 69, "A" }, { 61, "C#" }, { 60, "C" }, { 0, "C" }, { 127, "G" }, { 46, "A#" },
        { 64, "E" }, { 128, "?" }, { -1, "?" },
    };
    Gui::TunerPanel panel;
    for (const auto& [note, name] : cases)
    {
        // The reference stays at 440 for every case, so only the note number changes what is
        // shown.
        panel.showReading (noteReading (note), 440.0f);
        EXPECT_EQ (panel.getNoteText(), name) << "note " << note;
    }
}

TEST (TunerPanel, PrintsCentsClampedAndRoundedHalfAwayFromZeroWithAPlusAboveZero)
{
    // Halves round away from zero, so 0.5 gives +1, -0.5 gives -1 and -12.5 gives -13. ±80 is
    // clamped to ±50. A result of zero has no sign, so -0.4 shows "0", not "-0".
    const std::pair<float, const char*> cases[] = {
        { 0.0f, "0 Cents" },    { 0.4f, "0 Cents" },    { -0.4f, "0 Cents" },   { 0.5f, "+1 Cents" },
        { -0.5f, "-1 Cents" },  { 12.3f, "+12 Cents" }, { -12.5f, "-13 Cents" }, { 80.0f, "+50 Cents" },
        { -80.0f, "-50 Cents" }, { 49.6f, "+50 Cents" },
    };
    Gui::TunerPanel panel;
    for (const auto& [cents, text] : cases)
    {
        panel.showReading (noteReading (69, cents), 440.0f);
        EXPECT_EQ (panel.getCentsText(), text) << "cents " << cents;
    }
}

TEST (TunerPanel, PrintsTheFrequencyRoundedToWholeHertz)
{
    // Halves round up here too: 440.5 gives 441 and 1318.5 gives 1319. Fractions below a half, as
    // in 82.41, round down.
    const std::pair<float, const char*> cases[] = {
        { 440.4f, "440 Hertz" }, { 440.5f, "441 Hertz" }, { 82.41f, "82 Hertz" }, { 1318.5f, "1319 Hertz" },
    };
    Gui::TunerPanel panel;
    for (const auto& [hz, text] : cases)
    {
        panel.showReading (noteReading (69, 0.0f, hz), 440.0f);
        EXPECT_EQ (panel.getHertzText(), text) << hz << " Hz";
    }

    // This reading still carries cents and hertz values, and it follows readings that showed
    // numbers. Clearing `hasNote` alone must put all three placeholders back.
    auto noNote = noteReading (69, 3.0f, 440.0f);
    noNote.hasNote = false;
    panel.showReading (noNote, 440.0f);
    EXPECT_EQ (panel.getNoteText(), "--");
    EXPECT_EQ (panel.getCentsText(), "-- Cents");
    EXPECT_EQ (panel.getHertzText(), "-- Hertz");
}

TEST (TunerPanel, DrawsTheNeedleGreenWithinFiveCentsAndOrangeBeyondAtItsPlaceOnTheScale)
{
    // 500 x 300: pad 17.5, scale width 465, bar from y 150 to 192.
    struct Case
    {
        float cents;
        float x; // (clamped cents + 50) / 100 x 465 + 17.5
        juce::Colour colour;
    };
    // 5.01 cents lands on the same pixel column as 5 cents (273), yet must be orange. So a reading
    // of exactly 5 cents still counts as green, and anything past it does not.
    const Case cases[] = {
        { 0.0f, 250.0f, green },    { 5.0f, 273.25f, green },   { -5.0f, 226.75f, green },
        { 5.01f, 273.3f, orange },  { -20.0f, 157.0f, orange }, { 80.0f, 482.5f, orange },
        { -80.0f, 17.5f, orange },
    };
    Gui::TunerPanel panel;
    panel.setSize (500, 300);
    for (const auto& c : cases)
    {
        panel.showReading (noteReading (69, c.cents), 440.0f);
        ASSERT_TRUE (panel.showsNeedle());
        const auto image = snapshotOf (panel);
        // Row 171 is the middle of the bar, halfway between 150 and 192, and row 160 also lies
        // inside it. The cast truncates x, so 273.25 is sampled at column 273.
        EXPECT_EQ (image.getPixelAt ((int) c.x, 171), c.colour) << "cents " << c.cents;
        EXPECT_EQ (image.getPixelAt ((int) c.x, 160), c.colour) << "cents " << c.cents;
        // For every case, x + 5 stays inside the 500-wide panel, even at the right end: 482 + 5 =
        // 487.
        EXPECT_NE (image.getPixelAt ((int) c.x + 5, 171), c.colour) << "the needle is 4 pixels wide, cents " << c.cents;
    }
}

TEST (TunerPanel, DrawsNoNeedleWithoutASignalOrWithoutANoteButStillShowsTheNote)
{
    Gui::TunerPanel panel;
    panel.setSize (500, 300);

    // Without a signal, the note and cents are still printed but no needle is drawn. Column 250 is
    // where a needle for 0 cents would stand.
    panel.showReading (noteReading (69, 0.0f, 440.0f, false), 440.0f);
    EXPECT_FALSE (panel.showsNeedle());
    EXPECT_EQ (panel.getNoteText(), "A");
    EXPECT_EQ (panel.getCentsText(), "0 Cents");
    EXPECT_NE (snapshotOf (panel).getPixelAt (250, 171), green);

    auto noNote = noteReading (69);
    noNote.hasNote = false;
    panel.showReading (noNote, 440.0f);
    EXPECT_FALSE (panel.showsNeedle());
    EXPECT_NE (snapshotOf (panel).getPixelAt (250, 171), green);
}

TEST (TunerPanel, PlacesTheCloseButtonAndTheReferenceFieldAtTheRightEdge)
{
    Gui::TunerPanel panel;
    panel.setSize (500, 300);
    // In the 500-wide panel, the close button and the reference label both end at x = 482. The
    // label ends at y = 291, near the bottom.
    EXPECT_EQ (panel.closeButton.getBounds(), juce::Rectangle<int> (452, 4, 30, 30));
    EXPECT_EQ (panel.referenceLabel.getBounds(), juce::Rectangle<int> (362, 270, 120, 21));
    EXPECT_FLOAT_EQ (panel.referenceLabel.getFont().getHeight(), 15.0f);

    panel.setSize (400, 100);
    EXPECT_EQ (panel.closeButton.getBounds(), juce::Rectangle<int> (368, 1, 18, 18)) << "never below 18 x 18";
}

TEST (TunerPanel, TheCloseButtonRunsOnCloseAndDoesNothingWithoutIt)
{
    Gui::TunerPanel panel;
    panel.setSize (500, 300);
    // `OnScreen` gives the panel a desktop window, so the clicks below reach the button through a
    // window peer, as they would in the editor.
    zel::test::OnScreen screen (panel);
    // This click only has to pass without effect. The counter starts after it, so it cannot count
    // toward the single close expected below.
    screen.pointer.click (panel.closeButton); // nothing installed: nothing happens

    int closes = 0;
    panel.onClose = [&] { ++closes; };
    screen.pointer.click (panel.closeButton);
    EXPECT_EQ (closes, 1);
}

/** Clicks the reference field, types `entry` and presses return, as a person would. */
void typeReference (zel::test::Pointer& pointer, Gui::TunerPanel& panel, const juce::String& entry)
{
    // One click must open the label's text editor. The assertions below then reach into that
    // editor.
    pointer.click (panel.referenceLabel);
    auto* editor = panel.referenceLabel.getCurrentTextEditor();
    ASSERT_NE (editor, nullptr) << "a single click opens the field for typing";
    EXPECT_EQ (editor->getHighlightedText(), panel.referenceLabel.getText()) << "the shown text is selected";
    // The shown text is selected, so the first key typed replaces it, and the field ends up
    // holding only `entry`.
    zel::test::typeKeys (*editor, entry);
    zel::test::pressReturn (*editor);
    // `pressReturn` settles the message loop, so by this point the label must already have closed
    // its editor.
    EXPECT_FALSE (panel.referenceLabel.isBeingEdited());
}

TEST (TunerPanel, ATypedReferenceIsKeptToDigitsAndDotsAndClampedTo432To448Hertz)
{
    struct Case
    {
        const char* typed;
        float hz;
        const char* shown;
    };
    // Only digits and dots are kept, so "44x2" becomes 442 and "A=436" becomes 436. Empty or
    // unreadable input, and values below the range ("abc", "4.4.0", "100"), all give 432, while
    // 500 gives 448. The callback receives the unrounded value (441.6), but the label rounds it
    // (442).
    const Case cases[] = {
        { "442", 442.0f, "A= 442 Hertz" },   { "500", 448.0f, "A= 448 Hertz" }, { "44x2", 442.0f, "A= 442 Hertz" },
        { "abc", 432.0f, "A= 432 Hertz" },   { "440.5", 440.5f, "A= 441 Hertz" }, { "441.6 Hz", 441.6f, "A= 442 Hertz" },
        { "4.4.0", 432.0f, "A= 432 Hertz" }, { "100", 432.0f, "A= 432 Hertz" },  { "A=436", 436.0f, "A= 436 Hertz" },
    };

    Gui::TunerPanel panel;
    panel.setSize (500, 300);
    zel::test::OnScreen screen (panel);
    std::vector<float> reported;
    panel.onReferenceChange = [&] (float hz) { reported.push_back (hz); };

    for (const auto& c : cases)
    {
        // Each case starts from a shown reference of 440, because the previous case left its own
        // value in the label.
        panel.showReading ({}, 440.0f);
        ASSERT_EQ (panel.referenceLabel.getText(), "A= 440 Hertz");
        // Cleared for each case, so the size check below counts the reports from this one entry
        // only.
        reported.clear();
        typeReference (screen.pointer, panel, c.typed);
        ASSERT_EQ (reported.size(), 1u) << "typed " << c.typed;
        EXPECT_FLOAT_EQ (reported[0], c.hz) << "typed " << c.typed;
        EXPECT_EQ (panel.referenceLabel.getText(), c.shown) << "typed " << c.typed;
    }
}

TEST (TunerPanel, LeavingTheFieldKeepsTheEntryAndTheOwnerDoesNotOverwriteItWhileTyping)
{
    Gui::TunerPanel panel;
    panel.setSize (500, 300);
    zel::test::OnScreen screen (panel);
    float reported = 0.0f;
    panel.onReferenceChange = [&] (float hz) { reported = hz; };
    panel.showReading ({}, 440.0f);

    screen.pointer.click (panel.referenceLabel);
    auto* editor = panel.referenceLabel.getCurrentTextEditor();
    ASSERT_NE (editor, nullptr);
    zel::test::typeKeys (*editor, "445");
    // Imitates the owner's periodic update arriving while the person is still typing. The editor's
    // text must survive it.
    panel.showReading ({}, 440.0f); // the owner's next update
    ASSERT_TRUE (panel.referenceLabel.isBeingEdited());
    EXPECT_EQ (editor->getText(), "445");

    // Clicking on the note area takes the keyboard away from the field. Leaving the field commits
    // the entry just as return would. The end of editing arrives through the message loop, so the
    // test polls until it does.
    screen.pointer.clickAt (panel, { 250.0f, 120.0f }); // on the note, away from the field
    EXPECT_TRUE (zel::test::pumpUntil ([&] { return ! panel.referenceLabel.isBeingEdited(); }, 2000));
    EXPECT_FLOAT_EQ (reported, 445.0f);
    EXPECT_EQ (panel.referenceLabel.getText(), "A= 445 Hertz");
}

TEST (TunerPanel, ShowsTheOwnersReferenceRoundedHalfAwayFromZero)
{
    // The owner's values are rounded only for display. 447.5 shows as 448, but `referencePitch`
    // keeps the exact value given.
    const std::pair<float, const char*> cases[] = {
        { 440.0f, "A= 440 Hertz" }, { 440.4f, "A= 440 Hertz" }, { 440.5f, "A= 441 Hertz" }, { 447.5f, "A= 448 Hertz" },
    };
    Gui::TunerPanel panel;
    for (const auto& [hz, text] : cases)
    {
        panel.showReading ({}, hz);
        EXPECT_EQ (panel.referenceLabel.getText(), text);
        EXPECT_FLOAT_EQ (panel.referencePitch, hz);
    }
}

//==============================================================================
TEST (TunerButton, ShowsItsImageAndTheHoverImageUnderTheMouseAndDimsWhilePressed)
{
    Gui::TunerButton button;
    EXPECT_EQ (button.getName(), "TunerButton");
    ASSERT_TRUE (button.normalImage.isValid());
    ASSERT_TRUE (button.hoverImage.isValid());
    EXPECT_EQ (button.normalImage.getBounds(), juce::Rectangle<int> (0, 0, 49, 42));
    EXPECT_EQ (button.hoverImage.getBounds(), juce::Rectangle<int> (0, 0, 49, 42));

    // Adds up the alpha of every pixel, giving a single figure for how opaque the whole image is.
    const auto sumOfAlpha = [] (const juce::Image& image)
    {
        juce::int64 sum = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                sum += image.getPixelAt (x, y).getAlpha();
        return sum;
    };
    // Walks over the size of `a` only, so callers must pass images of equal size. Here both are 49
    // x 42.
    const auto samePixels = [] (const juce::Image& a, const juce::Image& b)
    {
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                    return false;
        return true;
    };

    // The button is sized to its images, so its snapshot can match the image pixel for pixel.
    button.setSize (49, 42);
    zel::test::OnScreen screen (button);
    EXPECT_TRUE (samePixels (snapshotOf (button), button.normalImage)) << "drawn at its own size, unchanged";

    screen.pointer.hover (button);
    EXPECT_TRUE (button.isHovered);
    EXPECT_TRUE (samePixels (snapshotOf (button), button.hoverImage));

    button.setState (juce::Button::buttonDown);
    // While held down, the pointer is still over the button, so the expected total is 60% of the
    // hover image's alpha, with a tolerance of 3% of that same total.
    EXPECT_NEAR ((double) sumOfAlpha (snapshotOf (button)), 0.6 * (double) sumOfAlpha (button.hoverImage),
                 0.03 * (double) sumOfAlpha (button.hoverImage))
        << "drawn at 60 % opacity while held down";
    // Puts the button back to hover, so leaving afterwards starts from the same state a real
    // release would leave.
    button.setState (juce::Button::buttonOver);

    screen.pointer.leave();
    EXPECT_FALSE (button.isHovered);
    EXPECT_TRUE (samePixels (snapshotOf (button), button.normalImage));
}

//==============================================================================
/** The editor's tuner with a processor that plays what the test feeds it. */
class EditorTuner : public zel::test::EditorFixture
{
protected:
    Gui::TunerPanel& panel() { return editor->tunerPanel; }

    /** Plays `frames` of a sine at `hz` in 256-frame blocks; the peak of the output's second half. */
    float play (double hz, int frames, float amplitude = 0.3f)
    {
        // `phase` carries on from the previous call, so tones played one after another join
        // without a jump.
        const auto tone = zel::test::sine (hz, 48000.0, frames, amplitude, phase);
        // Advances by 2π·hz·frames/48000. For example, 110 Hz over 24000 frames adds 55 whole
        // cycles.
        phase += zel::test::twoPi * hz * frames / 48000.0;
        // Renders the tone in 256-frame blocks. The lambda ignores its first argument and returns
        // the tone sample for frame `i`.
        const auto out =
            zel::test::render (*processor, frames, 256, [&] (int, int i) { return tone[(size_t) i]; });
        float peak = 0.0f;
        // Only the second half of channel 0 is measured, so the result reflects where the output
        // has settled within the call.
        for (size_t i = out[0].size() / 2; i < out[0].size(); ++i)
            peak = juce::jmax (peak, std::abs (out[0][i]));
        return peak;
    }

    /** The detector analyses every 2560 frames at 48 kHz, on the last 2048. */
    static constexpr int analysisFrames = 2560;

    // The tone's running phase in radians, shared by every `play` call within one test.
    double phase = 0.0;
};

TEST_F (EditorTuner, OpeningTheTunerMutesTheOutputAndShowsATestTonesNoteCentsAndFrequency)
{
    // 24000 frames is half a second at 48 kHz.
    ASSERT_GT (play (110.0, 24000), 0.001f) << "the amplifier sounds before the tuner opens";
    EXPECT_FALSE (panel().isVisible());

    pointer->click (editor->tunerButton);
    EXPECT_TRUE (panel().isVisible());
    EXPECT_TRUE (processor->tunerEnabled.load());
    EXPECT_TRUE (processor->tunerMute.load());

    // 110 Hz + 20 cents: one analysis after the detector's reset, then the next timer tick.
    const double hz = 110.0 * std::pow (2.0, 20.0 / 1200.0);
    // Plays 110·2^(20/1200) ≈ 111.28 Hz for 2560 frames, one analysis period. 111.28 Hz rounds to
    // the 111 expected below.
    play (hz, analysisFrames);
    // Waits up to 500 for the timer to carry the new reading into the panel.
    ASSERT_TRUE (zel::test::pumpUntil ([this] { return panel().getNoteText() == "A"; }, 500))
        << "the panel shows " << panel().getNoteText();
    EXPECT_NEAR (panel().getCentsText().getIntValue(), 20, 1) << panel().getCentsText();
    EXPECT_TRUE (panel().getCentsText().startsWith ("+")) << panel().getCentsText();
    EXPECT_EQ (panel().getHertzText(), "111 Hertz");
    EXPECT_TRUE (panel().showsNeedle());
    EXPECT_EQ (panel().referenceLabel.getText(), "A= 440 Hertz");
    // 4800 frames is 0.1 s. The peak must stay below 1e-6 throughout.
    EXPECT_LT (play (hz, 4800), 1.0e-6f) << "the output stays silent while the tuner is open";

    // A low E a little flat.
    const double lowE = 82.407 * std::pow (2.0, -12.0 / 1200.0);
    // Three analysis periods (7680 frames) of 82.407·2^(-12/1200) ≈ 81.84 Hz, which should read as
    // about -12 cents.
    play (lowE, 3 * analysisFrames);
    ASSERT_TRUE (zel::test::pumpUntil ([this] { return panel().getNoteText() == "E"; }, 500))
        << "the panel shows " << panel().getNoteText();
    EXPECT_NEAR (panel().getCentsText().getIntValue(), -12, 1) << panel().getCentsText();
    EXPECT_EQ (panel().getHertzText(), "82 Hertz") << "81.84 Hz";

    // Closing through the panel's own button must clear both processor flags, just as the tuner
    // button does.
    pointer->click (panel().closeButton);
    EXPECT_FALSE (panel().isVisible());
    EXPECT_FALSE (processor->tunerEnabled.load());
    EXPECT_FALSE (processor->tunerMute.load());
    EXPECT_GT (play (110.0, 24000), 0.001f) << "the output sounds again after the tuner closes";
}

TEST_F (EditorTuner, TheTunerButtonClosesTheTunerAgainAndClosingTheEditorLeavesItOff)
{
    pointer->click (editor->tunerButton);
    ASSERT_TRUE (processor->tunerEnabled.load());
    pointer->click (editor->tunerButton);
    EXPECT_FALSE (panel().isVisible());
    EXPECT_FALSE (processor->tunerEnabled.load());
    EXPECT_FALSE (processor->tunerMute.load());

    pointer->click (editor->tunerButton);
    ASSERT_TRUE (processor->tunerMute.load());
    // The tuner is open and muted when the editor closes, yet both flags must end up false.
    closeEditor();
    EXPECT_FALSE (processor->tunerEnabled.load());
    EXPECT_FALSE (processor->tunerMute.load());
}

TEST_F (EditorTuner, ATypedReferencePitchIsTheOneTheProcessorDetectsWith)
{
    pointer->click (editor->tunerButton);
    ASSERT_TRUE (zel::test::pumpUntil ([this] { return panel().referenceLabel.getText() == "A= 440 Hertz"; }, 500));

    // Works like the file's `typeReference`, but without checking the selection. The ASSERT stops
    // only this lambda, not the whole test.
    const auto typeReference = [this] (const char* entry)
    {
        pointer->click (panel().referenceLabel);
        auto* field = panel().referenceLabel.getCurrentTextEditor();
        ASSERT_NE (field, nullptr);
        zel::test::typeKeys (*field, entry);
        zel::test::pressReturn (*field);
    };

    typeReference ("442");
    // The processor already holds the new reference once return has been pressed.
    EXPECT_FLOAT_EQ (processor->referencePitch.load(), 442.0f);
    // Runs the editor's periodic updates, which must feed 442 back to the panel instead of the old
    // 440.
    zel::test::pumpMessages (30);
    EXPECT_EQ (panel().referenceLabel.getText(), "A= 442 Hertz") << "the editor's updates keep the new reference";

    // 442 Hz is now an A in tune (against 440 it would be 8 cents sharp).
    play (442.0, 2 * analysisFrames);
    ASSERT_TRUE (zel::test::pumpUntil ([this] { return panel().getNoteText() == "A"; }, 500));
    EXPECT_NEAR (panel().getCentsText().getIntValue(), 0, 1) << panel().getCentsText();
    EXPECT_EQ (panel().getHertzText(), "442 Hertz");

    typeReference ("500");
    EXPECT_FLOAT_EQ (processor->referencePitch.load(), 448.0f);
    // Dropping the letters leaves "436", which is inside the range and kept as is.
    typeReference ("4a3b6");
    EXPECT_FLOAT_EQ (processor->referencePitch.load(), 436.0f) << "letters are dropped";

    // Closed and opened again, the tuner starts afresh (no smoothing from the last note).
    pointer->click (editor->tunerButton);
    // One block, so the audio thread sees the tuner switched off before it is opened again.
    play (442.0, 256); // the audio thread sees the tuner switched off
    pointer->click (editor->tunerButton);
    play (442.0, 2 * analysisFrames);
    // 1200·log2(442/436) ≈ 23.66, so the test accepts a reading from 22 to 25 cents.
    ASSERT_TRUE (zel::test::pumpUntil ([this] { return panel().getCentsText().getIntValue() >= 22; }, 500))
        << "442 Hz against A = 436 Hz is 23.7 cents sharp; the panel shows " << panel().getCentsText();
    EXPECT_LE (panel().getCentsText().getIntValue(), 25) << panel().getCentsText();
    EXPECT_EQ (panel().referenceLabel.getText(), "A= 436 Hertz");
}
} // namespace
