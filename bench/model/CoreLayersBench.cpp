// Throughput of the engine's core layers: how many times faster than real time (48 kHz)
// one layer runs, per block size. Informative only.

#include "model/nam/activations.h"
#include "model/nam/conv.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
constexpr double modelRate = 48000.0;

void report (benchmark::State& state, int frames)
{
    state.SetItemsProcessed (state.iterations() * frames);
    state.counters["x_real_time"] =
        benchmark::Counter (static_cast<double> (state.iterations()) * frames / modelRate, benchmark::Counter::kIsRate);
}

template <typename Layer> void fill_weights (Layer& layer)
{
    std::vector<float> w (static_cast<size_t> (layer.get_weight_count()));
    for (size_t i = 0; i < w.size(); ++i)
        w[i] = 0.01f * static_cast<float> (i % 17) - 0.08f;
    const float* cursor = w.data();
    layer.set_weights (cursor);
}

template <typename Layer> void run_layer (benchmark::State& state, Layer& conv, int channels, int block)
{
    fill_weights (conv);
    conv.set_max_buffer_size (block);
    const Eigen::MatrixXf x = Eigen::MatrixXf::Random (channels, block);
    for (auto _ : state)
    {
        conv.process (x, block);
        benchmark::DoNotOptimize (conv.get_output().data());
    }
    report (state, block);
}

// Args: channels, kernel size, dilation, block.
void BM_DilatedConv (benchmark::State& state)
{
    const int channels = static_cast<int> (state.range (0)), block = static_cast<int> (state.range (3));
    nam::DilatedConv conv (channels, 2 * channels, static_cast<int> (state.range (1)), true,
                           static_cast<int> (state.range (2)), 1);
    run_layer (state, conv, channels, block);
}
BENCHMARK (BM_DilatedConv)
    ->Args ({8, 6, 41, 64})
    ->Args ({8, 6, 41, 512})
    ->Args ({16, 3, 8, 64})
    ->Args ({16, 3, 8, 512});

// Args: channels, block.
void BM_PointwiseConv (benchmark::State& state)
{
    const int channels = static_cast<int> (state.range (0)), block = static_cast<int> (state.range (1));
    nam::PointwiseConv conv (channels, channels, true, 1);
    run_layer (state, conv, channels, block);
}
BENCHMARK (BM_PointwiseConv)->Args ({8, 64})->Args ({8, 512})->Args ({16, 512})->Args ({128, 512});

// A grouped convolution does the work of its groups' weights: 256 channels in 1 to 256
// groups, 512 frames (the time should fall about as the groups rise). Arg: groups.
void BM_GroupedPointwiseConv (benchmark::State& state)
{
    nam::PointwiseConv conv (256, 256, true, static_cast<int> (state.range (0)));
    run_layer (state, conv, 256, 512);
    state.counters["weights"] = static_cast<double> (conv.get_weight_count());
}
BENCHMARK (BM_GroupedPointwiseConv)->Arg (1)->Arg (4)->Arg (16)->Arg (64)->Arg (128);

// Arg: 0 Tanh, 1 Fasttanh; 8 channels x 512 frames.
void BM_Activation (benchmark::State& state)
{
    const auto activation =
        nam::activations::ActivationRegistry::instance().get (state.range (0) == 0 ? "Tanh" : "Fasttanh");
    Eigen::MatrixXf x = Eigen::MatrixXf::Random (8, 512);
    for (auto _ : state)
    {
        activation->apply (x);
        benchmark::DoNotOptimize (x.data());
    }
    report (state, 512);
}
BENCHMARK (BM_Activation)->Arg (0)->Arg (1);
} // namespace
