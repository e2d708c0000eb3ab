#include "gui/PresetPanel.h"

#include "gui/LookAndFeel.h"
#include "processor/EqAudioProcessor.h"
#include "processor/PresetManager.h"
#include "processor/StateKeys.h"

#include <cmath>

namespace Gui
{
namespace
{
const char* const saveDialogTitle = "Please enter the name of the preset to save";

/** The first component of type T in `root`'s tree for which `match` holds. */
template <typename T, typename Match>
T* firstInTree (juce::Component& root, const Match& match)
{
    if (auto* t = dynamic_cast<T*> (&root); t != nullptr && match (*t))
        return t;
    for (auto* child : root.getChildren())
        if (auto* found = firstInTree<T> (*child, match))
            return found;
    return nullptr;
}
} // namespace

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
                             .withStandardItemHeight (menuItemHeight());
    menu.showMenuAsync (options,
                        [safe = juce::Component::SafePointer<PresetPanel> (this)] (int result)
                        {
                            if (safe != nullptr)
                                safe->presetMenuChosen (result);
                        });
}

int PresetPanel::menuItemHeight()
{
    const int wanted = juce::roundToInt (1.7f * nameField.fontHeight);
    const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (nameField.getScreenBounds());
    if (display == nullptr)
        return wanted;

    // The factory list, the longest, fits the screen in its one column: JUCE keeps 24
    // pixels of the screen free and draws its border around the items. Below 1.3 times
    // the font height JUCE would shrink the text; a screen that small scrolls the list.
    const auto screen = display->safeAreaInsets.subtractedFrom (display->totalArea);
    const int border = menuLookAndFeel.getPopupMenuBorderSize();
    const int rows = juce::jmax (1, factoryPresets.size(), userPresets.size());
    const int fitting = (screen.getHeight() - 24 - 2 * border) / rows;
    const int smallest = juce::roundToInt (1.3f * nameField.fontHeight);
    return juce::jmax (smallest, juce::jmin (wanted, fitting));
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
bool PresetPanel::loadPresetByName (const juce::String& name)
{
    if (name.isEmpty())
        return false;

    processor.fadeInRequested.exchange (true);
    if (! presetManager.loadPreset (name))
    {
        tellUser (*this, "Preset not loaded", "The preset \"" + name + "\" could not be loaded: its file in " +
                                           presetManager.getFolder().getFullPathName() +
                                           " is missing or is not a preset.");
        return false;
    }
    onPresetLoaded (name);
    return true;
}

bool PresetPanel::selectSlotPreset (const juce::String& name, bool displayOnly)
{
    refreshPresetLists();
    if (! presetManager.hasPreset (name))
    {
        // Showing the lit slot's name needs no message; a click that loads nothing does.
        if (! displayOnly)
            tellUser (*this, "Preset not loaded",
                      name.isEmpty() ? juce::String ("This quick slot holds no preset yet.")
                                     : "The preset \"" + name + "\" of this quick slot is missing: there is no such "
                                       "preset in " + presetManager.getFolder().getFullPathName() + " any more.");
        return false;
    }

    // The name field names what plays: a load sets it when it succeeds; showing the
    // slot's name leaves it on the preset that plays.
    if (! displayOnly)
        return loadPresetByName (name);

    nameField.setText (presetManager.getCurrentPreset());
    processor.presetJustLoaded = true;
    if (captionLabel != nullptr)
        captionLabel->setText (name, juce::dontSendNotification);
    if (valueLabel != nullptr)
        valueLabel->setText ({}, juce::dontSendNotification);
    return true;
}

void PresetPanel::step (int direction)
{
    const auto index = direction < 0 ? presetManager.loadPreviousPreset() : presetManager.loadNextPreset();
    if (index < 0)
    {
        tellUser (*this, "Preset not loaded",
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
    // The slot this load fills, whatever the buttons' refresh below does meanwhile.
    const int slot = currentSlot;
    const bool fillsSlot = hasSlot();

    processor.presetJustLoaded = true;
    if (fillsSlot)
        processor.quickSlotNames[(size_t) (slot - 1)] = name;
    processor.updateIrSelection();
    processor.lastBottomButton = 0;
    tree.setProperty (StateKeys::lastBottomButton, 0, nullptr);
    tree.setProperty (StateKeys::lastPresetButton, processor.lastPresetButton, nullptr);
    if (fillsSlot)
        tree.setProperty (StateKeys::quickSlotKey (slot), name, nullptr);

    nameField.setText (name);
    if (valueLabel != nullptr)
        valueLabel->setText ({}, juce::dontSendNotification);
    if (captionLabel != nullptr)
        captionLabel->setText (name, juce::dontSendNotification);
}

//==============================================================================
void PresetPanel::saveCurrent()
{
    // The dialog opens on the current preset's name. A native dialog takes its default
    // extension from the name it starts with, so it gets the name with the extension.
    const auto currentFile = presetManager.fileForPreset (presetManager.getCurrentPreset());
    const auto start = currentFile == juce::File() ? presetManager.getFolder()
                       : juce::FileChooser::isPlatformDialogAvailable() ? currentFile
                                                                        : currentFile.withFileExtension ({});

    fileChooser = std::make_unique<juce::FileChooser> (saveDialogTitle, start,
                                                       juce::String ("*.") + Service::PresetFile::extension);
    // The folder's presets are listed (JUCE's own chooser lists files only with
    // canSelectFiles). Replacing a preset is asked about once the name is known, in the
    // same words on every platform, so the dialog's own check is left out.
    fileChooser->launchAsync (juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles,
                              [safe = juce::Component::SafePointer<PresetPanel> (this)] (const juce::FileChooser& chooser)
                              {
                                  if (safe != nullptr)
                                      safe->saveToChosenFile (chooser.getResult());
                              });
    prepareOwnSaveDialog();
}

void PresetPanel::prepareOwnSaveDialog()
{
    // JUCE's own dialog (where the system has none) opens with the keyboard on its
    // buttons, ignores Escape typed into its name box and splits a typed "/" into
    // folders before its Save button is pressed. Native dialogs need none of this.
    auto* dialog = dynamic_cast<juce::FileChooserDialogBox*> (juce::Component::getCurrentlyModalComponent());
    if (dialog == nullptr || dialog->getName() != saveDialogTitle)
        return;

    auto* browser = firstInTree<juce::FileBrowserComponent> (*dialog, [] (auto&) { return true; });
    if (browser == nullptr)
        return;
    const auto verb = browser->getActionVerb();
    auto* saveButton = firstInTree<juce::TextButton> (*dialog, [&verb] (auto& b) { return b.getButtonText() == verb; });

    juce::TextEditor* nameBox = nullptr;
    for (auto* child : browser->getChildren())
        if (auto* editor = dynamic_cast<juce::TextEditor*> (child); editor != nullptr && nameBox == nullptr)
            nameBox = editor;
    if (nameBox == nullptr || saveButton == nullptr)
        return;

    nameBox->onEscapeKey = [safe = juce::Component::SafePointer<juce::Component> (dialog)]
    {
        if (safe != nullptr)
            safe->exitModalState (0);
    };
    nameBox->onReturnKey = [button = juce::Component::SafePointer<juce::TextButton> (saveButton),
                            files = juce::Component::SafePointer<juce::FileBrowserComponent> (browser),
                            box = juce::Component::SafePointer<juce::TextEditor> (nameBox)]
    {
        if (files == nullptr || box == nullptr)
            return;
        // The name of a folder there opens that folder, as in JUCE's own handling.
        if (const auto typed = files->getSelectedFile (0); typed.isDirectory())
        {
            files->setRoot (typed);
            box->setText ({});
            return;
        }
        if (button != nullptr && button->isEnabled())
            button->triggerClick();
    };
    nameBoxFocus.start (*nameBox);
}

void PresetPanel::NameBoxFocus::start (juce::TextEditor& nameBox)
{
    box = &nameBox;
    ticksLeft = 300; // 3 s for the window to take the keyboard
    heldFor = 0;
    nameBox.grabKeyboardFocus(); // selects the name, so typing replaces it
    startTimer (10);
}

void PresetPanel::NameBoxFocus::timerCallback()
{
    auto* peer = box != nullptr ? box->getPeer() : nullptr;
    if (peer == nullptr || --ticksLeft < 0)
    {
        stopTimer();
        return;
    }
    if (! peer->isFocused())
        return;
    if (! box->hasKeyboardFocus (false))
    {
        heldFor = 0;
        box->grabKeyboardFocus();
    }
    else if (++heldFor >= 5) // it stays there once the window's own focus handling is done
        stopTimer();
}

juce::String PresetPanel::presetNameFor (const juce::File& chosen, const juce::File& folder)
{
    // Folders that do not exist between the preset folder and the file came from a "/"
    // typed into the name ("AC/DC Rhythm"): they are part of the name, never a folder.
    auto name = chosen.getFileName();
    for (auto parent = chosen.getParentDirectory(); parent.isAChildOf (folder) && ! parent.isDirectory();
         parent = parent.getParentDirectory())
        name = parent.getFileName() + "/" + name;

    // Only the preset extension goes: "Crunch v1.5" keeps its ".5".
    const auto extension = juce::String (".") + Service::PresetFile::extension;
    if (name.endsWithIgnoreCase (extension))
        name = name.dropLastCharacters (extension.length());
    return name;
}

void PresetPanel::saveToChosenFile (const juce::File& chosen)
{
    if (chosen == juce::File() || chosen.isDirectory())
        return; // cancelled

    const auto name = presetNameFor (chosen, presetManager.getFolder());
    const auto file = presetManager.fileForPreset (name);
    const auto fileName = file.getFileNameWithoutExtension();
    // A refused name (a factory preset's among them) is refused at once, without a question.
    if (file == juce::File() || ! file.existsAsFile() || Service::PresetManager::isFactoryPresetName (fileName))
    {
        saveNamed (name);
        return;
    }

    askUser ("Replace preset", "Replace preset " + fileName + "?", "Replace",
             [name] (PresetPanel& panel) { panel.saveNamed (name); });
}

void PresetPanel::saveNamed (const juce::String& name)
{
    const auto result = presetManager.savePreset (name);
    if (result.failed())
    {
        tellUser (*this, "Preset not saved", result.getErrorMessage());
        return;
    }

    // The manager may have made the name a legal file name: show what was saved.
    const auto saved = presetManager.getCurrentPreset();
    refreshPresetLists();
    if (hasSlot())
    {
        // Stored with the state like every slot name, so the slot keeps it across
        // restarts and host restores.
        processor.quickSlotNames[(size_t) (currentSlot - 1)] = saved;
        processor.apvts.state.setProperty (StateKeys::quickSlotKey (currentSlot), saved, nullptr);
    }
    nameField.setText (saved);
    if (captionLabel != nullptr)
        captionLabel->setText (saved, juce::dontSendNotification);
}

void PresetPanel::deleteCurrent()
{
    // The field names what plays, and that is what is deleted, after asking.
    const auto name = presetManager.getCurrentPreset();
    nameField.setText (name);
    if (name.isEmpty())
        return;

    const auto file = presetManager.fileForPreset (name);
    if (file != juce::File() && Service::PresetManager::isFactoryPresetName (file.getFileNameWithoutExtension()))
    {
        tellUser (*this, "Preset not deleted", "\"" + name + "\" is a factory preset, which is restored at every start, "
                                        "so it cannot be deleted.");
        return;
    }

    askUser ("Delete preset", "Delete preset " + name + "?", "Delete",
             [name] (PresetPanel& panel) { panel.deleteConfirmed (name); });
}

void PresetPanel::deleteConfirmed (const juce::String& name)
{
    // The answer deletes the preset it was asked about, even when a host restore or a
    // slot load has brought another one meanwhile; that one stays and stays named.
    const bool deleted = presetManager.deletePreset (name);
    refreshPresetLists();
    nameField.setText (presetManager.getCurrentPreset());
    if (! deleted)
        tellUser (*this, "Preset not deleted", "The preset \"" + name + "\" could not be deleted from " +
                                            presetManager.getFolder().getFullPathName() + ".");
}

void PresetPanel::askUser (const juce::String& title, const juce::String& question, const juce::String& yes,
                           std::function<void (PresetPanel&)> onYes)
{
    juce::AlertWindow::showAsync (juce::MessageBoxOptions()
                                      .withIconType (juce::MessageBoxIconType::QuestionIcon)
                                      .withTitle (title)
                                      .withMessage (question)
                                      .withButton (yes)
                                      .withButton ("Cancel")
                                      .withAssociatedComponent (this),
                                  [safe = juce::Component::SafePointer<PresetPanel> (this), onYes = std::move (onYes)] (int result)
                                  {
                                      if (safe != nullptr && result == 1)
                                          onYes (*safe);
                                  });
}

void tellUser (juce::Component& over, const juce::String& title, const juce::String& message)
{
    juce::AlertWindow::showAsync (juce::MessageBoxOptions()
                                      .withIconType (juce::MessageBoxIconType::WarningIcon)
                                      .withTitle (title)
                                      .withMessage (message)
                                      .withButton ("OK")
                                      .withAssociatedComponent (&over),
                                  nullptr);
}
} // namespace Gui
