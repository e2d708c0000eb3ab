#pragma once

// Test-only guard for the real-time rules: while a thread is marked as the audio
// thread, every heap allocation or free, every mutex/condition/semaphore call and
// every file open or write made on it is counted. The interposers live in
// AudioThreadGuard.cpp and replace libc's symbols in any executable that links it.

#include <cstdint>

namespace zel::test
{
struct AudioThreadCounts
{
    std::int64_t allocations = 0;
    std::int64_t frees = 0;
    std::int64_t locks = 0;
    std::int64_t fileCalls = 0;

    std::int64_t total() const noexcept { return allocations + frees + locks + fileCalls; }
};

/** Marks the calling thread as the audio thread for the guard's lifetime and
    collects what the thread does meanwhile. Not nestable. */
class ScopedAudioThread
{
public:
    ScopedAudioThread() noexcept;
    ~ScopedAudioThread() noexcept;

    ScopedAudioThread (const ScopedAudioThread&) = delete;
    ScopedAudioThread& operator= (const ScopedAudioThread&) = delete;

    /** What the marked thread has done since construction. */
    AudioThreadCounts counts() const noexcept;
};

/** True when this executable's interposers are active (a sanity check for the tests). */
bool audioThreadGuardIsLinked() noexcept;
} // namespace zel::test
