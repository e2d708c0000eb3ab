// The whole processor on one core: every stage on, 128-frame blocks, at the model's
// own rate and through the resampler. Reported as a multiple of real time.

#include "processor/EqAudioProcessor.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <cmath>

namespace
{
struct FixedTempo : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (120.0);
        info.setIsPlaying (true);
        return info;
    }
};

void set (EqAudioProcessor& p, const char* id, float raw)
{
    auto* param = p.apvts.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (raw));
}

/** What each run switches on beyond the amplifier model; withoutModel is modelOnly with
    pass-through models in every slot, so the difference of the two is the model stage. */
enum Stages
{
    modelOnly = 0,
    everything = 1,
    withoutModel = 2
};

void runProcessor (benchmark::State& state, double rate, Stages stages)
{
    juce::ScopedJuceInitialiser_GUI juce;
    EqAudioProcessor p;
    FixedTempo tempo;
    p.setPlayHead (&tempo);

    if (stages == withoutModel)
        for (auto& m : p.ampModels)
            m = std::make_shared<ZelNamDsp> (std::make_unique<nam::DSP> (1, 1, 48000.0));

    const bool all = stages == everything;
    set (p, "noise gate", all ? -70.0f : -100.0f);
    set (p, "compressor", all ? 0.5f : 0.0f);
    set (p, "chorus mix", all ? 0.5f : 0.0f);
    set (p, "delay mix", all ? 0.4f : 0.0f);
    set (p, "reverb", all ? 0.4f : 0.0f);
    set (p, "ir selection", all ? 3.0f : 18.0f);
    set (p, "amp gain", 7.0f);
    p.apvts.state.setProperty ("lastTouchedDropdown", true, nullptr);
    p.selectAmpModel();
    p.updateIrSelection();

    const int block = 128;
    p.prepareToPlay (rate, block);
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    std::vector<float> phrase (48000);
    for (size_t i = 0; i < phrase.size(); ++i)
        phrase[i] = (float) (0.2 * std::sin (2.0 * juce::MathConstants<double>::pi * 110.0 * (double) i / rate)
                             * std::exp (-(double) (i % 12000) / 6000.0));

    size_t pos = 0;
    for (auto _ : state)
    {
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, phrase.data() + pos, block);
        pos = (pos + (size_t) block) % (phrase.size() - (size_t) block);
        p.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    const double frames = (double) state.iterations() * block;
    state.counters["x_real_time"] = benchmark::Counter (frames / rate, benchmark::Counter::kIsRate);
    state.SetItemsProcessed ((int64_t) frames);
    state.SetLabel (stages == withoutModel ? "pass-through models"
                                           : p.ampModels[12] != nullptr ? "embedded model" : "no embedded model (pass-through)");
}
/** The model stage when the host's automation switches the model at every block (gain
    2.9 <-> 3.2, off the steps, so no crossfade): a model catching up on the recent input
    runs beside the playing one in most blocks. Reported per block and as a multiple of
    real time. */
void runSwitchingEveryBlock (benchmark::State& state, double rate)
{
    juce::ScopedJuceInitialiser_GUI juce;
    EqAudioProcessor p;
    set (p, "ir selection", 18.0f);
    set (p, "amp smooth", 0.0f);
    const int block = 128;
    p.prepareToPlay (rate, block);
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    bool low = false;
    for (auto _ : state)
    {
        state.PauseTiming();
        set (p, "amp gain", (low = ! low) ? 2.9f : 3.2f);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < block; ++i)
                buffer.setSample (c, i, (float) (0.2 * std::sin (0.05 * i)));
        state.ResumeTiming();
        p.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    const double frames = (double) state.iterations() * block;
    state.counters["x_real_time"] = benchmark::Counter (frames / rate, benchmark::Counter::kIsRate);
}

/** prepareToPlay again at the same rate and block size, with nothing played in between
    (bench/processor/PrepareBench.cpp has the other cases). */
void runPrepare (benchmark::State& state, double rate)
{
    juce::ScopedJuceInitialiser_GUI juce;
    EqAudioProcessor p;
    for (auto _ : state)
        p.prepareToPlay (rate, 512);
}
} // namespace

static void ModelSwitchEveryBlock_48k (benchmark::State& s) { runSwitchingEveryBlock (s, 48000.0); }
static void ModelSwitchEveryBlock_44k1 (benchmark::State& s) { runSwitchingEveryBlock (s, 44100.0); }
static void PrepareToPlay_44k1 (benchmark::State& s) { runPrepare (s, 44100.0); }
BENCHMARK (ModelSwitchEveryBlock_48k)->Unit (benchmark::kMicrosecond)->MinTime (1.0);
BENCHMARK (ModelSwitchEveryBlock_44k1)->Unit (benchmark::kMicrosecond)->MinTime (1.0);
BENCHMARK (PrepareToPlay_44k1)->Unit (benchmark::kMillisecond)->MinTime (1.0);

static void WholeChain_48k (benchmark::State& s) { runProcessor (s, 48000.0, everything); }
static void WholeChain_44k1 (benchmark::State& s) { runProcessor (s, 44100.0, everything); }
static void ModelStageOnly_48k (benchmark::State& s) { runProcessor (s, 48000.0, modelOnly); }
static void ModelStageOnly_44k1 (benchmark::State& s) { runProcessor (s, 44100.0, modelOnly); }
static void ChainWithoutModel_48k (benchmark::State& s) { runProcessor (s, 48000.0, withoutModel); }
static void ChainWithoutModel_44k1 (benchmark::State& s) { runProcessor (s, 44100.0, withoutModel); }
BENCHMARK (WholeChain_48k)->Unit (benchmark::kMicrosecond)->MinTime (2.0);
BENCHMARK (WholeChain_44k1)->Unit (benchmark::kMicrosecond)->MinTime (2.0);
BENCHMARK (ModelStageOnly_48k)->Unit (benchmark::kMicrosecond)->MinTime (2.0);
BENCHMARK (ModelStageOnly_44k1)->Unit (benchmark::kMicrosecond)->MinTime (2.0);
BENCHMARK (ChainWithoutModel_48k)->Unit (benchmark::kMicrosecond)->MinTime (2.0);
BENCHMARK (ChainWithoutModel_44k1)->Unit (benchmark::kMicrosecond)->MinTime (2.0);
