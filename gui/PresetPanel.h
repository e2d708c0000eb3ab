#pragma once

#include "gui/TruneMenu.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

class EqAudioProcessor;
namespace Service
{
class PresetManager;
}

namespace Gui
{
/** Shows why an operation did not happen, in a message box over `over`: how the editor
    tells every refusal. [message thread] */
void tellUser (juce::Component& over, const juce::String& title, const juce::String& message);

/** Shows a message box over `over` with `buttons` (the first answers 1 when there are
    two, the only one 0), within the editor's width however long its text: long lines
    and paths are broken. `onResult` gets the answer when it closes. [message thread] */
void showMessageBox (juce::Component& over, juce::MessageBoxIconType icon, const juce::String& title,
                     const juce::String& message, const juce::StringArray& buttons, std::function<void (int)> onResult);

/** The strip above the large knob that names the current preset and lets the
    user step through presets, pick one from a menu, save the current state as a
    new preset and delete the current one. It remembers which quick preset slot
    (1..5) is being filled: every preset loaded or saved here becomes that slot's
    content. Preset files and the list belong to the preset manager; a failure it
    reports is shown to the user and changes no name or slot. [message thread] */
class PresetPanel : public juce::Component
{
public:
    /** `captionLabel` and `valueLabel` (may be null) are the labels above the knob
        that show a loaded preset's name; both must outlive the panel. */
    PresetPanel (Service::PresetManager& presetManager, EqAudioProcessor& processor, juce::Label* captionLabel,
                 juce::Label* valueLabel);
    ~PresetPanel() override;

    void resized() override;

    /** Takes the manager's list again: its factory part and its user part. */
    void refreshPresetLists();
    /** Loads the previous (direction < 0) or the next preset, wrapping at both ends. */
    void step (int direction);
    /** Opens the preset menu under the name field (asynchronously). */
    void showPresetMenu();
    /** Opens the save dialog (asynchronously); its result goes to saveToChosenFile. */
    void saveCurrent();
    /** Asks "Delete preset <name>?" for the preset that plays (the one the name field
        names); deleteConfirmed does it when the user agrees. A factory preset is refused. */
    void deleteCurrent();
    /** Deletes preset `name`'s file, the one the question named, whatever plays by now;
        the name field then names what plays. */
    void deleteConfirmed (const juce::String& name);
    /** Loads preset `name` (an empty name does nothing) with a fade-in. True when it
        loaded; a failure is shown to the user. */
    bool loadPresetByName (const juce::String& name);
    /** For the slot buttons, which set `currentSlot` first: shows the slot's preset
        (`displayOnly`) or loads it. A name in neither list changes nothing (a load then
        tells the user the preset is missing). True when the name was shown or loaded. */
    bool selectSlotPreset (const juce::String& name, bool displayOnly);
    /** The tail of every successful load: flags, quick slot, cabinet, buttons, labels. */
    void onPresetLoaded (const juce::String& name);

    /** The preset menu as showPresetMenu opens it. */
    juce::PopupMenu buildPresetMenu();
    /** The menu's result: an item id, or 0 when the menu was dismissed. */
    void presetMenuChosen (int result);
    /** The save dialog's result: the chosen file names the preset (presetNameFor); an
        empty file means the dialog was cancelled. Replacing a user preset asks first. */
    void saveToChosenFile (const juce::File& chosen);
    /** The preset name a save dialog's result stands for: the file name without a
        trailing ".preset" (other dots stay), with the folders that do not exist between
        `folder` and the file, which came from a "/" typed into the name. */
    static juce::String presetNameFor (const juce::File& chosen, const juce::File& folder);
    /** What the user is told when a preset typed as `typed` was saved as `saved`: which
        characters a file name cannot hold were left out, or that it was shortened. */
    static juce::String whyTheNameChanged (const juce::String& typed, const juce::String& saved);

    /** Menu item ids: factory preset i is i + 1, user preset j is firstUserPresetId + j. */
    static constexpr int noUserPresetsId = 9999;
    static constexpr int firstUserPresetId = 10000;

    /** Quick slot (1..5) that loads and saves write into; the slot buttons set it. */
    int currentSlot = 1;
    juce::Label* captionLabel;
    juce::Label* valueLabel;
    TruneMenu::NameField nameField;
    TruneMenu::TextLink previousLink { "<", juce::Justification::centred, true };
    TruneMenu::TextLink separator1 { "|", juce::Justification::centred, false };
    TruneMenu::TextLink nextLink { ">", juce::Justification::centred, true };
    TruneMenu::TextLink saveLink { "SAVE", juce::Justification::centredRight, true };
    TruneMenu::TextLink separator2 { "|", juce::Justification::centred, false };
    TruneMenu::TextLink deleteLink { "DELETE", juce::Justification::centredRight, true };
    TruneMenu::MenuLookAndFeel menuLookAndFeel;
    /** The save dialog's, which the panel outlives (its destructor closes the dialog). */
    TruneMenu::FileDialogLookAndFeel fileDialogLookAndFeel;
    juce::StringArray factoryPresets;
    juce::StringArray userPresets;

private:
    /** Asks `question` with the buttons `yes` and "Cancel"; `onYes` runs only on `yes`,
        and only while the panel still exists. */
    void askUser (const juce::String& title, const juce::String& question, const juce::String& yes,
                  std::function<void (PresetPanel&)> onYes);
    /** The name field and the caption show `name`; the value under the caption goes. */
    void showPresetName (const juce::String& name);
    /** Saves the state as preset `name` into the current slot; a refusal is shown. */
    void saveNamed (const juce::String& name);
    /** Keyboard in the name box, Escape and Return for JUCE's own save dialog. */
    void prepareOwnSaveDialog();
    /** Menu row height: 1.7 times the font, less where the factory list would not fit
        the screen in one column. */
    int menuItemHeight();
    bool hasSlot() const noexcept { return currentSlot >= 1 && currentSlot <= 5; }

    /** Keeps the save dialog's keyboard in its name box. A window manager activates a new
        window when it chooses, and may activate it again later; each time, the window
        takes the keyboard for itself rather than for the box, and on X an activation can
        even pass without JUCE hearing of it, leaving the keyboard nowhere. So whenever,
        while the dialog is the active window, the keyboard sits on the dialog window itself
        or on no component, it goes back to the box with its selection as it was: at once
        on a focus change, and otherwise within one check of the watch that runs while the
        dialog is open. A key that reaches the dialog window itself, or the editor's window
        behind it, goes on into the box. */
    struct NameBoxFocus : juce::FocusChangeListener, juce::KeyListener, juce::Timer, juce::TextEditor::Listener
    {
        /** The box's text in the editor's face, or in a system font where it lacks a character. */
        void textEditorTextChanged (juce::TextEditor&) override;
        ~NameBoxFocus() override;
        void start (juce::TextEditor& box, juce::Component& dialog);
        void stop();
        void globalFocusChanged (juce::Component* focused) override;
        void timerCallback() override;
        /** Puts the keyboard into the box when the dialog is active and the keyboard lost. */
        void check();
        bool keyPressed (const juce::KeyPress&, juce::Component*) override;
        /** True while the keyboard sits on the dialog window itself or on nothing. */
        bool keyboardIsLost() const;
        void giveTheBoxTheKeyboard();
        juce::Component::SafePointer<juce::TextEditor> box;
        juce::Component::SafePointer<juce::Component> dialog;
        juce::Font boxFont;
        bool listening = false, boxHadTheKeyboard = false;
    };

    Service::PresetManager& presetManager;
    std::unique_ptr<juce::FileChooser> fileChooser;
    NameBoxFocus nameBoxFocus;
    EqAudioProcessor& processor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetPanel)
};
} // namespace Gui
