// Models are prepared by prepareToPlay, never on the audio thread: after it, at any rate and
// block size, every block (up to the announced size) and every switch the host's parameters
// make to a model that has not run since, crossfade included, leaves the audio thread free
// of allocations, frees and locks. Runs the embedded models, as a host would.

#include "support/AudioThreadGuard.h"
#include "support/JuceEnvironment.h"
#include "support/ProcessorHarness.h"
#include "support/ToneSignals.h"

#include <gtest/gtest.h>

using namespace zel::test;

TEST (ModelPreparation, NewRatesAndBlockSizesAndFirstSwitchesNeverAllocateOnTheAudioThread)
{
    if (! audioThreadGuardIsLinked())
        GTEST_SKIP() << "the audio-thread guard is off in sanitizer builds";

    EqAudioProcessor p;
    ASSERT_NE (p.ampModels[0], nullptr) << "the embedded models load";
    juce::MidiBuffer midi;

    const struct
    {
        double rate;
        int block;
    } preparations[] = { { 48000.0, 128 }, { 8000.0, 8192 }, { 96000.0, 1 }, { 44100.0, 4096 }, { 192000.0, 333 },
                         { 22050.0, 64 } };

    // Gains never selected before in this run: each switch goes to a model not prepared yet.
    float nextGain = 1.0f;
    bool amp1 = true;
    for (const auto& prep : preparations)
    {
        p.prepareToPlay (prep.rate, prep.block);
        // Hosts may send less than announced: a full and a shorter buffer, both made here.
        juce::AudioBuffer<float> full (2, prep.block), shorter (2, juce::jmax (1, prep.block / 2));
        const auto input = pluck (110.0, prep.rate, prep.block, 0.5f);
        const int blocksPerRound = juce::jmax (4, (int) (0.25 * prep.rate) / prep.block); // past the 0.2 s crossfade

        for (int round = 0; round < 3; ++round)
        {
            setParameter (p, "is amp 1", amp1 ? 1.0f : 0.0f);
            setParameter (p, "amp gain", nextGain); // on a step: the audio thread switches with a crossfade
            nextGain += 1.5f;
            if (nextGain > 10.0f)
                nextGain = 1.0f + (amp1 ? 0.5f : 0.0f), amp1 = ! amp1;

            AudioThreadCounts counts;
            {
                ScopedAudioThread audio;
                for (int b = 0; b < blocksPerRound; ++b)
                {
                    auto& buffer = b % 3 == 2 ? shorter : full;
                    for (int c = 0; c < 2; ++c)
                        buffer.copyFrom (c, 0, input.data(), buffer.getNumSamples());
                    p.processBlock (buffer, midi);
                }
                counts = audio.counts();
            }
            EXPECT_EQ (counts.total(), 0) << prep.rate << " Hz, blocks of " << prep.block << ", switch " << round
                                          << ": " << counts.allocations << " allocations, " << counts.frees
                                          << " frees, " << counts.locks << " locks";
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < full.getNumSamples(); ++i)
                    ASSERT_TRUE (std::isfinite (full.getSample (c, i)));
        }
    }
}
