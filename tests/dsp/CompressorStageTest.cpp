/*
 * Checks CompressorStage's one-knob mapping, gain curve, drive shaper, auto gain and channel
 * handling. Most tests build a stage with preparedStage and then either read the derived settings
 * straight from the getters, gainReductionDb and saturate, or push test tones through run in
 * fixed-size blocks. The sound tests measure RMS over late windows of the output, where the auto
 * gain has settled. The last test drives processStage, which also switches the stage on and off
 * and resets it.
 */
#include "dsp/CompressorStage.h"
#include "support/ToneSignals.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using zel::test::rms;
using zel::test::toDb;

/** Runs a mono signal through the stage in blocks and returns the output. */
std::vector<float> run (CompressorStage& stage, std::vector<float> signal, int blockSize = 256)
{
    // The signal is taken by value and processed in place, so the caller's vector is untouched.
    // The final block may be short: 24000 samples in blocks of 256 give 93 full blocks and one of
    // 192.
    for (size_t start = 0; start < signal.size(); start += (size_t)blockSize)
    {
        const int n = (int)std::min<size_t> ((size_t)blockSize, signal.size() - start);
        float* channels[] = {signal.data() + start};
        // The buffer only wraps the pointer array, so process writes straight into signal.
        juce::AudioBuffer<float> view (channels, 1, n);
        stage.process (view);
    }
    return signal;
}

// The defaults of 48 kHz and two channels are the rate and layout the expected coefficients in the
// first test were worked out for.
CompressorStage preparedStage (float amount, double rate = 48000.0, int channels = 2)
{
    CompressorStage stage;
    stage.prepare (rate, channels);
    stage.setAmount (amount);
    return stage;
}
} // namespace

TEST (CompressorStage, OneKnobDerivesEverySettingAtZeroHalfAndFull)
{
    struct Row
    {
        float amount, thresholdDb, kneeDb, releaseMs, mix, drive, highTrimDb;
        double releaseCoeff; // exp (-1 / (release x 48 kHz)), worked out apart
    };
    // Every column except the treble trim is linear in amount. For example, amount 0.25 gives a
    // threshold of -10 - 18 x 0.25 = -14.5 dB, a knee of 4 + 8 x 0.25 = 6 dB and a release of 90 +
    // 130 x 0.25 = 122.5 ms. That release is 5880 samples at 48 kHz, and exp(-1/5880) ≈ 0.99983.
    const Row rows[] = {
        {0.0f, -10.0f, 4.0f, 90.0f, 0.55f, 1.015f, 0.0f, 0.9997685453},
        {0.25f, -14.5f, 6.0f, 122.5f, 0.6175f, 1.06625f, -0.2f, 0.9998299464},
        {0.5f, -19.0f, 8.0f, 155.0f, 0.685f, 1.1175f, -0.5f, 0.9998656004},
        {0.75f, -23.5f, 10.0f, 187.5f, 0.7525f, 1.16875f, -0.8f, 0.9998888951},
        {1.0f, -28.0f, 12.0f, 220.0f, 0.82f, 1.22f, -1.2f, 0.9999053075},
    };
    for (const auto& row : rows)
    {
        auto stage = preparedStage (row.amount, 48000.0);
        SCOPED_TRACE (testing::Message() << "amount " << row.amount);
        EXPECT_NEAR (stage.getThresholdDb(), row.thresholdDb, 1.0e-4f);
        EXPECT_NEAR (stage.getKneeDb(), row.kneeDb, 1.0e-4f);
        EXPECT_NEAR (stage.getReleaseMs(), row.releaseMs, 1.0e-3f);
        EXPECT_NEAR (stage.getMix(), row.mix, 1.0e-5f);
        EXPECT_NEAR (stage.getDrive(), row.drive, 1.0e-5f);
        EXPECT_NEAR (stage.getHighTrimDb(), row.highTrimDb, 1.0e-5f);
        EXPECT_EQ (stage.getRatio(), 3.0f);
        EXPECT_EQ (stage.getAttackMs(), 25.0f);
        // Time constants: 25 ms attack whatever the amount, the release from the table,
        // the treble trim's pole at 5.2 kHz.
        EXPECT_NEAR (stage.getAttackCoeff(), 0.9991670138, 1.0e-7);
        // For the attack, 25 ms at 48 kHz is 1200 samples, so exp(-1/1200) ≈ 0.99917. The expected
        // tone value matches exp(-2π x 5200 / 48000) ≈ 0.5063.
        EXPECT_NEAR (stage.getReleaseCoeff(), row.releaseCoeff, 1.0e-7);
        EXPECT_NEAR (stage.getToneCoeff(), 0.5062734158, 1.0e-6);
    }
    // The coefficients follow the rate: amount 0 at 44.1 and 96 kHz.
    const struct
    {
        // The same formulas give these values at other rates, e.g. exp(-2π x 5200 / 96000) ≈
        // 0.7115. A higher rate moves every coefficient closer to 1.
        double rate, attack, release, tone;
    } rates[] = {{44100.0, 0.9990933817, 0.9997480791, 0.4766968818}, {96000.0, 0.9995834201, 0.9998842660, 0.7115289283}};
    for (const auto& r : rates)
    {
        auto stage = preparedStage (0.0f, r.rate);
        EXPECT_NEAR (stage.getAttackCoeff(), r.attack, 1.0e-7) << r.rate;
        EXPECT_NEAR (stage.getReleaseCoeff(), r.release, 1.0e-7) << r.rate;
        EXPECT_NEAR (stage.getToneCoeff(), r.tone, 1.0e-6) << r.rate;
    }
    // Out-of-range amounts are clamped.
    auto stage = preparedStage (3.0f);
    EXPECT_EQ (stage.getAmount(), 1.0f);
    stage.setAmount (-1.0f);
    EXPECT_EQ (stage.getAmount(), 0.0f);
}

TEST (CompressorStage, SoftKneeStartsAtItsLowerEdgeAndJoinsTheRatioAtItsUpperEdge)
{
    for (const float amount : {0.0f, 0.5f, 1.0f})
    {
        auto stage = preparedStage (amount);
        // h is half the knee width. At amount 1 the threshold is -28 dB and the knee 12 dB, so the
        // knee spans -34 to -22 dB.
        const float threshold = stage.getThresholdDb(), h = stage.getKneeDb() / 2.0f;
        // Above the knee a 3:1 ratio removes two thirds of every decibel over the threshold. At
        // the upper edge, 6 dB over at amount 1, that is 4 dB; at 20 dB over it is 13.33 dB.
        const float slope = 1.0f - 1.0f / 3.0f;
        SCOPED_TRACE (testing::Message() << "amount " << amount);
        EXPECT_EQ (stage.gainReductionDb (threshold - h - 10.0f), 0.0f) << "below the knee nothing happens";
        EXPECT_EQ (stage.gainReductionDb (threshold - h), 0.0f) << "the knee's lower edge";
        // This probe sits just inside the upper edge, so a curve that jumps at the edge fails here
        // even when the exact-edge check below passes.
        EXPECT_NEAR (stage.gainReductionDb (threshold + h - 1.0e-3f), slope * h, 1.0e-3f)
            << "curves meet at the upper edge";
        EXPECT_NEAR (stage.gainReductionDb (threshold + h), slope * h, 1.0e-5f);
        EXPECT_NEAR (stage.gainReductionDb (threshold + 20.0f), slope * 20.0f, 1.0e-4f) << "3:1 above the knee";
        // Monotonic through the knee.
        float previous = 0.0f;
        // The loop steps 0.1 dB at a time from the knee's lower edge to 1 dB past its upper edge.
        // Each reduction may fall at most 1e-6 below the one before it.
        for (float over = -h; over <= h + 1.0f; over += 0.1f)
        {
            const float r = stage.gainReductionDb (threshold + over);
            EXPECT_GE (r, previous - 1.0e-6f);
            previous = r;
        }
    }
}

TEST (CompressorStage, DriveShaperIsOddSymmetricTransparentWhenQuietAndSoftClipsWhenLoud)
{
    for (const float amount : {0.0f, 0.5f, 1.0f})
    {
        auto stage = preparedStage (amount);
        SCOPED_TRACE (testing::Message() << "amount " << amount);
        // Symmetry is checked for quiet inputs, loud ones and inputs beyond the clip ceiling
        // alike.
        for (const float x : {0.001f, 0.05f, 0.3f, 0.8f, 1.0f, 2.0f})
            EXPECT_FLOAT_EQ (stage.saturate (-x), -stage.saturate (x)) << x;
        EXPECT_NEAR (stage.saturate (0.001f), 0.001f, 2.0e-6f) << "quiet signals pass at unity";
        // The ceiling shrinks as drive grows. At amount 1 the drive is 1.22, so even an input of 4
        // must come out below about 0.82.
        EXPECT_LT (std::abs (stage.saturate (4.0f)), 1.0f / stage.getDrive() + 1.0e-6f)
            << "never above the clip ceiling";
        EXPECT_LT (stage.saturate (1.0f), 1.0f);
    }
    // More amount, more drive: a loud sample is flattened harder.
    EXPECT_LT (preparedStage (1.0f).saturate (0.9f), preparedStage (0.0f).saturate (0.9f));
}

TEST (CompressorStage, LoudnessStaysMatchedAtEveryAmountAndLevel)
{
    const double rate = 48000.0;
    for (const float amount : {0.0f, 0.5f, 1.0f})
        for (const double levelDb : {-30.0, -18.0, -6.0, -1.0})
        {
            auto stage = preparedStage (amount, rate);
            // Converts dBFS to linear gain, e.g. -6 dB gives about 0.501; the pluck is given 0.6
            // of that.
            const auto amplitude = (float)std::pow (10.0, levelDb / 20.0);
            // The tone lasts four seconds, so the measured tail is the last quarter of it.
            const auto input = zel::test::pluck (196.0, rate, (int)(4.0 * rate), amplitude * 0.6f, 0.0);
            const auto output = run (stage, input);
            const int tail = (int)rate; // the last second, after the auto gain has settled
            const double change = toDb (rms (output, (int)output.size() - tail, tail)) -
                                  toDb (rms (input, (int)input.size() - tail, tail));
            // Output and input RMS over the same last second must agree within 0.3 dB at every
            // amount and level. This means the auto gain has made up all the level the compression
            // took.
            EXPECT_NEAR (change, 0.0, 0.3) << "amount " << amount << " at " << levelDb << " dBFS";
        }
}

TEST (CompressorStage, CompressionEvensOutADecayingNote)
{
    // A note that falls by 30 dB: after the stage the fall is smaller, more so at full amount.
    const double rate = 48000.0;
    const auto input = zel::test::pluck (110.0, rate, (int)(3.0 * rate), 0.9f, 0.6);
    auto fallDb = [&] (const std::vector<float>& x)
    {
        // Both windows are 0.1 s long. The fall is the RMS at 0.2 s minus the RMS at 2.0 s, in dB.
        const int w = (int)(0.1 * rate);
        return toDb (rms (x, (int)(0.2 * rate), w)) - toDb (rms (x, (int)(2.0 * rate), w));
    };
    const double dry = fallDb (input);
    auto half = preparedStage (0.5f, rate);
    auto full = preparedStage (1.0f, rate);
    const double halfFall = fallDb (run (half, input));
    const double fullFall = fallDb (run (full, input));
    // The dry note has to fall by more than 20 dB so that the compressed falls have room to be
    // measurably smaller.
    EXPECT_GT (dry, 20.0);
    EXPECT_LT (halfFall, dry - 3.0) << "dry fall " << dry << " dB";
    EXPECT_LT (fullFall, halfFall - 1.0);
}

TEST (CompressorStage, FullAmountTrimsTheTrebleByUpToOnePointTwoDecibels)
{
    // A quiet tone: no compression, unity drive, the auto gain holds still.
    for (const double rate : {44100.0, 48000.0, 96000.0})
    {
        auto measure = [rate] (float amount, double frequency)
        {
            auto stage = preparedStage (amount, rate);
            // 0.0005 is about -66 dBFS, far below the lowest threshold in the table (-28 dB). At
            // that level only the treble trim changes the level.
            const auto input = zel::test::sine (frequency, rate, (int)(0.5 * rate), 0.0005f);
            const auto output = run (stage, input);
            const int tail = (int)(0.2 * rate);
            // Returns the output-to-input RMS ratio in dB over the last 0.2 s of the half-second
            // tone.
            return toDb (rms (output, (int)output.size() - tail, tail) / rms (input, (int)input.size() - tail, tail));
        };
        SCOPED_TRACE (testing::Message() << rate << " Hz");
        EXPECT_NEAR (measure (0.0f, 12000.0), 0.0, 0.01) << "amount 0 has no trim";
        EXPECT_NEAR (measure (1.0f, 100.0), 0.0, 0.02) << "lows untouched";
        // The trim acts on what lies above a 5.2 kHz one-pole low-pass, so it deepens
        // towards 1.2 dB as the frequency rises.
        EXPECT_LT (measure (1.0f, 16000.0), -0.6);
        // -1.21 allows 0.01 dB of tolerance beyond the full 1.2 dB trim.
        EXPECT_GT (measure (1.0f, 16000.0), -1.21);
        EXPECT_LT (measure (1.0f, 8000.0), -0.3);
        // Half amount must trim less than full amount at the same frequency; in the first test's
        // table, amount 0.5 has -0.5 dB of trim against -1.2 dB at amount 1.
        EXPECT_LT (measure (1.0f, 16000.0), measure (0.5f, 16000.0));
    }
}

TEST (CompressorStage, MonoBufferProcessesOneChannelAndAveragesOverIt)
{
    const double rate = 48000.0;
    const auto input = zel::test::pluck (220.0, rate, 24000, 0.7f);
    // The stage is prepared for two channels, but run hands it one-channel buffers.
    auto mono = preparedStage (0.7f, rate, 2);
    const auto monoOut = run (mono, input);

    auto stereo = preparedStage (0.7f, rate, 2);
    juce::AudioBuffer<float> both (2, (int)input.size());
    both.copyFrom (0, 0, input.data(), (int)input.size());
    both.copyFrom (1, 0, input.data(), (int)input.size());
    stereo.process (both);
    for (int i = 0; i < (int)input.size(); i += 97)
    {
        // Feeding the same signal on both channels must give the mono result to within 1e-6, with
        // the two output channels exactly equal. Every 97th sample is checked.
        ASSERT_NEAR (both.getSample (0, i), monoOut[(size_t)i], 1.0e-6f) << i;
        ASSERT_EQ (both.getSample (1, i), both.getSample (0, i));
    }

    // A single prepared channel leaves the second one alone.
    auto single = preparedStage (0.7f, rate, 1);
    juce::AudioBuffer<float> two (2, 512);
    two.clear();
    two.setSample (1, 10, 0.5f);
    two.setSample (0, 10, 0.5f);
    single.process (two);
    EXPECT_EQ (two.getSample (1, 10), 0.5f);
    EXPECT_NE (two.getSample (0, 10), 0.5f);
}

TEST (CompressorStage, TwoEqualChannelsComeOutAsTwoChannelsProcessedEachOnTheirOwn)
{
    // A mono source on both inputs, then the right channel takes a different signal. The
    // reference stage gets the same values, but its right channel holds -0.0 wherever the
    // left holds +0.0 (once in every 50 samples), so its channels never match bit for bit
    // and each is worked out on its own; every output must equal the reference's.
    const double rate = 48000.0;
    // Half a second at 48 kHz: the two channels are equal for the first 12000 frames and differ
    // after that.
    const int frames = 24000;
    auto left = zel::test::pluck (196.0, rate, frames, 0.8f);
    for (int i = 0; i < frames; i += 50)
        left[(size_t)i] = 0.0f;
    const auto other = zel::test::noise (frames, 0.3f, 7);

    juce::AudioBuffer<float> twins (2, frames), reference (2, frames);
    for (int i = 0; i < frames; ++i)
    {
        const float l = left[(size_t)i];
        const float r = i < frames / 2 ? l : other[(size_t)i];
        twins.setSample (0, i, l);
        twins.setSample (1, i, r);
        reference.setSample (0, i, l);
        reference.setSample (1, i, r == 0.0f ? -0.0f : r);
    }

    // 37 does not divide 24000, so the last block is short: 648 x 37 = 23976 leaves a final block
    // of 24.
    for (const int block : {128, 37})
    {
        auto a = preparedStage (0.8f, rate), b = preparedStage (0.8f, rate);
        juce::AudioBuffer<float> x (twins), y (reference);
        for (int start = 0; start < frames; start += block)
        {
            const int n = std::min (block, frames - start);
            // Each view starts at the given offset inside the whole buffer, so consecutive blocks
            // continue the same data and the stage's state runs on across them.
            juce::AudioBuffer<float> viewA (x.getArrayOfWritePointers(), 2, start, n);
            juce::AudioBuffer<float> viewB (y.getArrayOfWritePointers(), 2, start, n);
            a.process (viewA);
            b.process (viewB);
        }
        // The comparison uses ASSERT_EQ, so each sample must match bit for bit, with no tolerance.
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < frames; ++i)
                ASSERT_EQ (x.getSample (c, i), y.getSample (c, i)) << "channel " << c << ", frame " << i
                                                                    << ", blocks of " << block;
        // Guards against a stage that kept both channels equal throughout: by the end, the right
        // channel carries the noise.
        EXPECT_NE (x.getSample (1, frames - 1), x.getSample (0, frames - 1)) << "the channels parted";
    }
}

TEST (CompressorStage, SilenceHoldsTheAutoGainAndResetReturnsItToUnity)
{
    const double rate = 48000.0;
    auto stage = preparedStage (1.0f, rate);
    // Two seconds of a 0.9 sine at full amount are enough to lift the auto gain above 1.5.
    run (stage, zel::test::sine (150.0, rate, 96000, 0.9f));
    const float settled = stage.getAutoGain();
    ASSERT_GT (settled, 1.5f) << "loud input at full amount needs make-up gain";

    // After one second of silence the auto gain must be exactly where it was, so an empty input
    // does not move it.
    const auto quiet = run (stage, std::vector<float> (48000, 0.0f));
    EXPECT_FLOAT_EQ (stage.getAutoGain(), settled);
    // Only the second half of the silence is checked, which leaves the tone filter half a second
    // to decay.
    EXPECT_LT (zel::test::peak (quiet.data() + 24000, 24000), 1.0e-12f) << "the tone filter's tail dies away";

    stage.reset();
    EXPECT_EQ (stage.getAutoGain(), 1.0f);
}

TEST (CompressorStage, ChainStageRunsAboveTheThresholdAndStartsCleanEachTimeItComesOn)
{
    const double rate = 48000.0;
    CompressorStage stage;
    stage.prepare (rate, 2);
    // The caller owns active and processStage updates it. It starts false, so the first block
    // switches the stage on.
    bool active = false;
    const auto loud = zel::test::sine (150.0, rate, 512, 0.9f);
    juce::AudioBuffer<float> block (2, 512);
    auto fill = [&]
    {
        block.copyFrom (0, 0, loud.data(), 512);
        block.copyFrom (1, 0, loud.data(), 512);
    };

    // 200 blocks of 512 frames come to 102400 samples, about 2.1 s at 48 kHz.
    for (int i = 0; i < 200; ++i)
    {
        fill();
        stage.processStage (1.0f, active, block);
    }
    EXPECT_TRUE (active);
    EXPECT_GT (stage.getAutoGain(), 1.5f);

    // At 0.001 and below (or not a number) the audio is untouched and the stage marked off.
    for (const float off : {0.001f, 0.0f, -2.0f, std::nanf ("")})
    {
        // The block is refilled before every call because processStage writes into it in place.
        fill();
        stage.processStage (off, active, block);
        EXPECT_FALSE (active) << off;
        EXPECT_EQ (block.getSample (0, 100), loud[100]) << off;
    }

    // Back on: a reset first, so the auto gain starts again from unity.
    fill();
    stage.processStage (0.5f, active, block);
    EXPECT_TRUE (active);
    EXPECT_EQ (stage.getAmount(), 0.5f);
    // Before the switch the auto gain was above 1.5. One block after coming back on it must be
    // below 1.1.
    EXPECT_LT (stage.getAutoGain(), 1.1f);
}
