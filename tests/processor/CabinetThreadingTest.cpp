// The impulse-response lists and the two cabinet boxes belong to the message thread,
// whatever thread the host prepares and restores on; and a restored custom cabinet
// plays whether or not an editor is open.

#include "support/CabinetHarness.h"
#include "support/Gate.h"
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

/** A WAV whose samples lie behind a million one-byte chunks: 10 MB for the reader to walk. */
Bytes millionChunkWav()
{
    Bytes junk;
    junk.reserve (10000000);
    const std::uint8_t chunk[] = { 'J', 'U', 'N', 'K', 1, 0, 0, 0, 0, 0 }; // one byte and its pad
    for (int i = 0; i < 1000000; ++i)
        junk.insert (junk.end(), std::begin (chunk), std::end (chunk));
    return WavFileBuilder().format (WavFormat::pcm (48000, 16)).raw (junk).data (WavFileBuilder::pcm16 (cabinetLikeResponse (4))).build();
}

/** The same input through several instances in the same blocks, a stretch at a time. */
struct Tape
{
    std::vector<float> input;
    int block = 128;

    /** Plays frames [from, to) of the input (whole blocks) and returns channel 0. */
    std::vector<float> play (EqAudioProcessor& p, size_t from, size_t to) const
    {
        std::vector<float> out;
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        for (size_t start = from; start < to; start += (size_t) block)
        {
            for (int c = 0; c < 2; ++c)
                buffer.copyFrom (c, 0, input.data() + start, block);
            p.processBlock (buffer, midi);
            out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + block);
        }
        return out;
    }
};

/** Largest deviation of `got` from `expected` (frames [from, from + got.size()) of it)
    after `skip` frames, relative to the peak of `expected` there. */
double deviationFrom (const std::vector<float>& got, const std::vector<float>& expected, size_t from, size_t skip = 0)
{
    double worst = 0.0, top = 0.0;
    for (size_t i = skip; i < got.size(); ++i)
    {
        worst = std::max (worst, (double) std::abs (got[i] - expected[from + i]));
        top = std::max (top, (double) std::abs (expected[from + i]));
    }
    return top > 0.0 ? worst / top : 1.0;
}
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

    // The message thread does the work it was handed, in order, once the cabinet's worker
    // thread has read the file and converted the factory set.
    ASSERT_TRUE (p.cabinet.waitForBackgroundWork());
    EXPECT_EQ (p.getIrListCallsOffMessageThread(), 0) << "the worker thread touched the lists or boxes";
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
        ASSERT_TRUE (restored.cabinet.waitForBackgroundWork()) << c.what << ": the file's read lands";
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

    // The project load, on the message thread; the folder is read when the loop turns,
    // after the cabinet's worker thread has read the picked file.
    p.setStateInformation (state.getData(), (int) state.getSize());
    ASSERT_TRUE (p.cabinet.waitForBackgroundWork (90000));
    ASSERT_TRUE (pumpUntilPostedWorkIsDone (90000));
    ASSERT_TRUE (reading.load()) << "the folder was read";
    hostCalls.wait();
    EXPECT_TRUE (completed.load()) << "a save or restore on the host's thread waited for the folder read";

    // The host's last restore is what stands, and the folder was listed once.
    ASSERT_TRUE (p.cabinet.waitForBackgroundWork());
    ASSERT_TRUE (pumpUntilPostedWorkIsDone());
    EXPECT_EQ (p.customIrBox.getNumItems(), 4);
    EXPECT_EQ (p.customIrBox.getSelectedId(), 1);
    EXPECT_EQ (listings.load(), 1);

    // Restoring the same project again lists and reads nothing.
    std::atomic<int> work { 0 };
    p.cabinet.beforeFileWork = [&] (const juce::File&) { ++work; };
    p.setStateInformation (state.getData(), (int) state.getSize());
    ASSERT_TRUE (p.cabinet.waitForBackgroundWork());
    ASSERT_TRUE (pumpUntilPostedWorkIsDone());
    EXPECT_EQ (work.load(), 0) << "an unchanged folder is not listed or read again";
    EXPECT_EQ (p.customIrBox.getSelectedId(), 1);
}

TEST (CabinetThreading, ARestoreNamingAFileOfAMillionChunksReturnsBeforeItIsReadAndASaveMeanwhileCompletes)
{
    // A project whose custom cabinet the reader would walk for seconds. The host restores on
    // its thread, while the plug-in's own thread holds the file's read: the restore returns,
    // a save from a third thread returns what was restored, and the state's factory
    // cabinet (Zel 6) plays meanwhile.
    TempFolder folder;
    const auto picked = folder.write ("chunks.wav", millionChunkWav());
    const auto state = customCabinetState (picked, false, 5, neutralise);
    const double rate = 44100.0;
    const Tape tape { guitarPhrase (rate, 0.3f), 128 };
    const size_t length = (size_t) (0.3 * rate) / 128 * 128;
    const auto zel6 = tape.play (*preparedWithCabinet (rate, 128, 5), 0, length);

    auto p = preparedWithCabinet (rate, 128, 2); // a project loaded after the host activated the plug-in
    Gate gate;
    std::atomic<bool> reading { false };
    std::atomic<int> readsOnTheRestoringThread { 0 };
    std::thread::id restoringThread;
    p->cabinet.beforeFileWork = [&] (const juce::File& f)
    {
        if (f.getFileName() != "chunks.wav")
            return;
        if (std::this_thread::get_id() == restoringThread)
            ++readsOnTheRestoringThread;
        reading = true;
        gate.pass (20000);
    };

    auto restoring = std::async (std::launch::async, [&]
    {
        restoringThread = std::this_thread::get_id();
        p->setStateInformation (state.getData(), (int) state.getSize());
    });
    const bool returned = restoring.wait_for (std::chrono::seconds (10)) == std::future_status::ready;
    EXPECT_TRUE (returned) << "the restore waited for the cabinet file";
    EXPECT_TRUE (pumpUntil ([&] { return reading.load(); }, 10000)) << "the file is read, on the plug-in's own thread";
    EXPECT_EQ (readsOnTheRestoringThread.load(), 0);

    auto saving = std::async (std::launch::async, [&]
    {
        juce::MemoryBlock saved;
        p->getStateInformation (saved);
        return saved;
    });
    ASSERT_EQ (saving.wait_for (std::chrono::seconds (10)), std::future_status::ready) << "a save waited for the file's read";
    const auto saved = saving.get();
    const auto tree = juce::ValueTree::fromXml (*juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize()));
    EXPECT_EQ (tree.getProperty ("customIR").toString(), juce::String (picked));
    EXPECT_EQ (tree.getProperty ("lastTouchedDropdown").toString(), "0");

    EXPECT_LT (deviationFrom (tape.play (*p, 0, length), zel6, 0, (size_t) (0.015 * rate)), 0.017)
        << "the state's factory cabinet plays while the file is read";

    gate.open();
    restoring.wait();
    EXPECT_TRUE (p->cabinet.waitForBackgroundWork (120000));
}

TEST (CabinetThreading, AStatesCustomCabinetPlaysOnceItsReadLandsAndANewerChoiceWinsOverAReadInFlight)
{
    TempFolder folder;
    const auto picked = writeCabinetFolder (folder).picked;
    const auto custom = customCabinetState (picked, false, 5, neutralise);
    const auto zel10State = [&]
    {
        EqAudioProcessor source;
        neutralise (source);
        setParameter (source, "ir selection", 9.0f);
        source.apvts.state.setProperty ("lastTouchedDropdown", true, nullptr);
        juce::MemoryBlock block;
        source.getStateInformation (block);
        return block;
    }();

    for (const double rate : { 44100.0, 48000.0 })
    {
        const int block = 128;
        const Tape tape { guitarPhrase (rate, 0.3f), block };
        const size_t stretch = (size_t) (0.25 * rate) / (size_t) block * (size_t) block;
        const size_t settle = (size_t) (0.04 * rate); // the switch's fade and the voicing filter ringing after it
        const auto zel6 = tape.play (*preparedWithCabinet (rate, block, 5), 0, 4 * stretch);
        const auto zel10 = tape.play (*preparedWithCabinet (rate, block, 9), 0, 4 * stretch);
        const auto cabinet = [&]
        {
            // The file's cabinet handed over by hand, as the browser does.
            auto r = preparedWithCabinet (rate, block, 5);
            r->loadCustomIrFolder (picked);
            r->irEnabled = true;
            r->postImpulseResponse (r->customIrs[(size_t) r->indexOfCustomIrFile (picked)]);
            return tape.play (*r, 0, 4 * stretch);
        }();

        auto p = preparedWithCabinet (rate, block, 5);
        Gate gate;
        std::atomic<int> reads { 0 };
        p->cabinet.beforeFileWork = [&] (const juce::File& f)
        {
            if (f.getFileName() == "cab.wav" && reads++ == 0)
                gate.pass (5000);
        };

        // A project load on the message thread: the state's Zel 6 plays while the file's read is held.
        p->setStateInformation (custom.getData(), (int) custom.getSize());
        EXPECT_TRUE (pumpUntil ([&] { return reads.load() > 0; }, 10000));
        EXPECT_LT (deviationFrom (tape.play (*p, 0, stretch), zel6, 0), 1.0e-5) << "Zel 6 while the file is read, " << rate;

        // The host restores another state (Zel 10) meanwhile: the older read must not override it.
        std::thread host ([&] { p->setStateInformation (zel10State.getData(), (int) zel10State.getSize()); });
        host.join();
        gate.open();
        ASSERT_TRUE (p->cabinet.waitForBackgroundWork());
        ASSERT_TRUE (pumpUntilPostedWorkIsDone());
        EXPECT_LT (deviationFrom (tape.play (*p, stretch, 2 * stretch), zel10, stretch, settle), 0.017)
            << "the newer choice plays, " << rate;
        EXPECT_EQ (p->lastTouchedIrBox, &p->factoryIrBox);

        // The custom project again: once its read lands, the file's cabinet plays.
        p->setStateInformation (custom.getData(), (int) custom.getSize());
        ASSERT_TRUE (p->cabinet.waitForBackgroundWork());
        ASSERT_TRUE (pumpUntilPostedWorkIsDone());
        const auto gotC = tape.play (*p, 2 * stretch, 4 * stretch);
        EXPECT_LT (deviationFrom (gotC, cabinet, 2 * stretch, settle), 0.017)
            << "the custom cabinet plays, " << rate;
        EXPECT_EQ (p->lastTouchedIrBox, &p->customIrBox);
        EXPECT_EQ (p->customIrBox.getSelectedId(), p->indexOfCustomIrFile (picked) + 1);
    }
}
