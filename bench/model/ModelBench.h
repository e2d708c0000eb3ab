#pragma once

// Shared by the model benchmarks: seeded weight lists and the timed block loop.

#include "model/nam/dsp.h"

#include <benchmark/benchmark.h>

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
    std::vector<double> in ((size_t) block), out ((size_t) block);
    for (int i = 0; i < block; ++i)
        in[(size_t) i] = 0.5 * std::sin (0.01 * i);
    double* ip = in.data();
    double* op = out.data();
    for (auto _ : state)
    {
        model.process (&ip, &op, block);
        benchmark::DoNotOptimize (out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed ((int64_t) state.iterations() * block);
}
} // namespace zel::bench
