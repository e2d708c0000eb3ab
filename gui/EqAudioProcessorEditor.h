#pragma once

// The plug-in's window: 980 x 980 pixels times a scale of 1.0, 0.75 or 0.5. It holds
// the central panel, the two level meters with their clip lamps, the tuner button and
// panel, the resize button and, in the standalone program only, the settings button
// with the audio device dialog. Message thread only.

#include "gui/CentralComponents.h"
#include "gui/LookAndFeel.h"

#include "gui/Meters.h"
#include "gui/TunerPanel.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

class EqAudioProcessor;

class EqAudioProcessorEditor : public juce::AudioProcessorEditor,
                               public juce::Timer,
                               public juce::Button::Listener,
                               private juce::ChangeListener,
                               private juce::ValueTree::Listener
{
public:
    using TunerButton = Gui::TunerButton;
    using TunerPanel = Gui::TunerPanel;
    using HorizontalMeter = Gui::HorizontalMeter;
    using ClipIndicator = Gui::clipIndicator;

    /** An image button that swaps to its hover image under the mouse (the resize and
        settings buttons). */
    class ImageButton : public juce::Button
    {
    public:
        ImageButton (const juce::String& name, const void* normalData, int normalSize, const void* hoverData,
                     int hoverSize);
        void mouseEnter (const juce::MouseEvent&) override;
        void mouseExit (const juce::MouseEvent&) override;
        void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

        juce::Image normalImage, hoverImage;
        bool isHovered = false;
    };

    class ResizeButton : public ImageButton
    {
    public:
        ResizeButton();
    };

    class SettingsButton : public ImageButton
    {
    public:
        SettingsButton();
    };

    /** The standalone program's audio settings. Modal, but lets clicks on the settings
        button through so that a second click closes it. */
    class SettingsDialog : public juce::DialogWindow
    {
    public:
        SettingsDialog (const juce::String& title, juce::Colour background,
                        juce::Component::SafePointer<juce::Component> settingsButton);
        bool canModalEventBeSentToComponent (const juce::Component* target) override;
        void closeButtonPressed() override;

    private:
        juce::Component::SafePointer<juce::Component> settingsButton;
    };

    EqAudioProcessorEditor (EqAudioProcessor& processor, juce::AudioProcessorValueTreeState& state);
    ~EqAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void buttonClicked (juce::Button*) override;

    /** Applies `scale` to the processor, the central panel and the window size. */
    void applyScale();
    /** Re-selects the section and quick-slot buttons that the processor remembers. */
    void restoreButtonStates();
    /** The one way the editor follows the processor: re-reads everything it shows (scale,
        section, knob target and caption, preset and cabinet names, quick slot). Runs on
        the processor's change message (restore, preset load, host change of a shown
        parameter), on the section and slot properties, and when the editor opens. */
    void refreshFromProcessor();

    /** The window side for a scale: (int) (980 x scale). */
    static int sideForScale (double scale) noexcept { return (int) (980.0 * scale); }

    CentralComponents centralComponents;
    double scale = 1.0;
    CustomLookAndFeel1 settingsLookAndFeel;
    int baseWidth = 980, baseHeight = 980;
    juce::AudioProcessorValueTreeState& state;
    EqAudioProcessor& processor;
    HorizontalMeter inputMeter, outputMeter;
    ClipIndicator inputClip, outputClip;
    juce::Image backgroundImage, knobBackdropImage, leftBackdropImage, rightBackdropImage;
    ResizeButton resizeButton;
    juce::Component::SafePointer<SettingsDialog> settingsDialog;
    SettingsButton settingsButton;
    TunerButton tunerButton;
    TunerPanel tunerPanel;
    bool tunerVisible = false;

    /** Every 10 ms: the meters and, while shown, the tuner; repaints only what changed. */
    void timerCallback() override;

private:
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void closeTuner();
    /** [standalone] Moves the window back into its screen's work area after it grew. */
    void keepStandaloneWindowOnScreen();
    void openSettingsDialog();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EqAudioProcessorEditor)
};
