#pragma once

// What a person does to the editor's components, delivered as the mouse and
// keyboard events JUCE would send them, and a look at what they would see.

#include <juce_gui_basics/juce_gui_basics.h>

#include <dlfcn.h>
#include <gtest/gtest.h>

namespace zel::test
{
/** A bare virtual display (Xvfb without a window manager) has not yet named the
    window-manager atoms that JUCE looks up "if they exist" and then uses when it
    opens a window (a menu, a message box, a component on the screen): X refuses
    the unnamed atom and ends the program. Naming them, as any window manager
    does, lets windows open. It must happen before JUCE connects to the display,
    so it runs while the test program starts; without X it does nothing. The
    connection stays open: a virtual display forgets every atom when its last
    client leaves. */
inline bool nameWindowManagerAtoms()
{
    auto* x11 = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
    if (x11 == nullptr)
        return false;
    using OpenDisplay = void* (*) (const char*);
    using InternAtom = unsigned long (*) (void*, const char*, int);
    auto openDisplay = reinterpret_cast<OpenDisplay> (dlsym (x11, "XOpenDisplay"));
    auto internAtom = reinterpret_cast<InternAtom> (dlsym (x11, "XInternAtom"));
    bool named = false;
    if (openDisplay != nullptr && internAtom != nullptr)
        if (auto* display = openDisplay (nullptr))
        {
            for (const char* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING",
                                      "WM_CHANGE_STATE", "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE",
                                      "_NET_WM_STATE_HIDDEN", "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_COMBO",
                                      "_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR", "_MOTIF_WM_HINTS",
                                      "_NET_WM_ICON", "_NET_FRAME_EXTENTS", "_NET_WM_NAME", "_NET_WM_STATE_MODAL",
                                      "_NET_WORKAREA", "_NET_SUPPORTED", "_NET_WM_ALLOWED_ACTIONS" })
                internAtom (display, name, 0);
            named = true;
        }
    return named;
}

inline const bool windowManagerAtomsNamed = nameWindowManagerAtoms();

/** A left-button mouse event at `position` (in `target`'s coordinates). */
inline juce::MouseEvent mouseEventAt (juce::Component& target, juce::Point<float> position,
                                      juce::ModifierKeys modifiers = juce::ModifierKeys::leftButtonModifier)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position, modifiers,
                             juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &target, &target, now,
                             position, now, 1, false);
}

/** Moves onto, presses and releases the mouse at `position` (default: the centre). */
inline void clickAt (juce::Component& target, juce::Point<float> position)
{
    target.mouseEnter (mouseEventAt (target, position, {}));
    target.mouseDown (mouseEventAt (target, position));
    target.mouseUp (mouseEventAt (target, position, {}));
}

inline void click (juce::Component& target) { clickAt (target, target.getLocalBounds().getCentre().toFloat()); }

/** A click delivered through the window, as the windowing system delivers it:
    JUCE finds the component under the point and applies modal rules (a click
    outside a field being edited ends the edit). `onScreen` must be on the desktop;
    `position` is in its coordinates. */
inline void clickThroughWindow (juce::Component& onScreen, juce::Point<float> position)
{
    auto* peer = onScreen.getPeer();
    if (peer == nullptr)
        return;
    const auto source = juce::MouseInputSource::InputSourceType::mouse;
    const auto pressure = juce::MouseInputSource::defaultPressure;
    const auto orientation = juce::MouseInputSource::defaultOrientation;
    const auto time = (juce::int64) juce::Time::getMillisecondCounter();
    peer->handleMouseEvent (source, position, {}, pressure, orientation, time);
    peer->handleMouseEvent (source, position, juce::ModifierKeys::leftButtonModifier, pressure, orientation, time + 1);
    peer->handleMouseEvent (source, position, {}, pressure, orientation, time + 2);
}

/** Types `text` into a text editor key by key, as a keyboard would. */
inline void typeKeys (juce::TextEditor& editor, const juce::String& text)
{
    for (auto character : text)
        editor.keyPressed (juce::KeyPress ((int) character, {}, character));
}

/** Runs the message loop for `milliseconds` (timers, asynchronous callbacks, repaints). */
inline void pumpMessages (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

/** Presses return in a text editor; its owner hears of it through the message loop. */
inline void pressReturn (juce::TextEditor& editor)
{
    editor.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    pumpMessages (20);
}

/** Runs the message loop until `condition` holds or `timeoutMs` has passed; true when it holds. */
template <typename Condition>
bool pumpUntil (Condition&& condition, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    while (! condition())
    {
        if (juce::Time::getMillisecondCounterHiRes() > deadline)
            return false;
        pumpMessages (5);
    }
    return true;
}

/** Puts a component in a window of its own on the (virtual) screen while it
    exists: some components take a click only where they can be seen. */
struct OnScreen
{
    explicit OnScreen (juce::Component& c) : component (c)
    {
        component.addToDesktop (0);
        component.setVisible (true);
    }
    ~OnScreen() { component.removeFromDesktop(); }

    OnScreen (const OnScreen&) = delete;
    OnScreen& operator= (const OnScreen&) = delete;

    juce::Component& component;
};

/** What the component draws, at scale 1 (its own paint and its children's). */
inline juce::Image snapshotOf (juce::Component& component)
{
    return component.createComponentSnapshot (component.getLocalBounds(), true, 1.0f);
}
} // namespace zel::test
