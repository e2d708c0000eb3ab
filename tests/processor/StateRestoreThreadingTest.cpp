// A host restoring states on its own thread, one after another, while the plug-in's own
// message thread runs (on Linux a VST3 plug-in has one until an editor attaches) and the
// audio thread plays, with no editor open: every restore lands whole, a save straight
// after a restore returns what was restored, and nothing races. CI runs it under
// ThreadSanitizer; here it checks the saved values.

#include "support/JuceEnvironment.h"
#include "support/MessageLoop.h"
#include "support/ProcessorHarness.h"
#include "support/StateFiles.h"
#include "support/ToneSignals.h"

#include <gtest/gtest.h>

#include <thread>

using namespace zel::test;
using namespace zel::test::state_files;

TEST (StateRestoreThreading, RestoresFromAHostThreadWhileTheMessageThreadRunsAreWholeAndRaceFree)
{
    EqAudioProcessor p;
    ASSERT_EQ (p.getActiveEditor(), nullptr) << "no editor: the plug-in's own message thread runs";
    p.prepareToPlay (44100.0, 128);

    // Two states that differ in every kind of value the restore and the selections after it
    // touch: the model, the cabinet list and choice, the scale, the quick slots.
    const auto a = blobOf (withProperty (withValue (withValue (withValue (defaultTree(), "amp gain", 3.0), "is amp 1", 0.0),
                                                    "ir selection", 4.0),
                                         "size", 1.0));
    const auto b = blobOf (withProperty (withValue (withValue (withValue (defaultTree(), "amp gain", 8.5), "output gain", -6.0),
                                                    "ir selection", 11.0),
                                         "lastTouchedDropdown", false));
    const struct
    {
        const std::string* blob;
        float gain, isAmp1, outputGain, irSelection;
    } states[] = { { &a, 3.0f, 0.0f, 0.0f, 4.0f }, { &b, 8.5f, 1.0f, -6.0f, 11.0f } };

    std::atomic<bool> hostDone { false }, stopAudio { false };
    std::atomic<int> mismatches { 0 }, restores { 0 };
    std::atomic<long> nonFinite { 0 };

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 128);
        juce::MidiBuffer midi;
        const auto input = noise (128, 0.2f);
        while (! stopAudio.load())
        {
            for (int c = 0; c < 2; ++c)
                buffer.copyFrom (c, 0, input.data(), 128);
            p.processBlock (buffer, midi);
            if (! allFinite (buffer.getReadPointer (0), 128))
                ++nonFinite;
        }
    });

    std::thread host ([&]
    {
        for (int round = 0; round < 400; ++round)
        {
            const auto& s = states[round % 2];
            p.setStateInformation (s.blob->data(), (int) s.blob->size());
            ++restores;
            const auto saved = savedTree (p);
            auto valueOf = [&] (const char* id)
            { return (float) saved.getChildWithProperty ("id", id).getProperty ("value", -1000.0); };
            if (valueOf ("amp gain") != s.gain || valueOf ("is amp 1") != s.isAmp1
                || valueOf ("output gain") != s.outputGain || valueOf ("ir selection") != s.irSelection)
                ++mismatches;
        }
        hostDone = true;
    });

    // The message thread: timers, the work each restore posts (slowly under ThreadSanitizer).
    EXPECT_TRUE (pumpUntil ([&] { return hostDone.load(); }, 300000)) << "the host's restores did not finish";
    host.join();
    // The work the last restore posted, done before the audio stops.
    EXPECT_TRUE (pumpUntilPostedWorkIsDone());
    stopAudio = true;
    audio.join();

    EXPECT_EQ (restores.load(), 400);
    EXPECT_EQ (mismatches.load(), 0) << "a save straight after a restore returns the restored values";
    EXPECT_EQ (nonFinite.load(), 0);

    // The last restore was state b: its model, cabinet box and values hold.
    EXPECT_EQ (p.ampModelIndex.load(), 15) << "amp 1 at gain 8.5";
    EXPECT_FLOAT_EQ (p.apvts.getRawParameterValue ("output gain")->load(), -6.0f);
    EXPECT_EQ (p.lastTouchedIrBox, &p.customIrBox);
}
