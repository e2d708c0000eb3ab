/*
 * Tests a tempo-synced feedback delay at three levels. mapDelayMix turns one knob value, a tempo,
 * a rate and a longest length into note value, mix, feedback and delay samples. processTempoDelay
 * applies that mapping to two FeedbackDelay lines over one block and returns whether it ran.
 * FeedbackDelay::process takes a delay in samples and a mix on each call. Impulses, bursts, noise
 * and DC go through, and the tests check echo timing, level per repeat, filtering, limits to the
 * line's length, and what a line keeps across skipped blocks and delay changes.
 */
#include "dsp/FeedbackDelay.h"
#include "support/ToneSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

TEST (FeedbackDelay, DelayMixKnobPicksNoteValueMixAndFeedbackAlongContinuousCurves)
{
    struct Row
    {
        float d;
        double beats;
        float mix, feedback;
    };
    // Each row is knob value, note length in beats, mix and feedback. The last row, d = 3, gives
    // the same as d = 1, so values above 1 are held at the top.
    const Row rows[] = {
        {0.1f, 0.125, 0.09f, 0.08f},     {0.2f, 0.125, 0.18f, 0.16f},   {0.25f, 0.25, 0.2f, 0.2f},
        {0.3f, 0.25, 0.22f, 0.2285714f}, {0.5f, 0.5, 0.3f, 0.3428571f}, {0.6f, 0.5, 0.32f, 0.4f},
        {0.7f, 0.75, 0.34f, 0.5f},       {0.8f, 0.75, 0.36f, 0.6f},     {0.9f, 1.5, 0.38f, 0.675f},
        {1.0f, 1.5, 0.4f, 0.75f},        {3.0f, 1.5, 0.4f, 0.75f},
    };
    for (const auto& row : rows)
    {
        TempoDelaySettings s;
        // 120 BPM at 48 kHz with a 144000-sample line; a true return means the knob and tempo were
        // usable.
        ASSERT_TRUE (mapDelayMix (row.d, 120.0, 48000.0, 144000, s)) << row.d;
        // Exact comparison holds because every note length here is an exact binary fraction.
        EXPECT_EQ (s.noteBeats, row.beats) << row.d;
        EXPECT_NEAR (s.mix, row.mix, 1.0e-6f) << row.d;
        EXPECT_NEAR (s.feedback, row.feedback, 1.0e-6f) << row.d;
    }
    // Continuity at every break point of the mix and feedback curves.
    for (const float edge : {0.2f, 0.25f, 0.5f, 0.6f, 0.8f})
    {
        TempoDelaySettings below, above;
        // Steps of 1e-4 on either side of a break point may move mix and feedback by at most 1e-3,
        // so no curve jumps there.
        mapDelayMix (edge - 1.0e-4f, 120.0, 48000.0, 144000, below);
        mapDelayMix (edge + 1.0e-4f, 120.0, 48000.0, 144000, above);
        EXPECT_NEAR (below.mix, above.mix, 1.0e-3f) << edge;
        EXPECT_NEAR (below.feedback, above.feedback, 1.0e-3f) << edge;
    }
}

TEST (FeedbackDelay, EchoArrivesOnTheBeatForEveryNoteValueAndTempo)
{
    const double rate = 48000.0;
    struct Note
    {
        float d;
        double beats;
    };
    const Note notes[] = {{0.1f, 0.125}, {0.3f, 0.25}, {0.5f, 0.5}, {0.7f, 0.75}, {0.9f, 1.5}};
    for (const double bpm : {80.0, 120.0, 200.0})
        for (const auto& note : notes)
        {
            FeedbackDelay line0 (rate), line1 (rate);
            TempoDelaySettings s;
            // One beat is 60 / bpm seconds. For example, 120 BPM and half a beat give 0.5 * 48000
            // * 0.5 = 12000 samples, floored.
            const int expected = (int)std::floor (60.0 / bpm * rate * note.beats);
            // The extra 1000 samples leave room after the echo, so it falls inside the buffer.
            std::vector<float> left ((size_t)expected + 1000, 0.0f), right = left;
            left[0] = right[0] = 1.0f;
            ASSERT_TRUE (processTempoDelay (line0, line1, left.data(), right.data(), (int)left.size(), note.d, bpm, s));
            SCOPED_TRACE (testing::Message() << bpm << " BPM, " << note.beats << " beats");
            EXPECT_EQ (s.delaySamples, expected);
            EXPECT_EQ (zel::test::firstAbove (left, 1.0e-4f), expected) << "echo on channel 0";
            EXPECT_EQ (zel::test::firstAbove (right, 1.0e-4f), expected) << "echo on channel 1";
        }

    // Worked values: 120 BPM with d = 1 is 0.75 s, d = 0.1 is 3000 samples; the standalone's 80 BPM gives 1.125 s.
    TempoDelaySettings s;
    mapDelayMix (1.0f, 120.0, rate, 144000, s);
    EXPECT_EQ (s.delaySamples, 36000);
    mapDelayMix (0.1f, 120.0, rate, 144000, s);
    EXPECT_EQ (s.delaySamples, 3000);
    // The standalone tempo of 80 BPM and d = 1 (1.5 beats) give 0.75 * 48000 * 1.5 = 54000
    // samples.
    mapDelayMix (1.0f, tempoForDelay (true, true, 150.0), rate, 144000, s);
    EXPECT_EQ (s.delaySamples, 54000);
}

TEST (FeedbackDelay, TempoComesFromTheHostElseOneTwentyAndTheStandaloneAlwaysUsesEighty)
{
    // The first flag chooses the standalone, which always gives 80. Otherwise the second flag
    // decides between the given tempo and 120.
    EXPECT_EQ (tempoForDelay (false, true, 97.5), 97.5);
    EXPECT_EQ (tempoForDelay (false, false, 97.5), 120.0);
    EXPECT_EQ (tempoForDelay (true, true, 97.5), 80.0);
    EXPECT_EQ (tempoForDelay (true, false, 0.0), 80.0);
}

TEST (FeedbackDelay, UnusableTempoOrKnobAtRestSkipsTheDelayAndKeepsItsEchoes)
{
    const double rate = 48000.0;
    FeedbackDelay line0 (rate), line1 (rate);
    TempoDelaySettings s;
    std::vector<float> x (3000, 0.0f);
    x[0] = 1.0f;
    // With a null right channel only line0 runs. This puts an impulse into a 3000-sample echo and
    // plays 100 samples of it.
    ASSERT_TRUE (processTempoDelay (line0, line1, x.data(), nullptr, 100, 0.1f, 120.0, s));

    const auto nan = std::numeric_limits<double>::quiet_NaN();
    // Zero, negative, NaN and infinite tempos are refused, and the block comes back untouched.
    for (const double bpm : {0.0, -120.0, nan, std::numeric_limits<double>::infinity()})
    {
        std::vector<float> block (1000, 0.25f);
        EXPECT_FALSE (processTempoDelay (line0, line1, block.data(), nullptr, 1000, 0.5f, bpm, s)) << bpm;
        EXPECT_EQ (block, std::vector<float> (1000, 0.25f));
    }
    // A knob at or below a tiny positive value, or NaN, likewise skips the block.
    for (const float d : {0.0f, 0.001f, -1.0f, std::numeric_limits<float>::quiet_NaN()})
    {
        std::vector<float> block (1000, 0.25f);
        EXPECT_FALSE (processTempoDelay (line0, line1, block.data(), nullptr, 1000, d, 120.0, s)) << d;
        EXPECT_EQ (block, std::vector<float> (1000, 0.25f));
    }

    // Switched on again, the old impulse is still in the line and comes out.
    std::vector<float> rest (3000, 0.0f);
    ASSERT_TRUE (processTempoDelay (line0, line1, rest.data(), nullptr, 3000, 0.1f, 120.0, s));
    // The echo lands at 3000 - 100 = 2900 in the new block, so the refused calls neither cleared
    // the line nor moved it on.
    EXPECT_EQ (zel::test::firstAbove (rest, 1.0e-4f, 0), 2900) << "3000-sample echo, 100 samples of it already played";
}

TEST (FeedbackDelay, TemposTooSlowForTheLineAreLimitedToItsLength)
{
    const double rate = 48000.0;
    FeedbackDelay line0 (rate), line1 (rate);
    ASSERT_EQ (line0.getLength(), 144000);
    TempoDelaySettings s;
    std::vector<float> x (150000, 0.0f);
    x[0] = 1.0f;
    // At 10 BPM, 1.5 beats is 6 s * 1.5 = 9 s, or 432000 samples, which is cut to the 144000 the
    // line holds.
    ASSERT_TRUE (processTempoDelay (line0, line1, x.data(), nullptr, (int)x.size(), 1.0f, 10.0, s));
    EXPECT_EQ (s.delaySamples, 144000) << "9 s asked for, 3 s held";
    EXPECT_EQ (zel::test::firstAbove (x, 1.0e-4f), 144000);

    // Direct calls are limited too.
    std::vector<float> y (10, 1.0f);
    // A delay of zero and one far past the line's length must still give finite output.
    line0.process (y.data(), 10, 0, 0.5f);
    line0.process (y.data(), 10, 1 << 30, 0.5f);
    EXPECT_TRUE (zel::test::allFinite (y.data(), 10));
}

TEST (FeedbackDelay, EachRepeatIsQuieterByTheFeedbackAndDarker)
{
    const double rate = 48000.0;
    // Mix, feedback and echo time at 120 BPM of three knob positions, from the knob's table.
    const struct
    {
        float d, mix, feedback;
        int delaySamples;
    } settings[] = {{0.3f, 0.22f, 0.2285714f, 6000}, {0.7f, 0.34f, 0.5f, 18000}, {1.0f, 0.4f, 0.75f, 36000}};
    for (const auto& setting : settings)
    {
        const float d = setting.d;
        FeedbackDelay line0 (rate), line1 (rate);
        TempoDelaySettings s;
        const int D = setting.delaySamples;
        // A 1 kHz burst of 5 ms, then silence for six repeats.
        std::vector<float> x ((size_t)D * 6, 0.0f);
        // 240 samples at 48 kHz is 5 ms.
        const auto burst = zel::test::sine (1000.0, rate, 240, 0.5f);
        std::copy (burst.begin(), burst.end(), x.begin());
        processTempoDelay (line0, line1, x.data(), nullptr, (int)x.size(), d, 120.0, s);

        std::vector<double> echoes;
        for (int k = 1; k < 6; ++k)
            echoes.push_back (zel::test::rms (x, k * D, 480));
        SCOPED_TRACE (testing::Message() << "d " << d << ", feedback " << setting.feedback);
        // The window is twice as long as the burst, so its RMS is the burst's times sqrt(0.5),
        // scaled by the mix, within 10%.
        EXPECT_NEAR (echoes[0], setting.mix * zel::test::rms (burst, 0, 240) * std::sqrt (0.5), 0.1 * echoes[0])
            << "first echo at the mix";
        for (size_t k = 1; k < echoes.size(); ++k)
        {
            const double ratio = echoes[k] / echoes[k - 1];
            // Each repeat loses a little more than the feedback alone, since the echo filters also
            // take some, but stays above 90% of it for a 1 kHz tone.
            EXPECT_LT (ratio, setting.feedback) << "repeat " << k;
            EXPECT_GT (ratio, 0.9 * setting.feedback) << "repeat " << k << ": 1 kHz sits in the echo band";
        }
    }
    // Low and high content fade faster than the mids: 80 Hz and 10 kHz lose more per pass than 1 kHz.
    auto passGain = [rate] (double frequency)
    {
        FeedbackDelay line (rate);
        // With no feedback a single pass is measured.
        line.feedback = 0.0f;
        auto x = zel::test::sine (frequency, rate, 12000, 0.5f);
        // A mix of 1 leaves no dry share, so the output from sample 6000 on is the settled echo
        // alone. Dividing by the sine's RMS of 0.5 / sqrt(2) gives the pass gain.
        line.process (x.data(), 12000, 3000, 1.0f);
        return zel::test::rms (x, 6000, 6000) / (0.5 / std::sqrt (2.0));
    };
    EXPECT_LT (passGain (80.0), 0.9 * passGain (1000.0));
    EXPECT_LT (passGain (10000.0), 0.6 * passGain (1000.0));
}

namespace
{
/** The echo of one pass written out plainly in double: the input of `delay` samples ago
    through a one-pole high-pass at 150 Hz and a one-pole low-pass at 5 kHz. */
std::vector<double> filteredEcho (const std::vector<float>& x, int delay, double rate)
{
    // Both one-pole coefficients are exp(-2 pi f / rate), for 150 Hz and 5 kHz.
    const double c = std::exp (-zel::test::twoPi * 150.0 / rate), p = std::exp (-zel::test::twoPi * 5000.0 / rate);
    std::vector<double> echo (x.size(), 0.0);
    double previousIn = 0.0, high = 0.0, low = 0.0;
    // Before `delay` samples the line is still empty, so the echo stays zero there.
    for (size_t i = (size_t)delay; i < x.size(); ++i)
    {
        const double r = x[i - (size_t)delay];
        // A one-pole high-pass written as the input difference plus the decayed last output.
        high = c * (r - previousIn + high);
        previousIn = r;
        // A one-pole low-pass blends the high-passed value with its own last output.
        low = (1.0 - p) * high + p * low;
        echo[i] = low;
    }
    return echo;
}
} // namespace

TEST (FeedbackDelay, WithoutFeedbackTheOutputIsDryPlusOneFilteredEcho)
{
    for (const double rate : {48000.0, 44100.0})
    {
        FeedbackDelay line (rate);
        line.feedback = 0.0f;
        const auto input = zel::test::noise (8000, 0.5f, 9);
        auto output = input;
        line.process (output.data(), 8000, 1000, 0.3f);
        const auto echo = filteredEcho (input, 1000, rate);
        double echoEnergy = 0.0;
        for (int i = 0; i < 8000; ++i)
        {
            // The output is (1 - mix) dry plus mix echo, here 0.7 and 0.3. The 2e-6 tolerance
            // allows for float against double.
            ASSERT_NEAR (output[(size_t)i], input[(size_t)i] * 0.7 + 0.3 * echo[(size_t)i], 2.0e-6) << rate << " Hz, " << i;
            echoEnergy += echo[(size_t)i] * echo[(size_t)i];
        }
        // Mean echo power over the 7000 samples after the delay must be clearly above zero.
        EXPECT_GT (echoEnergy / 7000.0, 0.01) << "the echo is a real part of the output";
    }
}

TEST (FeedbackDelay, DirectCurrentNeverBuildsUpThroughTheEchoes)
{
    const double rate = 48000.0;
    FeedbackDelay line0 (rate), line1 (rate);
    TempoDelaySettings s;
    // Ten seconds of constant 0.8, fed in 512-sample blocks at 200 BPM with d = 1.
    std::vector<float> x ((size_t)rate * 10, 0.8f);
    for (size_t start = 0; start < x.size(); start += 512)
        processTempoDelay (line0, line1, x.data() + start, nullptr, (int)std::min<size_t> (512, x.size() - start), 1.0f,
                           200.0, s);
    // The output settles at the dry share of the input; the echo path carries none of the DC.
    const auto tail = (int)rate;
    double mean = 0.0;
    for (size_t i = x.size() - (size_t)tail; i < x.size(); ++i)
        mean += x[i];
    mean /= tail;
    // s holds the settings of the last block. With mix 0.4 the settled output is 0.8 * 0.6 = 0.48.
    EXPECT_NEAR (mean, 0.8 * (1.0 - s.mix), 1.0e-3);
    EXPECT_LT (zel::test::peak (x.data() + x.size() - tail, tail), 0.8f * (1.0f - s.mix) + 1.0e-3f);
}

TEST (FeedbackDelay, ShorterDelayBetweenBlocksTakesEffectAtOnceWithoutClearing)
{
    const double rate = 48000.0;
    FeedbackDelay line (rate);
    line.feedback = 0.5f;
    auto x = zel::test::noise (60000, 0.5f, 2);
    // A long delay first leaves positions that lie far past the shorter delay of the next call.
    line.process (x.data(), 50000, 54000, 0.4f); // indices far beyond the next length
    line.process (x.data() + 50000, 10000, 3000, 0.4f);
    EXPECT_TRUE (zel::test::allFinite (x.data(), 60000));
    // Output must stay finite and bounded right after the shrink.
    EXPECT_LT (zel::test::peak (x.data(), 60000), 2.0f);

    line.reset();
    std::vector<float> silence (60000, 0.0f);
    line.process (silence.data(), 60000, 3000, 0.4f);
    // After reset, silence in must give exact zeros out, so nothing of the old contents remains.
    EXPECT_EQ (zel::test::peak (silence.data(), 60000), 0.0f) << "reset empties the line";
}

TEST (FeedbackDelay, AfterAChangeOfDelayTimeTheEchoArrivesAtTheNewTime)
{
    // A line played with noise at one delay time, then at another: a click played once the
    // old contents have come round comes back exactly the new time later, whether the line
    // shrank or grew, and only once more per pass (feedback 0.5).
    struct Change
    {
        int before, after;
    };
    // The cases are a large shrink, a moderate shrink, a grow, and a shrink by one sample.
    for (const auto change : {Change{54000, 3000}, Change{36000, 9600}, Change{3000, 20000}, Change{9600, 9599}})
    {
        SCOPED_TRACE (testing::Message() << change.before << " -> " << change.after << " samples");
        FeedbackDelay line (48000.0);
        line.feedback = 0.5f;
        auto noise = zel::test::noise (60000, 0.5f, 3);
        for (int start = 0; start < 60000; start += 500)
            line.process (noise.data() + start, 500, change.before, 0.4f);

        // After the change: silence long enough for the old contents to pass and die away.
        const int settle = 40 * change.after;
        for (int done = 0; done < settle; done += 512)
        {
            std::vector<float> quiet (512, 0.0f);
            line.process (quiet.data(), 512, change.after, 0.4f);
        }

        const int clickAt = 100;
        // Room for the click, two echo periods and 200 samples more.
        std::vector<float> y ((size_t)(clickAt + 2 * change.after + 200), 0.0f);
        y[(size_t)clickAt] = 1.0f;
        for (int start = 0; start < (int)y.size(); start += 256)
            line.process (y.data() + start, std::min (256, (int)y.size() - start), change.after, 0.4f);

        // The dry share is 1 - 0.4 = 0.6.
        EXPECT_FLOAT_EQ (y[(size_t)clickAt], 0.6f) << "the dry share";
        int first = -1;
        for (int i = clickAt + 1; i < (int)y.size(); ++i)
            if (std::abs (y[(size_t)i]) > 1.0e-6f)
            {
                first = i;
                break;
            }
        // The first sample above 1e-6 after the click must lie exactly the new delay later.
        EXPECT_EQ (first - clickAt, change.after) << "the echo arrives the new delay time after the click";
        double echo = 0.0, between = 0.0;
        for (int i = clickAt + change.after; i < clickAt + change.after + 50; ++i)
            echo = std::max (echo, (double)std::abs (y[(size_t)i]));
        for (int i = clickAt + 1; i < clickAt + change.after; ++i)
            between = std::max (between, (double)std::abs (y[(size_t)i]));
        // The peak over the 50 samples from the echo's arrival on must exceed 0.1.
        EXPECT_GT (echo, 0.1) << "a real echo (0.4 of the filtered click)";
        EXPECT_LT (between, 1.0e-6) << "nothing of the old line before it";
    }
}

TEST (FeedbackDelay, PrepareSizesTheLineForThreeSecondsAtTheNewRate)
{
    FeedbackDelay line (48000.0);
    EXPECT_EQ (line.getLength(), 144000);
    for (const auto& [rate, length] : {std::pair{44100.0, 132300}, {96000.0, 288000}, {22050.0, 66150}})
    {
        // Length is three seconds of samples, so 44100 Hz gives 132300.
        line.prepare (rate);
        EXPECT_EQ (line.getLength(), length);
        EXPECT_EQ (line.getSampleRate(), rate);
    }
    // A negative rate keeps the line at the 22050 Hz length set last.
    line.prepare (-1.0); // ignored
    EXPECT_EQ (line.getLength(), 66150);
}
