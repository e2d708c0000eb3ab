// Models are prepared by prepareToPlay, never on the audio thread: after it, at any rate and
// block size, every block (up to the announced size) and every switch the host's parameters
// make to a model that has not run since, crossfade included, leaves the audio thread free
// of allocations, frees and locks. Runs the embedded models, as a host would. And a prepare
// runs only the model that plays, and that only when it has played since: hosts prepare
// again at every transport start and before every bounce.

#include "support/AudioThreadGuard.h"
#include "support/JuceEnvironment.h"
#include "support/ProcessorHarness.h"
#include "support/ToneSignals.h"

#include <gtest/gtest.h>

#include <array>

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

namespace
{
/** A model that counts its resets and the frames it runs (its warm-up included). */
struct CountingModel : nam::DSP
{
    CountingModel() : nam::DSP (1, 1, 48000.0) {}
    int warm_up_samples() const override { return 300; }
    void reset (double rate, int block) override
    {
        ++resets;
        nam::DSP::reset (rate, block);
    }
    void process (double** in, double** out, int n) noexcept override
    {
        frames += n;
        std::copy (in[0], in[0] + n, out[0]);
    }
    int resets = 0;
    long long frames = 0;
};
} // namespace

TEST (ModelPreparation, APrepareRunsOnlyTheModelThatPlaysAndOnlyWhenItHasPlayedSince)
{
    EqAudioProcessor p;
    std::array<CountingModel*, 38> counted {};
    for (size_t s = 0; s < p.ampModels.size(); ++s)
    {
        auto model = std::make_unique<CountingModel>();
        counted[s] = model.get();
        p.ampModels[s] = std::make_shared<ZelNamDsp> (std::move (model));
    }
    setParameter (p, "is amp 1", 1.0f);
    setParameter (p, "amp gain", 3.2f); // slot 4
    const size_t playing = 4;

    std::array<long long, 38> framesBefore {};
    std::array<int, 38> resetsBefore {};
    auto mark = [&]
    {
        for (size_t s = 0; s < counted.size(); ++s)
            framesBefore[s] = counted[s]->frames, resetsBefore[s] = counted[s]->resets;
    };
    auto framesSince = [&] (size_t s) { return counted[s]->frames - framesBefore[s]; };
    auto resetsSince = [&] (size_t s) { return counted[s]->resets - resetsBefore[s]; };
    const auto input = pluck (110.0, 48000.0, 4800, 0.5f);
    auto play = [&] { render (p, 4800, 128, [&] (int, int i) { return input[(size_t) i % input.size()]; }); };

    // The first prepare makes every model ready to run; only the one that plays runs (its warm-up).
    mark();
    p.prepareToPlay (48000.0, 128);
    for (size_t s = 0; s < counted.size(); ++s)
    {
        EXPECT_EQ (resetsSince (s), 1) << "slot " << s << " is made ready once";
        if (s != playing)
        {
            EXPECT_EQ (framesSince (s), 0) << "slot " << s << " does not play, and does not run";
        }
    }
    EXPECT_GE (framesSince (playing), 300) << "the model that plays starts from silence";

    // Transport start: the same rate and block size, after playing. Only the model that
    // played runs again, to start from silence as it did the first time.
    play();
    mark();
    p.releaseResources();
    p.prepareToPlay (48000.0, 128);
    for (size_t s = 0; s < counted.size(); ++s)
    {
        EXPECT_EQ (resetsSince (s), 0) << "slot " << s << " was ready already";
        if (s != playing)
        {
            EXPECT_EQ (framesSince (s), 0) << "slot " << s;
        }
    }
    EXPECT_GE (framesSince (playing), 300) << "the model that played starts from silence again";

    // Prepared again with nothing played in between: no model runs at all.
    mark();
    p.releaseResources();
    p.prepareToPlay (48000.0, 128);
    for (size_t s = 0; s < counted.size(); ++s)
        EXPECT_EQ (framesSince (s) + resetsSince (s), 0) << "slot " << s << " runs or is reset in a prepare that changes nothing";

    // A new rate and block size: still no model runs but the one that plays.
    play();
    mark();
    p.prepareToPlay (44100.0, 512);
    for (size_t s = 0; s < counted.size(); ++s)
        if (s != playing)
        {
            EXPECT_EQ (framesSince (s), 0) << "slot " << s << " at a new rate";
        }
}
