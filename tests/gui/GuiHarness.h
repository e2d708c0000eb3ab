#pragma once

// Drives the editor as a person does: the editor sits in a real desktop window (under
// Xvfb in CI), and clicks, drags and double-clicks enter through the window's peer, so
// JUCE's own hit-testing finds the component under the pointer, sends enter/exit,
// down, drag and up, and detects double-clicks, exactly as for a real mouse.

#include "gui/CentralComponents.h"
#include "gui/EqAudioProcessorEditor.h"
#include "processor/EqAudioProcessor.h"
#include "processor/PresetManager.h"
#include "support/JuceEnvironment.h"
#include "support/MessageLoop.h"
#include "support/TestFiles.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace zel::test
{
/** Runs the message loop until everything already posted to it has run (a box's
    asynchronous change, a message box being shown): a marker posted now runs after them. */
inline bool settle (int timeoutMs = 5000)
{
    auto done = std::make_shared<std::atomic<bool>> (false);
    juce::MessageManager::callAsync ([done] { done->store (true); });
    return pumpUntil ([done] { return done->load(); }, timeoutMs);
}

/** Finds the first component of type T in `root`'s tree for which `match` holds. */
template <typename T>
T* findInTree (juce::Component& root, const std::function<bool (T&)>& match = {})
{
    if (auto* t = dynamic_cast<T*> (&root))
        if (! match || match (*t))
            return t;
    for (auto* child : root.getChildren())
        if (auto* found = findInTree<T> (*child, match))
            return found;
    return nullptr;
}

/** The first top-level window of type T on the desktop for which `match` holds. */
template <typename T>
T* findOnDesktop (const std::function<bool (T&)>& match = {})
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* t = dynamic_cast<T*> (desktop.getComponent (i)))
            if (! match || match (*t))
                return t;
    return nullptr;
}

/** The open pop-up menu's own window (JUCE names it "menu"), or null. */
inline juce::Component* openMenuWindow()
{
    return findOnDesktop<juce::Component> ([] (juce::Component& c) { return c.getName() == "menu" && c.isShowing(); });
}

/** The open file dialog (JUCE's own, on a desktop without a native one), or null. */
inline juce::FileChooserDialogBox* openFileDialog()
{
    return findOnDesktop<juce::FileChooserDialogBox> ([] (juce::FileChooserDialogBox& d) { return d.isCurrentlyModal(); });
}

/** The preset folder of one test: "Zel Presets" in a temp folder of its own (the
    processor makes it), named by ZEL_PRESET_FOLDER while the scope exists. */
struct PresetFolderScope
{
    TempFolder temp;
    juce::File folder { juce::String ((temp.path / "Zel Presets").string()) };
    ScopedEnvironment variable { Service::presetFolderVariable, folder.getFullPathName().toStdString() };
};

/** Counts gesture starts and ends and value changes of one parameter, as a host sees them. */
struct GestureCounter : juce::AudioProcessorParameter::Listener
{
    explicit GestureCounter (juce::AudioProcessorParameter& p) : parameter (p) { parameter.addListener (this); }
    ~GestureCounter() override { parameter.removeListener (this); }
    GestureCounter (const GestureCounter&) = delete;
    GestureCounter& operator= (const GestureCounter&) = delete;

    void parameterValueChanged (int, float) override { events += "v"; }
    void parameterGestureChanged (int, bool starting) override
    {
        ++(starting ? begins : ends);
        events += starting ? "(" : ")";
    }
    void clear()
    {
        events.clear();
        begins = ends = 0;
    }
    /** "(" a gesture begins, ")" it ends, "v" the value changes. */
    std::string events;
    juce::AudioProcessorParameter& parameter;
    int begins = 0, ends = 0;
};

/** True when every "v" lies inside one gesture and gestures never nest. */
inline bool changesInsideGestures (const std::string& events)
{
    int depth = 0;
    for (char e : events)
    {
        depth += e == '(' ? 1 : (e == ')' ? -1 : 0);
        if (depth < 0 || depth > 1 || (e == 'v' && depth != 1))
            return false;
    }
    return depth == 0;
}

/** A pointer on a window: every event goes through the peer, with a clock of its own
    so that clicks are double-clicks only when the test means them to be. */
class Pointer
{
public:
    explicit Pointer (juce::Component& windowToDrive) : window (windowToDrive) {}

    /** Presses and releases the left button on the centre of `target`. */
    void click (juce::Component& target, juce::ModifierKeys extra = {}) { clickAt (target, centreOf (target), extra); }

    void clickAt (juce::Component& target, juce::Point<float> local, juce::ModifierKeys extra = {})
    {
        const auto p = toWindow (target, local);
        send (p, extra, 1000);
        send (p, extra.withFlags (juce::ModifierKeys::leftButtonModifier), 20);
        send (p, extra, 20);
    }

    void doubleClick (juce::Component& target)
    {
        const auto p = toWindow (target, centreOf (target));
        send (p, {}, 1000);
        send (p, juce::ModifierKeys::leftButtonModifier, 20);
        send (p, {}, 20);
        send (p, juce::ModifierKeys::leftButtonModifier, 60);
        send (p, {}, 20);
    }

    /** Presses at `from` (local to `target`), moves in steps to `to` and releases. */
    void drag (juce::Component& target, juce::Point<float> from, juce::Point<float> to, int steps = 10)
    {
        pressAndMove (target, from, to, steps);
        send (toWindow (target, to), {}, 20);
    }

    /** Presses at `from` (local to `target`) and moves in steps to `to` with the button
        still held: a drag the user has not finished. */
    void pressAndMove (juce::Component& target, juce::Point<float> from, juce::Point<float> to, int steps = 10)
    {
        const auto a = toWindow (target, from), b = toWindow (target, to);
        send (a, {}, 1000);
        send (a, juce::ModifierKeys::leftButtonModifier, 20);
        for (int i = 1; i <= steps; ++i)
            send (a + (b - a) * ((float) i / (float) steps), juce::ModifierKeys::leftButtonModifier, 20);
    }

    /** Turns the mouse wheel over `target`'s centre by `deltaY` (a notch is about 0.1;
        positive turns up). */
    void wheel (juce::Component& target, float deltaY)
    {
        const auto p = toWindow (target, centreOf (target));
        send (p, {}, 1000);
        time += 20;
        juce::MouseWheelDetails details;
        details.deltaX = 0.0f;
        details.deltaY = deltaY;
        details.isReversed = false;
        details.isSmooth = false;
        details.isInertial = false;
        auto* peer = window.getPeer();
        ASSERT_NE (peer, nullptr) << "the window is not on the desktop";
        peer->handleMouseWheel (juce::MouseInputSource::InputSourceType::mouse, p, time, details);
    }

    /** Moves the pointer (no button) over `target`'s centre. */
    void hover (juce::Component& target) { send (toWindow (target, centreOf (target)), {}, 1000); }

    /** Moves the pointer out of the window. */
    void leave() { send ({ -50.0f, -50.0f }, {}, 1000); }

    static juce::Point<float> centreOf (juce::Component& c)
    {
        return { (float) c.getWidth() / 2.0f, (float) c.getHeight() / 2.0f };
    }

private:
    juce::Point<float> toWindow (juce::Component& target, juce::Point<float> local) const
    {
        return window.getLocalPoint (&target, local);
    }

    void send (juce::Point<float> windowPosition, juce::ModifierKeys mods, int advanceMs)
    {
        time += advanceMs;
        // JUCE reads the keyboard modifiers of mouse events from the global state, which
        // the platform layer keeps: set it as a held key would.
        juce::ModifierKeys::currentModifiers = mods.withoutMouseButtons();
        auto* peer = window.getPeer();
        ASSERT_NE (peer, nullptr) << "the window is not on the desktop";
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, windowPosition, mods,
                                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                time);
    }

    juce::Component& window;
    juce::int64 time = juce::Time::currentTimeMillis();
};

/** Clicks the first quick slot until the preset panel shows (a click on another slot
    loads that slot, the first repeated one names its preset, the next opens the panel). */
inline void openPresetPanel (EqAudioProcessorEditor& e, Pointer& pointer)
{
    for (int i = 0; i < 4 && ! e.centralComponents.presetPanel.isVisible(); ++i)
        pointer.click (*e.centralComponents.presetButtons[0]);
}

/** A processor with its editor open in a desktop window, as a host shows it. */
class EditorFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        processor = std::make_unique<EqAudioProcessor>();
        processor->prepareToPlay (48000.0, 256);
        openEditor();
    }

    void TearDown() override
    {
        closeEditor();
        processor->releaseResources();
        processor.reset();
    }

    void openEditor()
    {
        editor.reset (dynamic_cast<EqAudioProcessorEditor*> (processor->createEditorIfNeeded()));
        ASSERT_NE (editor, nullptr) << "createEditor did not return the product's editor";
        editor->setTopLeftPosition (40, 40);
        editor->addToDesktop (0);
        editor->setVisible (true);
        pointer = std::make_unique<Pointer> (*editor);
        pumpMessages (20);
    }

    void closeEditor()
    {
        pointer.reset();
        editor.reset();
        pumpMessages (10);
    }

    CentralComponents& panel() { return editor->centralComponents; }

    float value (const char* id) const { return processor->apvts.getRawParameterValue (id)->load(); }

    void setByHost (const char* id, float plain)
    {
        auto* p = processor->apvts.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (plain));
    }

    juce::var property (const char* key) const { return processor->apvts.state.getProperty (key); }

    std::unique_ptr<EqAudioProcessor> processor;
    std::unique_ptr<EqAudioProcessorEditor> editor;
    std::unique_ptr<Pointer> pointer;
};
} // namespace zel::test
