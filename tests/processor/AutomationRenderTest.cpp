// An offline bounce of automated gain and voice changes (no message-loop turn between
// blocks) follows the automation at the block where it changes: two bounces are
// bit-identical, and equal to the same render with the message loop turning between
// blocks as in real time. Nothing allocates or locks on the audio thread meanwhile.
// Further automated parameters are rows of the table below.

#include "support/AudioThreadGuard.h"
#include "support/HostAutomation.h"
#include "support/JuceEnvironment.h"
#include "support/ToneSignals.h"

#include <gtest/gtest.h>

using namespace zel::test;

namespace
{
/** Gain steps up onto and off the model steps (with and without the crossfade), down
    between gains off the steps, voice toggles at gains on and off the steps, and a
    return to models used earlier, at 10 to 300 ms spacing (shorter than a crossfade). */
std::vector<AutomationPoint> gainAndVoice (double rate)
{
    auto at = [rate] (double seconds) { return (int) (seconds * rate); };
    return {
        { at (0.00), "amp gain", 4.0f },  { at (0.00), "is amp 1", 1.0f }, { at (0.25), "amp gain", 4.5f },
        { at (0.35), "amp gain", 4.3f },  { at (0.40), "is amp 1", 0.0f }, { at (0.60), "amp gain", 3.9f },
        { at (0.61), "amp gain", 3.4f },  { at (0.62), "amp gain", 2.6f }, { at (0.80), "is amp 1", 1.0f },
        { at (0.90), "amp gain", 7.0f },  { at (1.00), "amp gain", 7.5f }, { at (1.05), "is amp 1", 0.0f },
        { at (1.30), "amp gain", 4.0f },  { at (1.60), "is amp 1", 1.0f }, { at (1.61), "amp gain", 4.5f },
    };
}

struct Run
{
    double rate;
    int block;
};
} // namespace

class AutomationRender : public ::testing::TestWithParam<Run>
{
};

TEST_P (AutomationRender, AnOfflineBounceFollowsEveryChangeAsARealTimeRenderDoes)
{
    const auto run = GetParam();
    const int total = (int) (2.0 * run.rate);
    const auto points = gainAndVoice (run.rate);
    const auto phrase = guitarPhrase (run.rate, 0.5f);
    auto input = [&] (int, int i) { return phrase[(size_t) i % phrase.size()]; };

    auto bounce = [&] (MessageLoopBetweenBlocks loop, AudioThreadCounts* counts)
    {
        EqAudioProcessor p;
        setParameter (p, "amp smooth", 0.0f);
        p.prepareToPlay (run.rate, run.block);
        return renderAutomation (p, total, run.block, points, input, loop, counts);
    };

    AudioThreadCounts counts;
    const auto first = bounce (MessageLoopBetweenBlocks::none, &counts);
    const auto second = bounce (MessageLoopBetweenBlocks::none, nullptr);
    const auto realTime = bounce (MessageLoopBetweenBlocks::pumped, nullptr);

    ASSERT_TRUE (allFinite (first[0].data(), total));
    ASSERT_GT (peak (first[0].data(), total), 0.01f) << "the chain plays";
    for (size_t c = 0; c < first.size(); ++c)
    {
        EXPECT_EQ (first[c], second[c]) << "channel " << c << ": two offline bounces differ";
        size_t differing = 0, firstDifference = 0;
        for (size_t i = 0; i < first[c].size(); ++i)
            if (first[c][i] != realTime[c][i] && differing++ == 0)
                firstDifference = i;
        EXPECT_EQ (differing, 0u) << "channel " << c << ": the bounce and the real-time render differ from "
                                  << (double) firstDifference / run.rate << " s on";
    }
    if (audioThreadGuardIsLinked())
    {
        EXPECT_EQ (counts.total(), 0) << counts.allocations << " allocations, " << counts.frees << " frees, "
                                      << counts.locks << " locks on the audio thread";
    }
}

INSTANTIATE_TEST_SUITE_P (HostRates, AutomationRender,
                          ::testing::Values (Run { 44100.0, 128 }, Run { 48000.0, 480 }, Run { 96000.0, 1024 }),
                          [] (const auto& runInfo) { return std::to_string ((int) runInfo.param.rate) + "Hz"; });
