#pragma once

// Additions to the GUI harness for single widgets: a desktop window of their own
// (so clicks reach them through a window peer, as in the editor), typing into a
// text field, and a look at what a component draws.

#include "GuiHarness.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace zel::test
{
/** Puts a component on the (virtual) screen in a window of its own while it exists,
    with a Pointer that clicks it through that window. */
struct OnScreen
{
    explicit OnScreen (juce::Component& c) : component (c), pointer (c)
    {
        component.setTopLeftPosition (40, 40);
        component.addToDesktop (0);
        component.setVisible (true);
        pumpMessages (10);
    }
    ~OnScreen() { component.removeFromDesktop(); }

    OnScreen (const OnScreen&) = delete;
    OnScreen& operator= (const OnScreen&) = delete;

    juce::Component& component;
    Pointer pointer;
};

/** Types `text` into a text editor key by key, as a keyboard would. */
inline void typeKeys (juce::TextEditor& editor, const juce::String& text)
{
    for (auto character : text)
        editor.keyPressed (juce::KeyPress ((int) character, {}, character));
}

/** Presses return in a text editor; its owner hears of it through the message loop. */
inline void pressReturn (juce::TextEditor& editor)
{
    editor.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    settle();
}

/** Presses a key on the keyboard while `window` (a top-level window) is in front: the
    key goes where the window's keyboard focus is, as a real key press does. */
inline void pressKey (juce::Component& window, const juce::KeyPress& key)
{
    auto* peer = window.getPeer();
    ASSERT_NE (peer, nullptr) << "the window is not on the desktop";
    peer->handleKeyPress (key);
}

/** Types `text` on the keyboard into `window`, key by key. */
inline void typeOnKeyboard (juce::Component& window, const juce::String& text)
{
    for (auto character : text)
        pressKey (window, juce::KeyPress ((int) character, {}, character));
}

/** The name box of a file dialog (the text field of its file browser), or null. */
inline juce::TextEditor* fileDialogNameBox (juce::FileChooserDialogBox& dialog)
{
    auto* browser = findInTree<juce::FileBrowserComponent> (dialog);
    if (browser == nullptr)
        return nullptr;
    for (auto* child : browser->getChildren())
        if (auto* box = dynamic_cast<juce::TextEditor*> (child))
            return box;
    return nullptr;
}

/** Waits, as a user waits for the cursor before typing, until the keyboard is in the name
    box of a file dialog just opened: its window may take the keyboard a moment after it
    shows. False when it never does. */
inline bool waitForTheKeyboardInTheNameBox (juce::FileChooserDialogBox& dialog)
{
    auto* box = fileDialogNameBox (dialog);
    return box != nullptr && pumpUntil ([box] { return box->hasKeyboardFocus (false); }, 3000);
}

/** Every open message box: its accessible text is "<title>. <message>". */
inline juce::StringArray openMessages()
{
    juce::StringArray texts;
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* alert = dynamic_cast<juce::AlertWindow*> (desktop.getComponent (i)))
            texts.add (alert->getDescription());
    return texts;
}

/** Lets asynchronous message boxes appear, then reads them. */
inline juce::StringArray messagesShown()
{
    settle();
    return openMessages();
}

/** Answers the open question by a click on its button `answer` ("Delete", "Cancel"). */
inline void answerQuestion (const juce::String& answer)
{
    auto* alert = findOnDesktop<juce::AlertWindow>();
    ASSERT_NE (alert, nullptr) << "no question is open";
    auto* button = findInTree<juce::TextButton> (
        *alert, [&] (juce::TextButton& b) { return b.getButtonText() == answer; });
    ASSERT_NE (button, nullptr) << answer;
    juce::Component::SafePointer<juce::AlertWindow> question (alert);
    Pointer (*alert).click (*button);
    EXPECT_TRUE (pumpUntil ([&] { return question == nullptr || ! question->isShowing(); }, 2000))
        << "the question closes";
}

inline void closeMessages()
{
    settle(); // a message box on its way is closed too
    auto& desktop = juce::Desktop::getInstance();
    for (int i = desktop.getNumComponents(); --i >= 0;)
        if (auto* alert = dynamic_cast<juce::AlertWindow*> (desktop.getComponent (i)))
            alert->exitModalState (0);
    pumpUntil ([] { return openMessages().isEmpty(); }, 2000);
}

/** What the component draws, at scale 1 (its own paint and its children's). */
inline juce::Image snapshotOf (juce::Component& component)
{
    return component.createComponentSnapshot (component.getLocalBounds(), true, 1.0f);
}
} // namespace zel::test
