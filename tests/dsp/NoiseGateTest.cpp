/*
 * Checks the noise gate's two halves against worked numbers. A Trigger tracks each channel's power
 * and turns the dB distance below the threshold into a gain reduction, while passing the audio
 * through untouched. A Gain receives each block of reductions as a listener and multiplies them
 * into the signal as power ratios. runGate feeds a signal block by block through the trigger and
 * then the gain, so the Gain must be registered on the Trigger before any block runs. The fixture
 * wires one such pair at a -60 dB threshold; tests that need other settings build their own pair
 * the same way.
 */
#include "dsp/NoiseGate.h"


#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using dsp::noise_gate::Gain;
using dsp::noise_gate::Trigger;

namespace
{
// Every sample count below comes from this rate: 10 ms is 480 samples and 5 ms is 240.
constexpr double kRate = 48000.0;

/** The chain's gate, from the function the processor takes its settings from: the tests
    below hold it to 10 ms level half-life, ratio 0.1, 5 ms to open, no hold, 10 ms to close. */
void useFastSettings (Trigger& trigger, double thresholdDb)
{
    dsp::noise_gate::useChainSettings (trigger, thresholdDb, kRate);
}

double amplitudeForDb (double db)
{
    // Gives an amplitude, not a power: -40 dB gives 0.01, whose power is 10^-4.
    return std::pow (10.0, db / 20.0);
}

std::vector<double> constant (size_t n, double value)
{
    return std::vector<double> (n, value);
}

std::vector<double> sine (size_t n, double amplitude, double frequency)
{
    std::vector<double> x (n);
    for (size_t i = 0; i < n; ++i)
        x[i] = amplitude * std::sin (2.0 * M_PI * frequency * static_cast<double> (i) / kRate);
    return x;
}

std::vector<double> concat (std::vector<double> a, const std::vector<double>& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
}

/** Runs a mono signal through trigger and gain the way the chain does; collects reductions and outputs. */
struct GateRun
{
    std::vector<double> reductions;
    std::vector<double> outputs;
};

// The signal is taken by value, so the caller's vector is never touched; the last block is shorter
// when the length is not a multiple of blockSize. Reductions are read right after the trigger's
// process call, and outputs are copied out of the gain's buffers at once.
GateRun runGate (Trigger& trigger, Gain& gain, std::vector<double> signal, size_t blockSize = 256)
{
    GateRun run;
    for (size_t start = 0; start < signal.size(); start += blockSize)
    {
        const size_t n = std::min (blockSize, signal.size() - start);
        double* in[1] = {signal.data() + start};
        // The trigger hands back the buffers it was given; the loop below holds it to sample-exact
        // pass-through.
        double** passed = trigger.process (in, 1, n);
        for (size_t i = 0; i < n; ++i)
            EXPECT_EQ (passed[0][i], in[0][i]) << "the trigger must not change the audio";
        // Channel 0's row covers only this block's n frames, so appending it block by block
        // rebuilds a run aligned sample for sample with the signal.
        run.reductions.insert (run.reductions.end(), trigger.getGainReductions()[0].begin(),
                               trigger.getGainReductions()[0].end());
        double** out = gain.process (in, 1, n);
        run.outputs.insert (run.outputs.end(), out[0], out[0] + n);
    }
    return run;
}

/** First index at or after `from` where the predicate holds, or -1. */
template <typename Predicate> long firstIndex (const std::vector<double>& v, size_t from, Predicate p)
{
    for (size_t i = from; i < v.size(); ++i)
        if (p (v[i]))
            return static_cast<long> (i);
    return -1;
}

struct GateFixture : testing::Test
{
    // Registering the gain as a listener is what delivers each trigger block's reductions to it.
    // The -60 dB threshold puts the deepest reduction at -0.1 x 60^2 = -360 dB.
    GateFixture()
    {
        trigger.addListener (&gain);
        useFastSettings (trigger, -60.0);
    }

    Trigger trigger;
    Gain gain;
};
} // namespace

TEST_F (GateFixture, TheChainsSettingsAreTheFastGate)
{
    // Exact equality holds because the settings are stored literally; the times are in seconds and
    // are turned into samples through sampleRate.
    EXPECT_EQ (trigger.time, 0.01);
    EXPECT_EQ (trigger.threshold, -60.0);
    EXPECT_EQ (trigger.ratio, 0.1);
    EXPECT_EQ (trigger.openTime, 0.005);
    EXPECT_EQ (trigger.holdTime, 0.0);
    EXPECT_EQ (trigger.closeTime, 0.01);
    EXPECT_EQ (trigger.sampleRate, kRate);
}

TEST_F (GateFixture, LevelEstimateHasTheGivenHalfLife)
{
    // A fresh trigger's estimate starts within 1e-9 of zero, so one 480-sample half-life at power
    // 0.25 lands on 0.125.
    const double a = 0.5;
    const size_t halfLife = 480; // the chain's 10 ms
    runGate (trigger, gain, constant (halfLife, a), halfLife);
    EXPECT_NEAR (trigger.getLevel (0), 0.5 * a * a, 1.0e-9) << "after one half-life the power estimate is halfway";

    // Nine more half-lives make ten in all: 0.25 x (1 - 2^-10) is about 0.24976.
    runGate (trigger, gain, constant (9 * halfLife, a), halfLife);
    EXPECT_NEAR (trigger.getLevel (0), a * a * (1.0 - std::pow (0.5, 10.0)), 1.0e-9) << "after ten half-lives";
}

TEST_F (GateFixture, LevelEstimateIsClampedToItsRange)
{
    // Amplitude 100 means power 10^4, above the cap, so one second at that level pins the estimate
    // to the ceiling.
    runGate (trigger, gain, constant (48000, 100.0));
    EXPECT_DOUBLE_EQ (trigger.getLevel (0), 1000.0) << "power is capped at 1000 (+30 dB)";

    // One second of silence is 100 half-lives, enough to fall from 1000 down to the floor.
    runGate (trigger, gain, constant (48000, 0.0));
    EXPECT_DOUBLE_EQ (trigger.getLevel (0), Trigger::kMinimumLevel) << "silence settles at 10^-12 (-120 dB)";
}

TEST_F (GateFixture, SilenceSettlesAtTheDeepestReduction)
{
    // The reduction is -ratio x (dB below threshold)^2, with the level floored at -120 dB. With a
    // -72.4 dB threshold that is 47.6 dB below, giving -0.1 x 2265.76 = -226.576.
    useFastSettings (trigger, -72.4);
    EXPECT_NEAR (trigger.getMaxReduction(), -226.576, 1.0e-9);

    const auto run = runGate (trigger, gain, constant (48000, 0.0));
    EXPECT_NEAR (run.reductions.back(), -226.576, 1.0e-9);
    EXPECT_EQ (run.outputs.back(), 0.0);
}

TEST_F (GateFixture, FirstBlockStartsClosed)
{
    // One silent frame is enough to see the starting state: the gate reports its deepest reduction
    // before the level estimate has risen.
    const auto run = runGate (trigger, gain, constant (1, 0.0), 1);
    EXPECT_DOUBLE_EQ (run.reductions[0], trigger.getMaxReduction());
}

TEST_F (GateFixture, ReductionIsQuadraticInDecibelsBelowTheThreshold)
{
    struct Case
    {
        double dbBelowThreshold;
        double reductionDb;
    };
    // ratio 0.1: 10 dB under the threshold gives -10 dB, applied as a power ratio (0.1 in amplitude).
    for (const auto c : {Case{1.0, -0.1}, Case{3.0, -0.9}, Case{10.0, -10.0}, Case{20.0, -40.0}})
    {
        Trigger t;
        Gain g;
        t.addListener (&g);
        useFastSettings (t, -40.0);
        // Each case holds the level under a -40 dB threshold. For example, 3 dB below is amplitude
        // 10^(-43/20), about 0.00708, giving -0.1 x 9 = -0.9 dB.
        const double a = amplitudeForDb (-40.0 - c.dbBelowThreshold);

        const auto run = runGate (t, g, constant (48000, a));
        EXPECT_NEAR (run.reductions.back(), c.reductionDb, 1.0e-6) << c.dbBelowThreshold << " dB below the threshold";
        // -0.9 dB becomes 10^-0.09, about 0.813 in amplitude, not the 0.902 an amplitude ratio
        // would give.
        EXPECT_NEAR (run.outputs.back() / a, std::pow (10.0, c.reductionDb / 10.0), 1.0e-6)
            << "gain in amplitude for " << c.dbBelowThreshold << " dB below";
    }
}

TEST_F (GateFixture, SteadySignalAboveTheThresholdPassesUnchangedOnceOpen)
{
    const auto signal = sine (48000, 0.5, 440.0);
    const auto run = runGate (trigger, gain, signal);
    // By 4800 samples the 0.5-amplitude sine's power, around 0.125, is far above -60 dB and the
    // 240-sample opening is long over. From here the reduction must be exactly 0 and the output
    // bit-identical.
    const size_t settled = 4800; // 0.1 s: open and holding
    for (size_t i = settled; i < signal.size(); ++i)
    {
        ASSERT_EQ (run.reductions[i], 0.0) << "sample " << i;
        ASSERT_EQ (run.outputs[i], signal[i]) << "sample " << i;
    }
    // Even with a hold time of 0, the state reads Holding while the signal stays above the
    // threshold.
    EXPECT_EQ (trigger.getState (0), dsp::noise_gate::Holding);
}

TEST_F (GateFixture, OpensFromTheDeepestReductionInAboutTheOpenTime)
{
    for (const double openTime : {0.002, 0.005, 0.02})
    {
        Trigger t;
        Gain g;
        t.addListener (&g);
        useFastSettings (t, -60.0);
        // Set after useFastSettings so that it replaces the chain's 5 ms.
        t.openTime = openTime;

        const size_t silence = 4800;
        const auto run = runGate (t, g, concat (constant (silence, 0.0), constant (9600, 0.5)));
        ASSERT_DOUBLE_EQ (run.reductions[silence - 1], t.getMaxReduction());

        // For example, 0.005 s x 48000 = 240 samples, so the reduction must reach -0.01 dB between
        // 238 and 260 samples after the step.
        const auto openSamples = openTime * kRate;
        const long open = firstIndex (run.reductions, silence, [] (double r) { return r >= -0.01; });
        ASSERT_GE (open, 0) << "the gate never opened";
        EXPECT_GE (open - static_cast<long> (silence), static_cast<long> (openSamples) - 2)
            << "opened faster than the open time " << openTime;
        EXPECT_LE (open - static_cast<long> (silence), static_cast<long> (openSamples) + 20)
            << "opened much slower than the open time " << openTime;

        // The open rate is the limit: halfway through the open time the reduction is about halfway too.
        const auto half = run.reductions[silence + static_cast<size_t> (openSamples / 2)];
        // With a -360 dB floor, 120 samples into a 240-sample opening the reduction must lie
        // within 18 dB of -180.
        EXPECT_NEAR (half, t.getMaxReduction() / 2.0, 0.05 * -t.getMaxReduction()) << "open time " << openTime;
    }
}

TEST_F (GateFixture, ClosesInAboutTheCloseTime)
{
    trigger.time = 1.0e-5; // a detector that follows at once, so the close rate is what is measured
    const size_t loud = 9600;
    const auto run = runGate (trigger, gain, concat (constant (loud, 0.5), constant (9600, 0.0)));
    ASSERT_EQ (run.reductions[loud - 1], 0.0) << "open before the signal stops";

    const double maxReduction = trigger.getMaxReduction();
    // 480 samples at 48 kHz, the span the reduction takes to fall from 0 to the floor at a steady
    // rate.
    const long closeSamples = 480; // the chain's 10 ms
    const long halfway = firstIndex (run.reductions, loud, [&] (double r) { return r <= maxReduction / 2.0; });
    // A reduction within 0.01 dB of the floor counts as closed.
    const long closed = firstIndex (run.reductions, loud, [&] (double r) { return r <= maxReduction + 0.01; });
    ASSERT_GE (halfway, 0);
    ASSERT_GE (closed, 0) << "the gate never closed";

    // A few samples go to the level estimate falling below the threshold.
    EXPECT_NEAR (static_cast<double> (halfway - static_cast<long> (loud)), closeSamples / 2.0, 12.0);
    EXPECT_GE (closed - static_cast<long> (loud), closeSamples) << "closed faster than the close time";
    EXPECT_LE (closed - static_cast<long> (loud), closeSamples + 40);
    EXPECT_DOUBLE_EQ (run.reductions.back(), maxReduction) << "never below the deepest reduction";
}

TEST_F (GateFixture, HoldTimeKeepsTheGateOpenAfterTheSignalStops)
{
    trigger.time = 1.0e-5;
    // 50 ms is 2400 samples at 48 kHz; no reduction may begin before then, and up to 20 samples of
    // detector lag are allowed.
    trigger.holdTime = 0.05;
    const size_t loud = 9600;
    const auto run = runGate (trigger, gain, concat (constant (loud, 0.5), constant (9600, 0.0)));

    // The loud part leaves the reduction at exactly 0, so the first negative value marks where
    // closing starts.
    const long closing = firstIndex (run.reductions, loud, [] (double r) { return r < 0.0; });
    ASSERT_GE (closing, 0);
    const auto holdSamples = static_cast<long> (trigger.holdTime * kRate);
    EXPECT_GE (closing - static_cast<long> (loud), holdSamples) << "started closing before the hold time";
    EXPECT_LE (closing - static_cast<long> (loud), holdSamples + 20);
}

TEST_F (GateFixture, ThresholdAtOrBelowMinus120NeverReduces)
{
    // At -120 dB the threshold sits on the level floor, so no level can fall under it and the
    // deepest reduction is 0; -130 shows the same below the floor.
    for (const double threshold : {-120.0, -130.0})
    {
        Trigger t;
        Gain g;
        t.addListener (&g);
        useFastSettings (t, threshold);
        EXPECT_EQ (t.getMaxReduction(), 0.0);

        // A 1e-7 sine is at -140 dB, below both thresholds, yet it must still pass bit-exact.
        const auto signal = concat (constant (4800, 0.0), sine (4800, 1.0e-7, 100.0));
        const auto run = runGate (t, g, signal);
        for (size_t i = 0; i < signal.size(); ++i)
        {
            ASSERT_EQ (run.reductions[i], 0.0) << "threshold " << threshold << ", sample " << i;
            ASSERT_EQ (run.outputs[i], signal[i]);
        }
    }
}

TEST_F (GateFixture, ChannelsAreGatedIndependently)
{
    // Each call runs the same one-second buffers again, so ten calls make ten seconds of a loud
    // channel 0 beside a silent channel 1.
    std::vector<double> loud (4800, 0.5), quiet (4800, 0.0);
    double* in[2] = {loud.data(), quiet.data()};
    for (int block = 0; block < 10; ++block)
        trigger.process (in, 2, loud.size());

    EXPECT_EQ (trigger.getCurrentReduction (0), 0.0);
    EXPECT_DOUBLE_EQ (trigger.getCurrentReduction (1), trigger.getMaxReduction());

    // The gain applies the last trigger block's reductions to these same 4800 frames: 0.5 passes
    // untouched and silence stays 0.
    double** out = gain.process (in, 2, loud.size());
    EXPECT_EQ (out[0][100], 0.5);
    EXPECT_EQ (out[1][100], 0.0);
}

TEST_F (GateFixture, NewFrameCountKeepsTheStateButNewChannelCountClosesTheGate)
{
    // 0.2 s of loud signal in 64-frame blocks leaves the gate open.
    runGate (trigger, gain, constant (9600, 0.5), 64);
    ASSERT_EQ (trigger.getState (0), dsp::noise_gate::Holding);

    // Changing only the block length to 32 frames keeps each channel's state.
    runGate (trigger, gain, constant (64, 0.5), 32);
    EXPECT_EQ (trigger.getState (0), dsp::noise_gate::Holding) << "a shorter block keeps the gate open";
    EXPECT_EQ (trigger.getCurrentReduction (0), 0.0);

    // A second channel changes the layout, so the trigger starts over closed, near its -360 dB
    // floor at this threshold.
    std::vector<double> a (32, 0.5), b (32, 0.5);
    double* in[2] = {a.data(), b.data()};
    trigger.process (in, 2, 32);
    EXPECT_LT (trigger.getGainReductions()[0][0], -100.0) << "a new channel layout starts closed";
}

TEST_F (GateFixture, ListenersReceiveEachBlockOfReductions)
{
    // Only listeners still registered when a block runs receive its reductions; the removed one
    // never gets a block, so its rows stay empty.
    Gain second, removed;
    trigger.addListener (&second);
    trigger.addListener (&removed);
    trigger.removeListener (&removed);

    // The reduction values themselves do not matter here; only the copies delivered to each
    // listener are compared with the trigger's.
    runGate (trigger, gain, constant (300, 0.001), 300);
    EXPECT_EQ (gain.gainReductions, trigger.getGainReductions());
    EXPECT_EQ (second.gainReductions, trigger.getGainReductions());
    EXPECT_TRUE (removed.gainReductions.empty());
}

TEST (NoiseGateGain, AppliesTheReductionAsAPowerRatio)
{
    Gain gain;
    // The rows are set directly, without a trigger, and each reduction r scales by 10^(r/10). So
    // -10 dB gives 0.1, -20 dB gives 0.01 (turning -2 into -0.02), and -3.0103 dB gives 0.5.
    gain.gainReductions = {{0.0, -10.0, -20.0, -3.0103}};
    std::vector<double> x{1.0, 1.0, -2.0, 1.0};
    double* in[1] = {x.data()};
    double** out = gain.process (in, 1, 4);
    EXPECT_DOUBLE_EQ (out[0][0], 1.0);
    EXPECT_NEAR (out[0][1], 0.1, 1e-12);
    EXPECT_NEAR (out[0][2], -0.02, 1e-12);
    EXPECT_NEAR (out[0][3], 0.5, 1e-5);
}

TEST (NoiseGateGain, ShapeMismatchesAreDescribedAndPassedThrough)
{
    struct Case
    {
        std::vector<std::vector<double>> rows;
        size_t channels;
        size_t frames;
        std::string message;
    };
    // Each case gives a reduction shape the block cannot fit. One row for two channels, no rows
    // while 5 frames arrive, 64 frames against 32, and unequal rows whose second, 4-frame row is
    // reported against the 8 frames requested.
    const std::vector<Case> cases{
        {{std::vector<double> (8, -6.0)}, 2, 8, "Gain module expected to operate on 1channels, but 2 were provided."},
        {{}, 0, 5, "No channels expected by gain module, yet 5 were provided?"},
        {{std::vector<double> (64, -6.0)}, 1, 32, "Gain module expected to operate on 64frames, but 32 were provided."},
        {{std::vector<double> (8, -6.0), std::vector<double> (4, -6.0)},
         2,
         8,
         "Gain module expected to operate on 4frames, but 8 were provided."},
    };

    for (const auto& c : cases)
    {
        Gain gain;
        gain.gainReductions = c.rows;
        EXPECT_FALSE (gain.shapeMatches (c.channels, c.frames));
        EXPECT_EQ (gain.describeShapeMismatch (c.channels, c.frames), c.message);

        // Every sample is 0.25, so any applied reduction would show: -6 dB would give about 0.063.
        std::vector<std::vector<double>> signal (c.channels, std::vector<double> (c.frames, 0.25));
        std::vector<double*> in;
        for (auto& ch : signal)
            in.push_back (ch.data());
        double** out = gain.process (in.data(), c.channels, c.frames);
        for (size_t ch = 0; ch < c.channels; ++ch)
            for (size_t i = 0; i < c.frames; ++i)
                ASSERT_EQ (out[ch][i], 0.25) << c.message << ": a mismatched block passes unchanged";
        // The Gain keeps this count and raises it by one for each mismatched process call, not for
        // each sample.
        EXPECT_EQ (gain.getShapeMismatchCount(), 1) << c.message;
        gain.process (in.data(), c.channels, c.frames);
        EXPECT_EQ (gain.getShapeMismatchCount(), 2) << c.message << ": every mismatched block is counted";
    }

    Gain matching;
    // -10 dB over 16 frames of one channel fits exactly, so 0.25 becomes 0.025.
    matching.gainReductions = {std::vector<double> (16, -10.0)};
    EXPECT_TRUE (matching.shapeMatches (1, 16));
    EXPECT_EQ (matching.describeShapeMismatch (1, 16), "");
    std::vector<double> x (16, 0.25);
    double* in[1] = {x.data()};
    EXPECT_NEAR (matching.process (in, 1, 16)[0][15], 0.025, 1.0e-12) << "a matching block is reduced";
    EXPECT_EQ (matching.getShapeMismatchCount(), 0) << "and not counted";
}
