// The model-rate round trip (host -> 48 kHz -> host) with a pass-through model:
// items per second are host samples per second on one core.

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
} // namespace

BENCHMARK (BM_ResamplerRoundTrip)->Args ({44100, 64})->Args ({44100, 512})->Args ({44100, 8192})->Args ({96000, 512});
