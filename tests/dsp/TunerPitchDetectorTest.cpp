/*
 * Tests TunerPitchDetector, which is fed audio blocks through process and publishes a TunerReading
 * that getReading returns. The feed helper cuts a signal into fixed-size blocks and records the
 * reading after each one, so each test can follow when notes appear, are held and are cleared. The
 * tests cover note names, how the lag range, decimation and hop follow the host rate, and accuracy
 * across the guitar range and tuning references. They also cover the level gate and the timing of
 * the first analysis, the hold and the cents decay after a note stops, confirmation of a new note,
 * reset, rejection of noise, whole readings across threads, no allocation on the audio thread, and
 * the processHook switch.
 */
#include "dsp/TunerPitchDetector.h"
#include "support/AudioThreadGuard.h"
#include "support/ToneSignals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace
{
using zel::test::pluck;
using zel::test::sine;

double noteFrequency (int note, double reference, double cents = 0.0)
{
    // Equal temperament with MIDI note 69 at the reference, and cents counted as 1/1200 octave:
    // note 40 at 440 Hz gives 440 × 2^(−29/12) ≈ 82.41 Hz.
    return reference * std::pow (2.0, (note - 69) / 12.0 + cents / 1200.0);
}

/** Feeds a mono signal in host-sized blocks and returns the reading after every block. */
std::vector<TunerReading> feed (TunerPitchDetector& tuner, const std::vector<float>& signal, int blockSize = 256)
{
    std::vector<TunerReading> readings;
    juce::AudioBuffer<float> block (1, blockSize);
    // Trailing samples that do not fill a whole block are never fed.
    for (size_t start = 0; start + (size_t)blockSize <= signal.size(); start += (size_t)blockSize)
    {
        block.copyFrom (0, 0, signal.data() + start, blockSize);
        tuner.process (block);
        readings.push_back (tuner.getReading());
    }
    return readings;
}

struct SteadyCase
{
    const char* name;
    int note;
};

// MIDI notes from the low E string (40) up to E6 (88).
const SteadyCase guitarRange[] = {
    {"E2", 40}, {"A2", 45}, {"D3", 50}, {"G3", 55}, {"B3", 59},
    {"E4", 64}, {"A4", 69}, {"E5", 76}, {"B5", 83}, {"E6", 88},
};
} // namespace

TEST (TunerPitchDetector, NoteNamesFollowTheChromaticScaleAndMarkEverythingElseUnknown)
{
    // The name follows the note modulo 12: 61 gives C# and 127 gives G. Notes outside 0–127 give
    // "?".
    EXPECT_EQ (TunerPitchDetector::noteName (61), "C#");
    EXPECT_EQ (TunerPitchDetector::noteName (69), "A");
    EXPECT_EQ (TunerPitchDetector::noteName (0), "C");
    EXPECT_EQ (TunerPitchDetector::noteName (40), "E");
    EXPECT_EQ (TunerPitchDetector::noteName (127), "G");
    EXPECT_EQ (TunerPitchDetector::noteName (-1), "?");
    EXPECT_EQ (TunerPitchDetector::noteName (128), "?");
}

TEST (TunerPitchDetector, LagRangeAndAnalysisRateFollowTheHostRate)
{
    struct Row
    {
        double rate;
        int maxLag, decimation, hop;
    };
    // Up to 48 kHz the analysis halves the rate; above, it keeps the analysis near
    // 24 kHz so the lowest strings stay inside the lag range.
    const Row rows[] = {{22050.0, 275, 2, 2560}, {44100.0, 512, 2, 2560}, {48000.0, 512, 2, 2560},
                        {88200.0, 512, 4, 5120}, {96000.0, 512, 4, 5120}, {192000.0, 512, 8, 10240}};
    for (const auto& row : rows)
    {
        TunerPitchDetector tuner;
        tuner.prepare (row.rate, 512);
        EXPECT_EQ (tuner.getMaxLag(), row.maxLag) << row.rate;
        EXPECT_EQ (tuner.getDecimation(), row.decimation) << row.rate;
        EXPECT_EQ (tuner.getHopSize(), row.hop) << row.rate;
    }
}

TEST (TunerPitchDetector, SteadyTonesAcrossTheGuitarRangeReadWithinOneCentAtEveryReference)
{
    const double rate = 48000.0;
    for (const double reference : {432.0, 440.0, 448.0})
        for (const auto& c : guitarRange)
            for (const double detune : {-23.0, 0.0, 14.0})
            {
                TunerPitchDetector tuner;
                tuner.prepare (rate, 256);
                tuner.setReferencePitch ((float)reference);
                const auto f = noteFrequency (c.note, reference, detune);
                const auto readings = feed (tuner, pluck (f, rate, (int)(1.5 * rate), 0.3f, 0.0));
                const auto& r = readings.back();
                SCOPED_TRACE (testing::Message()
                              << c.name << " at A4 = " << reference << " Hz, " << detune << " cents");
                ASSERT_TRUE (r.hasNote);
                EXPECT_EQ (r.note, c.note);
                EXPECT_NEAR (r.cents, detune, 1.0);
                // The frequency error, expressed in cents against the true tone.
                EXPECT_NEAR (1200.0 * std::log2 (r.frequency / f), 0.0, 1.0) << "frequency " << r.frequency;
                EXPECT_EQ (r.referencePitch, (float)reference);
                EXPECT_GT (r.confidence, 0.9f);
            }
}

TEST (TunerPitchDetector, LowAndHighStringsReadAtEveryCommonHostRate)
{
    for (const double rate : {22050.0, 44100.0, 88200.0, 96000.0, 192000.0})
        for (const int note : {40, 45, 64, 88})
        {
            TunerPitchDetector tuner;
            tuner.prepare (rate, 512);
            const auto f = noteFrequency (note, 440.0);
            const auto readings = feed (tuner, pluck (f, rate, (int)(1.5 * rate), 0.3f, 0.0), 512);
            const auto& r = readings.back();
            SCOPED_TRACE (testing::Message() << "note " << note << " at " << rate << " Hz");
            ASSERT_TRUE (r.hasNote);
            EXPECT_EQ (r.note, note);
            // At 22.05 kHz the top E sits at eight analysed samples per period, and its
            // upper harmonics fold back: a few cents is what that rate allows.
            EXPECT_NEAR (r.cents, 0.0, rate < 44100.0 && note > 76 ? 3.0 : 1.0);
        }
}

TEST (TunerPitchDetector, PluckedNotesAreNamedWhileTheyRing)
{
    const double rate = 48000.0;
    for (const auto& c : guitarRange)
    {
        TunerPitchDetector tuner;
        tuner.prepare (rate, 128);
        const auto f = noteFrequency (c.note, 440.0, 5.0);
        const auto readings = feed (tuner, pluck (f, rate, (int)(1.0 * rate), 0.5f, 1.5), 128);
        SCOPED_TRACE (c.name);
        // fresh counts only readings that came from a new analysis rather than a held one.
        int fresh = 0;
        for (const auto& r : readings)
            if (r.hasNote && !r.holding)
            {
                ++fresh;
                EXPECT_EQ (r.note, c.note);
                EXPECT_NEAR (r.cents, 5.0, 3.0);
            }
        // At 48 kHz with a 2560-sample hop, 48000 / 2560 = 18.75 analyses fit in one second.
        EXPECT_GE (fresh, 10) << "about 18 analyses fit in one second of a ringing note";
        EXPECT_EQ (readings.back().note, c.note);
    }
}

TEST (TunerPitchDetector, ReferencePitchShiftsTheCentsReading)
{
    TunerPitchDetector tuner;
    tuner.prepare (48000.0, 256);
    tuner.setReferencePitch (442.0f);
    const auto r = feed (tuner, sine (440.0, 48000.0, 48000, 0.3f)).back();
    ASSERT_TRUE (r.hasNote);
    EXPECT_EQ (r.note, 69);
    // 1200 × log2(440 / 442) ≈ −7.85 cents against an A of 442 Hz.
    EXPECT_NEAR (r.cents, -7.85, 0.3);
}

TEST (TunerPitchDetector, FirstAnalysisWaitsForAFullRingAboveTheLevelGate)
{
    const double rate = 48000.0;
    TunerPitchDetector tuner;
    tuner.prepare (rate, 256);

    // Silence: no signal, nothing enters the ring.
    auto readings = feed (tuner, std::vector<float> (48000, 0.0f));
    // With silence the gate stays shut, so no signal is reported.
    EXPECT_FALSE (readings.back().signalPresent);
    EXPECT_FALSE (readings.back().hasNote);

    // A tone well above the gate gets its first reading once 2048 samples are in and a hop has passed.
    readings = feed (tuner, sine (196.0, rate, 48000, 0.2f));
    int firstNote = -1;
    for (size_t i = 0; i < readings.size(); ++i)
        if (readings[i].hasNote)
        {
            firstNote = (int)i;
            break;
        }
    ASSERT_GE (firstNote, 0);
    // The first note shows on block index 9, after ten blocks of 256 = 2560 samples. The
    // 2048-sample ring is already full after eight blocks, but analysis waits for the hop.
    EXPECT_EQ ((firstNote + 1) * 256, 2560) << "first analysis after the first hop with a full ring";
    EXPECT_EQ (readings[(size_t)firstNote].note, 55);
    EXPECT_TRUE (readings[(size_t)firstNote].signalPresent);
}

TEST (TunerPitchDetector, NoteIsHeldForFourTenthsOfASecondThenClearedWhileCentsDecay)
{
    const double rate = 48000.0;
    const int block = 480; // 10 ms
    TunerPitchDetector tuner;
    tuner.prepare (rate, block);
    // Note 57 is A3, tuned 20 cents sharp.
    auto readings = feed (tuner, sine (noteFrequency (57, 440.0, 20.0), rate, 48000, 0.2f), block);
    ASSERT_TRUE (readings.back().hasNote);

    // The note stops; the ring still holds its tail for a few analyses, so the hold
    // is measured from the last fresh detection.
    readings = feed (tuner, std::vector<float> (96000, 0.0f), block);
    int lastFresh = -1;
    for (int i = 0; i < (int)readings.size(); ++i)
        if (readings[(size_t)i].hasNote && !readings[(size_t)i].holding)
            lastFresh = i;
    ASSERT_GE (lastFresh, 0);
    ASSERT_LT (lastFresh, 10) << "the tail leaves the 2048-sample ring within a few blocks";
    const auto last = readings[(size_t)lastFresh];

    for (int i = lastFresh + 1; i < (int)readings.size(); ++i)
    {
        const auto& r = readings[(size_t)i];
        const int blocksSince = i - lastFresh; // 10 ms each
        SCOPED_TRACE (testing::Message() << blocksSince * 10 << " ms after the last detection");
        // Forty blocks of 10 ms make the 400 ms hold; the block at exactly 40 is skipped as the
        // boundary.
        if (blocksSince < 40)
        {
            EXPECT_TRUE (r.hasNote && r.holding && r.signalPresent);
            EXPECT_EQ (r.note, 57);
            EXPECT_EQ (r.frequency, last.frequency);
            EXPECT_EQ (r.cents, last.cents);
        }
        else if (blocksSince > 40)
        {
            EXPECT_FALSE (r.hasNote || r.holding);
            EXPECT_EQ (r.note, -1);
            EXPECT_EQ (r.frequency, 0.0f);
            EXPECT_EQ (r.confidence, 0.0f);
            const auto& previous = readings[(size_t)i - 1];
            if (!previous.hasNote)
            {
                // Cents shrink geometrically, so 20 cents falls below 0.01 after 73 blocks (20 ×
                // 0.9^73 ≈ 0.009), well within the 200 blocks of silence.
                EXPECT_NEAR (r.cents, previous.cents * 0.9f, 1.0e-4f) << "cents shrink by 10 % per block";
            }
        }
    }
    EXPECT_NEAR (last.cents, 20.0f, 1.0f);
    EXPECT_LT (std::abs (readings.back().cents), 0.01f);
    EXPECT_FALSE (readings.back().signalPresent);
}

TEST (TunerPitchDetector, ANewNoteShowsOnlyAfterTwoConfidentDetections)
{
    const double rate = 48000.0;
    // With the block the same size as the hop, each process call gives exactly one analysis.
    const int hop = 2560; // one analysis per block of one hop
    TunerPitchDetector tuner;
    tuner.prepare (rate, hop);

    auto readings = feed (tuner, sine (220.0, rate, hop * 6, 0.2f), hop);
    ASSERT_EQ (readings.back().note, 57);
    ASSERT_FALSE (readings.back().holding);

    // 246.94 Hz is B3, note 59.
    readings = feed (tuner, sine (246.94, rate, hop * 3, 0.2f), hop);
    EXPECT_EQ (readings[0].note, 57) << "first sight of B: A stays, held";
    EXPECT_TRUE (readings[0].holding);
    EXPECT_EQ (readings[1].note, 59) << "second confident sight of B: the display changes";
    EXPECT_FALSE (readings[1].holding);
    EXPECT_EQ (readings[2].note, 59);
}

TEST (TunerPitchDetector, ResetClearsTheReadingButKeepsTheReference)
{
    TunerPitchDetector tuner;
    tuner.prepare (48000.0, 256);
    tuner.setReferencePitch (432.0f);
    feed (tuner, sine (330.0, 48000.0, 24000, 0.3f));
    ASSERT_TRUE (tuner.getReading().hasNote);

    tuner.reset();
    const auto r = tuner.getReading();
    EXPECT_FALSE (r.signalPresent || r.hasNote || r.holding);
    EXPECT_EQ (r.note, -1);
    EXPECT_EQ (r.frequency, 0.0f);
    EXPECT_EQ (r.level, 0.0f);
    EXPECT_EQ (r.referencePitch, 432.0f);

    // After a reset the detector waits for a full ring again.
    const auto readings = feed (tuner, sine (330.0, 48000.0, 2048, 0.3f));
    EXPECT_FALSE (readings.back().hasNote);
}

TEST (TunerPitchDetector, NoiseAndSilenceNeverNameANote)
{
    TunerPitchDetector tuner;
    tuner.prepare (48000.0, 256);
    auto readings = feed (tuner, zel::test::noise (96000, 0.5f, 7));
    for (const auto& r : readings)
        EXPECT_FALSE (r.hasNote) << "white noise has no pitch";
    // Noise still opens the level gate even though it names no note.
    EXPECT_TRUE (readings.back().signalPresent);
}

TEST (TunerPitchDetector, ReadingsCrossThreadsWholeNeverTorn)
{
    // The audio thread alternates between a note and a cleared display; a reader on
    // another thread must always see one whole reading or the other.
    const double rate = 48000.0;
    TunerPitchDetector tuner;
    tuner.prepare (rate, 2560);
    const auto tone = sine (110.0, rate, 2560 * 2, 0.3f);
    const std::vector<float> quiet (2560 * 8, 0.0f);

    std::atomic<bool> done{false};
    std::atomic<int> torn{0}, seen{0};
    std::thread reader (
        [&]
        {
            while (!done.load())
            {
                const auto r = tuner.getReading();
                // Note 45 is A2, the 110 Hz tone; a cleared reading must carry note −1 and a zero
                // frequency.
                const bool consistent = r.hasNote ? (r.note == 45 && r.frequency > 100.0f && r.signalPresent)
                                                  : (r.note == -1 && r.frequency == 0.0f && !r.holding);
                if (!consistent)
                    ++torn;
                ++seen;
            }
        });

    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds (400);
    int flips = 0;
    while (std::chrono::steady_clock::now() < until)
    {
        // A reset before each tone makes every cycle wait for a full ring again. The eight silent
        // hops that follow (20480 samples, about 427 ms) outlast the 400 ms hold.
        tuner.reset();
        feed (tuner, tone, 2560);
        feed (tuner, quiet, 2560);
        ++flips;
    }
    done = true;
    reader.join();
    EXPECT_EQ (torn.load(), 0) << "of " << seen.load() << " readings over " << flips << " note/no-note flips";
    EXPECT_GT (seen.load(), 100);
}

TEST (TunerPitchDetector, ProcessingAndReadingAllocateNothingOncePrepared)
{
    TunerPitchDetector tuner;
    tuner.prepare (48000.0, 256);
    const auto tone = pluck (82.41, 48000.0, 48000, 0.4f);
    juce::AudioBuffer<float> block (2, 256);

    zel::test::AudioThreadCounts counts;
    {
        // The guard counts allocations and locks made inside this scope, including those from
        // reset and setReferencePitch.
        zel::test::ScopedAudioThread guard;
        tuner.reset();
        for (int start = 0; start + 256 <= (int)tone.size(); start += 256)
        {
            block.copyFrom (0, 0, tone.data() + start, 256);
            block.copyFrom (1, 0, tone.data() + start, 256);
            tuner.setReferencePitch (440.0f);
            tuner.process (block);
            (void)tuner.getReading();
        }
        counts = guard.counts();
    }
    EXPECT_TRUE (tuner.getReading().hasNote);
    // Without the guard the counts prove nothing, but the hasNote check above has already run.
    if (!zel::test::audioThreadGuardIsLinked())
        GTEST_SKIP() << "audio-thread guard disabled in this build";
    EXPECT_EQ (counts.total(), 0) << "allocations " << counts.allocations << ", locks " << counts.locks;
}

TEST (TunerPitchDetector, ChainHookResetsOncePerSwitchOnAndNeverTouchesTheAudio)
{
    const double rate = 48000.0;
    TunerPitchDetector tuner;
    tuner.prepare (rate, 512);
    bool resetDone = false;
    const auto tone = sine (110.0, rate, 512 * 40, 0.3f);
    juce::AudioBuffer<float> block (1, 512);
    auto run = [&] (bool enabled, float reference, int blocks)
    {
        for (int b = 0; b < blocks; ++b)
        {
            block.copyFrom (0, 0, tone.data() + 512 * (b % 40), 512);
            // processHook analyses only while enabled. resetDone belongs to the caller: the first
            // enabled call sets it after resetting, and a disabled call clears it so that the next
            // opening resets again.
            tuner.processHook (enabled, resetDone, reference, block);
            // The hook must leave the audio unchanged.
            EXPECT_EQ (block.getSample (0, 7), tone[(size_t)(512 * (b % 40) + 7)]);
        }
    };

    run (true, 432.0f, 40);
    EXPECT_TRUE (resetDone);
    EXPECT_TRUE (tuner.getReading().hasNote);
    EXPECT_EQ (tuner.getReading().referencePitch, 432.0f);

    run (false, 432.0f, 1); // closed: nothing analysed, the next opening resets
    EXPECT_FALSE (resetDone);
    EXPECT_TRUE (tuner.getReading().hasNote) << "a closed tuner leaves its last reading";

    run (true, 440.0f, 1);
    EXPECT_TRUE (resetDone);
    // The reference passed with the opening call is applied even though the reset cleared the
    // note.
    EXPECT_FALSE (tuner.getReading().hasNote) << "reset on opening: waiting for a full ring";
    EXPECT_EQ (tuner.getReading().referencePitch, 440.0f);
}
