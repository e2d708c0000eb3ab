// The model-rate round trip (host -> 48 kHz -> host) with a pass-through model:
// items per second are host samples per second on one core. Also the one-time
// cost of a converter: its kernel tables, its construction, its ring's bytes.

#include "dsp/Resampler.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
void BM_ResamplerRoundTrip (benchmark::State& state)
{
    const double rate = static_cast<double> (state.range (0));
    const int blockSize = static_cast<int> (state.range (1));
    ResamplingModelWrapper wrapper (48000.0);
    wrapper.prepare (rate);

    std::vector<double> x (static_cast<size_t> (blockSize)), y (x.size());
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = std::sin (2.0 * M_PI * 1000.0 * static_cast<double> (i) / rate);
    double* in[1] = {x.data()};
    double* out[1] = {y.data()};
    auto passThrough = [] (double** a, double** b, int n) { std::copy (a[0], a[0] + n, b[0]); };

    for (auto _ : state)
    {
        wrapper.process (in, out, blockSize, passThrough);
        benchmark::DoNotOptimize (y[static_cast<size_t> (blockSize) - 1]);
    }
    const auto samples = static_cast<double> (state.iterations()) * blockSize;
    state.SetItemsProcessed (static_cast<int64_t> (samples));
    state.counters["x realtime"] = benchmark::Counter (samples / rate, benchmark::Counter::kIsRate);
}

/** The shared kernel tables as they were built before: every one of the 8193 x 24
    values from the kernel, then the differences. */
void BM_KernelTablesEveryValue (benchmark::State& state)
{
    constexpr int rows = LanczosRingResampler::kPhaseRows + 1, taps = LanczosRingResampler::kTaps;
    std::vector<double> kernel (rows * taps), delta (rows * taps);
    for (auto _ : state)
    {
        for (int h = 0; h < rows; ++h)
            for (int i = 0; i < taps; ++i)
                kernel[static_cast<size_t> (h * taps + i)] = LanczosRingResampler::kernelAt (h, i);
        for (int h = 0; h < rows - 1; ++h)
            for (int i = 0; i < taps; ++i)
                delta[static_cast<size_t> (h * taps + i)] =
                    kernel[static_cast<size_t> ((h + 1) * taps + i)] - kernel[static_cast<size_t> (h * taps + i)];
        std::copy (delta.begin(), delta.begin() + taps, delta.begin() + (rows - 1) * taps);
        benchmark::DoNotOptimize (delta.data());
    }
}

/** The shared kernel tables as built now, mirroring the even kernel. */
void BM_KernelTablesMirrored (benchmark::State& state)
{
    constexpr int rows = LanczosRingResampler::kPhaseRows + 1, taps = LanczosRingResampler::kTaps;
    std::vector<double> kernel (rows * taps), delta (rows * taps);
    for (auto _ : state)
    {
        LanczosRingResampler::buildKernelTables (kernel.data(), delta.data());
        benchmark::DoNotOptimize (delta.data());
    }
}

/** Constructing the two converters of a wrapper at the given host rate (the kernel rows
    its phases need included); counters: the ring bytes of the pair. */
void BM_ConverterPairConstruction (benchmark::State& state)
{
    const double rate = static_cast<double> (state.range (0));
    ResamplingModelWrapper probe (48000.0);
    probe.prepare (rate);
    const int toPositions = probe.getToModel()->getRingPositions();
    const int fromPositions = probe.getFromModel()->getRingPositions();
    for (auto _ : state)
    {
        LanczosRingResampler toModel (static_cast<float> (rate), 48000.0f, toPositions);
        LanczosRingResampler fromModel (48000.0f, static_cast<float> (rate), fromPositions);
        benchmark::DoNotOptimize (toModel.getPhaseTable());
        benchmark::DoNotOptimize (fromModel.getPhaseTable());
    }
    state.counters["ring bytes"] = 2.0 * sizeof (double) * (toPositions + fromPositions);
    state.counters["full-ring bytes"] = 2.0 * sizeof (double) * 2 * LanczosRingResampler::kRingSize;
}
} // namespace

BENCHMARK (BM_KernelTablesEveryValue)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_KernelTablesMirrored)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_ConverterPairConstruction)->Arg (44100)->Arg (96000)->Arg (22050)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_ResamplerRoundTrip)->Args ({44100, 64})->Args ({44100, 512})->Args ({44100, 8192})->Args ({96000, 512});
