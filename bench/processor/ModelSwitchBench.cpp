// What a live player feels of model switches: the time of every block, median and worst,
// while the host changes the amplifier model as a player or an automation lane does. A new
// instance (the first factory preset: cabinet, effects and all) plays a guitar phrase at
// 44.1 and 48 kHz in blocks of 32, 64 and 128 frames through
//
//   steady   no change at all (what a block costs, and how much the machine adds to the worst)
//   hard     a gain step between two gains off the model steps every 0.25 s (no crossfade)
//   voice    "is amp 1" toggled every 0.25 s
//   fade     a gain step between two gains on the model steps every 0.25 s (crossfaded)
//   preset   a factory preset loaded every 0.25 s (on the message thread, between blocks)
//   sweep    "amp gain" swept across all steps, 1 to 10 and back, in 1 s each way
//   offstep  a new gain off the model steps every block
//
//   build/bench/processor_bench --benchmark_filter=ModelSwitchBlocks
//
// Each scenario renders 4 s five times, each time in a new instance, and times every block in
// the audio thread's own CPU time; a block's cost is the least of its five runs (every run
// does the same work at every block, so this drops what a busy machine adds at random).
// Counters, in microseconds: "median_us" and "worst_us" over the blocks after the first 0.5 s
// (instance start-up), "worst_over_median", "p999_us" (the 99.9th percentile), and the
// single worst block of all runs as measured ("raw_worst_cpu_us", "raw_worst_wall_us").
//
// ModelSwitchFirstBlocks: a project opening or the transport starting again, at 32 frames. A
// new instance plays amp 1 at gain 1.7 for 0.5 s; the host prepares again and then
//
//   restore  restores a state of amp 2 at gain 8.7 before the first block (on this thread)
//   restart  moves "is amp 1" and "amp gain" to amp 2 at 8.7 in the first block (automation)
//
// and plays on. Counters: "first10_worst_us" (the worst of the first 10 blocks after the
// prepare), "median_us" (the median block of the 0.5 s before), their ratio
// "first10_over_median", and "first_block_us". Each block's cost is the least of five runs.
//
//   build/bench/processor_bench --benchmark_filter=ModelSwitchFirstBlocks

#include "processor/EqAudioProcessor.h"
#include "processor/PresetManager.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <vector>

namespace
{
enum Scenario
{
    steady,
    hard,
    voice,
    fade,
    preset,
    sweep,
    offstep
};

void set (EqAudioProcessor& p, const char* id, float raw)
{
    auto* param = p.apvts.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (raw));
}

double threadSeconds()
{
#if defined(CLOCK_THREAD_CPUTIME_ID)
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1.0e-9 * (double) t.tv_nsec;
#else
    return std::chrono::duration<double> (std::chrono::steady_clock::now().time_since_epoch()).count();
#endif
}

double wallSeconds() { return std::chrono::duration<double> (std::chrono::steady_clock::now().time_since_epoch()).count(); }

/** Plucked chords with some silence: the input a guitarist gives. */
std::vector<float> phrase (double rate, int frames)
{
    std::vector<float> x ((size_t) frames);
    const double notes[] = { 82.4, 110.0, 146.8, 196.0 };
    const int noteLength = (int) (0.5 * rate);
    for (int i = 0; i < frames; ++i)
    {
        const int k = i % noteLength;
        const double t = (double) k / rate;
        double s = 0.0;
        for (int n = 0; n < 4; ++n)
            for (int h = 1; h <= 6; ++h)
                s += std::sin (2.0 * juce::MathConstants<double>::pi * notes[n] * h * t) / (h * h);
        x[(size_t) i] = (float) (0.08 * s * std::exp (-3.0 * t));
    }
    return x;
}

struct Figures
{
    double median = 0.0, worst = 0.0, p999 = 0.0;
};

Figures figuresOf (std::vector<double> t)
{
    Figures f;
    if (t.empty())
        return f;
    std::sort (t.begin(), t.end());
    f.median = 1.0e6 * t[t.size() / 2];
    f.worst = 1.0e6 * t.back();
    f.p999 = 1.0e6 * t[std::min (t.size() - 1, (size_t) (0.999 * (double) t.size()))];
    return f;
}

void ModelSwitchBlocks (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const double rate = (double) state.range (0);
    const int block = (int) state.range (1);
    const auto scenario = (Scenario) state.range (2);
    const char* names[] = { "steady (no change)", "hard switches", "voice toggles", "crossfaded switches", "preset changes", "gain sweep",
                            "off-step gain every block" };

    const int total = (int) (4.0 * rate);
    const int skip = (int) (0.5 * rate);
    const auto input = phrase (rate, total);
    const int every = (int) (0.25 * rate);
    const int runs = 5;

    for (auto _ : state)
    {
        // Every run does the same work at every block, so the least of a few runs at each
        // block is what that block costs; what the machine adds at random falls away.
        std::vector<double> least, rawWorst;
        double rawWorstCpu = 0.0, rawWorstWall = 0.0;
        for (int run = 0; run < runs; ++run)
        {
            EqAudioProcessor p;
            p.setRateAndBufferSizeDetails (rate, block);
            set (p, "amp smooth", 0.0f);
            set (p, "amp gain", scenario == fade ? 5.0f : 3.2f);
            set (p, "is amp 1", 1.0f);
            p.prepareToPlay (rate, block);

            juce::AudioBuffer<float> buffer (2, block);
            juce::MidiBuffer midi;
            size_t index = 0;
            int changes = 0;
            for (int start = 0; start + block <= total; start += block)
            {
                // The host's change for this block, made before the block as automation is.
                const bool tick = start / every != (start + block) / every && start > 0;
                switch (scenario)
                {
                    case steady:
                        break;
                    case hard:
                        if (tick)
                            set (p, "amp gain", (changes++ % 2) == 0 ? 2.9f : 3.2f);
                        break;
                    case voice:
                        if (tick)
                            set (p, "is amp 1", (changes++ % 2) == 0 ? 0.0f : 1.0f);
                        break;
                    case fade:
                        if (tick)
                            set (p, "amp gain", (changes++ % 2) == 0 ? 7.0f : 5.0f);
                        break;
                    case preset:
                        if (tick)
                            p.presetManager->loadPreset (Service::FactoryPresetNames[(changes++ % 6) + 1]);
                        break;
                    case sweep:
                    {
                        const double phase = std::fmod ((double) start / rate, 2.0);
                        set (p, "amp gain", (float) (phase < 1.0 ? 1.0 + 9.0 * phase : 10.0 - 9.0 * (phase - 1.0)));
                        break;
                    }
                    case offstep:
                        // 1.2, 1.7, 2.2 ... 9.7: a gain between two steps, a new one each block.
                        set (p, "amp gain", 1.2f + 0.5f * (float) (changes++ % 18));
                        break;
                }

                for (int c = 0; c < 2; ++c)
                    buffer.copyFrom (c, 0, input.data() + start, block);
                const double c0 = threadSeconds(), w0 = wallSeconds();
                p.processBlock (buffer, midi);
                const double c1 = threadSeconds(), w1 = wallSeconds();
                benchmark::DoNotOptimize (buffer.getReadPointer (0));
                if (start < skip)
                    continue;
                if (index >= least.size())
                    least.push_back (c1 - c0);
                least[index] = std::min (least[index], c1 - c0);
                ++index;
                rawWorstCpu = std::max (rawWorstCpu, c1 - c0);
                rawWorstWall = std::max (rawWorstWall, w1 - w0);
            }
        }

        const auto f = figuresOf (least);
        state.counters["median_us"] = f.median;
        state.counters["worst_us"] = f.worst;
        state.counters["worst_over_median"] = f.median > 0.0 ? f.worst / f.median : 0.0;
        state.counters["p999_us"] = f.p999;
        state.counters["raw_worst_cpu_us"] = 1.0e6 * rawWorstCpu;
        state.counters["raw_worst_wall_us"] = 1.0e6 * rawWorstWall;
        state.counters["budget_us"] = 1.0e6 * block / rate;
        state.SetLabel (names[scenario]);
    }
}
} // namespace

enum FirstBlocks
{
    restore,
    restart
};

void ModelSwitchFirstBlocks (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const double rate = (double) state.range (0);
    const int block = 32;
    const auto kind = (FirstBlocks) state.range (1);
    const int before = (int) (0.5 * rate) / block;
    const int after = 10;
    const auto input = phrase (rate, (before + after) * block);
    const int runs = 5;

    juce::MemoryBlock restored;
    {
        EqAudioProcessor source;
        set (source, "amp smooth", 0.0f);
        set (source, "is amp 1", 0.0f);
        set (source, "amp gain", 8.7f);
        source.getStateInformation (restored);
    }

    for (auto _ : state)
    {
        std::vector<double> least ((size_t) (before + after), 1.0e9);
        for (int run = 0; run < runs; ++run)
        {
            EqAudioProcessor p;
            p.setRateAndBufferSizeDetails (rate, block);
            set (p, "amp smooth", 0.0f);
            set (p, "is amp 1", 1.0f);
            set (p, "amp gain", 1.7f);
            p.prepareToPlay (rate, block);

            juce::AudioBuffer<float> buffer (2, block);
            juce::MidiBuffer midi;
            for (int b = 0; b < before + after; ++b)
            {
                if (b == before)
                {
                    p.prepareToPlay (rate, block);
                    if (kind == restore)
                        p.setStateInformation (restored.getData(), (int) restored.getSize());
                    else
                    {
                        set (p, "is amp 1", 0.0f);
                        set (p, "amp gain", 8.7f);
                    }
                }
                for (int c = 0; c < 2; ++c)
                    buffer.copyFrom (c, 0, input.data() + b * block, block);
                const double c0 = threadSeconds();
                p.processBlock (buffer, midi);
                const double c1 = threadSeconds();
                benchmark::DoNotOptimize (buffer.getReadPointer (0));
                least[(size_t) b] = std::min (least[(size_t) b], c1 - c0);
            }
        }

        // The median of the blocks before, after the instance's first 0.1 s.
        const auto steady = figuresOf (std::vector<double> (least.begin() + before / 5, least.begin() + before));
        const auto first = figuresOf (std::vector<double> (least.begin() + before, least.end()));
        state.counters["median_us"] = steady.median;
        state.counters["first10_worst_us"] = first.worst;
        state.counters["first10_over_median"] = steady.median > 0.0 ? first.worst / steady.median : 0.0;
        state.counters["first_block_us"] = 1.0e6 * least[(size_t) before];
        state.counters["budget_us"] = 1.0e6 * block / rate;
        state.SetLabel (kind == restore ? "restore before the first block" : "restart, automation in the first block");
    }
}

BENCHMARK (ModelSwitchFirstBlocks)
    ->ArgNames ({ "rate", "kind" })
    ->ArgsProduct ({ { 44100, 48000 }, { restore, restart } })
    ->Iterations (1)
    ->Unit (benchmark::kMillisecond);

BENCHMARK (ModelSwitchBlocks)
    ->ArgNames ({ "rate", "block", "scenario" })
    ->ArgsProduct ({ { 44100, 48000 }, { 32, 64, 128 }, { steady, hard, voice, fade, preset, sweep, offstep } })
    ->Iterations (1)
    ->Unit (benchmark::kMillisecond);
