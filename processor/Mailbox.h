#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

/** A single-slot, lock-free handoff of shared objects from the message thread to
    the audio thread, for models and impulse responses.

    The writer posts a complete object (or an empty pointer: "drop what you have");
    the audio thread takes whatever the slot holds with one atomic exchange and
    leaves it empty. A slot posted twice before the audio thread looks delivers only
    the newer letter. The audio thread only ever sees raw pointers to letters; the
    letters, and the shared objects in them, are owned and freed on the writer's
    side once the audio thread has declared (through `hold`) that it moved past them.
    So the audio thread never allocates, frees, locks or waits here. */
template <typename T, typename Extra = bool>
class Mailbox
{
public:
    struct Letter
    {
        std::shared_ptr<T> object;
        Extra extra {};
        std::uint64_t generation = 0;

        T* get() const noexcept { return object.get(); }
    };

    Mailbox() = default;
    Mailbox (const Mailbox&) = delete;
    Mailbox& operator= (const Mailbox&) = delete;

    /** [message thread, or a host's prepare/restore thread] Publishes an object, replacing
        a letter the audio thread has not taken yet. Retires what the audio thread has left. */
    void post (std::shared_ptr<T> object, Extra extra = {})
    {
        const std::lock_guard<std::mutex> lock (writerLock);
        auto letter = std::make_unique<Letter>();
        letter->object = std::move (object);
        letter->extra = extra;
        letter->generation = ++lastGeneration;
        auto* raw = letter.get();
        letters.push_back (std::move (letter));

        if (auto* untaken = slot.exchange (raw, std::memory_order_acq_rel))
            eraseLetter (untaken); // swapped out before the audio thread saw it

        collectLocked();
    }

    /** [writer] Frees the letters the audio thread can no longer reach. */
    void collect()
    {
        const std::lock_guard<std::mutex> lock (writerLock);
        collectLocked();
    }

    /** [writer] True when a letter waits in the slot. */
    bool hasPending() const noexcept { return slot.load (std::memory_order_acquire) != nullptr; }

    /** [writer] The object of the letter waiting in the slot (null when none waits). */
    std::shared_ptr<T> pendingObject() const
    {
        const std::lock_guard<std::mutex> lock (writerLock);
        const auto* l = slot.load (std::memory_order_acquire);
        return l != nullptr ? l->object : nullptr;
    }

    /** [audio thread] The letter posted since the last take, or null. */
    const Letter* take() noexcept { return slot.exchange (nullptr, std::memory_order_acq_rel); }

    /** [audio thread] Declares the letters the audio thread still uses; every older one
        may be freed by the writer. `active` must be the newest letter taken. */
    void hold (const Letter* active, const Letter* previous) noexcept
    {
        previousGeneration.store (previous != nullptr ? previous->generation : 0, std::memory_order_seq_cst);
        activeGeneration.store (active != nullptr ? active->generation : 0, std::memory_order_seq_cst);
    }

    /** [writer] Number of letters still owned (for tests). */
    size_t ownedLetters() const
    {
        const std::lock_guard<std::mutex> lock (writerLock);
        return letters.size();
    }

private:
    void collectLocked()
    {
        // The audio thread stores `previous` before `active`; reading in the other order
        // means a letter it is just moving to is always protected.
        const auto active = activeGeneration.load (std::memory_order_seq_cst);
        const auto previous = previousGeneration.load (std::memory_order_seq_cst);
        const auto* pending = slot.load (std::memory_order_acquire);

        for (size_t i = 0; i < letters.size();)
        {
            const auto* l = letters[i].get();
            const bool reachable = l == pending || l->generation >= active || l->generation == previous;
            if (reachable)
                ++i;
            else
                letters.erase (letters.begin() + (std::ptrdiff_t) i);
        }
    }

    void eraseLetter (const Letter* l)
    {
        for (auto it = letters.begin(); it != letters.end(); ++it)
            if (it->get() == l)
            {
                letters.erase (it);
                return;
            }
    }

    std::atomic<Letter*> slot { nullptr };
    std::atomic<std::uint64_t> activeGeneration { 0 }, previousGeneration { 0 };
    mutable std::mutex writerLock;
    std::vector<std::unique_ptr<Letter>> letters; // guarded by writerLock
    std::uint64_t lastGeneration = 0;              // guarded by writerLock
};
