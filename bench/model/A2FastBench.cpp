// Speed of the fixed-shape WaveNet on one core, per block size, as samples per second,
// times real time at 48 kHz and fraction of the core's FMA peak.
//
// "best" is the AVX-512 build where the CPU has it; the Avx2 runs stop at AVX2/FMA. The
// peak is measured by BM_FmaPeak with 8-lane FMAs (ModelBench.h holds the figure every model benchmark
// divides by). The 8-channel model does 11,768 multiply-adds per sample (23 layers of conv taps, mixin and
// 1x1, plus the 16-tap head); its fraction of peak is samples/s x 11,768 / peak.
//
//   build/bench/model_bench --benchmark_filter=A2Fast

#include "bench/model/ModelBench.h"
#include "model/nam/dsp.h"
#include "model/nam/wavenet/a2_fast.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace
{
namespace a2f = nam::wavenet::a2_fast;

constexpr double macsPerSampleN8 = 11768.0;
constexpr double macsPerSampleN3 = 9.0 * (21 * 6 + 2 * 15) + 23 * (3 + 9) + 16 * 3; // 2016

void BM_FmaPeak (benchmark::State& state)
{
    if (!zel::bench::cpuHasAvx2Fma())
    {
        state.SkipWithError ("no AVX2/FMA on this CPU");
        return;
    }
    constexpr long long iterations = 1'000'000;
    for (auto _ : state)
        benchmark::DoNotOptimize (zel::bench::fmaChains (iterations));
    state.counters["MACs_per_s"] =
        benchmark::Counter ((double)iterations * 12.0 * 8.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK (BM_FmaPeak);

void run_model (benchmark::State& state, int channels, a2f::KernelChoice kernels)
{
    const int block = (int)state.range (0);
    const auto weights = zel::bench::randomWeights ((size_t)a2f::weight_count (channels));
    auto model = a2f::create_a2_fast_model (channels, weights, 48000.0, kernels);
    model->reset (48000.0, block);
    zel::bench::runBlocks (state, *model, block);

    zel::bench::reportSpeed (state, block, channels == 8 ? macsPerSampleN8 : macsPerSampleN3);
    state.SetLabel (a2f::kernel_name (kernels));
}

void BM_A2Fast8 (benchmark::State& state)
{
    run_model (state, 8, a2f::KernelChoice::best);
}
void BM_A2Fast8Generic (benchmark::State& state)
{
    run_model (state, 8, a2f::KernelChoice::generic);
}
void BM_A2Fast8Avx2 (benchmark::State& state)
{
    run_model (state, 8, a2f::KernelChoice::avx2);
}
void BM_A2Fast3 (benchmark::State& state)
{
    run_model (state, 3, a2f::KernelChoice::best);
}
void BM_A2Fast3Avx2 (benchmark::State& state)
{
    run_model (state, 3, a2f::KernelChoice::avx2);
}

BENCHMARK (BM_A2Fast8)->Arg (64)->Arg (128)->Arg (512)->MinTime (1.0);
BENCHMARK (BM_A2Fast8Generic)->Arg (64)->Arg (128)->Arg (512);
BENCHMARK (BM_A2Fast8Avx2)->Arg (128);
BENCHMARK (BM_A2Fast3)->Arg (128);
BENCHMARK (BM_A2Fast3Avx2)->Arg (128);
} // namespace
