#pragma once

// A gate that holds work on another thread until the test opens it.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace zel::test
{
class Gate
{
public:
    /** Waits until the gate is open; false when `timeoutMs` passed first (the work goes on
        then, so a test of code that waits where it should not ends instead of hanging). */
    bool pass (int timeoutMs = 60000)
    {
        std::unique_lock<std::mutex> lock (mutex);
        return changed.wait_for (lock, std::chrono::milliseconds (timeoutMs), [this] { return isOpen; });
    }

    void open()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            isOpen = true;
        }
        changed.notify_all();
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool isOpen = false;
};
} // namespace zel::test
