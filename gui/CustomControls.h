#pragma once

// The central panel's image-based controls: the rotary knob that turns a bitmap and
// draws a glowing arc, and the two-image toggle button of a section or quick slot.
// Message thread only.

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class EqAudioProcessor;

/** Target ids of the large knob that name no parameter. */
namespace KnobTargets
{
inline constexpr const char* irSelection = "ir selection"; // same text as the parameter, but drives the box
inline constexpr const char* presetSelection = "preset selection";
} // namespace KnobTargets

/** The knob target of an FX mode: 1 reverb, 2 and 3 chorus, anything else delay. */
juce::String fxParameterForMode (int mode);

/** Caption of a large-knob target ("REVERB\n", "AMP 1\n" ...); empty for targets
    that have none. `isAmp1` picks the amplifier voice of "amp gain". */
juce::String captionForTarget (const juce::String& targetId, bool isAmp1);

/** Turns a caption and the knob's value into the caption text and the value text
    shown under it ("UNDERTOW\n" and 0.0 give "50%", "GATE\n" and -100 give "OFF" ...). */
void formatCaptionAndValue (const juce::String& caption, float value, juce::AttributedString& captionText,
                            juce::AttributedString& valueText);

/** A bitmap knob with a glowing arc that keeps one or two caption labels up to date. */
class CustomRotarySlider : public juce::Slider
{
public:
    CustomRotarySlider (const void* imageData, int imageSize, EqAudioProcessor& processor,
                        juce::AudioProcessorValueTreeState& state, juce::Label* captionLabel, juce::Label* valueLabel);
    ~CustomRotarySlider() override;

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void startedDragging() override;
    void valueChanged() override;

    /** Sets the value a double-click (or an Alt-click) returns to for target `parameterId`;
        an id that names no parameter disables the reset. */
    void setResetValueFor (const juce::String& parameterId);

    std::function<bool (const juce::MouseEvent&)> altClickHandler;
    /** Called first in valueChanged, before the knob writes a parameter itself: the
        knob's attachment begins the user's gesture there (see KnobAttachment). */
    std::function<void()> onValueChanging;
    juce::String targetId;
    juce::Image knobImage;
    EqAudioProcessor& processor;
    juce::AudioProcessorValueTreeState& state;
    juce::ComboBox& irSelector;
    juce::Label* captionLabel;
    juce::Label* valueLabel;

private:
    void drawArc (juce::Graphics&, float proportion, float& imageAngle) const;
};

/** Ties a knob to a parameter as JUCE's SliderParameterAttachment does (range, interval,
    skew, text conversion, host changes shown on the knob, the parameter's default as the
    double-click value), but sends the host one gesture per change the user makes. JUCE
    begins a gesture at every press and wraps a double-click reset in another, so a host
    records three undo steps for one reset. Here a press or drag begins its gesture at its
    first change of the parameter and ends it at the release; a press that changes nothing
    sends none, and a double-click reset is one gesture around its one change. A change
    outside a drag is a gesture of its own. Message thread only. */
class KnobAttachment : private juce::Slider::Listener
{
public:
    KnobAttachment (juce::RangedAudioParameter& parameter, CustomRotarySlider& knob,
                    juce::UndoManager* undoManager = nullptr);
    /** Ends a gesture still open (the knob rebound in the middle of a drag). */
    ~KnobAttachment() override;

private:
    void showHostValue (float newValue);
    void beginGestureIfChanging();
    void endGesture();
    void sliderValueChanged (juce::Slider*) override;
    void sliderDragStarted (juce::Slider*) override;
    void sliderDragEnded (juce::Slider*) override;

    juce::RangedAudioParameter& parameter;
    CustomRotarySlider& knob;
    juce::ParameterAttachment attachment;
    bool showingHostValue = false, dragging = false, gestureOpen = false;

    JUCE_DECLARE_NON_COPYABLE (KnobAttachment)
};

/** A toggle drawn with one of two images: a chain section ("fx", "gate", "gain", "eq",
    "ir") or a quick preset slot ("p1" .. "p5"). */
class CustomButton : public juce::Button
{
public:
    CustomButton (juce::AudioProcessorValueTreeState& state, const void* onImageData, int onImageSize,
                  const void* offImageData, int offImageSize, const juce::String& stateKey,
                  const juce::String& shortName, const juce::String& firstParameterId,
                  const juce::String& secondParameterId);
    ~CustomButton() override;

    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    juce::String shortName;
    juce::String firstParameterId;
    juce::String secondParameterId;
    juce::String activeParameterId;
    juce::String stateKey;
    int isOn = 0;
    juce::Image onImage;
    juce::Image offImage;
    juce::AudioProcessorValueTreeState& state;
};
