// The compressor alone against renders stored by an earlier build (tests/data/compressor/*.f32):
// several amounts, rates and block sizes, an amount switched mid-stream (and off and on again),
// two channels that differ, loud and quiet inputs, and a burst of huge and non-finite samples.
// Rewriting the inner loop for speed may change rounding, never the sound.
// Set ZEL_WRITE_COMPRESSOR_RENDERS=1 to write the renders again (only after a change that is
// meant to alter the sound).

#include "dsp/CompressorStage.h"
#include "support/StoredRenders.h"
#include "support/ToneSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

namespace
{
const std::string dataDir = std::string (ZEL_TEST_DATA_DIR) + "/compressor/";

struct AmountChange
{
    int frame;    // from this frame on (applied at the first block starting at or after it)
    float amount; // the chain's "compressor" value, given to processStage
};

struct Scenario
{
    const char* name;
    double rate;
    int block;
    float level; // peak of the louder channel
    std::vector<AmountChange> amounts;
    bool burst = false; // huge and non-finite samples in the middle
};

const std::vector<Scenario> scenarios = {
    {"amount_0p01_48k_128", 48000.0, 128, 0.9f, {{0, 0.01f}}},
    {"amount_0p3_44k1_37", 44100.0, 37, 0.9f, {{0, 0.3f}}},
    {"amount_0p7_48k_1000", 48000.0, 1000, 0.9f, {{0, 0.7f}}},
    {"amount_1_96k_64", 96000.0, 64, 0.9f, {{0, 1.0f}}},
    {"loud_1_48k_256", 48000.0, 256, 3.0f, {{0, 1.0f}}},
    {"quiet_1_48k_128", 48000.0, 128, 0.01f, {{0, 1.0f}}},
    {"switching_48k_100", 48000.0, 100, 0.9f, {{0, 0.3f}, {6000, 1.0f}, {12000, 0.0f}, {14000, 0.7f}, {20000, 0.01f}}},
    {"burst_48k_128", 48000.0, 128, 0.9f, {{0, 0.7f}}, true},
};

/** Two different channels: a low pluck on the left, a higher one with a little noise on the right. */
std::vector<std::vector<float>> input (const Scenario& s, int frames)
{
    auto left = zel::test::pluck (110.0, s.rate, frames, 0.6f * s.level, 0.3);
    auto right = zel::test::pluck (247.0, s.rate, frames, 0.4f * s.level, 0.15);
    const auto hiss = zel::test::noise (frames, 0.05f * s.level, 7);
    for (int i = 0; i < frames; ++i)
        right[(size_t)i] += hiss[(size_t)i] + left[(size_t)i] * 0.3f;
    if (s.burst)
    {
        const float inf = std::numeric_limits<float>::infinity();
        const float values[] = {1.0e30f, -1.0e30f, inf, -inf, std::nanf ("")};
        for (int k = 0; k < 5; ++k)
        {
            left[(size_t)(9000 + 40 * k)] = values[k];
            right[(size_t)(9500 + 40 * k)] = values[4 - k];
        }
        left[(size_t)15000] = 1.0e20f;
    }
    return {left, right};
}

/** Both channels interleaved, frame by frame. */
std::vector<float> play (const Scenario& s)
{
    const int frames = (int)(0.5 * s.rate);
    auto channels = input (s, frames);
    CompressorStage stage;
    stage.prepare (s.rate, 2);
    bool active = false;
    size_t change = 0;
    float amount = 0.0f;
    for (int start = 0; start < frames; start += s.block)
    {
        while (change < s.amounts.size() && s.amounts[change].frame <= start)
            amount = s.amounts[change++].amount;
        const int n = std::min (s.block, frames - start);
        float* pointers[] = {channels[0].data() + start, channels[1].data() + start};
        juce::AudioBuffer<float> view (pointers, 2, n);
        stage.processStage (amount, active, view);
    }
    std::vector<float> out;
    out.reserve ((size_t)frames * 2);
    for (int i = 0; i < frames; ++i)
        for (const auto& c : channels)
            out.push_back (c[(size_t)i]);
    return out;
}

} // namespace

class CompressorRender : public ::testing::TestWithParam<Scenario>
{
};

TEST_P (CompressorRender, SoundsAsTheEarlierBuildRenderedIt)
{
    const auto& s = GetParam();
    const auto out = play (s);
    const auto path = dataDir + s.name + ".f32";

    if (std::getenv ("ZEL_WRITE_COMPRESSOR_RENDERS") != nullptr)
    {
        zel::test::writeFloats (path, out);
        GTEST_SKIP() << "wrote " << path;
    }

    const auto expected = zel::test::readFloats (path);
    ASSERT_EQ (out.size(), expected.size()) << "same length as the stored render " << path;
    double peak = 0.0;
    size_t nonFinite = 0;
    for (const float x : expected)
    {
        if (std::isfinite (x))
            peak = std::max (peak, (double)std::abs (x));
        else
            ++nonFinite;
    }
    ASSERT_GT (peak, 1.0e-4 * s.level) << "the stored render is not silent";
    EXPECT_EQ (nonFinite > 0, s.burst) << "only the burst leaves non-finite samples";

    size_t worst = 0;
    double worstDiff = 0.0;
    for (size_t i = 0; i < out.size(); ++i)
    {
        ASSERT_EQ (std::isfinite (out[i]), std::isfinite (expected[i]))
            << "at sample " << i << ": got " << out[i] << ", stored " << expected[i];
        if (!std::isfinite (expected[i]))
            continue;
        const double d = std::abs ((double)out[i] - (double)expected[i]);
        if (!(d <= worstDiff))
            worstDiff = d, worst = i;
    }
    // Float rounding only: a different envelope, knee, drive or auto gain is orders larger.
    EXPECT_LE (worstDiff, 1.0e-5 * peak) << "at sample " << worst << " of " << out.size() << ": got " << out[worst]
                                         << ", stored " << expected[worst];
}

INSTANTIATE_TEST_SUITE_P (Scenarios, CompressorRender, ::testing::ValuesIn (scenarios),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });
