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
    dialog->setLookAndFeel (&fileDialogLookAndFeel);
    nameBoxFocus.start (*nameBox, *dialog);
}

PresetPanel::NameBoxFocus::~NameBoxFocus()
{
    stop();
}

void PresetPanel::NameBoxFocus::start (juce::TextEditor& nameBox, juce::Component& ownerDialog)
{
    stop();
    box = &nameBox;
    dialog = &ownerDialog;
    ownerDialog.addKeyListener (this);
    nameBox.addListener (this);
    boxFont = nameBox.getFont();
    textEditorTextChanged (nameBox);
    juce::Desktop::getInstance().addFocusChangeListener (this);
    listening = true;
    nameBox.grabKeyboardFocus(); // selects the name, so typing replaces it
    boxHadTheKeyboard = nameBox.hasKeyboardFocus (false);
    startTimer (30);
}

void PresetPanel::NameBoxFocus::stop()
{
    if (! listening)
        return;
    stopTimer();
    juce::Desktop::getInstance().removeFocusChangeListener (this);
    if (dialog != nullptr)
        dialog->removeKeyListener (this);
    if (box != nullptr)
        box->removeListener (this);
    listening = false;
    box = nullptr;
    dialog = nullptr;
}

void PresetPanel::NameBoxFocus::textEditorTextChanged (juce::TextEditor& editor)
{
    // The box keeps its own font for every text the editor's face has.
    const auto face = makeArialFont (boxFont.getHeight());
    const auto font = fontForText (face, editor.getText());
    const auto wanted = font == face ? boxFont : font;
    if (wanted != editor.getFont())
        editor.applyFontToAllText (wanted);
}

bool PresetPanel::NameBoxFocus::keyboardIsLost() const
{
    const auto* focused = juce::Component::getCurrentlyFocusedComponent();
    return focused == nullptr || focused == dialog.getComponent()
           || (focused != box.getComponent() && focused->isCurrentlyBlockedByAnotherModalComponent());
}

void PresetPanel::NameBoxFocus::giveTheBoxTheKeyboard()
{
    // Focusing the box selects all of it, as the dialog opens: a name typed since keeps
    // its caret instead.
    const auto selection = box->getHighlightedRegion();
    const auto caret = box->getCaretPosition();
    const bool typedInto = boxHadTheKeyboard;
    box->grabKeyboardFocus();
    boxHadTheKeyboard = boxHadTheKeyboard || box->hasKeyboardFocus (false);
    if (! typedInto || ! box->hasKeyboardFocus (false))
        return;
    if (selection.isEmpty())
        box->setCaretPosition (caret);
    else
        box->setHighlightedRegion (selection);
}

void PresetPanel::NameBoxFocus::globalFocusChanged (juce::Component*)
{
    check();
}

void PresetPanel::NameBoxFocus::timerCallback()
{
    check();
}

void PresetPanel::NameBoxFocus::check()
{
    if (box == nullptr || dialog == nullptr)
    {
        stop(); // the dialog has closed
        return;
    }
    // Only while the dialog is the active window: a keyboard that has gone to another
    // window stays there.
    auto* peer = dialog->getPeer();
    if (peer != nullptr && peer->isFocused() && keyboardIsLost())
        giveTheBoxTheKeyboard();
}

bool PresetPanel::NameBoxFocus::keyPressed (const juce::KeyPress& key, juce::Component*)
{
    // Keys the box or another of the dialog's components took never get here; those that
    // fell to the dialog window itself are the user's typing of the name.
    if (box == nullptr || dialog == nullptr || ! keyboardIsLost() || ! box->isShowing())
        return false;
    giveTheBoxTheKeyboard();
    return box->keyPressed (key);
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

    // The manager may have made the name a legal file name: show what was saved, and
    // say so when it is not what was typed.
    const auto saved = presetManager.getCurrentPreset();
    if (saved != name)
        showMessageBox (*this, juce::MessageBoxIconType::InfoIcon, "Preset saved", whyTheNameChanged (name, saved),
                        { "OK" }, [] (int) {});
    refreshPresetLists();
    if (hasSlot())
    {
        // Stored with the state like every slot name, so the slot keeps it across
        // restarts and host restores.
        processor.quickSlotNames[(size_t) (currentSlot - 1)] = saved;
        processor.apvts.state.setProperty (StateKeys::quickSlotKey (currentSlot), saved, nullptr);
    }
    showPresetName (saved);
}

void PresetPanel::showPresetName (const juce::String& name)
{
    // The labels above the knob name the preset alone, as after a load: a value a knob
    // left there belongs to no preset.
    nameField.setText (name);
    if (valueLabel != nullptr)
        valueLabel->setText ({}, juce::dontSendNotification);
    if (captionLabel != nullptr)
        captionLabel->setText (name, juce::dontSendNotification);
}

juce::String PresetPanel::whyTheNameChanged (const juce::String& typed, const juce::String& saved)
{
    juce::String dropped;
    for (auto p = typed.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = juce::String::charToString (*p);
        if (juce::File::createLegalFileName (c).isEmpty() && ! dropped.contains (c))
            dropped << (dropped.isEmpty() ? "" : " ") << c;
    }
    juce::StringArray reasons;
    if (dropped.isNotEmpty())
        reasons.add ("a file name cannot hold " + dropped + ", so " + (dropped.length() > 1 ? "they were" : "it was") +
                     " left out");
    if (typed.removeCharacters (dropped.removeCharacters (" ")) != saved)
        reasons.add ("the name was longer than a file name can be, so it was shortened");
    return "The preset was saved as \"" + saved + "\": " + reasons.joinIntoString ("; ") + ".";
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
    showPresetName (presetManager.getCurrentPreset());
    if (! deleted)
        tellUser (*this, "Preset not deleted", "The preset \"" + name + "\" could not be deleted from " +
                                            presetManager.getFolder().getFullPathName() + ".");
}

void PresetPanel::askUser (const juce::String& title, const juce::String& question, const juce::String& yes,
                           std::function<void (PresetPanel&)> onYes)
{
    showMessageBox (*this, juce::MessageBoxIconType::QuestionIcon, title, question, { yes, "Cancel" },
                    [safe = juce::Component::SafePointer<PresetPanel> (this), onYes = std::move (onYes)] (int result)
                    {
                        if (safe != nullptr && result == 1)
                            onYes (*safe);
                    });
}

namespace
{
/** Pieces of `word` that each fit `width`: cut after path separators where it can,
    else between characters. */
juce::StringArray piecesOf (const juce::String& word, const juce::Font& font, float width)
{
    juce::StringArray pieces;
    juce::String piece;
    for (auto p = word.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (piece.isNotEmpty() && font.getStringWidthFloat (piece + juce::String::charToString (c)) > width)
        {
            // Back to the last separator when there is one in the piece.
            const auto lastBreak = juce::jmax (piece.lastIndexOfChar ('/'), piece.lastIndexOfChar ('\\'));
            const auto keep = lastBreak >= 0 && lastBreak < piece.length() - 1 ? lastBreak + 1 : piece.length();
            pieces.add (piece.substring (0, keep));
            piece = piece.substring (keep);
        }
        piece += juce::String::charToString (c);
    }
    if (piece.isNotEmpty())
        pieces.add (piece);
    return pieces;
}

/** `text` with line breaks where a line would be wider than `width` in `font`: between
    words, and inside a word (a path, a long name) that is wider on its own. */
juce::String wrapToWidth (const juce::String& text, const juce::Font& font, float width)
{
    juce::StringArray lines;
    for (const auto& paragraph : juce::StringArray::fromLines (text))
    {
        juce::String line;
        for (const auto& word : juce::StringArray::fromTokens (paragraph, " ", {}))
            for (const auto& piece : piecesOf (word, font, width))
            {
                const auto joined = line.isEmpty() ? piece : line + " " + piece;
                if (line.isNotEmpty() && font.getStringWidthFloat (joined) > width)
                {
                    lines.add (line);
                    line = piece;
                }
                else
                {
                    line = joined;
                }
            }
        lines.add (line);
    }
    return lines.joinIntoString ("\n");
}
} // namespace

void showMessageBox (juce::Component& over, juce::MessageBoxIconType icon, const juce::String& title,
                     const juce::String& message, const juce::StringArray& buttons, std::function<void (int)> onResult)
{
    // Made here rather than by AlertWindow::showAsync, which sizes the box by the length
    // of the text and the screen (a long path made it wider than the editor): the text
    // is broken into lines that keep the box within the editor's width.
    auto* editor = over.findParentComponentOfClass<juce::AudioProcessorEditor>();
    auto& window = editor != nullptr ? static_cast<juce::Component&> (*editor) : *over.getTopLevelComponent();
    // Made without its texts, so that its first layout is the smallest; they come below.
    std::unique_ptr<juce::AlertWindow> box (over.getLookAndFeel().createAlertWindow (
        {}, {}, buttons[0], buttons[1], buttons[2], icon, juce::jmax (1, buttons.size()), &over));

    // The box is at most nine tenths of the editor wide and at least JUCE's 350 pixels;
    // the text leaves room for the icon (80 pixels) and the edges (4 x 10). JUCE lays the
    // text out again at widths down to half of min (300 + 2 sqrt (font height x text
    // width), 0.7 x screen width), breaking longer lines where it likes: lines no wider
    // than that half keep the breaks made here.
    const int widest = juce::jmax (350, window.getWidth() * 9 / 10);
    auto& lookAndFeel = box->getLookAndFeel();
    const auto messageFont = lookAndFeel.getAlertWindowMessageFont();
    const auto textSpan = juce::jmax (messageFont.getStringWidthFloat (message),
                                      messageFont.getStringWidthFloat (title));
    const auto jucesNarrowest = 0.5f * juce::jmin (300.0f + 2.0f * std::sqrt (messageFont.getHeight() * textSpan),
                                                   0.7f * (float) box->getParentWidth());
    const auto textWidth = juce::jmin ((float) (widest - 80 - 40), jucesNarrowest - 16.0f);
    box->setName (wrapToWidth (title, lookAndFeel.getAlertWindowTitleFont(), textWidth));
    box->setMessage (wrapToWidth (message, messageFont, textWidth));
    box->setDescription (title + ". " + message); // what a screen reader says: the words, unbroken

    // Centred over the component that reports, and moved into the editor where it fits.
    const auto area = window.getScreenBounds();
    auto bounds = box->getBounds();
    bounds.setX (juce::jlimit (area.getX(), juce::jmax (area.getX(), area.getRight() - bounds.getWidth()), bounds.getX()));
    if (bounds.getHeight() <= area.getHeight())
        bounds.setY (juce::jlimit (area.getY(), area.getBottom() - bounds.getHeight(), bounds.getY()));
    box->setBounds (bounds);

    box->enterModalState (true, juce::ModalCallbackFunction::create (std::move (onResult)), true);
    box.release(); // deletes itself when it closes
}

void tellUser (juce::Component& over, const juce::String& title, const juce::String& message)
{
    showMessageBox (over, juce::MessageBoxIconType::WarningIcon, title, message, { "OK" }, [] (int) {});
}
} // namespace Gui
