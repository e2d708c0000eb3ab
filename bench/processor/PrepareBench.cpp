// What a host waits for in prepareToPlay, which it calls on transport start, a buffer-size
// change and before an offline bounce:
//
//   PrepareUnchanged        release and prepare again at the same rate and block size,
//                           straight away (played:0) or after 0.1 s of playing (played:1:
//                           the playing model has run)
//   PrepareChangedRate      44.1 kHz and 48 kHz in turn, 128 frames
//   PrepareChangedBlock     blocks of 128 and 512 frames in turn, 48 kHz
//   CreateAndFirstPrepare   a new instance: construction and its first prepare
//   CabinetPrepareChangedRate  the cabinet stage's share of a changed-rate prepare:
//                           44.1 kHz and 48 kHz in turn, on the calling thread (what the
//                           host waits for; worker:1 also waits for the cabinet's worker
//                           thread to convert the rest, so all the cabinet work is timed)
//
//   build/bench/processor_bench --benchmark_filter='Prepare|CreateAndFirst'

#include "processor/EqAudioProcessor.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <cmath>
#include <memory>

namespace
{
void play (EqAudioProcessor& p, double rate, int block, double seconds)
{
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    for (int done = 0; done < (int) (seconds * rate); done += block)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < block; ++i)
                buffer.setSample (c, i, (float) (0.2 * std::sin (0.03 * (double) (done + i))));
        p.processBlock (buffer, midi);
    }
}

void PrepareUnchanged (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const double rate = (double) state.range (0);
    const bool played = state.range (1) != 0;
    EqAudioProcessor p;
    p.prepareToPlay (rate, 128);
    for (auto _ : state)
    {
        if (played)
        {
            state.PauseTiming();
            play (p, rate, 128, 0.1);
            state.ResumeTiming();
        }
        p.releaseResources();
        p.prepareToPlay (rate, 128);
    }
}

void PrepareChangedRate (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    EqAudioProcessor p;
    bool high = false;
    for (auto _ : state)
        p.prepareToPlay ((high = ! high) ? 48000.0 : 44100.0, 128);
}

void PrepareChangedBlock (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    EqAudioProcessor p;
    bool large = false;
    for (auto _ : state)
        p.prepareToPlay (48000.0, (large = ! large) ? 512 : 128);
}

void CabinetPrepareChangedRate (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const bool withWorker = state.range (0) != 0;
    EqAudioProcessor p;
    bool high = false;
    for (auto _ : state)
    {
        p.cabinet.prepare ((high = ! high) ? 48000.0 : 44100.0, 128);
        if (withWorker)
            p.cabinet.waitForBackgroundWork();
    }
}

void CreateAndFirstPrepare (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const double rate = (double) state.range (0);
    for (auto _ : state)
    {
        auto p = std::make_unique<EqAudioProcessor>();
        p->setRateAndBufferSizeDetails (rate, 128);
        p->prepareToPlay (rate, 128);
        state.PauseTiming();
        p.reset();
        state.ResumeTiming();
    }
}
} // namespace

BENCHMARK (PrepareUnchanged)
    ->ArgNames ({ "rate", "played" })
    ->ArgsProduct ({ { 44100, 48000 }, { 0, 1 } })
    ->Unit (benchmark::kMillisecond)
    ->MinTime (1.0);
BENCHMARK (PrepareChangedRate)->Unit (benchmark::kMillisecond)->MinTime (1.0);
BENCHMARK (CabinetPrepareChangedRate)->ArgName ("worker")->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond)->MinTime (1.0);
BENCHMARK (PrepareChangedBlock)->Unit (benchmark::kMillisecond)->MinTime (1.0);
BENCHMARK (CreateAndFirstPrepare)->ArgName ("rate")->Arg (44100)->Arg (48000)->Unit (benchmark::kMillisecond)->MinTime (2.0);
