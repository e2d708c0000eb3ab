// How fast a new instance is ready and how much memory it keeps, as a host sees it:
// construct, set the layout, prepare, process the first block.
//
//   build/bench/processor_bench --benchmark_filter='InstanceStart|InstanceMemory'
//
// InstanceStart times construction to the end of the first processed block (the
// benchmark's time, in ms per instance; destruction is not timed). InstanceMemory reports resident memory from the system's own accounting
// (/proc/self/status): "resident_MB" is what the instances still hold after the first
// blocks, "peak_MB" the peak the process reached while they started (the peak is reset
// before each run). Both are totals for `instances` instances in one process.

#include "processor/EqAudioProcessor.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace
{
/** VmRSS and VmHWM of this process in MB. */
struct Resident
{
    double now = 0.0, peak = 0.0;
};

Resident resident()
{
    Resident r;
    std::ifstream status ("/proc/self/status");
    std::string key;
    while (status >> key)
    {
        double kb = 0.0;
        if (key == "VmRSS:" && status >> kb)
            r.now = kb / 1024.0;
        else if (key == "VmHWM:" && status >> kb)
            r.peak = kb / 1024.0;
    }
    return r;
}

/** Lets the peak figure start again from the current resident size. */
void resetPeak()
{
    std::ofstream ("/proc/self/clear_refs") << "5";
}

void startLikeAHost (EqAudioProcessor& p, double rate, int block, juce::AudioBuffer<float>& buffer)
{
    p.setRateAndBufferSizeDetails (rate, block);
    p.prepareToPlay (rate, block);
    juce::MidiBuffer midi;
    buffer.clear();
    buffer.setSample (0, 0, 0.25f);
    p.processBlock (buffer, midi);
}

void InstanceStart (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const double rate = (double) state.range (0);
    const int block = (int) state.range (1);
    juce::AudioBuffer<float> buffer (2, block);
    for (auto _ : state)
    {
        auto p = std::make_unique<EqAudioProcessor>();
        startLikeAHost (*p, rate, block, buffer);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        state.PauseTiming();
        p.reset();
        state.ResumeTiming();
    }
}

void InstanceMemory (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const double rate = (double) state.range (0);
    const int block = (int) state.range (1);
    const int instances = (int) state.range (2);
    for (auto _ : state)
    {
        { EqAudioProcessor warmUpStatics; } // shared tables and caches do not count per instance
        const auto before = resident();
        resetPeak();
        const auto base = resident();
        std::vector<std::unique_ptr<EqAudioProcessor>> running;
        juce::AudioBuffer<float> buffer (2, block);
        for (int i = 0; i < instances; ++i)
        {
            running.push_back (std::make_unique<EqAudioProcessor>());
            startLikeAHost (*running.back(), rate, block, buffer);
        }
        // A few blocks more, as playback goes on.
        juce::MidiBuffer midi;
        for (auto& p : running)
            for (int b = 0; b < 4; ++b)
                p->processBlock (buffer, midi);
        const auto after = resident();
        state.counters["resident_MB"] = after.now - before.now;
        state.counters["peak_MB"] = after.peak - base.now;
        state.counters["instances"] = instances;
    }
}
} // namespace

BENCHMARK (InstanceStart)
    ->ArgNames ({ "rate", "block" })
    ->Args ({ 48000, 128 })
    ->Args ({ 44100, 128 })
    ->Args ({ 8000, 8192 })
    ->Args ({ 192000, 1 })
    ->Unit (benchmark::kMillisecond)
    ->MinTime (2.0);

BENCHMARK (InstanceMemory)
    ->ArgNames ({ "rate", "block", "instances" })
    ->ArgsProduct ({ { 8000, 11025, 22050, 44100, 48000, 96000, 192000 }, { 1, 128, 8192 }, { 1 } })
    ->Args ({ 44100, 128, 16 })
    ->Args ({ 8000, 8192, 16 })
    ->Iterations (1)
    ->Unit (benchmark::kMillisecond);
