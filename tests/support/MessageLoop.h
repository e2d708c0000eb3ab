#pragma once

// Turning JUCE's message loop from a test: wait for a condition with a deadline rather
// than for a fixed time, so a loaded machine only makes a test slower, never wrong.

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>

namespace zel::test
{
/** Runs the message loop until `done` holds or `timeoutMs` passed; true when it holds. */
inline bool pumpUntil (const std::function<bool()>& done, int timeoutMs = 5000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! done())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return done();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }
    return true;
}

/** Runs the message loop until every message posted to it before this call has run (it
    runs them first in, first out), or `timeoutMs` passed; true when they have. Timer
    callbacks are not messages in that queue: wait for what a timer does with pumpUntil. */
inline bool pumpUntilPostedWorkIsDone (int timeoutMs = 5000)
{
    auto reached = std::make_shared<std::atomic<bool>> (false);
    juce::MessageManager::callAsync ([reached] { reached->store (true); });
    return pumpUntil ([reached] { return reached->load(); }, timeoutMs);
}

/** Runs the message loop for `ms` milliseconds: only where the test checks that something
    does not happen within that time (nothing to wait for), or lets a person's pause pass. */
inline void pumpMessages (int ms = 30)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}
} // namespace zel::test
