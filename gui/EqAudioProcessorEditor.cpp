/*
 * The plugin editor: a square window at one of three scales, holding the central panel, meters
 * with clip lamps and a tuner panel, plus a settings dialog in the standalone program. A 10 ms
 * timer pulls levels, peaks and tuner readings from the processor. The processor's change
 * broadcasts and changes to the last-button properties in the state tree both end in
 * refreshFromProcessor, which reapplies the scale and relights the buttons. The scale is kept in
 * the processor, which the constructor reads, and the resize button also stores it in the state
 * tree. Tuner visibility is mirrored in the processor's tunerMute and tunerEnabled flags, which
 * are cleared again on close and on destruction.
 */
#include "gui/EqAudioProcessorEditor.h"

#include "processor/EmbeddedResources.h"
#include "processor/EqAudioProcessor.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_utils/juce_audio_utils.h>
// After the device and utility modules, which it uses without including them.
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include <cmath>

using namespace EmbeddedResources;

namespace
{
// Null inside a host; callers use it to skip device handling there.
juce::StandalonePluginHolder* standaloneHolder()
{
    return juce::JUCEApplicationBase::isStandaloneApp() ? juce::StandalonePluginHolder::getInstance() : nullptr;
}

/** The settings dialog's content: the input mute switch above JUCE's device selector. */
class SettingsPanel : public juce::Component
{
public:
    // Up to two input and two output channels, no MIDI, channels listed singly, advanced options
    // shown.
    SettingsPanel (juce::AudioDeviceManager& deviceManager, juce::Value& muteInput, juce::LookAndFeel& controlsLook)
        : deviceSelector (deviceManager, 0, 2, 0, 2, false, false, false, false)
    {
        // The toggle shares the holder's mute Value, so flipping it changes that setting directly.
        muteToggle.getToggleStateValue().referTo (muteInput);
        for (auto* c : std::initializer_list<juce::Component*> { &muteToggle, &deviceSelector })
        {
            c->setLookAndFeel (&controlsLook);
            addAndMakeVisible (c);
        }
        setSize (500, 400);
    }

    ~SettingsPanel() override
    {
        // Detached before the controls go, since the look-and-feel belongs to the editor.
        muteToggle.setLookAndFeel (nullptr);
        deviceSelector.setLookAndFeel (nullptr);
    }

    void resized() override
    {
        auto area = getLocalBounds().reduced (10);
        // The jmin calls keep removeFromTop within a very short panel.
        muteToggle.setBounds (area.removeFromTop (juce::jmin (30, area.getHeight())).withTrimmedLeft (90));
        area.removeFromTop (juce::jmin (8, area.getHeight()));
        deviceSelector.setBounds (area);
    }

    juce::ToggleButton muteToggle { "Mute audio input to avoid feedback" };
    juce::AudioDeviceSelectorComponent deviceSelector;
};

// Decodes a fresh image on every call.
juce::Image decode (const void* data, int size)
{
    return juce::ImageFileFormat::loadFrom (data, (size_t) juce::jmax (0, size));
}

// Goes through ImageCache, so paint's repeated calls reuse one decoded image.
juce::Image fetch (const void* data, int size)
{
    return juce::ImageCache::getFromMemory (data, juce::jmax (0, size));
}

/** Draws `image` into (x, y) with its own size times `scale`, every value truncated. */
void drawScaled (juce::Graphics& g, const juce::Image& image, double x, double y, double scale)
{
    if (! image.isValid())
        return;
    // Truncation, for example 131 at scale 0.75 gives 98.25, then 98.
    const juce::Rectangle<float> area ((float) (int) (x * scale), (float) (int) (y * scale),
                                       (float) (int) (image.getWidth() * scale), (float) (int) (image.getHeight() * scale));
    g.drawImage (image, area, juce::RectanglePlacement::stretchToFit);
}
} // namespace

//==============================================================================
EqAudioProcessorEditor::ImageButton::ImageButton (const juce::String& name, const void* normalData, int normalSize,
                                                  const void* hoverData, int hoverSize)
    : juce::Button (name), normalImage (decode (normalData, normalSize)), hoverImage (decode (hoverData, hoverSize))
{
}

void EqAudioProcessorEditor::ImageButton::mouseEnter (const juce::MouseEvent& e)
{
    juce::Button::mouseEnter (e);
    isHovered = true;
    repaint();
}

void EqAudioProcessorEditor::ImageButton::mouseExit (const juce::MouseEvent& e)
{
    juce::Button::mouseExit (e);
    isHovered = false;
    repaint();
}

void EqAudioProcessorEditor::ImageButton::paintButton (juce::Graphics& g, bool, bool)
{
    const auto& image = isHovered ? hoverImage : normalImage;
    if (image.isValid())
        g.drawImage (image, getLocalBounds().toFloat(), juce::RectanglePlacement::stretchToFit);
}

EqAudioProcessorEditor::ResizeButton::ResizeButton()
    : ImageButton ("ResizeButton", resize_png, resize_pngSize, resizehover_png, resizehover_pngSize)
{
}

EqAudioProcessorEditor::SettingsButton::SettingsButton()
    : ImageButton ("SettingsButton", settingsgear_png, settingsgear_pngSize, settingsgearhover_png,
                   settingsgearhover_pngSize)
{
}

EqAudioProcessorEditor::SettingsDialog::SettingsDialog (const juce::String& title, juce::Colour background,
                                                        juce::Component::SafePointer<juce::Component> button)
    : juce::DialogWindow (title, background, true, true, 1.0f), settingsButton (button)
{
}

// Lets clicks through the modal state only to the settings button, so a second press can close the
// dialog in buttonClicked.
bool EqAudioProcessorEditor::SettingsDialog::canModalEventBeSentToComponent (const juce::Component* target)
{
    auto* button = settingsButton.getComponent();
    return button != nullptr && target != nullptr && (target == button || button->isParentOf (target));
}

void EqAudioProcessorEditor::SettingsDialog::closeButtonPressed()
{
    // It was made modal with deletion on dismissal, so leaving the modal state lets it delete
    // itself and clears the editor's SafePointer.
    setVisible (false);
    exitModalState (0);
}

//==============================================================================
EqAudioProcessorEditor::EqAudioProcessorEditor (EqAudioProcessor& p, juce::AudioProcessorValueTreeState& s)
    : juce::AudioProcessorEditor (&p),
      centralComponents (buttonbigdial_png, buttonbigdial_pngSize, p, s, rotarydial_png, rotarydial_pngSize),
      state (s),
      processor (p)
{
    // Starting from the processor's scale lets a reopened editor keep its size.
    scale = processor.scale;

    if (juce::JUCEApplicationBase::isStandaloneApp())
    {
        addAndMakeVisible (settingsButton);
        settingsButton.addListener (this);
    }

    addAndMakeVisible (tunerButton);
    tunerButton.addListener (this);
    addChildComponent (tunerPanel);
    tunerPanel.onClose = [this] { closeTuner(); };
    tunerPanel.onReferenceChange = [this] (float hz) { processor.referencePitch.store (hz); };

    // The timer drives meters and tuner; see timerCallback.
    startTimer (10);

    for (auto* c : std::initializer_list<juce::Component*> { &inputMeter, &outputMeter, &inputClip, &outputClip,
                                                              &centralComponents })
        addAndMakeVisible (c);
    resizeButton.addListener (this);
    addAndMakeVisible (resizeButton);

    // First run of the standalone program: a small device buffer, set once per state.
    if (auto* holder = standaloneHolder())
    {
        // The copy shares the tree's data, so the property set below marks the real state.
        auto root = state.state;
        if (! root.hasProperty (StateKeys::bufferSizeInitialized))
        {
            auto setup = holder->deviceManager.getAudioDeviceSetup();
            setup.bufferSize = 128;
            holder->deviceManager.setAudioDeviceSetup (setup, true); // a refused size is ignored
            root.setProperty (StateKeys::bufferSizeInitialized, true, nullptr);
        }
    }

    state.state.addListener (this);
    processor.addChangeListener (this);

    // While this flag is set, a knob's valueChanged leaves its labels alone, so the slot name
    // shown below is not overwritten.
    processor.editorRestoring = true;
    restoreButtonStates();
    const int slot = processor.lastPresetButton;
    // A stored index out of range shows no slot name.
    if (slot >= 0 && slot < centralComponents.presetButtons.size())
        centralComponents.showPresetSlotName (centralComponents.presetButtons[slot]);
    processor.editorRestoring = false;
    centralComponents.refreshNames();

    setOpaque (true);
    setSize (sideForScale (scale), sideForScale (scale));
}

EqAudioProcessorEditor::~EqAudioProcessorEditor()
{
    // Listeners are removed first, so no callback reaches an editor that is partly torn down.
    processor.removeChangeListener (this);
    state.state.removeListener (this);
    stopTimer();
    settingsButton.removeListener (this);
    tunerButton.removeListener (this);
    // Closing the window with the tuner open unmutes the output and stops the analysis.
    processor.tunerMute.exchange (false);
    processor.tunerEnabled.exchange (false);
    resizeButton.removeListener (this);

    // The dialog's controls use our look-and-feel: it goes with the editor.
    delete settingsDialog.getComponent();

    // Deleted by whoever owns it, the processor never hands out a gone editor (a JUCE
    // wrapper has said so already; a second call changes nothing).
    processor.editorBeingDeleted (this);
}

//==============================================================================
void EqAudioProcessorEditor::paint (juce::Graphics& g)
{
    // Filled first so any transparent part of the background image has a colour beneath it.
    g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));

    backgroundImage = fetch (background_png, background_pngSize);
    if (backgroundImage.isValid())
        g.drawImage (backgroundImage, getLocalBounds().toFloat(), juce::RectanglePlacement::stretchToFit);

    knobBackdropImage = fetch (buttonbigv3_png, buttonbigv3_pngSize);
    // Its centre (214, 209) sits at the large knob's centre (490, 504).
    drawScaled (g, knobBackdropImage, 276.0, 295.0, scale);
    leftBackdropImage = fetch (rotaryv2_png, rotaryv2_pngSize);
    drawScaled (g, leftBackdropImage, 131.0, 104.0, scale);
    rightBackdropImage = fetch (rotaryv2_png, rotaryv2_pngSize);
    drawScaled (g, rightBackdropImage, 803.0, 104.0, scale);
}

void EqAudioProcessorEditor::resized()
{
    // The window has three sizes, which the resize button steps through. A size forced on
    // it from outside (a window manager's, a host's) is refused: the editor keeps its
    // scale's square, and a window that holds it, like the standalone program's, follows.
    const int side = sideForScale (scale);
    // For example, a host forcing 800 × 600 is bounced back to the scale's square, and layout
    // waits for the next call.
    if (getWidth() != side || getHeight() != side)
    {
        setSize (side, side);
        return;
    }

    centralComponents.setBounds (getLocalBounds());
    // Positions are given in pixels of a 980-pixel layout and turned into fractions, so they scale
    // with the window.
    const auto f = [] (float pixels) { return pixels / 980.0f; };
    inputMeter.setBoundsRelative (f (116.1f), f (115.0f), f (5.0f), f (38.5f));
    inputClip.setBoundsRelative (f (116.1f), f (110.0f), f (5.0f), f (3.0f));
    outputMeter.setBoundsRelative (f (867.9f), f (115.0f), f (5.0f), f (38.5f));
    outputClip.setBoundsRelative (f (867.9f), f (110.0f), f (5.0f), f (3.0f));
    resizeButton.setBoundsRelative (f (914.0f), f (921.5f), f (56.0f), f (55.0f));
    tunerButton.setBoundsRelative (f (850.0f), f (929.5f), 0.05f, f (42.0f));
    tunerPanel.setBoundsRelative (0.08f, 0.275f, 0.84f, 0.45f);
    settingsButton.setBoundsRelative (f (13.5f), f (921.5f), f (56.0f), f (55.0f));
    // The panel goes behind the meters and buttons that overlap it.
    centralComponents.toBack();
}

void EqAudioProcessorEditor::refreshFromProcessor()
{
    // The width check also catches a size changed from outside while the scale stayed the same.
    if (scale != processor.scale || getWidth() != sideForScale (processor.scale))
    {
        scale = processor.scale;
        applyScale();
    }
    restoreButtonStates();
    centralComponents.refreshNames();
}

void EqAudioProcessorEditor::changeListenerCallback (juce::ChangeBroadcaster*)
{
    refreshFromProcessor();
}

void EqAudioProcessorEditor::applyScale()
{
    processor.scale = scale;
    centralComponents.scale = scale;
    setSize (sideForScale (scale), sideForScale (scale));
    // Called directly, since setSize with an unchanged size does not call resized.
    resized();
    repaint();
    keepStandaloneWindowOnScreen();
}

void EqAudioProcessorEditor::keepStandaloneWindowOnScreen()
{
    // The standalone window grows down from its corner: moved back into the work area of
    // its screen, the resize button stays reachable. A host places its own windows.
    if (standaloneHolder() == nullptr)
        return;
    auto* window = getTopLevelComponent();
    // A top-level editor, or a window not on the desktop, has nothing to move.
    if (window == this || ! window->isOnDesktop())
        return;
    const auto bounds = window->getScreenBounds();
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (bounds))
    {
        // constrainedWithin moves the bounds into the work area, shrinking them only if they are
        // larger than it.
        const auto placed = bounds.constrainedWithin (display->userArea);
        if (placed != bounds)
            window->setTopLeftPosition (placed.getPosition());
    }
}

void EqAudioProcessorEditor::restoreButtonStates()
{
    centralComponents.restoreLastBottomButton();

    const auto& slots = centralComponents.presetButtons;
    const int index = processor.lastPresetButton;
    if (index < 0 || index >= slots.size())
        return;

    auto* slot = slots[index];
    // currentSlot counts from 1 while the index counts from 0.
    centralComponents.presetPanel.currentSlot = index + 1; // loads and saves fill the lit slot
    slot->isOn = 1;
    slot->repaint();
    // Only a key that names a parameter is written.
    if (state.getParameter (slot->stateKey) != nullptr)
        state.getParameterAsValue (slot->stateKey).setValue (true);
    for (auto* other : slots)
        if (other != slot)
            centralComponents.switchButtonOff (other);
}

//==============================================================================
void EqAudioProcessorEditor::timerCallback()
{
    // Only what changed is repainted: an idle window costs next to nothing.
    // The bars show the RMS levels; a lamp lights when a sample reached full scale.
    const auto feed = [] (HorizontalMeter& meter, ClipIndicator& clip, float level, float peak) {
        // Either stored level differing counts as a change.
        const bool changed = meter.level != level || clip.level != level;
        meter.level = level;
        clip.level = level;
        clip.setClip (peak);
        if (changed || peak >= 0.0f) // a lamp lit again at an unchanged level
        {
            meter.repaint();
            clip.repaint();
        }
    };
    feed (inputMeter, inputClip, processor.getInputLevel(), processor.takeInputPeak());
    feed (outputMeter, outputClip, processor.getOutputLevel(), processor.takeOutputPeak());

    if (tunerVisible)
    {
        tunerPanel.reading = processor.tuner.getReading();
        tunerPanel.referencePitch = processor.referencePitch.load();
        // The label is not overwritten while the user is typing a reference.
        if (! tunerPanel.referenceLabel.isBeingEdited())
            tunerPanel.referenceLabel.setText ("A= " + juce::String ((int) std::round (tunerPanel.referencePitch))
                                                   + " Hertz",
                                               juce::dontSendNotification);
        tunerPanel.repaint();
    }
}

void EqAudioProcessorEditor::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    // Only the two last-button properties concern the editor.
    if (property != juce::Identifier (StateKeys::lastBottomButton)
        && property != juce::Identifier (StateKeys::lastPresetButton))
        return;

    // A host may restore a state on its own thread: the buttons follow on the message thread.
    auto follow = [safe = juce::Component::SafePointer<EqAudioProcessorEditor> (this), tree, property]
    {
        // The SafePointer turns null if the editor was deleted before the queued call ran.
        if (safe == nullptr)
            return;
        const auto value = tree.getProperty (property);
        // Only numeric or string values update the processor; anything else leaves its index but
        // still refreshes.
        if (value.isInt() || value.isInt64() || value.isDouble() || value.isString())
        {
            if (property == juce::Identifier (StateKeys::lastBottomButton))
                safe->processor.lastBottomButton = (int) value;
            else
                safe->processor.lastPresetButton = (int) value;
        }
        safe->refreshFromProcessor();
    };

    // On the message thread the update runs at once; otherwise it is queued there.
    if (juce::MessageManager::getInstance()->isThisTheMessageThread())
        follow();
    else
        juce::MessageManager::callAsync (std::move (follow));
}

//==============================================================================
void EqAudioProcessorEditor::closeTuner()
{
    tunerVisible = false;
    tunerPanel.setVisible (false);
    // exchange serves as an atomic store; the returned old value is unused.
    processor.tunerMute.exchange (false);
    processor.tunerEnabled.exchange (false);
}

void EqAudioProcessorEditor::buttonClicked (juce::Button* button)
{
    if (button == &tunerButton)
    {
        // Each press toggles the panel, and the processor's mute and analysis follow it.
        tunerVisible = ! tunerVisible;
        tunerPanel.setVisible (tunerVisible);
        if (tunerVisible)
            tunerPanel.toFront (false);
        processor.tunerMute.exchange (tunerVisible);
        processor.tunerEnabled.exchange (tunerVisible);
    }
    else if (button == &settingsButton)
    {
        // A press while the dialog is open closes it instead.
        if (auto* open = settingsDialog.getComponent())
        {
            open->setVisible (false);
            open->exitModalState (0);
            return;
        }
        openSettingsDialog();
    }
    else if (button == &resizeButton)
    {
        // Steps 1 to 0.75 to 0.5 and back to 1; the thresholds lie midway, so 0.8 goes to 0.5 and
        // anything at or below 0.625 goes to 1.
        const double next = scale > 0.875 ? 0.75 : (scale > 0.625 ? 0.5 : 1.0);
        scale = next;
        state.state.setProperty (StateKeys::size, next, nullptr);
        applyScale();
    }
}

void EqAudioProcessorEditor::openSettingsDialog()
{
    auto* holder = standaloneHolder();
    // Settings exist only in the standalone program.
    if (holder == nullptr)
        return;

    auto panel = std::make_unique<SettingsPanel> (holder->deviceManager, holder->getMuteInputValue(),
                                                  settingsLookAndFeel);
    auto* dialog = new SettingsDialog (juce::translate ("Settings"), juce::Colour (0xff050505),
                                       juce::Component::SafePointer<juce::Component> (&settingsButton));
    // The dialog owns the panel and takes its 500 × 400 size.
    dialog->setContentOwned (panel.release(), true);
    dialog->setResizable (false, false);
    dialog->setUsingNativeTitleBar (true);
    dialog->centreAroundComponent (this, dialog->getWidth(), dialog->getHeight());
    settingsDialog = dialog;
    dialog->setVisible (true);
    // Modal without blocking, and deleted when dismissed; settingsDialog's SafePointer lets the
    // destructor delete one still open.
    dialog->enterModalState (true, nullptr, true);
}
