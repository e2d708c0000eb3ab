// What the effects remember: a delay brought back from "delay mix" 0 starts empty, and a
// host that releases and prepares again gets the sound of a fresh start, with every
// stage's history gone (reverb tail, echoes, chorus lines, filter states).

#include "support/AudioThreadGuard.h"
#include "support/HostAutomation.h"
#include "support/JuceEnvironment.h"
#include "support/ProcessorHarness.h"
#include "support/ToneSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>

using namespace zel::test;

namespace
{
constexpr double rate = 48000.0;

/** Strummed chords, a chord of three plucks every half second, within [from, to) of each
    span given; silence elsewhere. */
std::function<float (int, int)> chordsDuring (std::vector<std::pair<int, int>> spans)
{
    const int strum = (int) (0.5 * rate);
    auto chord = std::make_shared<std::vector<float>> ((size_t) strum, 0.0f);
    for (double f : { 110.0, 164.81, 220.0 })
    {
        const auto note = pluck (f, rate, strum, 0.3f, 0.6);
        for (size_t i = 0; i < note.size(); ++i)
            (*chord)[i] += note[i];
    }
    return [chord, spans, strum] (int, int frame)
    {
        for (const auto& [from, to] : spans)
            if (frame >= from && frame < to)
                return (*chord)[(size_t) ((frame - from) % strum)];
        return 0.0f;
    };
}

double peakDb (const std::vector<float>& y, size_t from, size_t to)
{
    double peak = 0.0;
    for (size_t i = from; i < to && i < y.size(); ++i)
        peak = std::max (peak, (double) std::abs (y[i]));
    return peak > 0.0 ? 20.0 * std::log10 (peak) : -400.0;
}

} // namespace

TEST (EffectHistory, ADelayBroughtBackFromZeroReplaysNoEchoOfItsEarlierUse)
{
    // A player uses a long delay on a loud passage, turns it off as the passage ends and
    // on again a little later, into silence, at a short echo; then plays one more chord and
    // turns the echo long again. Nothing of the passage may come back, neither at once nor
    // from the part of the line the short echo left alone. A twin processor that heard the
    // same passage with the delay off is the reference: from the block the delay returns in,
    // both must sound the same, the echoes of the new chord included.
    const int block = 256;
    const int loud = (int) (1.5 * rate);
    const int back = loud + (int) (0.3 * rate); // delay mix back on, on silence
    const int chord = back + (int) (0.25 * rate);
    const int longAgain = back + (int) (1.0 * rate);
    const int total = longAgain + (int) (2.0 * rate);
    const auto input = chordsDuring ({ { 0, loud }, { chord, chord + (int) (0.5 * rate) } });

    // At 120 BPM: 0.9 is a dotted quarter (0.75 s) with feedback 0.675, 0.15 a thirty-second
    // note (31 ms) with feedback 0.12.
    const std::vector<AutomationPoint> withDelay { { 0, "delay mix", 0.9f },
                                                   { loud, "delay mix", 0.0f },
                                                   { back, "delay mix", 0.15f },
                                                   { longAgain, "delay mix", 0.9f } };
    const std::vector<AutomationPoint> withoutDelay { { 0, "delay mix", 0.0f },
                                                      { back, "delay mix", 0.15f },
                                                      { longAgain, "delay mix", 0.9f } };

    for (const auto layout : { Layout::monoToMono, Layout::stereoToStereo })
    {
        SCOPED_TRACE (layoutName (layout));
        TestPlayHead head;
        head.bpm = 120.0;

        EqAudioProcessor used, unused;
        for (auto* p : { &used, &unused })
        {
            ASSERT_TRUE (applyLayout (*p, layout));
            neutralise (*p);
            p->setPlayHead (&head);
            p->prepareToPlay (rate, block);
        }

        AudioThreadCounts counts;
        const auto a = renderAutomation (used, total, block, withDelay, input, MessageLoopBetweenBlocks::none, &counts);
        const auto b = renderAutomation (unused, total, block, withoutDelay, input, MessageLoopBetweenBlocks::none);

        // The passage went through the delay, and the delay works again after its return:
        // the new chord's echoes ring on after it ends.
        ASSERT_GT (peakDb (a[0], (size_t) (loud - block), (size_t) loud), -20.0) << "no echoes during the passage";
        const int chordEnd = chord + (int) (0.5 * rate);
        EXPECT_GT (peakDb (a[0], (size_t) chordEnd + 256, (size_t) chordEnd + 1500), -40.0) << "no echo after the return";
        const size_t from = (size_t) (back / block * block); // the block the host turns it on in
        for (size_t c = 0; c < a.size(); ++c)
        {
            // Silence in, silence out, until the new chord.
            EXPECT_LT (peakDb (a[c], from, (size_t) chord), -120.0) << "channel " << c << ": echoes of the passage";
            double worst = 0.0;
            size_t at = from;
            for (size_t i = from; i < a[c].size(); ++i)
                if (std::abs (a[c][i] - b[c][i]) > worst)
                {
                    worst = std::abs (a[c][i] - b[c][i]);
                    at = i;
                }
            EXPECT_LT (worst, 1.0e-7) << "channel " << c << ": the returned delay differs from one never used by "
                                      << 20.0 * std::log10 (worst) << " dBFS at " << (double) at / rate << " s";
        }
        EXPECT_EQ (counts.total(), 0) << "allocations, frees or locks while the delay came and went";
    }
}

TEST (EffectHistory, ARenderAfterReleaseAndPrepareIsTheFirstRenderAgain)
{
    // A host bounces a song, releases, prepares again and bounces it once more: both
    // bounces must be the same. Every effect is on and moving, so each keeps a history
    // (reverb tail, echoes, chorus lines, the tone controls' filter states); the chorus
    // and delay are turned off near the end, as a song's automation may leave them.
    const int block = 512;
    const int total = (int) (3.0 * rate);
    const auto phrase = guitarPhrase (rate, 0.25f);
    const auto input = [&phrase] (int c, int frame)
    { return (float) (c == 0 ? 1.0 : 0.9) * phrase[(size_t) frame % phrase.size()]; };
    const std::vector<AutomationPoint> song {
        { 0, "reverb", 0.7f },      { 0, "delay mix", 0.6f },  { 0, "chorus mix", 0.5f },
        { 0, "eq1", 4.0f },         { 0, "eq2", -3.5f },       { 0, "compressor", 0.4f },
        { (int) (2.5 * rate), "chorus mix", 0.0f },            { (int) (2.5 * rate), "delay mix", 0.0f },
    };

    for (const auto layout : { Layout::monoToStereo, Layout::stereoToStereo })
    {
        SCOPED_TRACE (layoutName (layout));
        TestPlayHead head;
        head.bpm = 100.0;
        EqAudioProcessor p;
        ASSERT_TRUE (applyLayout (p, layout));
        p.setPlayHead (&head);

        // The host sets the song's opening values before each prepare, as it does before a bounce.
        const auto openSong = [&]
        {
            for (const auto& point : song)
                if (point.frame == 0)
                    setParameter (p, point.id.c_str(), point.value);
        };
        openSong();
        p.prepareToPlay (rate, block);
        const auto first = renderAutomation (p, total, block, song, input, MessageLoopBetweenBlocks::none);
        p.releaseResources();
        openSong();
        p.prepareToPlay (rate, block);
        const auto second = renderAutomation (p, total, block, song, input, MessageLoopBetweenBlocks::none);

        for (size_t c = 0; c < first.size(); ++c)
        {
            ASSERT_GT (peakDb (first[c], 0, first[c].size()), -30.0) << "channel " << c << " is silent";
            double worst = 0.0;
            size_t at = 0;
            for (size_t i = 0; i < first[c].size(); ++i)
                if (std::abs (first[c][i] - second[c][i]) > worst)
                {
                    worst = std::abs (first[c][i] - second[c][i]);
                    at = i;
                }
            EXPECT_LT (worst, 1.0e-6) << "channel " << c << ": the second bounce differs by "
                                      << 20.0 * std::log10 (worst + 1.0e-30) << " dBFS at "
                                      << (double) at / rate << " s";
        }
    }
}
