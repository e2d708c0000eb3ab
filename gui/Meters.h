#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace Gui
{
/** A level bar: black, with a white bar growing from the bottom edge. The
    scale runs from -60 dB (empty) to +6 dB (full). [message thread] */
class HorizontalMeter : public juce::Component
{
public:
    HorizontalMeter() = default;

    /** Level in dB. The owner writes it before each repaint; -60 at construction. */
    float level = -60.0f;

    void paint (juce::Graphics& g) override;

    /** Height in pixels of the white bar in a meter `height` pixels high: 0 at -60 dB
        and below (and for NaN), `height` at +6 dB and above. */
    static float barHeightFor (float levelDb, float height) noexcept;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HorizontalMeter)
};

/** The clip lamp: its top 20 pixels light red when a level of 0 dB or more is
    reported and go dark again five seconds after the latest such report, or at
    once when clicked. The editor reports the peak of the samples since its last look,
    so the lamp tells that a sample reached full scale. It inherits `level` but does
    not draw it. [message thread] */
class clipIndicator : public HorizontalMeter,
                      private juce::Timer
{
public:
    clipIndicator() = default;
    ~clipIndicator() override;

    /** How long the lamp stays lit after the latest report at or above 0 dB. */
    static constexpr int holdMilliseconds = 5000;

    /** True while the lamp is lit. */
    bool clipped = false;

    /** Lights the lamp when `levelDb` >= 0 (NaN counts as below) and restarts its
        hold time. A level below 0 changes nothing. Does not repaint: the owner
        repaints after each report. */
    void setClip (float levelDb);

    /** Puts a lit lamp out once the hold time has passed since the latest clip; the
        lamp's own timer calls it while the lamp is lit. */
    void checkHold();

    /** The clock of the hold, in milliseconds; tests set a clock of their own. */
    std::function<double()> clock = [] { return juce::Time::getMillisecondCounterHiRes(); };

    /** A click on a lit lamp puts it out. */
    void mouseDown (const juce::MouseEvent& event) override;
    void paint (juce::Graphics& g) override;

private:
    void timerCallback() override;

    double litUntil = 0.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (clipIndicator)
};
} // namespace Gui
