#pragma once

// Shared by the model benchmarks: seeded weight lists, the timed block loop, the single-core
// FMA peak every "of_fma_peak" figure divides by, and the speed counters.
//
// The peak (BM_FmaPeak reports it) runs 12 independent chains of 8-lane AVX2 fused
// multiply-adds, enough to cover the FMA latency on every current x86-64 core, and counts
// 8 multiply-adds per instruction.

#include "model/nam/dsp.h"

#include <benchmark/benchmark.h>

#include <immintrin.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>
#include <vector>

namespace zel::bench
{
/** `count` weights in -0.1 .. 0.1, the same list for the same seed. */
inline std::vector<float> randomWeights (size_t count, unsigned seed = 1)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> unit (-1.0f, 1.0f);
    std::vector<float> weights (count);
    for (auto& w : weights)
        w = 0.1f * unit (rng);
    return weights;
}

/** Times `model` on blocks of `block` frames of a slow sine and records samples per second. */
inline void runBlocks (benchmark::State& state, nam::DSP& model, int block)
{
    std::vector<double> in ((size_t)block), out ((size_t)block);
    for (int i = 0; i < block; ++i)
        in[(size_t)i] = 0.5 * std::sin (0.01 * i);
    double* ip = in.data();
    double* op = out.data();
    for (auto _ : state)
    {
        model.process (&ip, &op, block);
        benchmark::DoNotOptimize (out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed ((int64_t)state.iterations() * block);
}
inline bool cpuHasAvx2Fma()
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
__attribute__ ((target ("avx2,fma"), noinline)) inline float fmaChains (long long iterations)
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
inline double fmaPeakMacsPerSecond()
{
    static const double peak = []
    {
        if (!cpuHasAvx2Fma())
            return 0.0;
        constexpr long long iterations = 20'000'000;
        double best = 0.0;
        for (int run = 0; run < 9; ++run)
        {
            const auto start = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize (fmaChains (iterations));
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
            best = std::max (best, (double)iterations * 12.0 * 8.0 / took.count());
        }
        return best;
    }();
    return peak;
}

/** Samples per second (items), times real time at 48 kHz and, when the CPU has FMA, the
    fraction of the FMA peak that macsPerSample multiply-adds per sample make. */
inline void reportSpeed (benchmark::State& state, int block, double macsPerSample)
{
    const double samples = (double)block;
    state.counters["x_realtime"] =
        benchmark::Counter (samples / 48000.0, benchmark::Counter::kIsIterationInvariantRate);
    const double peak = fmaPeakMacsPerSecond();
    if (peak > 0.0 && macsPerSample > 0.0)
        state.counters["of_fma_peak"] =
            benchmark::Counter (samples * macsPerSample / peak, benchmark::Counter::kIsIterationInvariantRate);
}
} // namespace zel::bench
