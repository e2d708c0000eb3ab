// Cost of each signal-processing block on one core, stereo at 48 kHz in blocks of
// 256 frames: "per_frame" is the time per stereo sample frame (printed with an SI
// prefix, n = nanoseconds), "x_realtime" how many seconds of audio one second of
// this core processes.

#include "dsp/ChorusEffect.h"
#include "dsp/CompressorStage.h"
#include "dsp/Equaliser.h"
#include "dsp/FeedbackDelay.h"
#include "dsp/SchroederReverb.h"
#include "dsp/TunerPitchDetector.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 256;
using Ramp = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;

/** A guitar-like stereo test block, refilled before every call so levels stay realistic. */
struct StereoInput
{
    std::vector<float> sourceLeft, sourceRight;
    juce::AudioBuffer<float> buffer{2, blockSize};
    int position = 0;

    StereoInput()
    {
        std::mt19937 rng (3);
        std::uniform_real_distribution<float> dist (-0.05f, 0.05f);
        const int length = (int)rate;
        for (int i = 0; i < length; ++i)
        {
            const double t = i / rate;
            const float tone = (float)(0.4 * std::sin (6.283185307 * 110.0 * t) * std::exp (-2.0 * std::fmod (t, 0.5)));
            sourceLeft.push_back (tone + dist (rng));
            sourceRight.push_back (tone + dist (rng));
        }
    }

    juce::AudioBuffer<float>& next()
    {
        if (position + blockSize > (int)sourceLeft.size())
            position = 0;
        buffer.copyFrom (0, 0, sourceLeft.data() + position, blockSize);
        buffer.copyFrom (1, 0, sourceRight.data() + position, blockSize);
        position += blockSize;
        return buffer;
    }
};

void report (benchmark::State& state)
{
    const double frames = (double)state.iterations() * blockSize;
    state.counters["per_frame"] =
        benchmark::Counter (frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["x_realtime"] = benchmark::Counter (frames / rate, benchmark::Counter::kIsRate);
}

void BM_Tuner (benchmark::State& state)
{
    juce::ScopedNoDenormals noDenormals;
    TunerPitchDetector tuner;
    tuner.prepare (rate, blockSize);
    StereoInput input;
    for (auto _ : state)
    {
        tuner.process (input.next());
        benchmark::DoNotOptimize (tuner.getReading());
    }
    report (state);
}
BENCHMARK (BM_Tuner);

void BM_Compressor (benchmark::State& state)
{
    juce::ScopedNoDenormals noDenormals;
    CompressorStage stage;
    stage.prepare (rate, 2);
    StereoInput input;
    for (auto _ : state)
    {
        auto& block = input.next();
        stage.setAmount (0.7f);
        stage.process (block);
        benchmark::ClobberMemory();
    }
    report (state);
}
BENCHMARK (BM_Compressor);

/** range(0) = 1: both tone controls ramping all the time, so coefficients change every sample. */
void BM_Equaliser (benchmark::State& state)
{
    juce::ScopedNoDenormals noDenormals;
    auto eq = std::make_unique<Equaliser>();
    eq->prepare (rate);
    Ramp eq1, eq2;
    eq1.reset ((int)(0.2 * rate));
    eq2.reset ((int)(0.2 * rate));
    eq1.setCurrentAndTargetValue (1.4f);
    eq2.setCurrentAndTargetValue (0.9f);
    const bool ramping = state.range (0) != 0;
    StereoInput input;
    float target = 6.0f;
    for (auto _ : state)
    {
        if (ramping && !eq1.isSmoothing())
        {
            target = -target;
            eq1.setTargetValue (target);
            eq2.setTargetValue (-target);
        }
        auto& block = input.next();
        eq->processToneControls (block.getArrayOfWritePointers(), 2, blockSize, eq1, eq2);
        eq->processVoicing (block.getArrayOfWritePointers(), 2, blockSize);
        benchmark::ClobberMemory();
    }
    report (state);
}
BENCHMARK (BM_Equaliser)->Arg (0)->Arg (1)->ArgName ("ramping");

void BM_Chorus (benchmark::State& state)
{
    juce::ScopedNoDenormals noDenormals;
    ChorusEffect chorus;
    chorus.setAmount (0.25f);
    chorus.prepare (rate);
    Ramp wet;
    wet.reset ((int)(0.2 * rate));
    StereoInput input;
    for (auto _ : state)
    {
        auto& block = input.next();
        chorus.processStage (0.5f, wet, block.getWritePointer (0), block.getWritePointer (1), blockSize);
        benchmark::ClobberMemory();
    }
    report (state);
}
BENCHMARK (BM_Chorus);

void BM_Delay (benchmark::State& state)
{
    juce::ScopedNoDenormals noDenormals;
    FeedbackDelay line0 (rate), line1 (rate);
    TempoDelaySettings settings;
    StereoInput input;
    for (auto _ : state)
    {
        auto& block = input.next();
        processTempoDelay (line0, line1, block.getWritePointer (0), block.getWritePointer (1), blockSize, 0.7f, 120.0,
                           settings);
        benchmark::ClobberMemory();
    }
    report (state);
}
BENCHMARK (BM_Delay);

/** One 32-frame stereo block of the delay at 120 BPM, dotted quarter (3 s lines at 48 kHz),
    as the chain runs it: arg 0 a block of a delay that keeps running; arg 1 the block in
    which the delay comes back from "delay mix" 0, its lines emptied by reset() (marked
    empty); arg 2, for comparison, the same block after sweeping two 3 s lines to zero,
    what emptying them by writing would cost inside that block. */
void BM_DelayReturn (benchmark::State& state)
{
    juce::ScopedNoDenormals noDenormals;
    constexpr int frames = 32;
    FeedbackDelay line0 (rate), line1 (rate);
    std::vector<float> sweptLeft ((size_t) line0.getLength()), sweptRight ((size_t) line1.getLength());
    TempoDelaySettings settings;
    std::vector<float> left (frames), right (frames);
    std::minstd_rand noise (7);
    std::uniform_real_distribution<float> level (-0.3f, 0.3f);
    for (auto _ : state)
    {
        for (int i = 0; i < frames; ++i)
        {
            left[(size_t) i] = level (noise);
            right[(size_t) i] = level (noise);
        }
        if (state.range (0) == 1)
        {
            line0.reset();
            line1.reset();
        }
        else if (state.range (0) == 2)
        {
            std::fill (sweptLeft.begin(), sweptLeft.end(), 0.0f);
            std::fill (sweptRight.begin(), sweptRight.end(), 0.0f);
            benchmark::DoNotOptimize (sweptLeft.data());
            benchmark::DoNotOptimize (sweptRight.data());
        }
        processTempoDelay (line0, line1, left.data(), right.data(), frames, 0.9f, 120.0, settings);
        benchmark::ClobberMemory();
    }
    state.counters["per_block"] = benchmark::Counter ((double) state.iterations(),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK (BM_DelayReturn)->Arg (0)->Arg (1)->Arg (2)->ArgName ("emptied");

void BM_Reverb (benchmark::State& state)
{
    juce::ScopedNoDenormals noDenormals;
    auto reverb = SchroederReverb::create (1.0f, 0.0f, 0.55f, 0.9f);
    std::vector<float> returnLeft (SchroederReverb::returnRingSize, 0.0f), returnRight = returnLeft;
    int readIndex = 0, writeIndex = reverbWriteOffsetFor (rate);
    StereoInput input;
    for (auto _ : state)
    {
        auto& block = input.next();
        processReverbStage (*reverb, 0.5f, block.getWritePointer (0), block.getWritePointer (1), blockSize, 2,
                            returnLeft.data(), returnRight.data(), readIndex, writeIndex);
        benchmark::ClobberMemory();
    }
    report (state);
}
BENCHMARK (BM_Reverb);
} // namespace
