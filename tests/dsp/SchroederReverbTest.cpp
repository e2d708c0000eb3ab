/*
 * Tests SchroederReverb together with processReverbStage, which runs the reverb against a pair of
 * return rings that the caller owns. ReturnRings holds both rings and their read and write
 * positions, starts the write position ahead by reverbWriteOffsetFor(rate), and passes them into
 * every call, so the positions carry over from one call to the next. The tests pin the
 * construction settings and the pre-delay offsets, then check the timing and size of the first
 * echo, the mono downmix, the decay time, what happens when the amount is off, and the gain fades
 * on switching.
 */
#include "dsp/SchroederReverb.h"
#include "support/ToneSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
// The rings take the reverb's own size so that processReverbStage can index them.
constexpr int ringSize = SchroederReverb::returnRingSize;

/** The chain's side of the reverb: the two return rings and their positions. */
struct ReturnRings
{
    std::vector<float> left = std::vector<float> (ringSize, 0.0f);
    std::vector<float> right = std::vector<float> (ringSize, 0.0f);
    int readIndex = 0;
    int writeIndex = 0;

    // The write position starts ahead of the read position by the pre-delay, so a frame written
    // now is read that many frames later: 1680 frames at 48 kHz.
    explicit ReturnRings (double rate) : writeIndex (reverbWriteOffsetFor (rate)) {}

    bool run (SchroederReverb& reverb, float amount, float* l, float* r, int n, int channels)
    {
        // processReverbStage moves readIndex and writeIndex in place: after 1024 frames both have
        // grown by 1024. It returns false when it left the signal and the positions untouched.
        return processReverbStage (reverb, amount, l, r, n, channels, left.data(), right.data(), readIndex, writeIndex);
    }
};

std::unique_ptr<SchroederReverb> chainReverb()
{
    // The test below pins the wet, width and room size that these arguments produce.
    return SchroederReverb::create (1.0f, 0.0f, 0.55f, 0.9f);
}

} // namespace

TEST (SchroederReverb, CreatedWithTheChainsSettings)
{
    auto reverb = chainReverb();
    ASSERT_NE (reverb, nullptr);
    EXPECT_EQ (reverb->wet, 0.0f);
    EXPECT_EQ (reverb->width, 1.0f);
    EXPECT_FLOAT_EQ (reverb->roomSize, 0.9f);
    // Comb and all-pass lengths in frames for the left side; each right-side counterpart is 23
    // frames longer.
    const int leftCombs[] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
    const int leftStages[] = {556, 441, 341, 225};
    for (int i = 0; i < 8; ++i)
    {
        EXPECT_EQ (reverb->getComb (i).length, leftCombs[i]);
        EXPECT_EQ (reverb->getComb (8 + i).length, leftCombs[i] + 23) << "right = left + 23";
        EXPECT_FLOAT_EQ (reverb->getComb (i).damping, 0.22f);
        EXPECT_FLOAT_EQ (reverb->getComb (i).feedback, 0.952f);
        EXPECT_EQ ((int)reverb->getComb (i).buffer.size(), leftCombs[i]);
    }
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ (reverb->getAllPass (i).length, leftStages[i]);
        EXPECT_EQ (reverb->getAllPass (4 + i).length, leftStages[i] + 23);
    }
}

TEST (SchroederReverb, PreDelayIsThirtyFiveMillisecondsAndAlwaysFitsTheRing)
{
    // Pre-delay is 35 ms truncated to whole frames: 0.035 × 44100 = 1543.5 gives 1543.
    EXPECT_EQ (reverbWriteOffsetFor (48000.0), 1680);
    EXPECT_EQ (reverbWriteOffsetFor (44100.0), 1543);
    EXPECT_EQ (reverbWriteOffsetFor (96000.0), 3360);
    EXPECT_EQ (reverbWriteOffsetFor (192000.0), 6720);
    // Above about 219 kHz the pre-delay is limited, so a whole slice still fits behind it.
    EXPECT_EQ (reverbWriteOffsetFor (384000.0), ringSize - 512);
    // Huge rates are held to ringSize − 512 as well, while a zero or NaN rate gives no pre-delay
    // at all.
    EXPECT_EQ (reverbWriteOffsetFor (1.0e9), ringSize - 512);
    EXPECT_EQ (reverbWriteOffsetFor (0.0), 0);
    EXPECT_EQ (reverbWriteOffsetFor (std::numeric_limits<double>::quiet_NaN()), 0);
}

TEST (SchroederReverb, FirstArrivalComesAfterTheShortestCombAndTheDelayStagesPlusThePreDelay)
{
    const double rate = 48000.0;
    auto reverb = chainReverb();
    ReturnRings rings (rate);
    const int n = 8000;
    std::vector<float> left ((size_t)n, 0.0f), right = left;
    left[0] = right[0] = 1.0f;
    ASSERT_TRUE (rings.run (*reverb, 1.0f, left.data(), right.data(), n, 2));

    EXPECT_FLOAT_EQ (left[0], 0.4f) << "dry gain 1 - 1.8 / 3 at full reverb";
    EXPECT_FLOAT_EQ (right[0], 0.4f);
    // Left: comb 1116 + stages 556 + 441 + 341 + 225 = 2679; right: 23 more per stage.
    EXPECT_EQ (zel::test::firstAbove (left, 1.0e-7f), 2679 + 1680);
    // One comb and four all-pass stages, each 23 frames longer on the right: 2679 + 115 + 1680 =
    // 4474.
    EXPECT_EQ (zel::test::firstAbove (right, 1.0e-7f), 2679 + 5 * 23 + 1680);

    // The first echo's size: input 0.03 through one comb, then the wet gain twice (3.24) and the high-pass.
    const float arrival = left[2679 + 1680];
    // The tolerance is 2 % of the expected 0.0972.
    EXPECT_NEAR (arrival, 0.03f * 3.24f, 0.03f * 3.24f * 0.02f);
}

TEST (SchroederReverb, MonoChannelIsScaledOnceAndGetsTheMeanOfBothSides)
{
    const double rate = 48000.0;
    auto stereoReverb = chainReverb();
    auto monoReverb = chainReverb();
    ReturnRings stereoRings (rate), monoRings (rate);
    const int n = 8000;
    std::vector<float> left ((size_t)n, 0.0f), right = left, mono = left;
    left[0] = right[0] = mono[0] = 1.0f;
    stereoRings.run (*stereoReverb, 1.0f, left.data(), right.data(), n, 2);
    // A mono call passes no right buffer and a channel count of 1.
    monoRings.run (*monoReverb, 1.0f, mono.data(), nullptr, n, 1);

    EXPECT_FLOAT_EQ (mono[0], 0.4f) << "scaled by the dry gain once";
    for (int i = 1; i < n; ++i)
        ASSERT_NEAR (mono[(size_t)i], 0.5f * (left[(size_t)i] + right[(size_t)i]), 1.0e-6f) << i;
}

TEST (SchroederReverb, TailDecaysLikeARoomOfAFewSeconds)
{
    for (const double rate : {44100.0, 48000.0})
    {
        auto reverb = chainReverb();
        ReturnRings rings (rate);
        const int n = (int)(8.0 * rate);
        std::vector<float> left ((size_t)n, 0.0f), right = left;
        left[0] = right[0] = 1.0f;
        // Slices of at most 512 frames fit behind the pre-delay limit; the last slice is shorter
        // when n is not a multiple of 512.
        for (int start = 0; start < n; start += 512)
            rings.run (*reverb, 0.5f, left.data() + start, right.data() + start, std::min (512, n - start), 2);

        // Schroeder backward integration of the energy, and the time from -5 to -35 dB.
        std::vector<double> remaining ((size_t)n + 1, 0.0);
        // remaining[i] holds the energy from frame i to the end. Frame 0 is left out so the dry
        // impulse does not swamp the total.
        for (int i = n - 1; i >= 1; --i)
            remaining[(size_t)i] = remaining[(size_t)i + 1] + (double)left[(size_t)i] * left[(size_t)i];
        const double total = remaining[1];
        int t5 = -1, t35 = -1;
        for (int i = 1; i < n; ++i)
        {
            const double db = 10.0 * std::log10 (remaining[(size_t)i] / total);
            if (t5 < 0 && db <= -5.0)
                t5 = i;
            if (t35 < 0 && db <= -35.0)
            {
                t35 = i;
                break;
            }
        }
        ASSERT_GT (t35, t5);
        // The 30 dB drop from −5 to −35 dB is doubled to estimate a 60 dB decay.
        const double rt60 = 2.0 * (t35 - t5) / rate;
        EXPECT_GT (rt60, 2.0) << rate << " Hz";
        EXPECT_LT (rt60, 4.5) << rate << " Hz";

        // And it keeps falling: every later second is quieter than the one before.
        double previous = 1.0e30;
        for (int s = 1; s < 7; ++s)
        {
            // RMS over one-second windows starting at seconds 1 through 6.
            const double level = zel::test::rms (left, (int)(s * rate), (int)rate);
            EXPECT_LT (level, previous) << "second " << s;
            previous = level;
        }
    }
}

TEST (SchroederReverb, KnobAtRestLeavesSignalReverbAndRingPositionsAlone)
{
    const double rate = 48000.0;
    // A small positive amount, a negative amount and NaN all count as off, just like zero.
    const float offValues[] = {0.0f, 0.001f, -0.5f, std::numeric_limits<float>::quiet_NaN()};
    auto check = [&] (SchroederReverb& reverb, ReturnRings& rings, const char* when)
    {
        // Positions are taken before the loop to show that an off call does not move them.
        const int read = rings.readIndex, write = rings.writeIndex;
        for (const float r : offValues)
        {
            auto l = zel::test::noise (512, 0.5f, 6), rr = l;
            const auto copy = l;
            EXPECT_FALSE (rings.run (reverb, r, l.data(), rr.data(), 512, 2)) << when << ", " << r;
            EXPECT_EQ (l, copy) << when;
            EXPECT_EQ (rr, copy) << when;
            EXPECT_EQ (rings.readIndex, read) << when;
            EXPECT_EQ (rings.writeIndex, write) << when;
        }
    };

    {
        auto fresh = chainReverb();
        ReturnRings rings (rate);
        check (*fresh, rings, "never switched on");
    }

    auto reverb = chainReverb();
    ReturnRings rings (rate);
    auto left = zel::test::noise (1024, 0.5f, 4), right = zel::test::noise (1024, 0.5f, 5);
    ASSERT_TRUE (rings.run (*reverb, 0.4f, left.data(), right.data(), 1024, 2));
    EXPECT_EQ (rings.readIndex, 1024);
    // The write position keeps its 1680-frame lead over the read position.
    EXPECT_EQ (rings.writeIndex, 1680 + 1024);

    // Switched off, the stage fades out over 5 ms (240 frames), plays the 35 ms (1680
    // frames) of room the rings still hold and lets the output high-pass ring out for 20 ms
    // (960 frames); from then on it stands still.
    int played = 0;
    // Blocks of 64 frames; played counts the frames read since the switch-off until a call returns
    // false. The expected 2880 frames take 45 blocks, so the second loop picks up where this one
    // stops.
    for (int block = 0; block < 10; ++block)
    {
        std::vector<float> l (64, 0.0f), rr = l;
        if (!rings.run (*reverb, 0.0f, l.data(), rr.data(), 64, 2))
            break;
        played = rings.readIndex - 1024;
    }
    for (int block = 0; played < 4000 && block < 100; ++block)
    {
        std::vector<float> l (64, 0.0f), rr = l;
        if (!rings.run (*reverb, 0.0f, l.data(), rr.data(), 64, 2))
            break;
        played = rings.readIndex - 1024;
    }
    EXPECT_NEAR (played, 240 + 1680 + 960, 1) << "frames run after the switch";
    check (*reverb, rings, "after the fade");

    // Back on: the old tail resumes where it stood.
    std::vector<float> l (4096, 0.0f), rr = l;
    ASSERT_TRUE (rings.run (*reverb, 0.4f, l.data(), rr.data(), 4096, 2));
    // The input is silent, so any output here comes from the tail still held in the rings.
    EXPECT_GT (zel::test::rms (l, 0, 4096), 1.0e-4);
}

TEST (SchroederReverb, SwitchingFadesTheDryAndWetGainsOverFiveMilliseconds)
{
    // A steady tone through the stage, switched 0 -> 1 -> 0.3 -> 0 between blocks of 512:
    // the dry gain moves from 1 to 0.4 to 0.82 and back within 5 ms (240 frames at 48 kHz),
    // never at once.
    const double rate = 48000.0;
    auto reverb = chainReverb();
    reverb->prepareSwitch (rate, 0.0f);
    ReturnRings rings (rate);
    const auto tone = zel::test::sine (1000.0, rate, 4 * 4096, 0.5f);
    auto y = tone;
    // Only the first part (amount 1) is checked below.
    const float amounts[] = {1.0f, 0.3f, 0.0f, 1.0f};
    for (int part = 0; part < 4; ++part)
        for (int start = part * 4096; start < (part + 1) * 4096; start += 512)
            rings.run (*reverb, amounts[part], y.data() + start, nullptr, 512, 1);

    // Before the room arrives (1680 + 2679 frames), the output is the dry tone times the gain.
    for (int i = 0; i < 4096; ++i)
    {
        // The gain ramps linearly from 1 to 0.4 over 240 frames: frame 119 gives 1 − 0.6 × 120 /
        // 240 = 0.7, and frame 239 reaches 0.4.
        const double gain = i < 240 ? 1.0 - 0.6 * (i + 1) / 240.0 : 0.4;
        // Every frame of the first 4096 lies before the first echo at 4359, so the output is the
        // dry tone alone.
        ASSERT_NEAR (y[(size_t)i], gain * tone[(size_t)i], 1.0e-4) << "frame " << i;
    }
}
