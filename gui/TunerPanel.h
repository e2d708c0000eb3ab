#pragma once

#include "dsp/TunerPitchDetector.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace Gui
{
/** The small image button at the bottom of the editor that opens and closes the
    tuner; the editor listens to its clicks. Component name "TunerButton". [message thread] */
class TunerButton : public juce::Button
{
public:
    TunerButton();
    ~TunerButton() override;

    void mouseEnter (const juce::MouseEvent& event) override;
    void mouseExit (const juce::MouseEvent& event) override;
    void paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    bool isHovered = false;
    juce::Image normalImage, hoverImage;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TunerButton)
};

/** The tuner overlay: the detected note, a cents scale with a needle, the
    deviation in cents, the frequency, and an editable reference pitch for A.
    It keeps only the copies its owner writes (showReading) and reports the
    close button and reference entries through its two callbacks. Hidden at
    construction. [message thread] */
class TunerPanel : public juce::Component
{
public:
    TunerPanel();
    ~TunerPanel() override;

    /** Lowest and highest reference pitch an entry can set, Hz. */
    static constexpr float lowestReference = 432.0f;
    static constexpr float highestReference = 448.0f;

    /** Run when "X" is clicked. */
    std::function<void()> onClose;
    /** Run with a new reference pitch (Hz, 432..448) entered by the user. */
    std::function<void (float)> onReferenceChange;

    /** The owner's copy of the detector's latest reading. */
    TunerReading reading;
    /** The owner's copy of the processor's reference pitch, Hz (not drawn). */
    float referencePitch = 440.0f;

    juce::TextButton closeButton { "X" };
    juce::Label referenceLabel;

    /** One update of the shown tuner: stores both copies, rewrites the reference
        label (unless the user is typing in it) and repaints. */
    void showReading (const TunerReading& latest, float reference);

    /** What the panel shows for the current reading. */
    juce::String getNoteText() const;
    juce::String getCentsText() const;
    juce::String getHertzText() const;
    /** The needle is drawn only for a present signal with a note. */
    bool showsNeedle() const noexcept { return reading.signalPresent && reading.hasNote; }

    /** "A= 442 Hertz" for 441.6 Hz: the reference label's text. */
    static juce::String referenceText (float hz);
    /** The reference an entry reads as: only digits and dots are kept, the number
        is read as far as it makes sense (an entry without digits reads as 0) and
        clamped to 432..448 Hz. */
    static float referenceFromEntry (const juce::String& entry);

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    void referenceEntered();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TunerPanel)
};
} // namespace Gui
