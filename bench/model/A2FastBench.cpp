// Speed of the fixed-shape WaveNet on one core, per block size, as samples per second,
// times real time at 48 kHz and fraction of the core's FMA peak.
//
// The peak is measured here: BM_FmaPeak (and the figure every model benchmark divides by)
// runs 12 independent chains of 8-lane AVX2 fused multiply-adds, enough to cover the FMA
// latency on every current x86-64 core, and counts 8 multiply-adds per instruction. The
// 8-channel model does 11,768 multiply-adds per sample (23 layers of conv taps, mixin and
// 1x1, plus the 16-tap head); its fraction of peak is samples/s x 11,768 / peak.
//
//   build/bench/model_bench --benchmark_filter=A2Fast

#include "bench/model/ModelBench.h"
#include "model/nam/dsp.h"
#include "model/nam/wavenet/a2_fast.h"

#include <benchmark/benchmark.h>

#include <immintrin.h>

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

bool cpu_has_avx2_fma()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
}

// Twelve named chains, not an array: an array element handed to the asm barrier would put
// the whole array in memory. The barrier keeps the calls (the function is not pure to the
// compiler) and costs nothing.
#define ZEL_FMA4(w, x, y, z)                                                                                           \
    w = _mm256_fmadd_ps (w, m, c), x = _mm256_fmadd_ps (x, m, c), y = _mm256_fmadd_ps (y, m, c),                       \
    z = _mm256_fmadd_ps (z, m, c)
/** Runs iterations x 12 x 8-lane FMAs; returns a value that depends on all of them. */
__attribute__ ((target ("avx2,fma"), noinline)) float fma_chains (long long iterations)
{
    __m256 a0 = _mm256_set1_ps (0.1f), a1 = a0, a2 = a0, a3 = a0, a4 = a0, a5 = a0, a6 = a0, a7 = a0, a8 = a0, a9 = a0,
           a10 = a0, a11 = a0;
    const __m256 m = _mm256_set1_ps (0.999999f), c = _mm256_set1_ps (1e-7f);
    for (long long i = 0; i < iterations; ++i)
    {
        ZEL_FMA4 (a0, a1, a2, a3);
        ZEL_FMA4 (a4, a5, a6, a7);
        ZEL_FMA4 (a8, a9, a10, a11);
        __asm__ volatile("" : "+x"(a0));
    }
    const __m256 s = _mm256_add_ps (_mm256_add_ps (_mm256_add_ps (_mm256_add_ps (a0, a1), _mm256_add_ps (a2, a3)),
                                                   _mm256_add_ps (_mm256_add_ps (a4, a5), _mm256_add_ps (a6, a7))),
                                    _mm256_add_ps (_mm256_add_ps (a8, a9), _mm256_add_ps (a10, a11)));
    alignas (32) float lanes[8];
    _mm256_store_ps (lanes, s);
    return lanes[0];
}
#undef ZEL_FMA4

/** Single-core multiply-adds per second at the FMA peak: best of nine timed runs. */
double fma_peak_macs_per_second()
{
    static const double peak = []
    {
        if (!cpu_has_avx2_fma())
            return 0.0;
        constexpr long long iterations = 20'000'000;
        double best = 0.0;
        for (int run = 0; run < 9; ++run)
        {
            const auto start = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize (fma_chains (iterations));
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
            best = std::max (best, (double)iterations * 12.0 * 8.0 / took.count());
        }
        return best;
    }();
    return peak;
}

void BM_FmaPeak (benchmark::State& state)
{
    if (!cpu_has_avx2_fma())
    {
        state.SkipWithError ("no AVX2/FMA on this CPU");
        return;
    }
    constexpr long long iterations = 1'000'000;
    for (auto _ : state)
        benchmark::DoNotOptimize (fma_chains (iterations));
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

    const double samples = (double)block;
    state.counters["x_realtime"] =
        benchmark::Counter (samples / 48000.0, benchmark::Counter::kIsIterationInvariantRate);
    const double peak = fma_peak_macs_per_second();
    if (peak > 0.0)
        state.counters["of_fma_peak"] =
            benchmark::Counter (samples * (channels == 8 ? macsPerSampleN8 : macsPerSampleN3) / peak,
                                benchmark::Counter::kIsIterationInvariantRate);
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
void BM_A2Fast3 (benchmark::State& state)
{
    run_model (state, 3, a2f::KernelChoice::best);
}

BENCHMARK (BM_A2Fast8)->Arg (64)->Arg (128)->Arg (512)->MinTime (1.0);
BENCHMARK (BM_A2Fast8Generic)->Arg (64)->Arg (128)->Arg (512);
BENCHMARK (BM_A2Fast3)->Arg (128);
} // namespace
