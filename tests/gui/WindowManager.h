#pragma once

// A window manager (openbox) on the test's own X server while the scope exists, as on
// every user's desktop: it decides when a new window is activated and gets the keyboard,
// which a bare server never does. Start it before the test opens its first window.

#include "support/MessageLoop.h"

#include <juce_core/juce_core.h>

#include <memory>

namespace zel::test
{
class WindowManagerScope
{
public:
    WindowManagerScope()
    {
        auto process = std::make_unique<juce::ChildProcess>();
        if (! process->start (juce::StringArray { "openbox", "--sm-disable" }, 0))
            return;
        manager = std::move (process);
        // Ready once it names itself on the root window: windows mapped before that are
        // managed late.
        const auto end = juce::Time::getMillisecondCounter() + 10000;
        while (juce::Time::getMillisecondCounter() < end && manager->isRunning())
        {
            juce::ChildProcess query;
            if (query.start (juce::StringArray { "xprop", "-root", "_NET_SUPPORTING_WM_CHECK" })
                && query.readAllProcessOutput().contains ("window id"))
            {
                ready = true;
                break;
            }
            juce::Thread::sleep (20);
        }
    }

    ~WindowManagerScope()
    {
        if (manager != nullptr && manager->isRunning())
            manager->kill();
    }

    WindowManagerScope (const WindowManagerScope&) = delete;
    WindowManagerScope& operator= (const WindowManagerScope&) = delete;

    /** False when openbox is not installed (scripts/install-deps.sh) or did not start. */
    bool isRunning() const { return ready && manager != nullptr && manager->isRunning(); }

private:
    std::unique_ptr<juce::ChildProcess> manager;
    bool ready = false;
};
} // namespace zel::test
