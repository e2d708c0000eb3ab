#include "gui/PresetPanel.h"

#include "gui/LookAndFeel.h"
#include "processor/EqAudioProcessor.h"
#include "processor/PresetManager.h"
#include "processor/StateKeys.h"

#include <cmath>

namespace Gui
{
PresetPanel::PresetPanel (Service::PresetManager& presetManagerToUse, EqAudioProcessor& processorToUse,
                          juce::Label* caption, juce::Label* value)
    : captionLabel (caption), valueLabel (value), presetManager (presetManagerToUse), processor (processorToUse)
{
    for (auto* child : std::initializer_list<juce::Component*> {
             &nameField, &previousLink, &separator1, &nextLink, &saveLink, &separator2, &deleteLink })
        addAndMakeVisible (child);

    nameField.onClick = [this] { showPresetMenu(); };
    previousLink.onClick = [this] { step (-1); };
    nextLink.onClick = [this] { step (+1); };
    saveLink.onClick = [this] { saveCurrent(); };
    deleteLink.onClick = [this] { deleteCurrent(); };

    refreshPresetLists();
    nameField.setText (presetManager.getCurrentPreset());
}

PresetPanel::~PresetPanel()
{
    // A pending dialog goes first; its callback then finds the panel gone. JUCE's menu
    // does not notice that its field is gone and would stay on the screen: it goes too.
    fileChooser.reset();
    if (nameField.menuOpen)
        juce::PopupMenu::dismissAllActiveMenus();
}

void PresetPanel::resized()
{
    const LayoutMetrics metrics (getWidth());
    const auto s = (double) getWidth() / 980.0;

    nameField.setBounds (metrics.nameFieldBounds);
    nameField.setMetrics (metrics.nameFontHeight, metrics.nameCornerRadius);

    previousLink.setBounds (metrics.previousBounds);
    separator1.setBounds (metrics.separatorBounds);
    nextLink.setBounds (metrics.nextBounds);

    // "SAVE | DELETE" sits right-aligned above the name field's right edge.
    const auto font = makeArialFont ((float) (18.0 * s));
    const auto widthOf = [&font] (const char* text) { return (int) std::ceil (font.getStringWidthFloat (text)); };
    const int wD = widthOf ("DELETE"), wS = widthOf ("SAVE"), wB = widthOf ("|");
    const int gap = juce::roundToInt (getWidth() * 10.0 / 980.0);
    const int right = metrics.nameFieldBounds.getRight();
    const int y = metrics.deleteBounds.getY(), h = metrics.deleteBounds.getHeight();
    deleteLink.setBounds (right - wD, y, wD, h);
    saveLink.setBounds (right - wD - gap - wS, y, wS, h);
    separator2.setBounds (right - wD - gap + (gap - wB) / 2, y, wB, h);

    for (auto* link : { &separator1, &saveLink, &separator2, &deleteLink })
        link->setFontHeight (metrics.linkFontHeight);
    previousLink.setFontHeight (metrics.arrowFontHeight);
    nextLink.setFontHeight (metrics.arrowFontHeight);
    menuLookAndFeel.fontHeight = metrics.nameFontHeight;
}

void PresetPanel::refreshPresetLists()
{
    auto [user, factory] = Service::PresetManager::splitPresetList (presetManager.listAllPresets());
    factoryPresets = std::move (factory);
    userPresets = std::move (user);
}

//==============================================================================
juce::PopupMenu PresetPanel::buildPresetMenu()
{
    refreshPresetLists();
    const auto current = presetManager.getCurrentPreset();
    const auto isCurrent = [&current] (const juce::String& name) { return current.isNotEmpty() && name == current; };

    juce::PopupMenu factory;
    for (int i = 0; i < factoryPresets.size(); ++i)
        factory.addItem (i + 1, factoryPresets[i], true, isCurrent (factoryPresets[i]));

    juce::PopupMenu user;
    if (userPresets.isEmpty())
        user.addItem (noUserPresetsId, "No user presets", false, false);
    for (int j = 0; j < userPresets.size(); ++j)
        user.addItem (firstUserPresetId + j, userPresets[j], true, isCurrent (userPresets[j]));

    juce::PopupMenu menu;
    menu.setLookAndFeel (&menuLookAndFeel);
    menu.addSectionHeader ("PRESETS");
    menu.addSubMenu ("Factory Presets", factory, true, makeFolderIcon());
    menu.addSubMenu ("User Presets", user, true, makeFolderIcon());
    return menu;
}

void PresetPanel::showPresetMenu()
{
    auto menu = buildPresetMenu();
    nameField.setMenuOpen (true);

    const auto options = juce::PopupMenu::Options()
                             .withTargetComponent (&nameField)
                             .withMinimumWidth (nameField.getWidth())
                             .withMaximumNumColumns (1)
                             .withStandardItemHeight (juce::roundToInt (1.7f * nameField.fontHeight));
    menu.showMenuAsync (options,
                        [safe = juce::Component::SafePointer<PresetPanel> (this)] (int result)
                        {
                            if (safe != nullptr)
                                safe->presetMenuChosen (result);
                        });
}

void PresetPanel::presetMenuChosen (int result)
{
    nameField.setMenuOpen (false);
    if (result <= 0 || result == noUserPresetsId)
        return;

    const auto name = result < firstUserPresetId ? factoryPresets[result - 1] : userPresets[result - firstUserPresetId];
    loadPresetByName (name); // an id outside the lists gives an empty name: nothing
}

//==============================================================================
void PresetPanel::loadPresetByName (const juce::String& name)
{
    if (name.isEmpty())
        return;

    processor.fadeInRequested.exchange (true);
    if (! presetManager.loadPreset (name))
    {
        tellUser ("Preset not loaded", "The preset \"" + name + "\" could not be loaded: its file in " +
                                           presetManager.getFolder().getFullPathName() +
                                           " is missing or is not a preset.");
        return;
    }
    onPresetLoaded (name);
}

void PresetPanel::selectSlotPreset (const juce::String& name, bool displayOnly)
{
    refreshPresetLists();
    if (! factoryPresets.contains (name) && ! userPresets.contains (name))
        return;

    // The name field names what plays: a load sets it when it succeeds; showing the
    // slot's name leaves it on the preset that plays.
    if (! displayOnly)
    {
        loadPresetByName (name);
        return;
    }

    nameField.setText (presetManager.getCurrentPreset());
    processor.presetJustLoaded = true;
    if (captionLabel != nullptr)
        captionLabel->setText (name, juce::dontSendNotification);
    if (valueLabel != nullptr)
        valueLabel->setText ({}, juce::dontSendNotification);
}

void PresetPanel::step (int direction)
{
    const auto index = direction < 0 ? presetManager.loadPreviousPreset() : presetManager.loadNextPreset();
    if (index < 0)
    {
        tellUser ("Preset not loaded",
                  "No preset could be loaded from " + presetManager.getFolder().getFullPathName() + ".");
        return;
    }

    const auto list = presetManager.listAllPresets();
    if (index < list.size())
    {
        processor.fadeInRequested.exchange (true);
        onPresetLoaded (list[index]);
    }
}

void PresetPanel::onPresetLoaded (const juce::String& name)
{
    auto& tree = processor.apvts.state;

    processor.presetJustLoaded = true;
    if (hasSlot())
        processor.quickSlotNames[(size_t) (currentSlot - 1)] = name;
    processor.updateIrSelection();
    processor.lastBottomButton = 0;
    tree.setProperty (StateKeys::lastBottomButton, 0, nullptr);
    tree.setProperty (StateKeys::lastPresetButton, processor.lastPresetButton, nullptr);
    if (hasSlot())
        tree.setProperty (StateKeys::quickSlotKey (currentSlot), name, nullptr);

    nameField.setText (name);
    if (valueLabel != nullptr)
        valueLabel->setText ({}, juce::dontSendNotification);
    if (captionLabel != nullptr)
        captionLabel->setText (name, juce::dontSendNotification);
}

//==============================================================================
void PresetPanel::saveCurrent()
{
    fileChooser = std::make_unique<juce::FileChooser> ("Please enter the name of the preset to save",
                                                       presetManager.getFolder(),
                                                       juce::String ("*.") + Service::PresetFile::extension);
    // The folder's presets are listed (JUCE's own chooser lists files only with
    // canSelectFiles); choosing an existing one asks before it is replaced.
    fileChooser->launchAsync (juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                                  | juce::FileBrowserComponent::warnAboutOverwriting,
                              [safe = juce::Component::SafePointer<PresetPanel> (this)] (const juce::FileChooser& chooser)
                              {
                                  if (safe != nullptr)
                                      safe->saveToChosenFile (chooser.getResult());
                              });
}

void PresetPanel::saveToChosenFile (const juce::File& chosen)
{
    if (chosen == juce::File())
        return; // cancelled

    const auto result = presetManager.savePreset (chosen.getFileNameWithoutExtension());
    if (result.failed())
    {
        tellUser ("Preset not saved", result.getErrorMessage());
        return;
    }

    // The manager may have made the name a legal file name: show what was saved.
    const auto name = presetManager.getCurrentPreset();
    refreshPresetLists();
    if (hasSlot())
    {
        // Stored with the state like every slot name, so the slot keeps it across
        // restarts and host restores.
        processor.quickSlotNames[(size_t) (currentSlot - 1)] = name;
        processor.apvts.state.setProperty (StateKeys::quickSlotKey (currentSlot), name, nullptr);
    }
    nameField.setText (name);
    if (captionLabel != nullptr)
        captionLabel->setText (name, juce::dontSendNotification);
}

void PresetPanel::deleteCurrent()
{
    // The field names what plays, and that is what is deleted, after asking.
    const auto name = presetManager.getCurrentPreset();
    nameField.setText (name);
    if (name.isEmpty())
        return;

    juce::AlertWindow::showAsync (juce::MessageBoxOptions()
                                      .withIconType (juce::MessageBoxIconType::QuestionIcon)
                                      .withTitle ("Delete preset")
                                      .withMessage ("Delete preset " + name + "?")
                                      .withButton ("Delete")
                                      .withButton ("Cancel")
                                      .withAssociatedComponent (this),
                                  [safe = juce::Component::SafePointer<PresetPanel> (this), name] (int result)
                                  {
                                      if (safe != nullptr && result == 1)
                                          safe->deleteConfirmed (name);
                                  });
}

void PresetPanel::deleteConfirmed (const juce::String& name)
{
    // Something else may have loaded meanwhile: only the preset that was asked about goes.
    if (presetManager.getCurrentPreset() != name)
        return;
    if (! presetManager.deletePreset (name))
    {
        refreshPresetLists();
        tellUser ("Preset not deleted", "The preset \"" + name + "\" could not be deleted from " +
                                            presetManager.getFolder().getFullPathName() + ".");
        return;
    }
    refreshPresetLists();
    nameField.setText ({});
}

void PresetPanel::tellUser (const juce::String& title, const juce::String& message)
{
    juce::AlertWindow::showAsync (juce::MessageBoxOptions()
                                      .withIconType (juce::MessageBoxIconType::WarningIcon)
                                      .withTitle (title)
                                      .withMessage (message)
                                      .withButton ("OK")
                                      .withAssociatedComponent (this),
                                  nullptr);
}
} // namespace Gui
