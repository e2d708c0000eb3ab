/*
 * Builds the editor's central panel and keeps the processor's state in step with it. Bottom
 * section buttons choose what the large knob controls, and top slot buttons load quick-slot
 * presets or toggle the preset panel. The ir section replaces the knob with a browser strip of
 * name field, arrows and load link. That strip works through hidden text buttons and the
 * processor's own factory and custom combo boxes. State is shared through processor fields such as
 * knobParameterId, lastBottomButton and lastTouchedIrBox and through the value tree, so the order
 * of updates inside each handler matters.
 */
#include "gui/CentralComponents.h"

#include "processor/EmbeddedResources.h"
#include "processor/EqAudioProcessor.h"

#include <cmath>

namespace
{
// Positions in bottomButtons; these match the order in which the constructor registers the buttons
// through setComponentInfo: gain, gate, eq, ir, fx.
constexpr int gainIndex = 0, gateIndex = 1, eqIndex = 2, irIndex = 3, fxIndex = 4;
// Popup menu ids: factory items use their box ids from 1 upward, the disabled placeholder uses
// 9999, and custom item i uses 10000 + i. Factory ids must therefore stay below 9999 for
// handleIrMenuResult to tell the lists apart.
constexpr int noCustomIrsId = 9999, customIrIdBase = 10000;

// Sizes of a button or knob image in fractions of the 980-pixel window.
float fraction (float pixels) { return pixels / 980.0f; }

/** A file name without folder and extension. Paths from another system (a Windows path
    in a state restored here) are not absolute here; their name is cut out of the text. */
juce::String nameFromPath (const juce::String& path)
{
    // An absolute path is left to juce::File; anything else is cut at the last slash or backslash
    // and the last dot.
    if (juce::File::isAbsolutePath (path))
        return juce::File (path).getFileNameWithoutExtension();

    // Example: "C:\irs\cab.wav" gives b = 6 and p = 10, so the name is "cab"; for ".wav", b + 1 =
    // 0 is not less than p = 0, so the whole text is kept.
    const int b = juce::jmax (path.lastIndexOfChar ('\\'), path.lastIndexOfChar ('/'));
    const int p = path.lastIndexOfChar ('.');
    return b + 1 < p ? path.substring (b + 1, p) : path.substring (b + 1);
}
} // namespace

using namespace EmbeddedResources;

CentralComponents::CentralComponents (const void* mainKnobImageData, int mainKnobImageSize, EqAudioProcessor& p,
                                      juce::AudioProcessorValueTreeState& s, const void* smallKnobImageData,
                                      int smallKnobImageSize)
    : factoryIrBox (&p.factoryIrBox),
      customIrBox (&p.customIrBox),
      presetPanel (*p.presetManager, p, &captionLabel, &valueLabel),
      previousIrLink ("<", juce::Justification::centred, true),
      irSeparatorLink ("|", juce::Justification::centred, false),
      nextIrLink (">", juce::Justification::centred, true),
      loadIrLink ("LOAD IR", juce::Justification::centredRight, true),
      fxButton (s, button_fx_on_png, button_fx_on_pngSize, button_fx_off_png, button_fx_off_pngSize,
                ParameterIds::fxState, "fx", ParameterIds::delayMix, ParameterIds::delayMix),
      gateButton (s, button_pre_on_png, button_pre_on_pngSize, button_pre_off_png, button_pre_off_pngSize,
                  ParameterIds::gateState, "gate", ParameterIds::noiseGate, ParameterIds::compressor),
      gainButton (s, button_amp_on_png, button_amp_on_pngSize, button_amp_off_png, button_amp_off_pngSize,
                  ParameterIds::gainState, "gain", ParameterIds::ampGain, ParameterIds::ampGain),
      eqButton (s, button_eq_on_png, button_eq_on_pngSize, button_eq_off_png, button_eq_off_pngSize,
                ParameterIds::eqState, "eq", ParameterIds::eq1, ParameterIds::eq2),
      irButton (s, button_cab_on_png, button_cab_on_pngSize, button_cab_off_png, button_cab_off_pngSize, "ir state",
                "ir", KnobTargets::irSelection, KnobTargets::irSelection),
      slotButton1 (s, button_P1_on_png, button_P1_on_pngSize, button_P1_off_png, button_P1_off_pngSize,
                   ParameterIds::p1State, "p1", KnobTargets::presetSelection, KnobTargets::presetSelection),
      slotButton2 (s, button_P2_on_png, button_P2_on_pngSize, button_P2_off_png, button_P2_off_pngSize,
                   ParameterIds::p2State, "p2", KnobTargets::presetSelection, KnobTargets::presetSelection),
      slotButton3 (s, button_P3_on_png, button_P3_on_pngSize, button_P3_off_png, button_P3_off_pngSize,
                   ParameterIds::p3State, "p3", KnobTargets::presetSelection, KnobTargets::presetSelection),
      slotButton4 (s, button_P4_on_png, button_P4_on_pngSize, button_P4_off_png, button_P4_off_pngSize,
                   ParameterIds::p4State, "p4", KnobTargets::presetSelection, KnobTargets::presetSelection),
      slotButton5 (s, button_P5_on_png, button_P5_on_pngSize, button_P5_off_png, button_P5_off_pngSize,
                   ParameterIds::p5State, "p5", KnobTargets::presetSelection, KnobTargets::presetSelection),
      mainKnob (mainKnobImageData, mainKnobImageSize, p, s, &captionLabel, &valueLabel),
      inputKnob (smallKnobImageData, smallKnobImageSize, p, s, &inputLabel, nullptr),
      outputKnob (smallKnobImageData, smallKnobImageSize, p, s, &outputLabel, nullptr),
      state (s),
      processor (p)
{
    // The panel's own look-and-feel is removed again in the destructor before the member it points
    // to is destroyed.
    setLookAndFeel (&panelLookAndFeel);
    irSeparatorLink.fontHeight = 16.0f;
    // The scale is copied once here and sizes every font set in resized.
    scale = processor.scale;

    setComponentInfo (&gainButton, nullptr, nullptr, nullptr, nullptr, nullptr);
    setComponentInfo (&gateButton, nullptr, nullptr, nullptr, nullptr, nullptr);
    setComponentInfo (&eqButton, nullptr, nullptr, nullptr, nullptr, nullptr);
    // Only the ir button passes the boxes and text buttons, because setComponentInfo wires their
    // callbacks for that button alone.
    setComponentInfo (&irButton, factoryIrBox, customIrBox, &nextIrButton, &previousIrButton, &customIrButton);
    setComponentInfo (&fxButton, nullptr, nullptr, nullptr, nullptr, nullptr);

    // The browser strip starts hidden and is shown only through showIrSelector.
    for (auto* c : std::initializer_list<juce::Component*> { &irNameField, &previousIrLink, &irSeparatorLink,
                                                              &nextIrLink, &loadIrLink })
        addChildComponent (c);
    // Clicking the name opens the popup list of both factory and custom responses.
    irNameField.onClick = [this] { showIRMenu(); };
    previousIrLink.onClick = [this] {
        // The arrow links go through the same handler as the hidden arrow buttons, then refresh
        // the name field at once rather than waiting for the asynchronous box notification.
        handleIRButtonClick (&previousIrButton);
        updateIrDisplay();
    };
    nextIrLink.onClick = [this] {
        handleIRButtonClick (&nextIrButton);
        updateIrDisplay();
    };
    // No refresh follows here, because the file chooser reports its result later, in
    // handleIrFileChosen.
    loadIrLink.onClick = [this] { handleIRButtonClick (&customIrButton); };

    for (auto* slot : { &slotButton1, &slotButton2, &slotButton3, &slotButton4, &slotButton5 })
        setPresetComponentInfo (slot);

    addAndMakeVisible (mainKnob);
    addAndMakeVisible (inputKnob);
    // The small knobs are bound to fixed parameters once, unlike the main knob, which bindMainKnob
    // rebinds whenever the target changes.
    inputKnob.targetId = ParameterIds::inputGain;
    outputKnob.targetId = ParameterIds::outputGain;
    inputKnobAttachment = std::make_unique<KnobAttachment> (*state.getParameter (ParameterIds::inputGain), inputKnob,
                                                            state.undoManager);
    addAndMakeVisible (outputKnob);
    outputKnobAttachment = std::make_unique<KnobAttachment> (*state.getParameter (ParameterIds::outputGain),
                                                             outputKnob, state.undoManager);
    inputKnob.setResetValueFor (ParameterIds::inputGain);
    outputKnob.setResetValueFor (ParameterIds::outputGain);

    // The boxes belong to the processor; the panel only adds them as hidden children.
    addChildComponent (factoryIrBox);
    addChildComponent (customIrBox);

    setupIrTextButton (&nextIrButton, ">");
    setupIrTextButton (&previousIrButton, "<");
    setupIrTextButton (&customIrButton, "Custom IR");
    for (juce::Component* c : std::initializer_list<juce::Component*> { &nextIrButton, &previousIrButton,
                                                                         &customIrButton, factoryIrBox, customIrBox })
        c->setLookAndFeel (&buttonLookAndFeel);

    addChildComponent (presetPanel);
    // Hides the strip and every box and text button, since no section is lit yet.
    showIrSelector (false);
    presetPanel.setVisible (false);

    for (auto* label : { &captionLabel, &valueLabel, &inputLabel, &outputLabel })
        addAndMakeVisible (label);
    inputLabel.setJustificationType (juce::Justification::centred);
    outputLabel.setJustificationType (juce::Justification::centred);
    valueLabel.setJustificationType (juce::Justification::centred);
    captionLabel.setJustificationType (juce::Justification::centredBottom);
    captionLabel.setLookAndFeel (&labelLookAndFeel);
    valueLabel.setLookAndFeel (&labelLookAndFeel);
    // The labels only show text: clicks fall through to the knob behind them.
    for (auto* label : { &captionLabel, &valueLabel, &inputLabel, &outputLabel })
        label->setInterceptsMouseClicks (false, false);
}

// Dismissing menus and detaching shared components comes first, while the members they refer to
// still exist.
CentralComponents::~CentralComponents()
{
    // JUCE's menu does not notice that its field is gone and would stay on the screen.
    if (irNameField.menuOpen)
        juce::PopupMenu::dismissAllActiveMenus();

    // The processor's boxes outlive the panel: they must keep neither a pointer to our
    // look-and-feel nor a callback into us.
    captionLabel.setLookAndFeel (nullptr);
    // The labels are members of the panel, but their look-and-feel is reset here along with the
    // rest so that no component is left pointing at it.
    valueLabel.setLookAndFeel (nullptr);
    for (juce::Component* c : std::initializer_list<juce::Component*> { &nextIrButton, &previousIrButton,
                                                                         &customIrButton, factoryIrBox, customIrBox })
        c->setLookAndFeel (nullptr);
    factoryIrBox->onChange = nullptr;
    customIrBox->onChange = nullptr;
    removeChildComponent (factoryIrBox);
    removeChildComponent (customIrBox);

    // Attachments go before the knobs they drive, and the file chooser goes before the panel its
    // callback would reach.
    inputKnobAttachment.reset();
    outputKnobAttachment.reset();
    mainKnobAttachment.reset();
    irFileChooser.reset();
    // Removing the panel's own look-and-feel last lets the children above drop theirs first.
    setLookAndFeel (nullptr);
}

//==============================================================================
void CentralComponents::resized()
{
    // Sizes a component by its image's pixel size, expressed as a fraction of the 980-pixel
    // design; widthTrim is subtracted as a fraction, not as pixels.
    const auto placeAtImageSize = [] (juce::Component& c, const juce::Image& image, float x, float y,
                                      float widthTrim = 0.0f) {
        c.setBoundsRelative (fraction (x), fraction (y), fraction ((float) image.getWidth()) - widthTrim,
                             fraction ((float) image.getHeight()));
    };

    // The main knob is made 0.003 of the width narrower than its image.
    placeAtImageSize (mainKnob, mainKnob.knobImage, 242.0f, 254.0f, 0.003f);
    placeAtImageSize (gateButton, gateButton.onImage, 211.5f, 746.5f);
    placeAtImageSize (gainButton, gainButton.onImage, 326.5f, 747.5f);
    placeAtImageSize (eqButton, eqButton.onImage, 438.0f, 745.0f);
    placeAtImageSize (irButton, irButton.onImage, 549.5f, 747.0f);
    placeAtImageSize (fxButton, fxButton.onImage, 662.5f, 747.5f);

    // The strip's bounds and font heights all come from one LayoutMetrics built from the current
    // width.
    const LayoutMetrics metrics (getWidth());
    irNameField.setBounds (metrics.nameFieldBounds);
    irNameField.setMetrics (metrics.nameFontHeight, metrics.nameCornerRadius);
    previousIrLink.setBounds (metrics.previousBounds);
    irSeparatorLink.setBounds (metrics.separatorBounds);
    nextIrLink.setBounds (metrics.nextBounds);
    loadIrLink.setBounds (metrics.actionBounds);
    irSeparatorLink.setFontHeight (metrics.linkFontHeight);
    loadIrLink.setFontHeight (metrics.linkFontHeight);
    previousIrLink.setFontHeight (metrics.arrowFontHeight);
    nextIrLink.setFontHeight (metrics.arrowFontHeight);
    // The popup list's items then match the name field's font as laid out at this width.
    menuLookAndFeel.fontHeight = metrics.nameFontHeight;

    placeAtImageSize (slotButton1, slotButton1.onImage, 212.0f, 183.5f);
    placeAtImageSize (slotButton2, slotButton2.onImage, 327.0f, 185.5f);
    placeAtImageSize (slotButton3, slotButton3.onImage, 437.5f, 183.0f);
    placeAtImageSize (slotButton4, slotButton4.onImage, 550.0f, 185.0f);
    placeAtImageSize (slotButton5, slotButton5.onImage, 663.0f, 185.5f);

    // The preset panel takes the top strip, 75 of the 980 design pixels of height, and never more
    // than the full height.
    presetPanel.setBounds (0, 0, getWidth(), juce::jmin (getHeight(), juce::roundToInt (getHeight() * 75.0 / 980.0)));

    // The caption's visibility is refreshed before its bounds and font are set.
    updateCaptionVisibility();
    captionLabel.setBoundsRelative (0.4f, 0.45f, 0.2f, 0.06f);
    valueLabel.setBoundsRelative (0.4f, 0.505f, 0.2f, 0.04f);
    captionLabel.setFont (makeImpactFont ((float) (scale * 40.0)));
    valueLabel.setFont (makeImpactFont ((float) (scale * 28.0)));
    // Below a scale of 0.625 the label look-and-feel switches to its small-scale mode.
    labelLookAndFeel.isSmallScale = scale < 0.625;

    placeAtImageSize (inputKnob, inputKnob.knobImage, 132.0f, 104.0f);
    inputLabel.setBoundsRelative (fraction (131.0f), fraction (125.0f), fraction (57.0f), 0.1f);
    placeAtImageSize (outputKnob, outputKnob.knobImage, 804.0f, 103.5f);
    outputLabel.setBoundsRelative (fraction (803.0f), fraction (125.0f), fraction (57.0f), 0.1f);
    // The read-outs never shrink below a readable 10 pixels; where the longest reading
    // would not fit, the label widens about its knob's centre.
    const auto readoutFont = makeArialFont ((float) juce::jmax (scale * 15.0, 10.0));
    for (auto* label : { &inputLabel, &outputLabel })
    {
        label->setFont (readoutFont);
        // The width is measured on "-88.8 dB" plus the label's borders and ceiled to whole pixels.
        const int readoutWidth = (int) std::ceil (readoutFont.getStringWidthFloat ("-88.8 dB"))
                                 + label->getBorderSize().getLeftAndRight();
        if (label->getWidth() < readoutWidth)
            label->setBounds (label->getBounds().withSizeKeepingCentre (readoutWidth, label->getHeight()));
        // Sending each label to the back keeps it behind its knob.
        label->toBack();
    }
}

void CentralComponents::updateCaptionVisibility()
{
    // In the ir section the browser in the top strip names the response; the caption
    // comes back while the preset panel takes the strip.
    captionLabel.setVisible (! (processor.lastBottomButton == irIndex && ! presetPanel.isVisible()));
}

void CentralComponents::mouseDown (const juce::MouseEvent& e)
{
    // Clicks that miss the small knobs by up to 10 pixels, landing on the panel itself, are handed
    // to the knob as if they had hit it.
    forwardedKnob = nullptr;
    for (auto* knob : { &inputKnob, &outputKnob })
    {
        if (knob->getBounds().expanded (10).contains (e.getPosition()))
        {
            forwardedKnob = knob;
            // The event is converted to the knob's own coordinates before being forwarded.
            knob->mouseDown (e.getEventRelativeTo (knob));
            return;
        }
    }
}

void CentralComponents::mouseDrag (const juce::MouseEvent& e)
{
    // forwardedKnob is a safe pointer, so a drag that outlives its knob forwards nothing.
    if (auto* knob = forwardedKnob.getComponent())
        knob->mouseDrag (e.getEventRelativeTo (knob));
}

void CentralComponents::mouseUp (const juce::MouseEvent& e)
{
    if (auto* knob = forwardedKnob.getComponent())
    {
        // The pointer is cleared before forwarding, so a second mouseUp finds no target.
        forwardedKnob = nullptr;
        knob->mouseUp (e.getEventRelativeTo (knob));
    }
}

//==============================================================================
// Section buttons and the large knob.

void CentralComponents::setStateParameter (const juce::String& id, bool value)
{
    // An id with no parameter, such as the ir button's "ir state", is ignored rather than creating
    // a value.
    if (state.getParameter (id) != nullptr)
        state.getParameterAsValue (id).setValue (value);
}

float CentralComponents::currentValue (const juce::String& id) const
{
    const auto* raw = state.getRawParameterValue (id);
    // An unknown id reads as 0, which every caller here takes as off.
    return raw != nullptr ? raw->load() : 0.0f;
}

void CentralComponents::toggleBoolParameter (const juce::String& id)
{
    // Values above 0.5 count as on, so the toggle writes the opposite of that reading.
    setStateParameter (id, ! (currentValue (id) > 0.5f));
}

void CentralComponents::setComponentInfo (CustomButton* button, juce::ComboBox* factoryBox, juce::ComboBox* customBox,
                                          juce::TextButton* next, juce::TextButton* previous, juce::TextButton* custom)
{
    addAndMakeVisible (button);
    // Each bottom button is also collected in bottomButtons, in call order, which sectionClicked
    // and the index constants depend on.
    button->onClick = [this, button] { sectionClicked (button); };
    bottomButtons.add (button);

    // Only the ir button goes on to wire the boxes and text buttons; null ones are skipped.
    if (button != &irButton)
        return;
    for (auto* box : { factoryBox, customBox })
        if (box != nullptr)
            box->onChange = [this, box] { comboBoxChanged (box); };
    for (auto* textButton : { next, previous, custom })
        if (textButton != nullptr)
            textButton->onClick = [this, textButton] { handleIRButtonClick (textButton); };
}

void CentralComponents::setPresetComponentInfo (CustomButton* button)
{
    addAndMakeVisible (button);
    // Slots are collected in presetButtons in call order, so a slot's index plus one is its
    // number.
    button->onClick = [this, button] { slotClicked (button); };
    presetButtons.add (button);
}

juce::String CentralComponents::knobParameterFor (CustomButton* button) const
{
    // For gate and eq, the target follows each section's mode switch: isPreGate chooses the noise
    // gate or the compressor, and isEq1 chooses eq1 or eq2.
    if (button == &gainButton)
        return ParameterIds::ampGain;
    if (button == &gateButton)
        return currentValue (ParameterIds::isPreGate) > 0.5f ? ParameterIds::noiseGate : ParameterIds::compressor;
    if (button == &eqButton)
        return currentValue (ParameterIds::isEq1) > 0.5f ? ParameterIds::eq1 : ParameterIds::eq2;
    if (button == &irButton)
        return KnobTargets::irSelection;
    if (button == &fxButton)
        return fxParameterForMode (processor.fxMode);
    // Buttons outside the five sections, such as the preset slots, have no knob target.
    return {};
}

void CentralComponents::setFxTarget (CustomButton* button, int mode)
{
    // The fx target goes to the processor first, and then all three of the button's ids are set to
    // it, so both of the button's parameter ids and its active one agree.
    processor.knobParameterId = fxParameterForMode (mode);
    button->firstParameterId = processor.knobParameterId;
    button->secondParameterId = processor.knobParameterId;
    button->activeParameterId = processor.knobParameterId;
}

void CentralComponents::bindMainKnob (const juce::String& parameterId)
{
    // The old attachment is removed before the target changes, so the knob no longer writes to the
    // previous parameter.
    mainKnobAttachment.reset();
    mainKnob.targetId = parameterId;
    if (auto* parameter = state.getParameter (parameterId))
        mainKnobAttachment = std::make_unique<KnobAttachment> (*parameter, mainKnob, state.undoManager);
    mainKnob.setResetValueFor (parameterId);
    // The knob is set quietly from the new parameter's current value, so rebinding does not write
    // that value back.
    if (state.getParameter (parameterId) != nullptr)
        mainKnob.setValue (currentValue (parameterId), juce::dontSendNotification);
    mainKnob.setVisible (true);
    // Binding the knob always hides the ir browser, since the two share the centre.
    showIrSelector (false);
}

void CentralComponents::retargetKnob (const juce::String& parameterId)
{
    // The processor's target is recorded before the binding, and later caption updates read it
    // from there.
    processor.knobParameterId = parameterId;
    bindMainKnob (parameterId);
}

void CentralComponents::updateEffectCaption()
{
    const auto id = processor.knobParameterId;
    if (state.getParameter (id) == nullptr)
        return;

    const float x = currentValue (id);
    mainKnob.setValue (x, juce::dontSendNotification);
    // Only these effect targets get a caption here; for any other target the knob value is updated
    // and the labels are left as they are.
    const bool isEffect = id == ParameterIds::reverb || id == ParameterIds::delayMix || id == ParameterIds::chorusMix
                          || id == ParameterIds::compressor || id == ParameterIds::noiseGate;
    if (! isEffect)
        return;

    juce::AttributedString captionText, valueText;
    // The caption is always formatted with true as the second argument to captionForTarget.
    formatCaptionAndValue (captionForTarget (id, true), x, captionText, valueText);
    captionLabel.setText (captionText.getText(), juce::dontSendNotification);
    valueLabel.setText (valueText.getText(), juce::dontSendNotification);
}

void CentralComponents::refreshKnobCaption()
{
    const auto id = processor.knobParameterId;
    // The isAmp1 switch is passed as the second argument to captionForTarget; an empty caption
    // leaves both labels unchanged.
    const auto caption = captionForTarget (id, currentValue (ParameterIds::isAmp1) > 0.5f);
    if (caption.isEmpty())
        return;
    juce::AttributedString captionText, valueText;
    formatCaptionAndValue (caption, currentValue (id), captionText, valueText);
    captionLabel.setText (captionText.getText(), juce::dontSendNotification);
    valueLabel.setText (valueText.getText(), juce::dontSendNotification);
}

void CentralComponents::sectionClicked (CustomButton* clicked)
{
    // A section click ends the hold that keeps a loaded preset's name in the caption.
    processor.presetJustLoaded = false;

    // Each of the other buttons is switched off, and its state parameter cleared, on every click.
    for (int index = 0; index < bottomButtons.size(); ++index)
    {
        auto* button = bottomButtons[index];
        if (button != clicked)
        {
            switchButtonOff (button);
            continue;
        }

        processor.selectedSection = button->shortName;
        bool secondModeSwitched = false;

        // The first click on a section only lights it and picks its current target; the modes
        // change only when an already lit button is clicked again.
        if (button->isOn == 0)
        {
            button->isOn = 1;
            button->repaint();
            if (button == &fxButton)
            {
                setFxTarget (button, processor.fxMode);
            }
            else
            {
                processor.knobParameterId = knobParameterFor (button);
                button->activeParameterId = processor.knobParameterId;
            }
        }
        else if (button == &fxButton)
        {
            const int mode = processor.fxMode;
            // The fx mode cycles 0, 1, 2, 0; any other value goes to 2.
            const int next = mode == 0 ? 1 : (mode == 1 ? 2 : (mode == 2 ? 0 : 2));
            processor.setFxMode (next);
            setFxTarget (button, next);
        }
        else if (button != &irButton)
        {
            // The other amplifier voice, tone control or gate stage; the target is read
            // back from the switched parameter, so switch and target agree.
            const char* modeParameter = button == &gainButton ? ParameterIds::isAmp1
                                        : button == &eqButton ? ParameterIds::isEq1
                                                              : ParameterIds::isPreGate;
            toggleBoolParameter (modeParameter);
            processor.knobParameterId = knobParameterFor (button);
            button->activeParameterId = processor.knobParameterId;
            secondModeSwitched = true;
        }

        // A second click on the ir button changes no mode and re-shows the browser.
        if (button == &irButton)
        {
            mainKnobAttachment.reset();
            mainKnob.setVisible (false);
            // Set before showIrSelector, whose caption check reads lastBottomButton, so that the
            // caption hides for the ir section.
            processor.lastBottomButton = index;
            showIrSelector (true);
        }
        else
        {
            captionLabel.setVisible (true);
            // The knob is rebound on every click, including a repeat click, so it follows a target
            // that a mode switch has just changed.
            bindMainKnob (processor.knobParameterId);
            if (button == &fxButton || button == &gateButton)
                updateEffectCaption();
            else
                refreshKnobCaption();

            // A new voice plays at once, not only at the next turn of the knob.
            if (secondModeSwitched && button == &gainButton)
                processor.selectAmpModel();
        }

        processor.lastBottomButton = index;
        // Stored in the value tree too, so restoreLastBottomButton can light the same section
        // later.
        state.state.setProperty (StateKeys::lastBottomButton, index, nullptr);
        updateCaptionVisibility();
    }
}

void CentralComponents::restoreLastBottomButton()
{
    // An index outside the buttons, such as -1 when none was chosen, leaves the panel as it is.
    const int index = processor.lastBottomButton;
    if (index < 0 || index >= bottomButtons.size())
        return;

    auto* button = bottomButtons[index];
    processor.knobParameterId = knobParameterFor (button);
    button->isOn = 1;
    button->repaint();
    // Restoring also sets the button's state parameter, which the click path does not do.
    setStateParameter (button->stateKey, true);

    if (button == &fxButton)
        setFxTarget (button, processor.fxMode);
    else
        button->activeParameterId = processor.knobParameterId;

    for (auto* other : bottomButtons)
        if (other != button)
            switchButtonOff (other);

    if (button == &irButton)
    {
        // The ir section drops the knob's attachment and shows the browser instead.
        showIrSection();
    }
    else
    {
        // Rebinding a knob that already follows its target would end a drag in progress.
        if (mainKnobAttachment == nullptr || mainKnob.targetId != processor.knobParameterId || ! mainKnob.isVisible())
            retargetKnob (processor.knobParameterId);
        captionLabel.setVisible (true);
        // A loaded preset's name stays in the caption until the knob moves.
        if (button == &fxButton || button == &gateButton)
            updateEffectCaption();
        else if (! processor.presetJustLoaded)
            refreshKnobCaption();
    }
    updateCaptionVisibility();
}

void CentralComponents::refreshNames()
{
    // The preset name field and the browser name are refreshed before the slots are checked.
    presetPanel.nameField.setText (processor.presetManager->getCurrentPreset());
    updateIrDisplay();

    // A slot whose preset is missing (a project from another machine, a folder that is
    // not mounted) stays dark, lit or not, until the file is back; its parameter and the
    // name it holds stay as they are, and a click says what is missing.
    for (int slot = 0; slot < presetButtons.size(); ++slot)
        if (auto* button = presetButtons[slot];
            button->isOn != 0 && ! processor.presetManager->hasPreset (processor.quickSlotNames[(size_t) slot]))
        {
            button->isOn = 0;
            button->repaint();
        }
}

void CentralComponents::switchButtonOff (CustomButton* button)
{
    button->isOn = 0;
    button->repaint();
    setStateParameter (button->stateKey, false);
}

void CentralComponents::slotClicked (CustomButton* clicked)
{
    // indexOf gives the 0-based slot index, which is stored as the last pressed slot at the end.
    const int index = presetButtons.indexOf (clicked);
    const bool wasOn = clicked->isOn != 0;

    // Nothing is loaded while the editor is restoring or when the slot is already lit.
    if (! wasOn && ! processor.editorRestoring)
    {
        // The clicked slot is the lit one before its preset loads: the load's refresh of
        // the buttons then keeps it, and the loaded name is stored under it. A preset
        // that does not load leaves every slot as it was (the panel says why).
        const int previousButton = processor.lastPresetButton;
        const int previousSlot = presetPanel.currentSlot;
        processor.lastPresetButton = index;
        if (! selectPresetSlot (clicked, false))
        {
            processor.lastPresetButton = previousButton;
            presetPanel.currentSlot = previousSlot;
            return;
        }
        processor.firstPresetPress = false;
    }

    // Every other slot is switched off only after a load has succeeded.
    for (auto* button : presetButtons)
        if (button != clicked)
            switchButtonOff (button);

    if (! wasOn)
    {
        clicked->isOn = 1;
        clicked->repaint();
    }
    else if (processor.firstPresetPress)
    {
        processor.firstPresetPress = false;
        selectPresetSlot (clicked, true);
    }
    else
    {
        processor.presetVisibility = ! processor.presetVisibility;
    }

    // The preset panel and the ir browser share the top strip, so showing one hides the other.
    presetPanel.setVisible (processor.presetVisibility);
    if (processor.presetVisibility)
        showIrSelector (false);
    else if (irButton.isOn != 0)
        showIrSelector (true); // the strip goes back to the browser
    updateCaptionVisibility();

    processor.lastPresetButton = index;
    state.state.setProperty (StateKeys::lastPresetButton, index, nullptr);
}

bool CentralComponents::selectPresetSlot (CustomButton* button, bool displayOnly)
{
    captionLabel.setVisible (true);
    // Slots are numbered from 1; a button that is not a slot gives 0 and is refused.
    const int slot = presetButtons.indexOf (button) + 1;
    if (slot < 1)
        return false;
    presetPanel.currentSlot = slot;
    // quickSlotNames is indexed from 0, one below the slot number.
    return presetPanel.selectSlotPreset (processor.quickSlotNames[(size_t) slot - 1], displayOnly);
}

void CentralComponents::showPresetSlotName (CustomButton* button)
{
    // The preset is shown, not loaded, and the value line is cleared.
    selectPresetSlot (button, true);
    const int slot = presetButtons.indexOf (button) + 1;
    valueLabel.setText ({}, juce::dontSendNotification);
    // The caption names what plays, also where a state of an older version stored
    // another preset's name under this slot.
    const auto playing = processor.presetManager->getCurrentPreset();
    captionLabel.setText (playing.isNotEmpty()                  ? playing
                          : slot >= 1                           ? processor.quickSlotNames[(size_t) slot - 1]
                                                                : juce::String(),
                          juce::dontSendNotification);
    if (irButton.isOn != 0)
    {
        // With the ir section lit, the caption goes back to the cabinet's name.
        processor.presetJustLoaded = false;
        updateIrDisplay();
    }
    updateCaptionVisibility();
}

//==============================================================================
// Impulse-response browser.

bool CentralComponents::factoryListInUse() const
{
    // The factory list counts as in use only while it was the last box touched, so a null or
    // custom value means the custom list.
    return processor.lastTouchedIrBox == factoryIrBox;
}

void CentralComponents::setupIrTextButton (juce::TextButton* button, const juce::String& text)
{
    button->setButtonText (text);
    button->setMouseCursor (juce::MouseCursor::PointingHandCursor);
    addAndMakeVisible (button);
}

void CentralComponents::showIrSelector (bool show)
{
    // The strip follows show, while the boxes and text buttons stay hidden in both cases; they are
    // only driven from code.
    for (auto* c : std::initializer_list<juce::Component*> { &irNameField, &previousIrLink, &irSeparatorLink,
                                                              &nextIrLink, &loadIrLink })
        c->setVisible (show);
    for (juce::Component* c : std::initializer_list<juce::Component*> { factoryIrBox, customIrBox, &nextIrButton,
                                                                         &previousIrButton, &customIrButton })
        c->setVisible (false);

    if (show)
    {
        // Showing the strip takes the top strip away from the preset panel and records that in
        // presetVisibility.
        updateIrDisplay();
        presetPanel.setVisible (false);
        processor.presetVisibility = false;
        updateCaptionVisibility();
    }
}

void CentralComponents::showIrSection()
{
    mainKnobAttachment.reset();
    mainKnob.setVisible (false);
    showIrSelector (true);
}

void CentralComponents::updateIrDisplay()
{
    // The list that plays: a custom file that could not be read leaves the factory list
    // playing, whatever the state says was used last.
    const bool factoryActive = factoryListInUse();
    // An index outside the box gives an empty name rather than reading outside the list.
    const auto itemText = [] (juce::ComboBox* box, int index) {
        return index >= 0 && index < box->getNumItems() ? box->getItemText (index) : juce::String();
    };

    juce::String name;
    if (factoryActive)
    {
        // The factory list plays what "ir selection" says: the box follows the host's
        // changes of it (a choice of the user's own, still on its way to the parameter,
        // is left as it is).
        const int selection = juce::jlimit (0, factoryIrBox->getNumItems() - 1, (int) currentValue (ParameterIds::irSelection));
        // shownIrSelection remembers the last parameter value applied to the box, so the box is
        // moved only when the parameter itself changes.
        if (selection != shownIrSelection)
        {
            shownIrSelection = selection;
            factoryIrBox->setSelectedId (selection + 1, juce::dontSendNotification);
        }
        name = itemText (factoryIrBox, factoryIrBox->getSelectedId() - 1);
        // If the box has no valid selection, the name is read directly from the parameter's index.
        if (name.isEmpty())
            name = itemText (factoryIrBox, (int) currentValue (ParameterIds::irSelection));
    }
    else
    {
        name = itemText (customIrBox, customIrBox->getSelectedId() - 1);
        const auto customPath = state.state.getProperty (StateKeys::customIR).toString();
        // A stored file that is not in the list still shows its name, cut from the stored path.
        if (name.isEmpty() && customPath.isNotEmpty())
            name = nameFromPath (customPath);
        // The box's last item is its "Off", so having it selected shows "Off" whatever name was
        // found above.
        if (customIrBox->getNumItems() > 0 && customIrBox->getSelectedId() == customIrBox->getNumItems())
            name = "Off";
    }

    irNameField.setText (name);
    if (irButton.isOn != 0)
    {
        captionLabel.setText (name, juce::dontSendNotification);
        valueLabel.setText ({}, juce::dontSendNotification);
    }
    // Each display refresh is also when a pending cabinet notice is shown.
    showCabinetNotice();
}

void CentralComponents::showCabinetNotice()
{
    // A cabinet file that could not play, picked here or named by a restored state or a
    // preset: said once, in a message box over the editor, as a damaged preset is.
    const auto notice = processor.cabinet.takeNotice();
    // takeNotice is called on every refresh; only a non-empty notice is shown.
    if (notice.isEmpty())
        return;
    Gui::tellUser (*this, "Cabinet not loaded", notice);
}

bool CentralComponents::customIrPlays (int id) const
{
    // Ids count from 1; a null response or one without taps does not play.
    if (id < 1 || id > (int) processor.customIrs.size())
        return false;
    const auto& ir = processor.customIrs[(size_t) id - 1];
    return ir != nullptr && ir->hasTaps();
}

int CentralComponents::playableCustomId (int id, int step) const
{
    // The last custom item is "Off", so the walk stops before it and falls back to it. Example:
    // with 3 files and "Off", id 2 and step 1, a refused file 2 and a playable file 3 give 3; if
    // neither plays, 4.
    const int off = customIrBox->getNumItems();
    for (; id >= 1 && id < off; id += step)
        if (customIrPlays (id))
            return id;
    // A backward walk that finds nothing returns 0, which callers take as leaving the custom list.
    return step > 0 ? off : 0;
}

void CentralComponents::comboBoxChanged (juce::ComboBox* box)
{
    // Recorded first, so every display refresh below treats this box as the one in use.
    processor.lastTouchedIrBox = box;
    const int id = box->getSelectedId();

    const auto choose = [this] (const std::shared_ptr<dsp::ImpulseResponse>& ir) {
        // The stage is switched on before the response is posted.
        processor.irEnabled.exchange (true);
        processor.postImpulseResponse (ir); // one without taps switches the stage off again
    };

    if (box == factoryIrBox)
    {
        state.state.setProperty (StateKeys::lastTouchedDropdown, true, nullptr);
        if (id >= 1 && id <= (int) processor.factoryIrs.size())
            choose (processor.factoryIrs[(size_t) id - 1]);
        else
            processor.irEnabled.exchange (false);
        // Choosing from one list sets the other to its last item, so only one list shows a choice.
        customIrBox->setSelectedId (customIrBox->getNumItems(), juce::dontSendNotification);
        // The parameter holds the 0-based index, so id 4 stores 3.
        if (id >= 1)
            state.getParameterAsValue (ParameterIds::irSelection).setValue (id - 1);
    }
    else if (box == customIrBox)
    {
        state.state.setProperty (StateKeys::lastTouchedDropdown, false, nullptr);
        if (id >= 1 && id <= (int) processor.customIrs.size() && ! customIrPlays (id))
        {
            // A refused file: its "Off" is selected instead, and nothing plays.
            customIrBox->setSelectedId (customIrBox->getNumItems(), juce::dontSendNotification);
            comboBoxChanged (customIrBox);
            return;
        }
        if (id >= 1 && id <= (int) processor.customIrs.size())
            choose (processor.customIrs[(size_t) id - 1]);
        else
            processor.irEnabled.exchange (false);
        factoryIrBox->setSelectedId (factoryIrBox->getNumItems(), juce::dontSendNotification);
        // The path is stored only for ids that have a file; any other id marks the custom choice
        // as off.
        if (id >= 1 && id <= (int) processor.customIrFiles.size())
        {
            state.state.setProperty (StateKeys::customIR, processor.customIrFiles[(size_t) id - 1], nullptr);
            state.state.setProperty (StateKeys::customIrOff, false, nullptr);
        }
        else
        {
            state.state.setProperty (StateKeys::customIrOff, true, nullptr);
        }
    }
    updateIrDisplay();
}

void CentralComponents::handleIRButtonClick (juce::TextButton* button)
{
    // The item counts and selected ids of both boxes are read once, before any selection changes.
    const int a = factoryIrBox->getNumItems(), d = customIrBox->getNumItems();
    const int c = factoryIrBox->getSelectedId(), e = customIrBox->getSelectedId();
    const bool factoryActive = factoryListInUse();

    // Crossing from one list to the other: the box takes the item at once, even when it
    // already shows it (the list not in use always shows its "Off").
    const auto crossTo = [this] (juce::ComboBox* box, int id) {
        box->setSelectedId (id, juce::dontSendNotification);
        comboBoxChanged (box);
    };

    // Custom files the WAV reader refused are stepped over.
    if (button == &nextIrButton)
    {
        // Going forward through the factory list moves within it; past its end it moves to the
        // first playable custom file, or back to the first factory item when the custom list is
        // empty.
        if (factoryActive && c < a)
            factoryIrBox->setSelectedId (c + 1, juce::sendNotificationAsync);
        else if (factoryActive)
            d > 0 ? crossTo (customIrBox, playableCustomId (1, 1)) : crossTo (factoryIrBox, 1); // an empty custom list is skipped
        else if (e < d)
            customIrBox->setSelectedId (playableCustomId (e + 1, 1), juce::sendNotificationAsync);
        else
            crossTo (factoryIrBox, 1);
    }
    else if (button == &previousIrButton)
    {
        // Going back within the custom list skips refused files; when none is left before the
        // current one, the walk gives 0 and the factory list's last item is chosen instead.
        const int previous = e > 1 ? playableCustomId (e - 1, -1) : 0;
        if (factoryActive && c > 1)
            factoryIrBox->setSelectedId (c - 1, juce::sendNotificationAsync);
        else if (factoryActive)
            d > 0 ? crossTo (customIrBox, d) : crossTo (factoryIrBox, a);
        else if (previous >= 1)
            customIrBox->setSelectedId (previous, juce::sendNotificationAsync);
        else
            crossTo (factoryIrBox, a);
    }
    else if (button == &customIrButton)
    {
        // It opens where the current custom cabinet lies, else in the user's home folder.
        const auto customPath = state.state.getProperty (StateKeys::customIR).toString();
        auto startFolder = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
        // The start folder is used only when the stored path is absolute here and its folder
        // exists.
        if (juce::File::isAbsolutePath (customPath) && juce::File (customPath).getParentDirectory().isDirectory())
            startFolder = juce::File (customPath).getParentDirectory();
        // The chooser is kept as a member so it stays alive while the asynchronous dialog is open.
        irFileChooser = std::make_unique<juce::FileChooser> ("Select an Impulse Response File", startFolder, "*.wav",
                                                             true);
        // The callback holds a safe pointer, so a panel closed while the dialog is open receives
        // nothing.
        juce::Component::SafePointer<CentralComponents> safe (this);
        irFileChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                                    [safe] (const juce::FileChooser& chooser) {
                                        if (safe != nullptr)
                                            safe->handleIrFileChosen (chooser.getResult());
                                    });
    }
}

void CentralComponents::handleIrFileChosen (const juce::File& chosen)
{
    const auto path = chosen.getFullPathName();
    // An empty path means the dialog was cancelled.
    if (path.isEmpty())
        return;

    // The chosen file is read first: one that is missing or that the reader refuses is
    // reported, and the cabinet that plays, the lists and the state stay as they were.
    if (! processor.cabinet.pickCustomFile (path))
    {
        showCabinetNotice();
        return;
    }
    // The chosen file's folder is loaded into the custom list, and the responses are rebuilt at
    // the host's rate.
    const auto names = processor.loadCustomIrFolder (path);
    processor.rebuildCustomIrs (processor.getHostSampleRate());

    const auto name = nameFromPath (path);
    // Every name but the last is searched, and the first match by name without extension is taken;
    // a match that does not play leaves the selection alone.
    for (int i = 0; i < names.size() - 1; ++i)
    {
        if (names[i] != name)
            continue;
        if (customIrPlays (i + 1))
        {
            processor.irEnabled.exchange (true);
            processor.postImpulseResponse (processor.customIrs[(size_t) i]);
            customIrBox->setSelectedId (i + 1, juce::dontSendNotification);
        }
        break;
    }

    // The state is switched to the chosen file even when no list entry matched it.
    state.state.setProperty (StateKeys::customIrOff, false, nullptr);
    factoryIrBox->setSelectedId (factoryIrBox->getNumItems(), juce::dontSendNotification);
    state.state.setProperty (StateKeys::customIR, path, nullptr);
    state.state.setProperty (StateKeys::lastTouchedDropdown, false, nullptr);
    processor.lastTouchedIrBox = customIrBox;
    updateIrDisplay();
    valueLabel.setText ({}, juce::dontSendNotification);
}

juce::PopupMenu CentralComponents::buildIrMenu()
{
    const bool factoryActive = factoryListInUse();
    // Only the list in use gets a tick, so a factory id left selected while the custom list plays
    // is not marked.
    const int factoryId = factoryIrBox->getSelectedId(), customId = customIrBox->getSelectedId();

    juce::PopupMenu menu;
    menu.setLookAndFeel (&menuLookAndFeel);
    for (int i = 0; i < factoryIrBox->getNumItems(); ++i)
        menu.addItem (i + 1, factoryIrBox->getItemText (i), true, factoryActive && factoryId == i + 1);

    juce::PopupMenu custom;
    const int customItems = customIrBox->getNumItems();
    // A custom box with only its "Off" item offers one disabled placeholder.
    if (customItems <= 1)
        custom.addItem (noCustomIrsId, "No custom IRs", false, false);
    else
        for (int i = 0; i < customItems - 1; ++i) // the final "Off" is never offered here
            custom.addItem (customIrIdBase + i, customIrBox->getItemText (i), customIrPlays (i + 1),
                            ! factoryActive && customId == i + 1);
    menu.addSubMenu ("Custom IRS", custom, true, makeFolderIcon());
    return menu;
}

void CentralComponents::showIRMenu()
{
    auto menu = buildIrMenu();
    // Marks the menu as open, so that the destructor dismisses it if the panel goes first.
    irNameField.setMenuOpen (true);

    juce::Component::SafePointer<CentralComponents> safe (this);
    menu.showMenuAsync (juce::PopupMenu::Options()
                            .withTargetComponent (&irNameField)
                            .withTargetScreenArea (irNameField.getScreenBounds())
                            .withMinimumWidth (irNameField.getWidth())
                            .withMaximumNumColumns (1)
                            .withStandardItemHeight (juce::roundToInt (irNameField.fontHeight * 1.7f)),
                        [safe] (int result) {
                            if (safe != nullptr)
                                safe->handleIrMenuResult (result);
                        });
}

void CentralComponents::handleIrMenuResult (int result)
{
    irNameField.setMenuOpen (false);
    // A result of 0 means the menu was dismissed without a choice.
    if (result <= 0 || result == noCustomIrsId)
        return;
    if (result < customIrIdBase)
        factoryIrBox->setSelectedId (result, juce::sendNotificationAsync);
    else
        customIrBox->setSelectedId (result - (customIrIdBase - 1), juce::sendNotificationAsync);
    // The name field is refreshed now rather than when the asynchronous notification arrives.
    updateIrDisplay();
}
