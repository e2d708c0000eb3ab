// A player turning a stage's knob up from zero and back down to zero hears no click
// when the stage switches on (above 0.001) and off again.

#include "support/JuceEnvironment.h"
#include "support/ProcessorHarness.h"
#include "support/ToneSignals.h"

#include <gtest/gtest.h>

using namespace zel::test;

namespace
{
struct Sweep
{
    const char* id;
    float off, on;
    double minimumChange; // RMS difference from the stage left off, relative, while on
};

/** Largest sample-to-sample step of channel 0 within [from, to). */
double largestStep (const std::vector<float>& y, size_t from, size_t to)
{
    double m = 0.0;
    for (size_t i = std::max<size_t> (from, 1); i < to; ++i)
        m = std::max (m, (double) std::abs (y[i] - y[i - 1]));
    return m;
}
} // namespace

TEST (StageSwitching, TurningEachStageUpAndDownAgainMakesNoClick)
{
    // The delay stays within one note value (up to 0.2), so only switching it is heard, not a
    // jump of its echo time. A level-matched compressor barely changes a steady tone: its
    // change is small but never zero once it runs.
    const Sweep sweeps[] = {
        { "compressor", 0.0f, 0.7f, 0.001 }, { "chorus mix", 0.0f, 0.6f, 0.05 }, { "delay mix", 0.0f, 0.2f, 0.05 },
        { "reverb", 0.0f, 0.5f, 0.05 },      { "eq1", 0.0f, 5.0f, 0.02 },        { "eq2", 0.0f, -5.0f, 0.02 },
    };
    const int block = 240; // 5 ms
    const int blocksPerSweep = 20; // 100 ms from off to on, like a quick turn of the knob

    TestPlayHead head; // the delay runs only with a play head
    head.bpm = 120.0;
    for (const auto& s : sweeps)
    {
        EqAudioProcessor p, untouched;
        neutralise (p);
        neutralise (untouched);
        p.setPlayHead (&head);
        untouched.setPlayHead (&head);
        p.prepareToPlay (48000.0, block);
        untouched.prepareToPlay (48000.0, block);
        auto input = [] (int, int i) { return (float) (0.05 * std::sin (twoPi * 196.0 * i / 48000.0)); };
        std::vector<float> out;
        int frame = 0;
        auto run = [&] (int blocks, float from, float to)
        {
            for (int b = 0; b < blocks; ++b)
            {
                setParameter (p, s.id, from + (to - from) * (float) (b + 1) / (float) blocks);
                const auto y = render (p, block, block, [&] (int c, int i) { return input (c, frame + i); });
                frame += block;
                out.insert (out.end(), y[0].begin(), y[0].end());
            }
        };
        run (40, s.off, s.off);          // steady, off
        run (blocksPerSweep, s.off, s.on); // turning up
        run (200, s.on, s.on);           // steady, on (one second)
        run (blocksPerSweep, s.on, s.off); // turning down
        run (100, s.off, s.off);         // steady, off

        const size_t b = (size_t) block;
        const double steadyOff = largestStep (out, 10 * b, 40 * b);
        const double steadyOn = largestStep (out, 100 * b, 260 * b);
        const double steady = std::max (steadyOff, steadyOn);
        const double up = largestStep (out, 40 * b, 100 * b);
        const double down = largestStep (out, 260 * b, 380 * b);
        EXPECT_LT (up, 1.5 * steady) << s.id << ": a click while turning up";
        EXPECT_LT (down, 1.5 * steady) << s.id << ": a click while turning down";

        // A stage that never came on would pass the checks above: it must change the sound.
        const auto reference = render (untouched, 380 * block, block, input)[0];
        double difference = 0.0, level = 0.0;
        for (size_t i = 100 * b; i < 260 * b; ++i)
        {
            difference += (out[i] - reference[i]) * (out[i] - reference[i]);
            level += reference[i] * reference[i];
        }
        EXPECT_GT (std::sqrt (difference / level), s.minimumChange) << s.id << ": the stage did not come on";
    }
}
