#pragma once

// The panel that fills the editor window: the large multi-purpose knob with its
// caption and value labels, the input and output knobs, the five section buttons
// (gain, gate, eq, ir, fx), the five quick preset slots, the preset panel and the
// impulse-response browser. Message thread only.

#include "gui/CustomControls.h"
#include "gui/LookAndFeel.h"
#include "gui/TruneMenu.h"

#include "gui/PresetPanel.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class EqAudioProcessor;

class CentralComponents : public juce::Component,
                          public juce::ComboBox::Listener
{
public:
    using PresetPanel = Gui::PresetPanel;

    CentralComponents (const void* mainKnobImageData, int mainKnobImageSize, EqAudioProcessor& processor,
                       juce::AudioProcessorValueTreeState& state, const void* smallKnobImageData,
                       int smallKnobImageSize);
    ~CentralComponents() override;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void resized() override;
    void comboBoxChanged (juce::ComboBox*) override;

    //==============================================================================
    // Section buttons and the large knob.

    void setComponentInfo (CustomButton* button, juce::ComboBox* factoryBox, juce::ComboBox* customBox,
                           juce::TextButton* next, juce::TextButton* previous, juce::TextButton* custom);
    void setPresetComponentInfo (CustomButton* button);
    /** The knob target of a section button, from the current mode parameters. */
    juce::String knobParameterFor (CustomButton* button) const;
    void retargetKnob (const juce::String& parameterId);
    void setFxTarget (CustomButton* button, int mode);
    void updateEffectCaption();
    /** Re-selects the section the processor remembers (`lastBottomButton`) without
        switching a second mode. */
    void restoreLastBottomButton();
    void switchButtonOff (CustomButton* button);
    bool selectPresetSlot (CustomButton* button, bool displayOnly);
    /** The preset and cabinet name fields from the processor: the preset that plays and
        the cabinet that is selected; and the quick slots' lamps: a slot whose preset is
        missing is dark. */
    void refreshNames();
    /** Shows the slot's preset, without loading it: the caption names what plays. */
    void showPresetSlotName (CustomButton* button);

    //==============================================================================
    // Impulse-response browser.

    void handleIRButtonClick (juce::TextButton* button);
    void showIRMenu();
    /** The impulse-response menu: every factory item, then the "Custom IRS" sub-menu. */
    juce::PopupMenu buildIrMenu();
    /** What a choice in the impulse-response menu does (result id as the menu returns it). */
    void handleIrMenuResult (int result);
    /** What the "LOAD IR" dialog's result does (`chosen` empty when it was cancelled). */
    void handleIrFileChosen (const juce::File& chosen);
    void showIrSelector (bool show);
    void showIrSection();
    void updateIrDisplay();
    void setupIrTextButton (juce::TextButton* button, const juce::String& text);

    //==============================================================================
    /** The panel's own look-and-feel, inherited by every child that sets none (declared
        first so that it outlives them all). */
    CustomLookAndFeel panelLookAndFeel;
    juce::ComboBox* factoryIrBox;
    juce::ComboBox* customIrBox;
    juce::TextButton nextIrButton, previousIrButton, customIrButton;
    juce::Label captionLabel, valueLabel, inputLabel, outputLabel;
    double scale = 1.0;
    PresetPanel presetPanel;
    juce::Array<CustomButton*> presetButtons;
    Gui::TruneMenu::NameField irNameField;
    Gui::TruneMenu::TextLink previousIrLink, irSeparatorLink, nextIrLink, loadIrLink;
    Gui::TruneMenu::MenuLookAndFeel menuLookAndFeel;
    CustomButton fxButton, gateButton, gainButton, eqButton, irButton;
    CustomButton slotButton1, slotButton2, slotButton3, slotButton4, slotButton5;
    CustomRotarySlider mainKnob, inputKnob, outputKnob;
    juce::AudioProcessorValueTreeState& state;
    EqAudioProcessor& processor;
    juce::Array<CustomButton*> bottomButtons;
    std::unique_ptr<juce::FileChooser> irFileChooser;
    CustomLookAndFeel1 buttonLookAndFeel;
    ShadowedLabelLookAndFeel labelLookAndFeel;
    std::unique_ptr<KnobAttachment> mainKnobAttachment, inputKnobAttachment, outputKnobAttachment;

private:
    void sectionClicked (CustomButton* button);
    void slotClicked (CustomButton* button);
    void setStateParameter (const juce::String& id, bool value);
    float currentValue (const juce::String& id) const;
    void toggleBoolParameter (const juce::String& id);
    /** Steps 2 to 5 of retargetKnob: binds, resets and shows the large knob. */
    void bindMainKnob (const juce::String& parameterId);
    /** Caption and value of the knob's current target, written at once (a mode switch
        that leaves the knob's value unchanged would otherwise keep the old caption). */
    void refreshKnobCaption();
    /** The caption is hidden while the ir section is selected and the preset panel is
        hidden (the browser in the top strip names the response), shown otherwise. */
    void updateCaptionVisibility();
    bool factoryListInUse() const;
    /** Tells the user, once, about a cabinet file that could not play (the processor's notice). */
    void showCabinetNotice();
    /** True when custom item `id` is a response that plays: a file the WAV reader refused
        is listed, so the user sees it, but never selected and never handed over. */
    bool customIrPlays (int id) const;
    /** The first custom id from `id` in steps of `step` (+1 or -1) that plays, or "Off"
        (the last id) going up and 0 going down when none does. */
    int playableCustomId (int id, int step) const;

    // The small knob that took a press forwarded from just outside it: the drag and the
    // release go to the same knob, so its parameter gesture always ends.
    juce::Component::SafePointer<CustomRotarySlider> forwardedKnob;

    // The "ir selection" the factory box was last set to from the parameter.
    int shownIrSelection = -1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CentralComponents)
};
