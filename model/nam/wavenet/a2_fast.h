#pragma once

// The fixed-shape fast WaveNet ("A2 shape"): one layer array of 23 layers with a fixed
// table of kernel sizes (6, and 15 for layers 14 and 15) and dilations, one input and one
// condition channel (the input itself), N = 3 or 8 residual channels, leaky ReLU (0.01),
// an active 1x1 in every layer and a 16-tap biased head on the sum of the activations.
// Every embedded amplifier model runs on it. The model itself (A2FastModel<N>) lives in
// a2_fast.cpp; its kernels in a2_fast_kernels.simd.cpp.
//
// Weight stream for N channels (the model file's "weights", nothing after it):
//   rechannel weights                   N
//   per layer 0 .. 22:  conv weights    K x N x N  (output channel, input channel, tap innermost)
//                       conv bias       N
//                       mixin weights   N
//                       1x1 weights     N x N      (output channel outer, input channel inner)
//                       1x1 bias        N
//   head weights                        16 x N     (channel outer, tap innermost)
//   head bias, head scale               1 + 1
// That is 1871 values for N = 3 and 12146 for N = 8. The head scale comes from the
// stream; the configuration's "head_scale" is only required to be a number.

#include "model/nam/model_config.h"

#include <nlohmann/json.hpp>

#include <array>
#include <memory>
#include <vector>

namespace nam::wavenet::a2_fast
{
inline constexpr int num_layers = 23;
inline constexpr int head_taps = 16;

inline constexpr std::array<int, num_layers> layer_kernel_sizes{6, 6, 6,  6,  6, 6, 6, 6, 6, 6, 6, 6,
                                                                6, 6, 15, 15, 6, 6, 6, 6, 6, 6, 6};
inline constexpr std::array<int, num_layers> layer_dilations{1,   3,   7, 17, 41, 101, 239, 1,  3,  7,   17, 41,
                                                             101, 239, 1, 13, 1,  3,   7,   17, 41, 101, 239};

/** Values the weight stream holds for N channels (1871 for 3, 12146 for 8). */
constexpr int weight_count (int channels)
{
    int count = channels; // rechannel
    for (int l = 0; l < num_layers; ++l)
        count += layer_kernel_sizes[(size_t)l] * channels * channels + 3 * channels + channels * channels;
    return count + head_taps * channels + 2;
}

/** Input samples, the current one included, that one output sample depends on: 6346. */
constexpr int receptive_field()
{
    int span = 0;
    for (int l = 0; l < num_layers; ++l)
        span += (layer_kernel_sizes[(size_t)l] - 1) * layer_dilations[(size_t)l];
    return span + head_taps - 1;
}

/** True when a WaveNet "config" has the A2 shape; then writes N (3 or 8) to channels
    when given. Only a value of the wrong JSON type in a key it reads throws (the JSON
    library's type error; an integer beyond the int range throws std::out_of_range). */
bool matches_a2_shape (const nlohmann::json& config, int* channels = nullptr);

class A2FastConfig : public ModelConfig
{
public:
    A2FastConfig() = default;
    explicit A2FastConfig (int channels_) : channels (channels_) {}

    /** Builds the model from exactly weight_count (channels) values. Throws std::runtime_error
        "A2FastConfig: unsupported channel count <n>" for channels other than 3 and 8,
        "A2FastModel: weight stream exhausted" for too few values and
        "A2FastModel: weight stream has <k> trailing bytes" (k values) for too many. */
    std::unique_ptr<DSP> create (std::vector<float> weights, double expected_sample_rate) override;

    int channels = 0;
};

/** An A2FastConfig for the configuration's channel count; throws std::runtime_error
    "create_a2_fast_config: config does not match A2 shape" when it has another shape. */
std::unique_ptr<ModelConfig> create_a2_fast_config (const nlohmann::json& config, double sample_rate);

/** Which kernel build the model runs. The default picks AVX-512 when the CPU has it, else
    AVX2/FMA when it has both; avx2 stops at AVX2/FMA and generic forces the baseline x86-64
    build (for tests and benchmarks that compare the builds). */
enum class KernelChoice
{
    best,
    avx2,
    generic
};

/** As A2FastConfig (channels).create, with a kernel choice. Like every model it is held to the
    model-file bounds (limits.h): it charges the load in progress its 23 layers, the memory it
    holds once prepared (history rings, block buffers, weights) and the work of the general
    WaveNet of its shape. */
std::unique_ptr<DSP> create_a2_fast_model (int channels, std::vector<float> weights, double expected_sample_rate,
                                           KernelChoice kernels);

/** Name of the kernel build a choice resolves to on this CPU: "avx512", "avx2" or "generic". */
const char* kernel_name (KernelChoice kernels);
} // namespace nam::wavenet::a2_fast
