// The general WaveNet on the A2 shape beside the fixed-shape fast model, on the same
// weights, per channel count and block size: samples per second and times real time at
// 48 kHz. The ratio of the two is what the fixed-shape model buys. Informative only.
//
//   build/bench/model_bench --benchmark_filter=A2Shape

#include "bench/model/ModelBench.h"
#include "model/nam/dsp.h"
#include "model/nam/wavenet/a2_fast.h"
#include "model/nam/wavenet/config.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace
{
namespace a2f = nam::wavenet::a2_fast;
using json = nlohmann::json;

/** The A2-shape "config" with n channels, as the embedded models carry it. */
json a2_config (int n)
{
    json activation = json::array();
    for (int l = 0; l < a2f::num_layers; ++l)
        activation.push_back ({{"type", "LeakyReLU"}, {"negative_slope", 0.01}});
    json layer = {{"input_size", 1},
                  {"condition_size", 1},
                  {"channels", n},
                  {"bottleneck", n},
                  {"kernel_sizes", a2f::layer_kernel_sizes},
                  {"dilations", a2f::layer_dilations},
                  {"activation", activation},
                  {"head", {{"out_channels", 1}, {"kernel_size", 16}, {"bias", true}}},
                  {"layer1x1", {{"active", true}, {"groups", 1}}}};
    return {{"layers", json::array ({layer})}, {"head_scale", 0.02}};
}

// Args: general (1) or fast (0), channels, block.
void BM_A2Shape (benchmark::State& state)
{
    const bool general = state.range (0) != 0;
    const int channels = static_cast<int> (state.range (1));
    const int block = static_cast<int> (state.range (2));

    const auto weights = zel::bench::randomWeights ((size_t) a2f::weight_count (channels));

    std::unique_ptr<nam::DSP> model;
    if (general)
        model = nam::wavenet::read_wavenet_config (a2_config (channels), 48000.0).create (weights, 48000.0);
    else
        model = a2f::create_a2_fast_model (channels, weights, 48000.0, a2f::KernelChoice::best);
    model->reset (48000.0, block);
    zel::bench::runBlocks (state, *model, block);

    state.counters["x_realtime"] = benchmark::Counter (block / 48000.0, benchmark::Counter::kIsIterationInvariantRate);
    state.SetLabel (general ? "general" : a2f::kernel_name (a2f::KernelChoice::best));
}

BENCHMARK (BM_A2Shape)
    ->ArgNames ({"general", "channels", "block"})
    ->ArgsProduct ({{1, 0}, {8, 3}, {64, 128, 512}})
    ->MinTime (0.5);
} // namespace
