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

/** What the component draws, at scale 1 (its own paint and its children's). */
inline juce::Image snapshotOf (juce::Component& component)
{
    return component.createComponentSnapshot (component.getLocalBounds(), true, 1.0f);
}
} // namespace zel::test
