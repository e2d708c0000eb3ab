// The audio thread runs blocks while the host switches models (through the parameters) and
// the message thread cabinets and custom folders. Built and run under ThreadSanitizer by CI; in the plain build it still
// checks that the output stays finite throughout.

#include "support/JuceEnvironment.h"
#include "support/MessageLoop.h"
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
        setParameter (p, "amp gain", 1.0f + 0.5f * (float) (round % 19)); // the audio thread follows

        if (round % 4 == 1)
        {
            p.loadCustomIrFolder (picked);
            p.rebuildCustomIrs (44100.0);
            if (! p.customIrs.empty())
                p.postImpulseResponse (p.customIrs[(size_t) round % p.customIrs.size()]);
        }
        if (round % 7 == 3)
            p.postImpulseResponse (nullptr);

        // The factory list is picked again (as the editor's box does), and the host sets
        // "ir selection", which the audio thread follows.
        p.apvts.state.setProperty ("lastTouchedDropdown", true, nullptr);
        p.postImpulseResponse (p.factoryIrs[(size_t) round % 18]);
        setParameter (p, "ir selection", (float) (round % 19));
        p.tunerEnabled = round % 5 == 0;
        p.fadeInRequested = round % 6 == 0;

        pumpMessages (15);
    }

    // The audio thread takes the last round's parameters at its next blocks (slowly under
    // ThreadSanitizer, where every model switch is dearer).
    const long blocksAfterRounds = blocks.load();
    EXPECT_TRUE (pumpUntil ([&] { return blocks.load() > std::max (40L, blocksAfterRounds + 2); }, 60000));
    stop = true;
    audio.join();
    EXPECT_GT (blocks.load(), 40);
    EXPECT_EQ (nonFinite.load(), 0);

    // The last round chose the second voice at gain 1.5 and factory cabinet 2, and
    // that is what plays once the audio thread has taken the handoffs over.
    EXPECT_EQ (p.ampModelIndex.load(), 20);
    EXPECT_TRUE (p.irEnabled.load());
    p.tunerEnabled = false;

    // A processor built straight with those choices, and both with the stages that ring
    // for seconds switched off: once the histories have been refilled, the two sound alike.
    EqAudioProcessor fresh;
    setParameter (fresh, "is amp 1", 0.0f);
    setParameter (fresh, "amp gain", 1.5f);
    fresh.apvts.state.setProperty ("lastTouchedDropdown", true, nullptr);
    setParameter (fresh, "ir selection", 1.0f);
    fresh.prepareToPlay (44100.0, 128);
    for (auto* q : { &p, &fresh })
        for (const char* id : { "reverb", "delay mix", "chorus mix", "compressor" })
            setParameter (*q, id, 0.0f);
    setParameter (fresh, "noise gate", p.apvts.getRawParameterValue ("noise gate")->load());

    auto tone = [] (int, int i) { return (float) (0.1 * std::sin (twoPi * 196.0 * i / 44100.0)); };
    const auto out = render (p, 44100, 128, tone);
    const auto expected = render (fresh, 44100, 128, tone);
    const double level = rms (expected[0], 22050, 22050);
    EXPECT_GT (toDb (level), -60.0) << "the chain plays";
    double difference = 0.0;
    for (size_t i = 22050; i < 44100; ++i)
        difference += (out[0][i] - expected[0][i]) * (out[0][i] - expected[0][i]);
    // At 44.1 kHz the model runs at 48 kHz, and two processors that have played different
    // amounts of audio sample it on grids a fraction of a sample apart; a driven model's own
    // aliasing then differs between them by a few thousandths of the level. The neighbouring
    // gain step differs by about 15 % and another cabinet by about 100 %.
    EXPECT_LT (std::sqrt (difference / 22050.0), 2.0e-2 * level) << "another model or cabinet is playing";
}
