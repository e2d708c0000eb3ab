// Choosing the amplifier model from "is amp 1" and "amp gain", handing it to the
// audio thread, and the crossfade that "amp smooth" asks for.

#include "support/AudioThreadGuard.h"
#include "support/JuceEnvironment.h"
#include "support/MessageLoop.h"
#include "support/ProcessorHarness.h"
#include "support/ToneSignals.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace zel::test;

namespace
{
/** Frames the models ran on the calling thread: a block's count, even while another thread
    runs a model too. */
thread_local std::int64_t modelFramesOnThisThread = 0;

/** A model that scales its input: easy to tell apart in the output. `history`: the input
    samples it declares its output depends on (its warm-up length). */
struct GainModel : nam::DSP
{
    explicit GainModel (double g, int historyLength = 0) : nam::DSP (1, 1, 48000.0), gain (g), history (historyLength) {}
    void process (double** in, double** out, int n) noexcept override
    {
        for (int i = 0; i < n; ++i)
            out[0][i] = gain * in[0][i];
        if (frames != nullptr)
            *frames += n;
        modelFramesOnThisThread += n;
    }
    int warm_up_samples() const override { return history; }
    double gain;
    int history;
    std::int64_t* frames = nullptr; ///< counts the frames every model of a processor runs
};

/** Gives every slot s a model of gain 0.01 x (s + 1); `frames` counts what they all run. */
void fillWithGainModels (EqAudioProcessor& p, int history = 0, std::int64_t* frames = nullptr)
{
    for (size_t s = 0; s < p.ampModels.size(); ++s)
    {
        auto model = std::make_unique<GainModel> (0.01 * (double) (s + 1), history);
        model->frames = frames;
        p.ampModels[s] = std::make_shared<ZelNamDsp> (std::move (model));
    }
}

bool ampSmooth (EqAudioProcessor& p) { return p.apvts.getRawParameterValue ("amp smooth")->load() > 0.5f; }

float sine1k (int, int i) { return (float) (0.5 * std::sin (2.0 * pi * 1000.0 * i / 48000.0)); }

/** RMS of channel 0 over consecutive windows of `window` frames. */
std::vector<double> windowRms (const std::vector<float>& x, int window)
{
    std::vector<double> r;
    for (size_t start = 0; start + (size_t) window <= x.size(); start += (size_t) window)
        r.push_back (rms (x.data() + start, window));
    return r;
}
} // namespace

TEST (ModelSelection, SlotFollowsVoiceAndGainStepOverTheWholeRange)
{
    for (int tenth = 10; tenth <= 100; ++tenth)
    {
        const float g = (float) tenth / 10.0f;
        const int step = (tenth - 10) / 5; // 1.0-1.4 -> 0, 1.5-1.9 -> 1, ...
        EXPECT_EQ (EqAudioProcessor::modelSlotFor (true, g), step) << g;
        EXPECT_EQ (EqAudioProcessor::modelSlotFor (false, g), 19 + step) << g;
    }
    EXPECT_EQ (EqAudioProcessor::modelSlotFor (true, 7.0f), 12);
    EXPECT_EQ (EqAudioProcessor::modelSlotFor (true, 7.5f), 13);
    EXPECT_EQ (EqAudioProcessor::modelSlotFor (false, 10.0f), 37);
    EXPECT_EQ (EqAudioProcessor::modelSlotFor (false, 1.0f), 19);
}

TEST (ModelSelection, OnlyAGainOnAModelStepAsksForACrossfade)
{
    EqAudioProcessor p;
    const struct
    {
        float gain;
        bool isAmp1;
        int slot;
        bool asks;
    } cases[] = { { 7.0f, true, 12, true }, { 7.3f, true, 12, false }, { 7.5f, true, 13, true },
                  { 10.0f, false, 37, true }, { 1.0f, false, 19, true }, { 2.2f, false, 21, false } };

    for (const auto& c : cases)
    {
        p.apvts.getParameter ("amp smooth")->setValueNotifyingHost (0.0f);
        setParameter (p, "is amp 1", c.isAmp1 ? 1.0f : 0.0f);
        setParameter (p, "amp gain", c.gain);
        p.selectAmpModel();
        EXPECT_EQ (p.ampModelIndex.load(), c.slot) << c.gain;
        EXPECT_EQ (ampSmooth (p), c.asks) << c.gain;
    }
}

TEST (ModelSelection, TheSelectedModelRunsAndASwitchWithoutSmoothIsImmediate)
{
    EqAudioProcessor p;
    neutralise (p);
    fillWithGainModels (p);
    setParameter (p, "is amp 1", 1.0f);
    setParameter (p, "amp gain", 4.0f); // slot 6, gain 0.07
    p.prepareToPlay (48000.0, 480);
    render (p, 4800, 480, sine1k);
    const double level7 = windowRms (render (p, 4800, 480, sine1k)[0], 4800)[0];

    p.apvts.getParameter ("amp smooth")->setValueNotifyingHost (0.0f);
    setParameter (p, "amp gain", 4.3f); // still slot 6, no crossfade asked
    p.selectAmpModel();
    setParameter (p, "amp gain", 9.7f); // slot 17, gain 0.18
    p.selectAmpModel();
    p.apvts.getParameter ("amp smooth")->setValueNotifyingHost (0.0f);
    const auto after = windowRms (render (p, 4800, 480, sine1k)[0], 480);
    EXPECT_NEAR (after[2] / level7, 0.18 / 0.07, 0.05) << "the new model plays from the next block on";
}

TEST (ModelSelection, ASmoothSwitchCrossfadesOverTwoTenthsOfASecondThroughTheLowPass)
{
    EqAudioProcessor p;
    neutralise (p);
    fillWithGainModels (p);
    setParameter (p, "is amp 1", 1.0f);
    setParameter (p, "amp gain", 1.0f); // slot 0: gain 0.01
    p.prepareToPlay (48000.0, 480);
    render (p, 9600, 480, sine1k);
    ASSERT_TRUE (pumpUntil ([&] { return ! ampSmooth (p); }));
    const double before = windowRms (render (p, 4800, 480, sine1k)[0], 4800)[0];

    setParameter (p, "amp gain", 10.0f); // slot 18: gain 0.19, on a step: crossfade
    p.selectAmpModel();
    ASSERT_TRUE (ampSmooth (p));

    const auto r = windowRms (render (p, 14400, 480, sine1k)[0], 480);
    // The level climbs steadily over the first 20 windows (9600 frames) and then holds.
    for (size_t w = 1; w < 20; ++w)
        EXPECT_GT (r[w], r[w - 1]) << "window " << w;
    EXPECT_LT (r[0], before * 19.0 * 0.2) << "starts near the old model";
    EXPECT_NEAR (r[25] / before, 19.0, 0.3) << "ends at the new model";

    EXPECT_TRUE (pumpUntil ([&] { return ! ampSmooth (p); })) << "amp smooth is cleared after the crossfade";
}

TEST (ModelSelection, TheCrossfadeStartsLowPassedAndEndsUnfiltered)
{
    // Two models of equal gain: only the 3 kHz low-pass blend shapes a 12 kHz tone.
    EqAudioProcessor p;
    neutralise (p);
    for (auto& m : p.ampModels)
        m = std::make_shared<ZelNamDsp> (std::make_unique<GainModel> (0.5));
    setParameter (p, "amp gain", 1.0f);
    p.prepareToPlay (48000.0, 240);
    auto tone = [] (int, int i) { return (float) (0.5 * std::sin (2.0 * pi * 12000.0 * i / 48000.0)); };
    render (p, 4800, 240, tone);
    ASSERT_TRUE (pumpUntil ([&] { return ! ampSmooth (p); }));
    const double steady = windowRms (render (p, 2400, 240, tone)[0], 2400)[0];

    setParameter (p, "amp gain", 2.0f);
    p.selectAmpModel();
    const auto r = windowRms (render (p, 12000, 240, tone)[0], 240);
    EXPECT_LT (r[0] / steady, 0.45) << "fully low-passed at the start";
    EXPECT_GT (r[20] / steady, r[0] / steady) << "the filtered share falls";
    EXPECT_NEAR (r[45] / steady, 1.0, 0.01) << "unfiltered after 0.2 s";
}

TEST (ModelSelection, ACrossfadeStartsFromTheSignalItSmoothsWithoutADip)
{
    // Two models of equal gain: a crossfade between them changes nothing but what its
    // 3 kHz low-pass does to a 50 Hz tone (under 2 % of the level), provided the low-pass
    // starts where the signal stands. The host moves "amp gain" onto the next step, which
    // asks for the crossfade; no message-loop turn, as in a bounce.
    EqAudioProcessor p, unswitched;
    for (auto* q : { &p, &unswitched })
    {
        neutralise (*q);
        for (auto& m : q->ampModels)
            m = std::make_shared<ZelNamDsp> (std::make_unique<GainModel> (0.5));
        setParameter (*q, "amp smooth", 0.0f);
        setParameter (*q, "amp gain", 5.0f);
        q->prepareToPlay (48000.0, 240);
    }
    // At its peak at every 0.1 s block boundary, where the host's change lands.
    auto tone = [] (int, int i) { return (float) (0.5 * std::cos (2.0 * pi * 50.0 * i / 48000.0)); };
    const int before = 4800, after = 14400;
    render (p, before, 240, tone);
    render (unswitched, before, 240, tone);

    setParameter (p, "amp gain", 5.5f);
    auto shifted = [&] (int c, int i) { return tone (c, before + i); };
    const auto y = render (p, after, 240, shifted)[0];
    const auto r = render (unswitched, after, 240, shifted)[0];

    double worst = 0.0, top = 0.0;
    int at = 0;
    for (int i = 0; i < after; ++i)
    {
        top = std::max (top, (double) std::abs (r[(size_t) i]));
        const double d = std::abs ((double) y[(size_t) i] - (double) r[(size_t) i]);
        if (d > worst)
            worst = d, at = i;
    }
    ASSERT_GT (top, 0.1) << "the chain plays";
    EXPECT_LT (worst / top, 0.05) << 100.0 * worst / top << " % of the level off, " << at
                                  << " samples after the change: the crossfade starts with a dip";
}

TEST (ModelSelection, AKnobChangeUndoneBeforeTheSwitchLandsChangesNothing)
{
    // After a switch from slot 0 to slot 8 without a crossfade, the knob goes to the next
    // model step (asking for a crossfade) and straight back, within two blocks of 32 frames;
    // `control` makes the first switch only. The models declare a long history, so a new one
    // takes many blocks to catch up: the undone change must neither switch nor fade from
    // slot 0, the model played before.
    EqAudioProcessor p, control;
    for (auto* q : { &p, &control })
    {
        neutralise (*q);
        fillWithGainModels (*q, 2048);
        setParameter (*q, "amp smooth", 0.0f);
        setParameter (*q, "amp gain", 1.2f);
        q->prepareToPlay (48000.0, 32);
        render (*q, 4800, 32, sine1k);
        setParameter (*q, "amp gain", 5.2f); // slot 8, off a step: no crossfade
        q->selectAmpModel();
        render (*q, 24000, 32, sine1k);
    }
    ASSERT_TRUE (pumpUntil ([&] { return ! ampSmooth (p) && ! ampSmooth (control); }));

    setParameter (p, "amp gain", 7.0f);
    p.selectAmpModel();
    render (p, 64, 32, sine1k);
    render (control, 64, 32, sine1k);
    setParameter (p, "amp gain", 5.2f);
    p.selectAmpModel();
    const auto y = render (p, 24000, 32, sine1k)[0];
    const auto r = render (control, 24000, 32, sine1k)[0];
    double worst = 0.0, top = 0.0;
    for (size_t i = 0; i < y.size(); ++i)
    {
        worst = std::max (worst, (double) std::abs (y[i] - r[i]));
        top = std::max (top, (double) std::abs (r[i]));
    }
    ASSERT_GT (top, 0.01) << "the chain plays";
    EXPECT_LT (worst, 1.0e-6 * top) << "the undone change is heard: " << 100.0 * worst / top << " % of the level";
}

TEST (ModelSelection, AGainSweepRunsNoBlockOverThreeBlocksOfModelWork)
{
    // A host sweeps "amp gain" across every step in 1 s, a new value each 32-frame block;
    // the parameter moves in tenths, so it stops on every step and each step crossfades
    // while the next one catches up. The models declare a long history (a full catch-up).
    // The playing model, a crossfade's second model and a catch-up share the block: at
    // most three blocks' worth of model frames in any block, or the block costs more than
    // a player's buffer allows.
    for (double rate : { 48000.0, 44100.0 })
    {
        std::int64_t frames = 0;
        EqAudioProcessor p;
        neutralise (p);
        fillWithGainModels (p, 2048, &frames);
        setParameter (p, "amp smooth", 0.0f);
        setParameter (p, "amp gain", 1.0f);
        p.prepareToPlay (rate, 32);
        render (p, 4800, 32, sine1k);

        // Model-rate frames a block of 32 host frames hands the models, with the converter's
        // one frame of slack.
        const double perBlock = std::ceil (32.0 * 48000.0 / rate) + 1.0;
        double worst = 0.0;
        int worstBlock = 0;
        const int blocks = (int) (2.0 * rate / 32.0);
        for (int b = 0; b < blocks; ++b)
        {
            const double seconds = b * 32.0 / rate;
            setParameter (p, "amp gain", (float) std::min (10.0, 1.0 + 9.0 * seconds));
            const auto before = frames;
            render (p, 32, 32, sine1k);
            if ((double) (frames - before) > worst)
                worst = (double) (frames - before), worstBlock = b;
        }
        EXPECT_LE (worst, 3.0 * perBlock) << rate << " Hz: block " << worstBlock << " ran " << worst
                                          << " model frames, " << worst / perBlock << " blocks' worth";
        EXPECT_EQ (p.ampModelIndex.load(), 18) << "the sweep ends on the last step";
    }
}

namespace
{
/** What a host saves with the voice and gain given, the chain otherwise neutral. */
juce::MemoryBlock stateWith (bool isAmp1, float gain)
{
    EqAudioProcessor source;
    neutralise (source);
    setParameter (source, "amp smooth", 0.0f);
    setParameter (source, "is amp 1", isAmp1 ? 1.0f : 0.0f);
    setParameter (source, "amp gain", gain);
    juce::MemoryBlock block;
    source.getStateInformation (block);
    return block;
}
} // namespace

TEST (ModelSelection, TheFirstBlockAfterARestoreOrARestartRunsNoSettle)
{
    // A project plays amp 1 at 1.7 (slot 1); the host stops, prepares again, and then either
    // restores a state of amp 2 at 8.7 (slot 34) before the first block (a project opened
    // into an activated instance), or its automation moves the voice and the gain in the
    // first block (a restart). Neither runs a settle inside a block: the first block runs
    // at most two blocks' worth of model frames, the blocks after it at most the three of
    // any switch. The models declare a long history, so a settle would run 2048 frames.
    // No message-loop turn: an offline bounce.
    const auto restored = stateWith (false, 8.7f);
    for (const double rate : { 44100.0, 48000.0 })
        for (const bool restore : { true, false })
        {
            SCOPED_TRACE (std::to_string ((int) rate) + (restore ? " Hz, restore" : " Hz, restart"));
            std::int64_t frames = 0;
            EqAudioProcessor p, reference;
            neutralise (p);
            fillWithGainModels (p, 2048, &frames);
            setParameter (p, "amp smooth", 0.0f);
            setParameter (p, "amp gain", 1.7f);
            p.prepareToPlay (rate, 32);
            render (p, (int) (0.1 * rate), 32, sine1k);

            p.prepareToPlay (rate, 32);
            if (restore)
                p.setStateInformation (restored.getData(), (int) restored.getSize());
            else
            {
                setParameter (p, "is amp 1", 0.0f);
                setParameter (p, "amp gain", 8.7f);
            }

            // Model-rate frames a block of 32 host frames hands the models, with the converter's
            // one frame of slack.
            const double perBlock = std::ceil (32.0 * 48000.0 / rate) + 1.0;
            std::vector<float> y;
            for (int b = 0; b < 300; ++b)
            {
                const auto before = frames;
                const auto out = render (p, 32, 32, [b] (int c, int i) { return sine1k (c, 32 * b + i); })[0];
                y.insert (y.end(), out.begin(), out.end());
                const double ran = (double) (frames - before);
                if (b == 0)
                    EXPECT_LE (ran, 2.0 * perBlock) << "the first block ran " << ran << " model frames, " << ran / perBlock
                                                    << " blocks' worth";
                else
                    ASSERT_LE (ran, 3.0 * perBlock) << "block " << b << " ran " << ran / perBlock << " blocks' worth";
            }
            EXPECT_EQ (p.ampModelIndex.load(), 34);

            // What plays: a restored model from the first sample on, as one selected when the
            // host prepared; the first block's automation once its switch has landed (55 ms)
            // and the filters after the model have forgotten the one before (0.15 s).
            neutralise (reference);
            fillWithGainModels (reference, 2048);
            setParameter (reference, "amp smooth", 0.0f);
            setParameter (reference, "is amp 1", 0.0f);
            setParameter (reference, "amp gain", 8.7f);
            reference.prepareToPlay (rate, 32);
            const auto r = render (reference, (int) y.size(), 32, sine1k)[0];
            const size_t from = restore ? 0 : (size_t) (0.15 * rate);
            double worst = 0.0, top = 0.0;
            for (size_t i = from; i < y.size(); ++i)
            {
                worst = std::max (worst, (double) std::abs (y[i] - r[i]));
                top = std::max (top, (double) std::abs (r[i]));
            }
            ASSERT_GT (top, 0.01) << "the chain plays";
            EXPECT_LT (worst, (restore ? 1.0e-6 : 1.0e-3) * top) << "the selected model plays from sample " << from;
        }
}

TEST (Concurrency, ARestoreOnAHostThreadAsTheFirstBlockStartsNeverSharesAModel)
{
    // The host restores a state that selects another model on its own thread around the
    // audio thread's first block after a prepare (a little later in each round, so the
    // restore lands before, during and after it): the two never run one model at once
    // (ThreadSanitizer watches), no block runs a settle (at most the three blocks' worth of
    // model frames of any switch), and the restored model plays in the end.
    const auto restored = stateWith (false, 8.7f);
    EqAudioProcessor reference;
    neutralise (reference);
    fillWithGainModels (reference);
    setParameter (reference, "is amp 1", 0.0f);
    setParameter (reference, "amp gain", 8.7f);
    reference.prepareToPlay (48000.0, 32);
    render (reference, 28800, 32, sine1k); // past the first preset's fade-in
    const double level = rms (render (reference, 4800, 32, sine1k)[0].data(), 4800);
    for (int round = 0; round < 20; ++round)
    {
        EqAudioProcessor p;
        neutralise (p);
        fillWithGainModels (p, 2048);
        setParameter (p, "amp smooth", 0.0f);
        setParameter (p, "amp gain", 1.7f);
        p.prepareToPlay (48000.0, 32);

        std::atomic<bool> go { false };
        std::thread host ([&]
        {
            while (! go.load())
                std::this_thread::yield();
            p.setStateInformation (restored.getData(), (int) restored.getSize());
        });
        go = true;
        const auto due = std::chrono::steady_clock::now() + std::chrono::microseconds (250 * round);
        while (std::chrono::steady_clock::now() < due)
        {
        }
        std::vector<float> y;
        std::int64_t worst = 0;
        for (int b = 0; b < 200; ++b)
        {
            const auto before = modelFramesOnThisThread;
            const auto out = render (p, 32, 32, [b] (int c, int i) { return sine1k (c, 32 * b + i); })[0];
            worst = std::max (worst, modelFramesOnThisThread - before);
            y.insert (y.end(), out.begin(), out.end());
        }
        EXPECT_LE (worst, 3 * 33) << "round " << round << ": a block ran " << worst << " model frames";
        host.join();
        render (p, 22400, 32, sine1k);
        const auto late = render (p, 4800, 32, sine1k)[0];
        ASSERT_TRUE (allFinite (y.data(), (int) y.size())) << "round " << round;
        EXPECT_NEAR (rms (late.data(), 4800) / level, 1.0, 1.0e-3) << "round " << round << ": slot 34 plays";
    }
}

TEST (ModelSelection, ASwitchAskedForDuringACrossfadeLandsWithinFiftyFiveMilliseconds)
{
    // A crossfade to the next step, then 50 ms into it an automated gain off the steps, no
    // crossfade asked: p goes to slot 10, q to slot 11 at the same moment. Up to the landing
    // the two play alike, bit for bit; the first sample where they differ is the landing.
    // The models declare a long history, so each catches up for the full 43 ms.
    for (const double rate : { 48000.0, 44100.0 })
    {
        const auto frames = [rate] (double seconds) { return (int) (seconds * rate); };
        EqAudioProcessor p, q, reference;
        for (auto* x : { &p, &q, &reference })
        {
            neutralise (*x);
            fillWithGainModels (*x, 2048);
            setParameter (*x, "amp smooth", 0.0f);
            setParameter (*x, "amp gain", x == &reference ? 6.2f : 5.0f); // slot 8; the reference plays slot 10
            x->prepareToPlay (rate, 32);
            render (*x, frames (0.1), 32, sine1k);
        }
        const int fadeStart = frames (0.045); // the catch-up to slot 9
        for (auto* x : { &p, &q })
        {
            setParameter (*x, "amp gain", 5.5f); // slot 9, on a step: crossfade
            render (*x, fadeStart + frames (0.05), 32, sine1k);
            setParameter (*x, "amp gain", x == &p ? 6.2f : 6.7f);
        }
        render (reference, fadeStart + frames (0.05), 32, sine1k);
        const auto y = render (p, frames (0.2), 32, sine1k)[0];
        const auto z = render (q, frames (0.2), 32, sine1k)[0];
        const auto r = render (reference, frames (0.2), 32, sine1k)[0];

        size_t landed = 0;
        while (landed < y.size() && y[landed] == z[landed])
            ++landed;
        ASSERT_LT (landed, y.size()) << rate << " Hz: the two switches land";
        EXPECT_LE ((double) landed, 0.055 * rate) << rate << " Hz: lands " << 1000.0 * (double) landed / rate
                                                  << " ms after the change";
        const auto late = windowRms (y, frames (0.1)), expected = windowRms (r, frames (0.1));
        EXPECT_NEAR (late[1] / expected[1], 1.0, 1.0e-3) << rate << " Hz: slot 10 plays";
    }
}

TEST (ModelSelection, ANewerRequestIsNotLostWhenTheEarlierCrossfadeIsCleared)
{
    // `control` goes through the same steps without the newer request: once the message
    // thread has cleared its "amp smooth" twice, p's timer (the same rate, the same
    // thread) has had its turn too, so the newer request has really met the clear.
    EqAudioProcessor p, control;
    for (auto* q : { &p, &control })
    {
        neutralise (*q);
        fillWithGainModels (*q);
        setParameter (*q, "amp gain", 1.0f);
        q->prepareToPlay (48000.0, 480);
        render (*q, 4800, 480, sine1k);
    }
    ASSERT_TRUE (pumpUntil ([&] { return ! ampSmooth (p) && ! ampSmooth (control); }));

    for (auto* q : { &p, &control })
    {
        setParameter (*q, "amp gain", 5.0f); // crossfade to slot 8
        q->selectAmpModel();
        render (*q, 14400, 480, sine1k); // finished; the clear waits for the message thread
    }
    setParameter (p, "amp gain", 9.0f); // a newer request before the clear has landed
    p.selectAmpModel();
    ASSERT_TRUE (pumpUntil ([&] { return ! ampSmooth (control); })) << "the control's clear lands";
    setParameter (control, "amp gain", 1.0f);
    control.selectAmpModel();
    render (control, 14400, 480, sine1k);
    ASSERT_TRUE (pumpUntil ([&] { return ! ampSmooth (control); })) << "and lands again";
    EXPECT_TRUE (ampSmooth (p)) << "the newer request survives the clear of the older one";

    const auto r = windowRms (render (p, 14400, 480, sine1k)[0], 480);
    EXPECT_LT (r[1], r[15]) << "and it crossfades";
    EXPECT_TRUE (pumpUntil ([&] { return ! ampSmooth (p); }));
}

TEST (ModelSelection, HostAutomationOfGainOrVoiceSelectsTheModelAtTheNextBlock)
{
    // No message-loop turn anywhere: an offline bounce.
    EqAudioProcessor p;
    neutralise (p);
    fillWithGainModels (p);
    p.prepareToPlay (48000.0, 480);
    const struct
    {
        bool isAmp1;
        float gain;
        int slot;
    } steps[] = { { true, 3.0f, 4 }, { false, 3.0f, 23 }, { false, 2.9f, 22 }, { true, 9.6f, 17 } };
    double firstLevel = 0.0;
    for (const auto& s : steps)
    {
        setParameter (p, "is amp 1", s.isAmp1 ? 1.0f : 0.0f);
        setParameter (p, "amp gain", s.gain);
        const auto r = windowRms (render (p, 14400, 480, sine1k)[0], 480);
        EXPECT_EQ (p.ampModelIndex.load(), s.slot) << s.gain;
        // After any crossfade: the slot's gain model, 0.01 x (slot + 1); neighbours differ by 5 % or more.
        if (firstLevel == 0.0)
            firstLevel = r[25] / (0.01 * (s.slot + 1));
        EXPECT_NEAR (r[25] / firstLevel, 0.01 * (s.slot + 1), 0.01 * 0.01 * (s.slot + 1)) << s.gain;
    }
}

TEST (ModelSelection, AnEmptySlotKeepsTheModelThatPlays)
{
    EqAudioProcessor p;
    neutralise (p);
    fillWithGainModels (p);
    p.ampModels[30] = nullptr;
    setParameter (p, "is amp 1", 1.0f);
    setParameter (p, "amp gain", 2.0f); // slot 2, gain 0.03
    p.prepareToPlay (48000.0, 480);
    render (p, 4800, 480, sine1k);
    const double level = windowRms (render (p, 4800, 480, sine1k)[0], 4800)[0];

    p.apvts.getParameter ("amp smooth")->setValueNotifyingHost (0.0f);
    setParameter (p, "is amp 1", 0.0f);
    setParameter (p, "amp gain", 6.6f); // slot 30: empty
    p.selectAmpModel();
    EXPECT_EQ (p.ampModelIndex.load(), 30);
    const double still = windowRms (render (p, 4800, 480, sine1k)[0], 4800)[0];
    EXPECT_NEAR (still / level, 1.0, 1.0e-3);
}

TEST (ModelSelection, SwitchingAndCrossfadingNeitherAllocatesNorLocksOnTheAudioThread)
{
    if (! audioThreadGuardIsLinked())
        GTEST_SKIP() << "the audio-thread guard is off in sanitizer builds";

    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        EqAudioProcessor p;
        fillWithGainModels (p);
        p.prepareToPlay (rate, 256);
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        const auto input = noise (256, 0.2f);
        for (int round = 0; round < 6; ++round)
        {
            setParameter (p, "amp gain", 1.0f + 1.5f * (float) round); // the audio thread switches
            AudioThreadCounts counts;
            {
                ScopedAudioThread audio;
                for (int b = 0; b < 60; ++b)
                {
                    for (int c = 0; c < 2; ++c)
                        buffer.copyFrom (c, 0, input.data(), 256);
                    p.processBlock (buffer, midi);
                }
                counts = audio.counts();
            }
            EXPECT_EQ (counts.total(), 0) << rate << " Hz, round " << round << ": " << counts.allocations << " allocations, "
                                          << counts.frees << " frees, " << counts.locks << " locks";
        }
    }
}
