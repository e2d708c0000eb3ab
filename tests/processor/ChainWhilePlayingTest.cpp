// Settings that change while playing, through the parameters and the play head as a host
// sets them: the echo after a tempo change, the gate closing after a note and holding
// during it, the reverb switched on and off, and the chorus after a knob step, whatever
// the host's block size.

#include "support/JuceEnvironment.h"
#include "support/ProcessorHarness.h"
#include "support/SineFit.h"
#include "support/ToneSignals.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace zel::test;

namespace
{
/** A neutral chain (every switchable stage off, flat tone, no cabinet) with some parameters set. */
std::unique_ptr<EqAudioProcessor> chainWith (std::initializer_list<std::pair<const char*, float>> settings, double rate,
                                             int block, juce::AudioPlayHead* head = nullptr)
{
    auto p = std::make_unique<EqAudioProcessor>();
    applyLayout (*p, Layout::monoToStereo);
    neutralise (*p);
    for (const auto& [id, value] : settings)
        setParameter (*p, id, value);
    p->setPlayHead (head);
    p->prepareToPlay (rate, block);
    return p;
}

/** Renders more frames into `out` (both channels appended per frame index), with the input
    given per frame of the whole render. */
void renderMore (EqAudioProcessor& p, std::vector<std::vector<float>>& out, int frames, int block,
                 const std::function<float (int)>& input)
{
    const int offset = out.empty() ? 0 : (int) out[0].size();
    const auto part = render (p, frames, block, [&] (int, int i) { return input (offset + i); });
    if (out.empty())
        out.resize (part.size());
    for (size_t c = 0; c < part.size(); ++c)
        out[c].insert (out[c].end(), part[c].begin(), part[c].end());
}

double rmsOf (const std::vector<float>& y, size_t from, size_t to)
{
    return rms (y, (int) from, (int) (to - from));
}

/** A plucked burst: 20 ms of decaying noise. */
float pluckBurst (int i, double rate)
{
    if (i < 0 || i >= (int) (0.02 * rate))
        return 0.0f;
    const auto n = (float) (((unsigned) i * 2654435761u) >> 8) / 16777216.0f - 0.5f;
    return 0.4f * n * std::exp (-(float) i / (float) (0.005 * rate));
}
} // namespace

//==============================================================================
TEST (ChainWhilePlaying, AfterAHostTempoChangeTheEchoArrivesAtTheNewTempo)
{
    // "delay mix" 0.5: an eighth note at mix 0.3. The line is played full at one tempo, the
    // host changes the tempo, the old echoes die away, and a pluck's echo comes an eighth note
    // of the new tempo later, with only the dry share before it.
    struct Change
    {
        double from, to;
    };
    for (const double rate : { 44100.0, 48000.0 })
        for (const auto change : { Change { 100.0, 150.0 }, Change { 150.0, 100.0 } })
        {
            SCOPED_TRACE (testing::Message() << change.from << " -> " << change.to << " BPM at " << rate << " Hz");
            TestPlayHead head;
            head.bpm = change.from;
            auto dry = chainWith ({}, rate, 256, &head);
            auto delayed = chainWith ({ { "delay mix", 0.5f } }, rate, 256, &head);

            const int filled = (int) rate, settle = (int) (3.0 * rate), tail = (int) rate;
            const int pluckAt = filled + settle;
            auto input = [&] (int i) { return i < filled ? guitarLikeToneAt (rate, i) : pluckBurst (i - pluckAt, rate); };
            std::vector<std::vector<float>> out, ref;
            renderMore (*delayed, out, filled, 256, input);
            renderMore (*dry, ref, filled, 256, input);
            head.bpm = change.to;
            renderMore (*delayed, out, settle + tail, 256, input);
            renderMore (*dry, ref, settle + tail, 256, input);

            const auto echo = (size_t) std::floor (60.0 / change.to * rate * 0.5);
            const auto start = (size_t) pluckAt;
            const double level = rmsOf (ref[0], start, start + (size_t) (0.02 * rate));
            ASSERT_GT (level, 1.0e-4);
            for (int ch = 0; ch < 2; ++ch)
            {
                EXPECT_LT (rmsOfDifference (out[(size_t) ch], ref[(size_t) ch], 0.7, start, start + echo), 1.0e-3 * level)
                    << "channel " << ch << ": before the echo only the dry share plays";
                EXPECT_GT (rmsOfDifference (out[(size_t) ch], ref[(size_t) ch], 0.7, start + echo,
                                            start + echo + (size_t) (0.02 * rate)),
                           0.1 * level)
                    << "channel " << ch << ": the echo arrives an eighth note of the new tempo later";
            }
        }
}

//==============================================================================
TEST (ChainWhilePlaying, TheGateHoldsOpenDuringANoteAndClosesWithinTensOfMillisecondsAfterIt)
{
    // "noise gate" -60 dB. A note 6 dB above the threshold for half a second, then string
    // noise 30 dB below it. While the note plays the gate leaves the sound exactly as it is;
    // after it, the level estimate (10 ms half-life: 3 dB per 10 ms) falls below the
    // threshold in about 20 ms and the gate follows it down at once (10 ms to close fully):
    // 120 ms after the note the noise is more than 80 dB below the ungated chain's (the
    // reduction -0.1 x 30^2 dB as a power ratio). A gate that took a second to close would
    // have come down about 65 dB by then.
    for (const double rate : { 44100.0, 48000.0 })
    {
        SCOPED_TRACE (testing::Message() << rate << " Hz");
        const double noteAmplitude = std::sqrt (2.0) * std::pow (10.0, -54.0 / 20.0);
        const double noiseAmplitude = std::sqrt (2.0) * std::pow (10.0, -90.0 / 20.0);
        const int silence = (int) (0.2 * rate), note = (int) (0.5 * rate), after = (int) (0.3 * rate);
        auto input = [&] (int i)
        {
            if (i < silence)
                return 0.0f;
            if (i < silence + note)
                return (float) (noteAmplitude * std::sin (twoPi * 196.0 * i / rate));
            return (float) (noiseAmplitude * std::sin (twoPi * 1500.0 * i / rate));
        };
        auto open = chainWith ({}, rate, 256);
        auto gated = chainWith ({ { "noise gate", -60.0f } }, rate, 256);
        std::vector<std::vector<float>> out, ref;
        renderMore (*gated, out, silence + note + after, 256, input);
        renderMore (*open, ref, silence + note + after, 256, input);

        const auto ms = [rate] (double t) { return (size_t) (t * rate / 1000.0); };
        const auto end = (size_t) (silence + note);
        // The filters after the gate still ring a little of its opening in the first 100 ms.
        const double level = rmsOf (ref[0], (size_t) silence, end);
        double largest = 0.0;
        for (size_t i = (size_t) silence + ms (100); i < end + ms (15); ++i)
            largest = std::max (largest, (double) std::abs (out[0][i] - ref[0][i]));
        EXPECT_LT (largest, 1.0e-3 * level) << "open and holding from 100 ms into the note to 15 ms after it";

        // The string noise's level in each chain, from a fit of its 1500 Hz (the amplifier's
        // small offset, which the gate's gain moves too, stays out of the fit).
        auto noiseGain = [&] (size_t from, size_t to)
        {
            std::vector<double> y (out[0].begin(), out[0].end()), x (ref[0].begin(), ref[0].end());
            return fitSine (y, 1500.0, rate, from, to).amplitude / fitSine (x, 1500.0, rate, from, to).amplitude;
        };
        EXPECT_GT (noiseGain (end + ms (5), end + ms (15)), 0.9) << "open until the level estimate falls below the threshold";
        EXPECT_LT (noiseGain (end + ms (120), end + ms (140)), 1.0e-4) << "closed 120 ms after the note";
    }
}

//==============================================================================
TEST (ChainWhilePlaying, SwitchingTheReverbOnAndOffMakesNoStepLargerThanTheMusicsOwn)
{
    // A steady chord; the host sets "reverb" 0 -> 1 -> 0 -> 0.3 -> 1 -> 0 between blocks. The
    // dry share moves from 1 to 0.4 and back: faded over 5 ms it adds 0.0025 of the peak to
    // the music's own largest step from one sample to the next (the test allows 0.02, as the
    // room's own tail swells and fades meanwhile); at once it would add up to 0.6 of it.
    for (const double rate : { 44100.0, 48000.0 })
        for (const int block : { 64, 512 })
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, blocks of " << block);
            auto p = chainWith ({}, rate, block);
            auto chord = [rate] (int i)
            {
                return (float) (0.05 * std::sin (twoPi * 110.0 * i / rate) + 0.04 * std::sin (twoPi * 164.8 * i / rate)
                                + 0.03 * std::sin (twoPi * 220.0 * i / rate));
            };
            std::vector<std::vector<float>> out;
            const int part = (int) (0.5 * rate) / block * block;
            renderMore (*p, out, part, block, chord);
            const double peak = zel::test::peak (out[0].data(), part);
            auto largestStep = [&] (int ch, size_t from, size_t to)
            {
                const auto& y = out[(size_t) ch];
                double largest = 0.0;
                for (size_t i = from; i < to; ++i)
                    largest = std::max (largest, (double) std::abs (y[i] - y[i - 1]));
                return largest;
            };
            for (const float r : { 1.0f, 0.0f, 0.3f, 1.0f, 0.0f })
            {
                const size_t at = out[0].size();
                setParameter (*p, "reverb", r);
                renderMore (*p, out, part, block, chord);
                for (int ch = 0; ch < 2; ++ch)
                {
                    // The music's own steps just before the switch and once it has settled
                    // after it, against those of the 50 ms that hold the dry fade and the
                    // return of what the rings still held.
                    const double own = std::max (largestStep (ch, at - (size_t) (0.1 * rate), at),
                                                 largestStep (ch, at + (size_t) (0.3 * rate), at + (size_t) (0.45 * rate)));
                    EXPECT_LT (largestStep (ch, at, at + (size_t) (0.05 * rate)), own + 0.02 * peak)
                        << "channel " << ch << ", reverb to " << r;
                }
            }
        }
}

//==============================================================================
TEST (ChainWhilePlaying, AChorusKnobStepSoundsTheSameWhateverTheHostsBlockSize)
{
    // "chorus mix" steps from 0.1 to 0.9 while a chord plays: rendered in blocks of 4096 the
    // chain sounds as in blocks of 64, sample by sample.
    for (const double rate : { 44100.0, 48000.0 })
    {
        std::vector<std::vector<std::vector<float>>> renders;
        for (const int block : { 4096, 64 })
        {
            auto p = chainWith ({ { "chorus mix", 0.1f } }, rate, block);
            std::vector<std::vector<float>> out;
            auto input = [rate] (int i) { return guitarLikeToneAt (rate, i) + pluckBurst (i % (int) (0.25 * rate), rate); };
            renderMore (*p, out, 4 * 4096, block, input);
            setParameter (*p, "chorus mix", 0.9f);
            renderMore (*p, out, 4 * 4096, block, input);
            renders.push_back (out);
        }
        const double peak = std::max (zel::test::peak (renders[0][0].data(), (int) renders[0][0].size()),
                                      zel::test::peak (renders[0][1].data(), (int) renders[0][1].size()));
        for (int ch = 0; ch < 2; ++ch)
            for (size_t i = 0; i < renders[0][(size_t) ch].size(); ++i)
                ASSERT_NEAR (renders[1][(size_t) ch][i], renders[0][(size_t) ch][i], 1.0e-5 * peak)
                    << rate << " Hz, channel " << ch << ", frame " << i;
    }
}
