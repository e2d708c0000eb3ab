// The handoff of models and impulse responses to the audio thread: newest letter wins,
// nothing the audio thread can still reach is freed, and the audio side never
// allocates, frees or locks.

#include "processor/Mailbox.h"
#include "support/AudioThreadGuard.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
struct Tracked
{
    explicit Tracked (int v, std::atomic<int>& liveCount) : value (v), live (liveCount) { ++live; }
    ~Tracked() { --live; }
    int value;
    std::atomic<int>& live;
};
} // namespace

TEST (Mailbox, DeliversOnlyTheNewestLetterAndEmptiesTheSlot)
{
    std::atomic<int> live { 0 };
    Mailbox<Tracked> box;
    box.post (std::make_shared<Tracked> (1, live));
    box.post (std::make_shared<Tracked> (2, live), true);
    EXPECT_EQ (live.load(), 1) << "the untaken first letter is freed at once";

    const auto* letter = box.take();
    ASSERT_NE (letter, nullptr);
    EXPECT_EQ (letter->get()->value, 2);
    EXPECT_TRUE (letter->extra);
    EXPECT_EQ (box.take(), nullptr);
}

TEST (Mailbox, AnEmptyLetterIsADropRequest)
{
    Mailbox<int> box;
    box.post (nullptr);
    const auto* letter = box.take();
    ASSERT_NE (letter, nullptr);
    EXPECT_EQ (letter->get(), nullptr);
}

TEST (Mailbox, KeepsTheActiveAndPreviousObjectsAliveAndRetiresTheRest)
{
    std::atomic<int> live { 0 };
    Mailbox<Tracked> box;

    box.post (std::make_shared<Tracked> (1, live));
    const auto* first = box.take();
    box.hold (first, nullptr);

    box.post (std::make_shared<Tracked> (2, live));
    const auto* second = box.take();
    box.hold (second, first); // crossfading from 1 to 2

    box.post (std::make_shared<Tracked> (3, live)); // still pending
    EXPECT_EQ (live.load(), 3);
    EXPECT_EQ (first->get()->value, 1) << "the crossfade source is still reachable";

    box.hold (second, second); // crossfade over
    box.collect();
    EXPECT_EQ (live.load(), 2) << "object 1 retired on the writer's side";

    const auto* third = box.take();
    box.hold (third, second);
    box.collect();
    EXPECT_EQ (live.load(), 2);
    box.hold (third, third);
    box.collect();
    EXPECT_EQ (live.load(), 1);
    EXPECT_EQ (third->get()->value, 3);
}

TEST (Mailbox, TheAudioSideNeitherAllocatesNorFreesNorLocks)
{
    if (! zel::test::audioThreadGuardIsLinked())
        GTEST_SKIP() << "the audio-thread guard is off in sanitizer builds";

    Mailbox<int> box;
    box.post (std::make_shared<int> (7));
    zel::test::AudioThreadCounts counts;
    {
        zel::test::ScopedAudioThread audio;
        const auto* l = box.take();
        box.hold (l, nullptr);
        box.take();
        counts = audio.counts();
    }
    EXPECT_EQ (counts.total(), 0);
}

TEST (Mailbox, ObjectsTheAudioThreadUsesSurviveAStormOfPosts)
{
    std::atomic<int> live { 0 };
    Mailbox<Tracked> box;
    std::atomic<bool> stop { false };
    std::atomic<long> badReads { 0 };

    std::thread audio ([&]
    {
        const decltype (box)::Letter* active = nullptr;
        while (! stop.load())
        {
            if (const auto* l = box.take())
            {
                box.hold (l, active);
                active = l;
            }
            if (active != nullptr && active->get() != nullptr && active->get()->value < 0)
                ++badReads;
        }
    });

    for (int i = 0; i < 20000; ++i)
        box.post (std::make_shared<Tracked> (i, live));
    stop = true;
    audio.join();

    // A post that lands between the audio thread's take and its hold must keep four letters
    // (the one just taken, the pending one and the two the last hold declared), so the bound
    // is checked once the writer collects after the audio thread is gone.
    box.collect();
    EXPECT_EQ (badReads.load(), 0);
    EXPECT_LE (box.ownedLetters(), 3u) << "retired letters must not pile up";
}
