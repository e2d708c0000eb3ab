// The gate, compressor, chorus, delay and reverb as the chain runs them: each measured
// against the same chain with that stage off, so the amplifier model and the voicing
// filter are in both and cancel out of the comparison.

#include "support/JuceEnvironment.h"
#include "support/ModelInputProbe.h"
#include "support/ProcessorHarness.h"
#include "support/ToneSignals.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace zel::test;

namespace
{
/** A neutral chain (every switchable stage off, flat tone, no cabinet) with one parameter set. */
std::unique_ptr<EqAudioProcessor> chainWith (const char* id, float value, double rate = 48000.0, int block = 256,
                                             juce::AudioPlayHead* head = nullptr, Layout layout = Layout::stereoToStereo)
{
    auto p = std::make_unique<EqAudioProcessor>();
    applyLayout (*p, layout);
    neutralise (*p);
    if (id != nullptr)
        setParameter (*p, id, value);
    p->setPlayHead (head);
    p->prepareToPlay (rate, block);
    return p;
}

/** Largest |y - k x| over [from, to). */
double largestDifference (const std::vector<float>& y, const std::vector<float>& x, double k, size_t from, size_t to)
{
    double m = 0.0;
    for (size_t i = from; i < to; ++i)
        m = std::max (m, std::abs ((double) y[i] - k * (double) x[i]));
    return m;
}

double rmsBetween (const std::vector<float>& y, size_t from, size_t to)
{
    return rms (y, (int) from, (int) (to - from));
}
} // namespace

//==============================================================================
TEST (ChainGate, ReducesQuietInputByTheSquareOfItsDistanceBelowTheThreshold)
{
    // Power level of a sine of amplitude a is 20 log10 (a / sqrt 2). With ratio 0.1 the
    // reduction is -0.1 x (dB below)^2, applied as a power ratio to the amplified signal.
    const struct
    {
        float thresholdDb, inputGainDb;
        double toneDb, expectedGain;
    } cases[] = {
        { -40.0f, 0.0f, -50.0, 0.1 },          // 10 dB below: -10 dB, x0.1 in amplitude
        { -40.0f, 0.0f, -45.0, 0.5623413 },    // 5 dB below: -2.5 dB
        { -40.0f, 0.0f, -30.0, 1.0 },          // above: open, untouched
        { -60.0f, 0.0f, -50.0, 1.0 },          // the threshold is the parameter's
        { -40.0f, 10.0f, -50.0, 1.0 },         // the gate listens after the input gain (x10: +20 dB)
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "threshold " << c.thresholdDb << " dB, tone " << c.toneDb << " dB, input gain "
                                         << c.inputGainDb << " dB");
        const double amplitude = std::sqrt (2.0) * std::pow (10.0, c.toneDb / 20.0);
        auto tone = [amplitude] (int, int i) { return (float) (amplitude * std::sin (twoPi * 220.0 * i / 48000.0)); };

        auto open = chainWith ("input gain", c.inputGainDb);
        auto gated = chainWith ("input gain", c.inputGainDb);
        setParameter (*gated, "noise gate", c.thresholdDb);
        const auto reference = render (*open, 60000, 256, tone)[0];
        const auto out = render (*gated, 60000, 256, tone)[0];

        const double level = rmsBetween (reference, 36000, 60000);
        const double gain = rmsBetween (out, 36000, 60000) / level;
        EXPECT_NEAR (gain, c.expectedGain, 0.05 * c.expectedGain);
        if (c.expectedGain == 1.0)
        {
            EXPECT_LT (largestDifference (out, reference, 1.0, 36000, 60000), 1.0e-3 * level) << "an open gate leaves the sound as it is";
        }
    }
}

TEST (ChainGate, OpensForANoteAfterSilenceWithinItsOpenTime)
{
    // A second of silence, then a note well above the threshold.
    auto note = [] (int, int i) { return i >= 48000 ? (float) (0.1 * std::sin (twoPi * 196.0 * i / 48000.0)) : 0.0f; };
    auto open = chainWith (nullptr, 0.0f);
    auto gated = chainWith ("noise gate", -60.0f);
    const auto reference = render (*open, 72000, 256, note)[0];
    const auto out = render (*gated, 72000, 256, note)[0];
    const double level = rmsBetween (reference, 48000, 72000);

    // Opening from the deepest reduction takes the 5 ms open time; what the filters after the
    // gate still ring of the first milliseconds has died away 50 ms in.
    EXPECT_LT (rmsBetween (out, 48000, 48120), 0.5 * rmsBetween (reference, 48000, 48120)) << "still opening in the first 2.5 ms";
    EXPECT_LT (largestDifference (out, reference, 1.0, 48000 + 2400, 72000), 1.0e-2 * level) << "fully open 50 ms into the note";
}

// Disabled until the gate stops muting the first part of a second after prepare (a mend
// under way on another branch); enable it with that change.
TEST (ChainGate, IsOpenForAPlayedNoteRightAfterPrepare)
{
    // A note from the first frame after prepare: the gate opens within its open time, it
    // does not hold back the start of playing.
    auto note = [] (int, int i) { return (float) (0.1 * std::sin (twoPi * 196.0 * i / 48000.0)); };
    auto open = chainWith (nullptr, 0.0f);
    auto gated = chainWith ("noise gate", -60.0f);
    const auto reference = render (*open, 24000, 256, note)[0];
    const auto out = render (*gated, 24000, 256, note)[0];
    EXPECT_LT (largestDifference (out, reference, 1.0, 4800, 24000), 1.0e-3 * rmsBetween (reference, 4800, 24000))
        << "fully open 100 ms after the start";
}

//==============================================================================
TEST (ChainDelay, EchoesAtTheHostTempoWithTheKnobsMix)
{
    // "delay mix" 0.5: an eighth note at mix 0.3; the dry part is 0.7 of the signal.
    const struct
    {
        const char* what;
        juce::Optional<double> bpm;
        bool hasPosition;
        int echoAt; // -1: no delay
    } cases[] = {
        { "100 BPM from the host", 100.0, true, 14400 },
        { "150 BPM from the host", 150.0, true, 9600 },
        { "a position without tempo: 120 BPM", {}, true, 12000 },
        { "no position: skipped", 100.0, false, -1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TestPlayHead head;
        head.bpm = c.bpm;
        head.hasPosition = c.hasPosition;
        auto dry = chainWith (nullptr, 0.0f, 48000.0, 256, &head);
        auto delayed = chainWith ("delay mix", 0.5f, 48000.0, 256, &head);
        const auto ref = render (*dry, 24000, 256, guitarLikeTone);
        const auto out = render (*delayed, 24000, 256, guitarLikeTone);
        const double level = rmsBetween (ref[0], 0, 24000);
        ASSERT_GT (level, 1.0e-3);

        if (c.echoAt < 0)
        {
            EXPECT_EQ (out, ref) << "the delay did not run";
            continue;
        }
        const auto e = (size_t) c.echoAt;
        for (int ch = 0; ch < 2; ++ch)
        {
            EXPECT_LT (largestDifference (out[(size_t) ch], ref[(size_t) ch], 0.7, 0, e), 1.0e-5 * level * 10.0)
                << "channel " << ch << ": before the echo only the dry share plays";
            EXPECT_GT (rmsOfDifference (out[(size_t) ch], ref[(size_t) ch], 0.7, e, e + 4800), 0.1 * level)
                << "channel " << ch << ": the echo arrives on the beat";
            EXPECT_GT (rmsOfDifference (out[(size_t) ch], ref[(size_t) ch], 0.7, e, e + 48), 0.1 * level)
                << "channel " << ch << ": from its first millisecond, not later";
        }
    }
}

TEST (ChainDelay, WithoutAPlayHeadTheDelayIsSkipped)
{
    auto dry = chainWith (nullptr, 0.0f);
    auto delayed = chainWith ("delay mix", 0.8f);
    EXPECT_EQ (render (*delayed, 9600, 256, guitarLikeTone), render (*dry, 9600, 256, guitarLikeTone));
}

//==============================================================================
TEST (ChainReverb, ScalesTheDryPartAndReturnsTheRoomAfterItsPreDelay)
{
    // Dry share 1 - 0.6 r; the first wet sample leaves the shortest comb and the four
    // delay stages 2679 samples after the input and returns through the rings after the
    // 35 ms offset (1680 samples at 48 kHz, 3360 at 96 kHz).
    const struct
    {
        float reverb;
        double rate, dry;
        size_t wetAt;
    } cases[] = {
        { 1.0f, 48000.0, 0.4, 1680 + 2679 },
        { 0.5f, 48000.0, 0.7, 1680 + 2679 },
        { 0.25f, 48000.0, 0.85, 1680 + 2679 },
        { 1.0f, 96000.0, 0.4, 3360 + 2679 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "reverb " << c.reverb << " at " << c.rate << " Hz");
        auto dry = chainWith (nullptr, 0.0f, c.rate);
        auto wet = chainWith ("reverb", c.reverb, c.rate);
        auto input = [&c] (int, int i) { return guitarLikeTone (0, (int) (i * 48000.0 / c.rate)); };
        const auto ref = render (*dry, 24000, 256, input);
        const auto out = render (*wet, 24000, 256, input);
        const double level = rmsBetween (ref[0], 0, 24000);
        for (int ch = 0; ch < 2; ++ch)
        {
            const auto& y = out[(size_t) ch];
            const auto& x = ref[(size_t) ch];
            EXPECT_LT (largestDifference (y, x, c.dry, 0, c.wetAt), 1.0e-5 * level * 10.0) << "channel " << ch << ": only the scaled dry signal before the room";
            EXPECT_GT (rmsOfDifference (y, x, c.dry, c.wetAt, c.wetAt + 4800), 0.01 * level) << "channel " << ch << ": the room arrives";
        }
    }
}

//==============================================================================
TEST (ChainChorus, KeepsSixTenthsDryAndAddsAWetCopyAtLeastFiveMillisecondsLate)
{
    // "chorus mix" 0.5: wet 0.4 once the 0.2 s ramp has run. A click 0.5 s in: for the
    // first 5 ms only the dry share answers, then the modulated copy (5 to 8.5 ms late) joins.
    const int clickAt = 24000;
    auto click = [] (int, int i) { return i == clickAt ? 0.5f : 0.0f; };
    auto plain = chainWith (nullptr, 0.0f);
    auto chorus = chainWith ("chorus mix", 0.5f);
    const auto ref = render (*plain, 36000, 256, click);
    const auto out = render (*chorus, 36000, 256, click);
    const double level = rmsBetween (ref[0], clickAt, clickAt + 2400);
    ASSERT_GT (level, 1.0e-4);

    const size_t c = (size_t) clickAt;
    for (int ch = 0; ch < 2; ++ch)
    {
        const auto& y = out[(size_t) ch];
        const auto& x = ref[(size_t) ch];
        EXPECT_LT (largestDifference (y, x, 0.6, c, c + 235), 1.0e-3 * level) << "channel " << ch << ": the dry share";
        EXPECT_GT (rmsOfDifference (y, x, 0.6, c + 240, c + 2400), 0.1 * level) << "channel " << ch << ": the wet copy";
    }
}

TEST (ChainChorus, WidensAMonoSourceIntoTwoDifferentChannels)
{
    auto plain = chainWith (nullptr, 0.0f);
    auto chorus = chainWith ("chorus mix", 1.0f);
    const auto ref = render (*plain, 48000, 256, guitarLikeTone);
    const auto out = render (*chorus, 48000, 256, guitarLikeTone);
    EXPECT_EQ (ref[0], ref[1]) << "without the chorus both channels are the same";
    EXPECT_GT (rmsOfDifference (out[0], out[1], 1.0, 24000, 48000), 0.05 * rmsBetween (out[0], 24000, 48000))
        << "the two lines are modulated in opposite phase";
}

//==============================================================================
TEST (ChainCompressor, ChangesTheSoundButKeepsTheLevelIntoTheAmplifier)
{
    // The models record the signal they receive, after the compressor; 200 Hz fills each
    // 480-frame block with whole periods.
    auto tone = [] (int, int i) { return (float) (0.3 * std::sin (twoPi * 200.0 * i / 48000.0)); };
    auto plain = std::make_unique<EqAudioProcessor>(), compressed = std::make_unique<EqAudioProcessor>();
    std::shared_ptr<ModelInputRecord> amp[2];
    for (int k = 0; k < 2; ++k)
    {
        auto& q = k == 0 ? *plain : *compressed;
        neutralise (q);
        amp[k] = probeModelInput (q);
        setParameter (q, "compressor", k == 0 ? 0.0f : 1.0f);
        q.prepareToPlay (48000.0, 480);
        render (q, 91200, 480, tone);
        amp[k]->clear();
        render (q, 4800, 480, tone);
    }
    const double plainLevel = amp[0]->rmsDb(), compressedLevel = amp[1]->rmsDb();
    EXPECT_NEAR (plainLevel, -13.4679, 0.01) << "0.3 / sqrt 2";
    EXPECT_NEAR (compressedLevel, plainLevel, 1.5) << "the auto gain matches the loudness";

    // Playing with dynamics (a loud note every 100 ms over a soft one) the compressor is heard.
    auto dynamic = [] (int, int i) { return (float) (((i / 4800) % 2 ? 0.3 : 0.03) * std::sin (twoPi * 200.0 * i / 48000.0)); };
    auto plainDynamic = chainWith (nullptr, 0.0f);
    auto compressedDynamic = chainWith ("compressor", 1.0f);
    const auto ref = render (*plainDynamic, 96000, 256, dynamic)[0];
    const auto out = render (*compressedDynamic, 96000, 256, dynamic)[0];
    EXPECT_GT (rmsOfDifference (out, ref, 1.0, 48000, 96000), 0.01 * rmsBetween (ref, 48000, 96000))
        << "compression and drive reach the sound";

    // The smallest step of the knob already switches the stage on.
    auto slight = chainWith ("compressor", 0.01f);
    auto plainAgain = chainWith (nullptr, 0.0f);
    EXPECT_NE (render (*slight, 9600, 256, guitarLikeTone), render (*plainAgain, 9600, 256, guitarLikeTone));
}
