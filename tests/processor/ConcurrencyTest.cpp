// The audio thread runs blocks while the message thread switches models, cabinets and
// custom folders. Built and run under ThreadSanitizer by CI; in the plain build it still
// checks that the output stays finite throughout.

#include "support/JuceEnvironment.h"
#include "support/ProcessorHarness.h"
#include "support/ToneSignals.h"
#include "support/WavFileBuilder.h"

#include <gtest/gtest.h>

#include <thread>

using namespace zel::test;

TEST (Concurrency, AudioKeepsRunningWhileTheMessageThreadSwitchesModelsCabinetsAndFolders)
{
    TempFolder folder;
    std::vector<float> ir (1500);
    for (size_t i = 0; i < ir.size(); ++i)
        ir[i] = (float) (std::exp (-(double) i / 150.0) * std::cos (0.07 * (double) i));
    const auto picked = folder.write ("first.wav", WavFileBuilder::monoPcm16 (ir));
    folder.write ("second.WAV", WavFileBuilder::monoFloat32 (ir, 44100));

    EqAudioProcessor p;
    p.prepareToPlay (44100.0, 128); // the resampled model path
    std::atomic<bool> stop { false };
    std::atomic<long> blocks { 0 }, nonFinite { 0 };

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 128);
        juce::MidiBuffer midi;
        const auto input = noise (128, 0.2f);
        while (! stop.load())
        {
            for (int c = 0; c < 2; ++c)
                buffer.copyFrom (c, 0, input.data(), 128);
            p.processBlock (buffer, midi);
            for (int i = 0; i < 128; ++i)
                if (! std::isfinite (buffer.getSample (0, i)))
                    ++nonFinite;
            ++blocks;
        }
    });

    for (int round = 0; round < 40; ++round)
    {
        setParameter (p, "is amp 1", round % 3 == 0 ? 0.0f : 1.0f);
        setParameter (p, "amp gain", 1.0f + 0.5f * (float) (round % 19));
        p.selectAmpModel();

        p.apvts.state.setProperty ("lastTouchedDropdown", true, nullptr);
        setParameter (p, "ir selection", (float) (round % 19));
        p.updateIrSelection();

        if (round % 4 == 1)
        {
            p.loadCustomIrFolder (picked);
            p.rebuildCustomIrs (44100.0);
            if (! p.customIrs.empty())
                p.postImpulseResponse (p.customIrs[(size_t) round % p.customIrs.size()]);
        }
        if (round % 7 == 3)
            p.postImpulseResponse (nullptr);
        p.tunerEnabled = round % 5 == 0;
        p.fadeInRequested = round % 6 == 0;

        juce::MessageManager::getInstance()->runDispatchLoopUntil (15);
    }

    stop = true;
    audio.join();
    EXPECT_GT (blocks.load(), 40);
    EXPECT_EQ (nonFinite.load(), 0);
}
