#include "dsp/ChorusEffect.h"
#include "support/ToneSignals.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace
{
using Ramp = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;

/** The chain's first preparation: a new chorus at amount 0.25, settings snapped. */
std::unique_ptr<ChorusEffect> createdLikeTheChain (double rate)
{
    auto chorus = std::make_unique<ChorusEffect>();
    chorus->setAmount (0.25f);
    chorus->prepare (rate);
    return chorus;
}

Ramp wetRamp (double rate)
{
    Ramp ramp;
    ramp.reset ((int)std::floor (0.2 * rate));
    ramp.setCurrentAndTargetValue (0.0f);
    return ramp;
}
} // namespace

TEST (ChorusEffect, AmountPicksRateDepthAndWetBandFromTheTable)
{
    struct Row
    {
        float amount;
        ChorusEffect::Settings expected;
    };
    const Row rows[] = {
        {0.0f, {0.8f, 2.0f, 80.0f, 10000.0f}},     {0.25f, {1.2f, 4.0f, 200.0f, 12000.0f}},
        {0.5f, {0.3f, 3.5f, 150.0f, 8000.0f}},     {0.75f, {0.2f, 10.0f, 100.0f, 5000.0f}},
        {1.0f, {0.05f, 20.0f, 50.0f, 3000.0f}},    {0.125f, {1.0f, 3.0f, 140.0f, 11000.0f}},
        {0.625f, {0.25f, 6.75f, 125.0f, 6500.0f}}, {0.9f, {0.11f, 16.0f, 70.0f, 3800.0f}},
        {-0.5f, {0.8f, 2.0f, 80.0f, 10000.0f}},    {7.0f, {0.05f, 20.0f, 50.0f, 3000.0f}},
    };
    for (const auto& row : rows)
    {
        ChorusEffect chorus;
        chorus.setAmount (row.amount);
        SCOPED_TRACE (testing::Message() << "amount " << row.amount);
        EXPECT_NEAR (chorus.getRateHz(), row.expected.rateHz, 1.0e-5f);
        EXPECT_NEAR (chorus.getDepthMs(), row.expected.depthMs, 1.0e-5f);
        EXPECT_NEAR (chorus.getHighPassHz(), row.expected.highPassHz, 1.0e-3f);
        EXPECT_NEAR (chorus.getLowPassHz(), row.expected.lowPassHz, 1.0e-2f);
        EXPECT_EQ (chorus.getBaseDelayMs(), 5.0f);
    }

    // Wet target: 0.8 c up to 0.5, then 0.4 c + 0.2.
    EXPECT_FLOAT_EQ (ChorusEffect::wetTargetFor (0.25f), 0.2f);
    EXPECT_FLOAT_EQ (ChorusEffect::wetTargetFor (0.5f), 0.4f);
    EXPECT_FLOAT_EQ (ChorusEffect::wetTargetFor (0.75f), 0.5f);
    EXPECT_FLOAT_EQ (ChorusEffect::wetTargetFor (1.0f), 0.6f);
}

TEST (ChorusEffect, LinesHoldThirtyMillisecondsAtEveryRate)
{
    for (const auto& [rate, length] :
         {std::pair{48000.0, 1441}, {44100.0, 1324}, {96000.0, 2881}, {22050.0, 663}, {192000.0, 5761}})
    {
        auto chorus = createdLikeTheChain (rate);
        EXPECT_EQ (chorus->getLineLength(), length) << rate;
    }
}

TEST (ChorusEffect, SwitchingOnAgainStaysDryForOneLineThenFadesInOverTwentyMilliseconds)
{
    const double rate = 48000.0;
    auto chorus = createdLikeTheChain (rate);
    auto ramp = wetRamp (rate);
    const int L = chorus->getLineLength(); // 1441
    const int fade = 960;

    // Off for a block: the chorus is marked for reset and the audio untouched.
    std::vector<float> off = zel::test::sine (440.0, rate, 256, 0.5f);
    const auto offCopy = off;
    chorus->processStage (0.0f, ramp, off.data(), nullptr, 256);
    EXPECT_EQ (off, offCopy);

    // On again at full mix: a sine through the stage in small blocks.
    const auto input = zel::test::sine (440.0, rate, L + fade + 4800, 0.5f);
    auto output = input;
    for (int start = 0; start < (int)output.size(); start += 64)
        chorus->processStage (1.0f, ramp, output.data() + start, nullptr, std::min (64, (int)output.size() - start));

    for (int i = 0; i < L; ++i)
        ASSERT_EQ (output[(size_t)i], input[(size_t)i]) << "the emptied line is never heard, sample " << i;

    // After the warm-up the wet share is the ramp's (0.2 s towards 0.6): well off the dry signal.
    double deviationLate = 0.0, deviationEarly = 0.0;
    for (int i = L; i < L + 100; ++i)
        deviationEarly += std::abs (output[(size_t)i] - input[(size_t)i]);
    for (int i = L + fade; i < L + fade + 100; ++i)
        deviationLate += std::abs (output[(size_t)i] - input[(size_t)i]);
    EXPECT_GT (deviationLate, 10.0 * deviationEarly) << "wet path fades in, it does not jump";
    EXPECT_GT (deviationLate, 1.0);
}

TEST (ChorusEffect, AFreshChorusIsHeardAtOnceWithoutWarmUp)
{
    const double rate = 48000.0;
    auto chorus = createdLikeTheChain (rate);
    // Feed a second of tone at 1.0 mix so the lines are full, in 64-sample blocks.
    auto ramp = wetRamp (rate);
    auto signal = zel::test::sine (330.0, rate, 48000, 0.5f);
    const auto dry = signal;
    for (int start = 0; start < 48000; start += 64)
        chorus->processStage (1.0f, ramp, signal.data() + start, nullptr, 64);
    // The wet share ramps in from the first block: by the end the mix is 0.6.
    EXPECT_NEAR (chorus->getMix(), 0.6f, 1.0e-6f);
    EXPECT_NE (signal[100], dry[100]) << "no warm-up after creation: the line (silent) is mixed in at once";
}

TEST (ChorusEffect, StereoLinesMoveInOppositePhaseAndMonoProcessesOnlyTheFirstChannel)
{
    const double rate = 48000.0;
    auto stereo = createdLikeTheChain (rate);
    stereo->setAmount (1.0f); // 0.05 Hz, 20 ms depth
    stereo->snap();
    const auto input = zel::test::noise (48000, 0.5f, 5);
    auto left = input, right = input;
    stereo->process (left.data(), right.data(), (int)input.size(), 1.0f);
    double difference = 0.0;
    for (size_t i = 24000; i < input.size(); ++i)
        difference += std::abs (left[i] - right[i]);
    EXPECT_GT (difference / 24000.0, 0.05) << "opposite-phase delays decorrelate identical inputs";

    auto mono = createdLikeTheChain (rate);
    mono->setAmount (1.0f);
    mono->snap();
    auto monoLeft = input;
    mono->process (monoLeft.data(), nullptr, (int)input.size(), 1.0f);
    EXPECT_EQ (monoLeft, left) << "the mono channel gets the left line";
}

TEST (ChorusEffect, TwoEqualChannelsComeOutAsTwoChannelsProcessedEachOnTheirOwn)
{
    // The same signal on both inputs, then a different one on the right. The reference's right
    // channel holds -0.0 wherever the left holds +0.0 (once in every 30 samples), so its
    // channels never match bit for bit and each is filtered on its own; every output must
    // equal the reference's.
    const double rate = 48000.0;
    const int frames = 24000;
    auto left = zel::test::noise (frames, 0.5f, 3);
    for (int i = 0; i < frames; i += 30)
        left[(size_t)i] = 0.0f;
    const auto other = zel::test::noise (frames, 0.4f, 11);
    std::vector<float> right (left), reference (left);
    for (int i = 0; i < frames; ++i)
    {
        if (i >= frames / 2)
            right[(size_t)i] = other[(size_t)i];
        reference[(size_t)i] = right[(size_t)i] == 0.0f ? -0.0f : right[(size_t)i];
    }

    for (const int block : {128, 37})
    {
        auto a = createdLikeTheChain (rate), b = createdLikeTheChain (rate);
        a->setAmount (0.75f);
        b->setAmount (0.75f);
        a->snap();
        b->snap();
        auto al = left, ar = right, bl = left, br = reference;
        for (int start = 0; start < frames; start += block)
        {
            const int n = std::min (block, frames - start);
            a->process (al.data() + start, ar.data() + start, n, 0.6f);
            b->process (bl.data() + start, br.data() + start, n, 0.6f);
        }
        for (int i = 0; i < frames; ++i)
        {
            ASSERT_EQ (al[(size_t)i], bl[(size_t)i]) << "left, frame " << i << ", blocks of " << block;
            ASSERT_EQ (ar[(size_t)i], br[(size_t)i]) << "right, frame " << i << ", blocks of " << block;
        }
        EXPECT_NE (al[1000], ar[1000]) << "opposite-phase delays part equal inputs";
    }
}

TEST (ChorusEffect, WetPathIsBandLimitedAndTheDelaySweepsBetweenFiveAndTwentyFiveMilliseconds)
{
    const double rate = 48000.0;
    auto chorus = createdLikeTheChain (rate);
    chorus->setAmount (1.0f); // 50 Hz .. 3 kHz wet band, depth 20 ms
    chorus->snap();

    // A low rumble at 20 Hz barely reaches the wet path: fully wet, it is much quieter.
    auto rumble = zel::test::sine (20.0, rate, 48000, 0.5f);
    chorus->process (rumble.data(), nullptr, 48000, 1.0f);
    EXPECT_LT (zel::test::rms (rumble, 24000, 24000), 0.5 * 0.5 / std::sqrt (2.0));

    // An impulse comes out between 5 and 25 ms later.
    auto probe = createdLikeTheChain (rate);
    probe->setAmount (1.0f);
    probe->snap();
    std::vector<float> impulse (4800, 0.0f);
    impulse[0] = 1.0f;
    probe->process (impulse.data(), nullptr, 4800, 1.0f);
    int first = -1, lastLoud = -1;
    for (int i = 1; i < 4800; ++i)
        if (std::abs (impulse[(size_t)i]) > 1.0e-3f)
        {
            if (first < 0)
                first = i;
            lastLoud = i;
        }
    EXPECT_GE (first, (int)(0.005 * rate) - 1);
    EXPECT_LE (first, (int)(0.025 * rate) + 1);
    EXPECT_LT (lastLoud, (int)(0.025 * rate) + 200) << "the band-pass rings briefly, no more";
}

TEST (ChorusEffect, AKnobStepSoundsTheSameInOneLongBlockAsInShortOnes)
{
    // The knob jumps from 0.1 to 0.9 (new wet band, depth and wet level, all gliding over
    // about 0.2 s): one block of 16384 frames after the step against blocks of 64 and of 1.
    for (const double rate : {44100.0, 48000.0})
    {
        const int before = 9600, after = 16384;
        const auto input = zel::test::noise (before + after, 0.5f, 12);
        std::vector<std::vector<float>> outputs;
        for (const int block : {16384, 64, 1})
        {
            auto chorus = createdLikeTheChain (rate);
            auto ramp = wetRamp (rate);
            auto left = input, right = input;
            for (int start = 0; start < before; start += 64)
                chorus->processStage (0.1f, ramp, left.data() + start, right.data() + start, std::min (64, before - start));
            for (int start = before; start < before + after; start += block)
            {
                const int n = std::min (block, before + after - start);
                chorus->processStage (0.9f, ramp, left.data() + start, right.data() + start, n);
            }
            left.insert (left.end(), right.begin(), right.end());
            outputs.push_back (left);
        }
        const float peak = zel::test::peak (outputs[0].data(), (int)outputs[0].size());
        for (size_t k = 1; k < outputs.size(); ++k)
            for (size_t i = 0; i < outputs[0].size(); ++i)
                ASSERT_NEAR (outputs[k][i], outputs[0][i], 1.0e-5f * peak)
                    << rate << " Hz, cut " << k << ", frame " << i % (size_t)(before + after);
    }
}
