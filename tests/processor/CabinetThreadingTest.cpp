// The impulse-response lists and the two cabinet boxes belong to the message thread,
// whatever thread the host prepares and restores on; and a restored custom cabinet
// plays whether or not an editor is open.

#include "support/JuceEnvironment.h"
#include "support/MessageLoop.h"
#include "support/ProcessorHarness.h"
#include "support/ToneSignals.h"
#include "support/WavFileBuilder.h"

#include <gtest/gtest.h>
#include <gtest/gtest-spi.h>

#include <chrono>
#include <future>
#include <thread>

using namespace zel::test;

namespace
{
float tone (int, int i) { return (float) (0.1 * std::sin (2.0 * pi * 440.0 * i / 48000.0)); }
} // namespace

TEST (CabinetThreading, PrepareAndRestoreFromAHostThreadLeaveTheListsToTheMessageThread)
{
    TempFolder folder;
    const auto picked = folder.write ("a.wav", WavFileBuilder::monoPcm16 (cabinetLikeResponse (1), 44100));
    folder.write ("b.wav", WavFileBuilder::monoPcm16 (cabinetLikeResponse (2), 44100));
    const auto state = customCabinetState (picked);

    EqAudioProcessor p;
    std::thread host ([&]
    {
        p.prepareToPlay (96000.0, 512);
        p.setStateInformation (state.getData(), (int) state.getSize());
        p.prepareToPlay (88200.0, 256);
    });
    host.join();
    EXPECT_EQ (p.getIrListCallsOffMessageThread(), 0) << "the host thread touched the lists or boxes";

    // The message thread does the work it was handed, in order.
    ASSERT_TRUE (pumpUntilPostedWorkIsDone());
    EXPECT_EQ (p.getIrListCallsOffMessageThread(), 0);
    ASSERT_EQ (p.customIrBox.getNumItems(), 3) << "a, b, Off";
    EXPECT_EQ (p.customIrBox.getItemText (0), "a");
    EXPECT_EQ (p.customIrBox.getSelectedId(), 1);
    ASSERT_EQ (p.customIrs.size(), 2u);
    for (const auto& ir : p.customIrs)
        EXPECT_EQ (ir->getSampleRate(), 88200.0) << "rebuilt for the last prepared rate";
    for (const auto& ir : p.factoryIrs)
        EXPECT_EQ (ir->getSampleRate(), 88200.0);
    EXPECT_TRUE (p.irEnabled.load());
}

TEST (CabinetThreading, ACallOffTheMessageThreadIsCounted)
{
    EqAudioProcessor p;
    ASSERT_EQ (p.getIrListCallsOffMessageThread(), 0);
    const auto fromAnotherThread = [&p] {
        std::thread other ([&p] { p.rebuildCustomIrs (48000.0); });
        other.join();
    };
#if JUCE_LOG_ASSERTIONS
    // The check asserts as well, and with JUCE's assertions reported a failed one fails the test.
    EXPECT_NONFATAL_FAILURE_ON_ALL_THREADS (fromAnotherThread(), "JUCE Assertion failure in CabinetStage.cpp");
#else
    fromAnotherThread();
#endif
    EXPECT_EQ (p.getIrListCallsOffMessageThread(), 1) << "the check sees a wrong thread";
}

TEST (CustomCabinetRestore, ASavedCustomCabinetPlaysAfterRestoreWithNoEditorOpen)
{
    TempFolder folder;
    folder.write ("a.wav", WavFileBuilder::monoPcm16 (cabinetLikeResponse (1)));
    const auto picked = folder.write ("b.wav", WavFileBuilder::monoPcm16 (cabinetLikeResponse (2)));

    struct Case
    {
        const char* what;
        bool off;
        bool restoreBeforePrepare;
    };
    const Case cases[] = {
        { "custom cabinet, restored before prepareToPlay", false, true },
        { "custom cabinet, restored after prepareToPlay", false, false },
        { "custom box at Off, restored before prepareToPlay", true, true },
        { "custom box at Off, restored after prepareToPlay", true, false },
    };

    for (const auto& c : cases)
    {
        const auto state = customCabinetState (picked, c.off);

        // A project reload: no editor, no message loop between the calls.
        EqAudioProcessor restored;
        ASSERT_EQ (restored.getActiveEditor(), nullptr);
        if (c.restoreBeforePrepare)
            restored.setStateInformation (state.getData(), (int) state.getSize());
        restored.prepareToPlay (48000.0, 256);
        if (! c.restoreBeforePrepare)
            restored.setStateInformation (state.getData(), (int) state.getSize());
        const auto played = render (restored, 9600, 256, tone)[0];

        // The same state with the cabinet handed over by hand, as an editor would.
        EqAudioProcessor reference;
        reference.prepareToPlay (48000.0, 256);
        reference.setStateInformation (state.getData(), (int) state.getSize());
        reference.loadCustomIrFolder (picked);
        if (c.off)
        {
            reference.irEnabled = false;
        }
        else
        {
            reference.irEnabled = true;
            reference.postImpulseResponse (reference.customIrs[1]);
        }
        const auto expected = render (reference, 9600, 256, tone)[0];

        // And with the factory cabinet the state also names, which must not play.
        EqAudioProcessor factory;
        factory.prepareToPlay (48000.0, 256);
        factory.setStateInformation (state.getData(), (int) state.getSize());
        factory.apvts.state.setProperty ("lastTouchedDropdown", true, nullptr);
        factory.updateIrSelection();
        const auto withFactory = render (factory, 9600, 256, tone)[0];

        double difference = 0.0, factoryDifference = 0.0;
        for (size_t i = 0; i < played.size(); ++i)
        {
            difference = std::max (difference, (double) std::abs (played[i] - expected[i]));
            factoryDifference = std::max (factoryDifference, (double) std::abs (played[i] - withFactory[i]));
        }
        EXPECT_LT (difference, 1.0e-6) << c.what;
        EXPECT_GT (factoryDifference, 1.0e-3) << c.what << ": the factory cabinet plays instead";
    }
}

TEST (CabinetThreading, AHostsSaveAndRestoreCompleteWhileTheCustomFolderIsBeingRead)
{
    TempFolder folder;
    const auto picked = folder.write ("a.wav", WavFileBuilder::monoPcm16 (cabinetLikeResponse (1)));
    const auto held = juce::File (folder.write ("b.wav", WavFileBuilder::monoPcm16 (cabinetLikeResponse (2))));
    folder.write ("c.wav", WavFileBuilder::monoPcm16 (cabinetLikeResponse (3)));
    const auto state = customCabinetState (picked);
    const auto another = customCabinetState (picked, false, 9);

    EqAudioProcessor p;
    std::atomic<int> listings { 0 };
    std::atomic<bool> reading { false }, completed { false };
    std::future<void> hostCalls;
    p.cabinet.beforeFileWork = [&] (const juce::File& f)
    {
        if (f.isDirectory())
            ++listings;
        if (f != held || reading.exchange (true))
            return;
        // The folder read is held here until the host's save and restore calls are done.
        hostCalls = std::async (std::launch::async, [&]
        {
            juce::MemoryBlock saved;
            p.getStateInformation (saved);
            p.setStateInformation (another.getData(), (int) another.getSize());
            p.getStateInformation (saved);
            p.setStateInformation (state.getData(), (int) state.getSize());
        });
        // Only a guard against a test that would never end: the calls wait for nothing.
        completed = hostCalls.wait_for (std::chrono::seconds (30)) == std::future_status::ready;
    };

    // The project load, on the message thread; the folder is read when the loop turns.
    p.setStateInformation (state.getData(), (int) state.getSize());
    ASSERT_TRUE (pumpUntilPostedWorkIsDone (90000));
    ASSERT_TRUE (reading.load()) << "the folder was read";
    hostCalls.wait();
    EXPECT_TRUE (completed.load()) << "a save or restore on the host's thread waited for the folder read";

    // The host's last restore is what stands, and the folder was listed once.
    ASSERT_TRUE (pumpUntilPostedWorkIsDone());
    EXPECT_EQ (p.customIrBox.getNumItems(), 4);
    EXPECT_EQ (p.customIrBox.getSelectedId(), 1);
    EXPECT_EQ (listings.load(), 1);

    // Restoring the same project again lists and reads nothing.
    std::atomic<int> work { 0 };
    p.cabinet.beforeFileWork = [&] (const juce::File&) { ++work; };
    p.setStateInformation (state.getData(), (int) state.getSize());
    ASSERT_TRUE (pumpUntilPostedWorkIsDone());
    EXPECT_EQ (work.load(), 0) << "an unchanged folder is not listed or read again";
    EXPECT_EQ (p.customIrBox.getSelectedId(), 1);
}
