#pragma once

// Shared by the fixed-shape WaveNet tests: the A2-shape configuration as the embedded
// models carry it, seeded random weight streams, and a plain reference implementation
// of the forward pass written straight from the weight-stream layout, in double, over a
// whole signal from silent history.

#include "model/nam/container.h"
#include "model/nam/dsp.h"
#include "model/nam/wavenet/a2_fast.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace zel::test::a2
{
using json = nlohmann::json;
namespace a2f = nam::wavenet::a2_fast;

/** The layer array of an A2-shape "config" with n channels, keys as the embedded models have them. */
inline json layer_array (int n)
{
    json activation = json::array();
    json gating = json::array();
    json secondary = json::array();
    for (int l = 0; l < a2f::num_layers; ++l)
    {
        activation.push_back ({{"type", "LeakyReLU"}, {"negative_slope", 0.01}});
        gating.push_back ("none");
        secondary.push_back (nullptr);
    }
    return {{"input_size", 1},
            {"condition_size", 1},
            {"channels", n},
            {"bottleneck", n},
            {"kernel_sizes", a2f::layer_kernel_sizes},
            {"dilations", a2f::layer_dilations},
            {"activation", activation},
            {"gating_mode", gating},
            {"secondary_activation", secondary},
            {"head", {{"out_channels", 1}, {"kernel_size", 16}, {"bias", true}}},
            {"head1x1", {{"active", false}, {"out_channels", n}, {"groups", 1}}},
            {"layer1x1", {{"active", true}, {"groups", 1}}},
            {"groups_input", 1},
            {"groups_input_mixin", 1},
            {"slimmable", nullptr}};
}

inline json config (int n)
{
    return {{"layers", json::array ({layer_array (n)})},
            {"head", nullptr},
            {"head_scale", 0.0129100019},
            {"in_channels", 1}};
}

/** A complete "WaveNet" model file of the A2 shape. */
inline json model_file (int n, const std::vector<float>& weights, double sampleRate = 48000.0)
{
    return {{"version", "0.7.0"},
            {"architecture", "WaveNet"},
            {"config", config (n)},
            {"weights", weights},
            {"sample_rate", sampleRate}};
}

/** A seeded weight stream for n channels whose network neither dies nor explodes: each
    weight is uniform in +-scale/sqrt(fan-in) of its block, biases small. */
inline std::vector<float> random_weights (int n, std::uint32_t seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> unit (-1.0f, 1.0f);
    std::vector<float> w;
    const auto push = [&] (int count, float scale)
    {
        for (int i = 0; i < count; ++i)
            w.push_back (scale * unit (rng));
    };
    push (n, 1.0f); // rechannel
    for (int l = 0; l < a2f::num_layers; ++l)
    {
        const int k = a2f::layer_kernel_sizes[(size_t)l];
        push (k * n * n, 1.5f / std::sqrt ((float)(k * n)));
        push (n, 0.1f); // conv bias
        push (n, 0.5f); // mixin
        push (n * n, 0.6f / std::sqrt ((float)n));
        push (n, 0.05f); // 1x1 bias
    }
    push (16 * n, 1.0f / std::sqrt (16.0f * (float)n));
    push (1, 0.1f);                                  // head bias
    w.push_back (0.5f + 0.5f * (unit (rng) + 1.0f)); // head scale 0.5 .. 1.5
    return w;
}

/** Checks the layout every embedded amplifier model has: a container at 48 kHz of two
    submodels split at 0.5, the last (8-channel) one active with its 6346-sample warm-up. */
inline void expect_embedded_layout (const nam::DSP& model)
{
    const auto* container = dynamic_cast<const nam::container::ContainerModel*> (&model);
    ASSERT_NE (container, nullptr) << "not a container";
    EXPECT_EQ (container->get_num_submodels(), 2u);
    EXPECT_EQ (container->get_active_index(), 1u);
    EXPECT_EQ (container->get_slim_points(), std::vector<double>{0.5});
    EXPECT_EQ (model.get_expected_sample_rate(), 48000.0);
    EXPECT_EQ (model.warm_up_samples(), a2f::receptive_field());
}

/** Runs frames samples through model in blocks of at most block frames. Allocates nothing. */
inline void process_in_blocks (nam::DSP& model, double* in, double* out, size_t frames, int block) noexcept
{
    for (size_t start = 0; start < frames; start += (size_t)block)
    {
        double* i = in + start;
        double* o = out + start;
        model.process (&i, &o, (int)std::min<size_t> ((size_t)block, frames - start));
    }
}

/** The model's output for x, run in blocks of at most block frames. */
inline std::vector<double> run_in_blocks (nam::DSP& model, std::vector<double> x, int block)
{
    std::vector<double> out (x.size(), 0.0);
    process_in_blocks (model, x.data(), out.data(), x.size(), block);
    return out;
}

/** The forward pass straight from the stream layout: outputs for the whole signal, every
    history silent before sample 0. */
inline std::vector<double> reference_forward (int n, const std::vector<float>& stream, const std::vector<double>& x)
{
    const size_t frames = x.size();
    size_t cursor = 0;
    const auto next = [&] { return (double)stream.at (cursor++); };

    std::vector<double> rechannel ((size_t)n);
    for (auto& r : rechannel)
        r = next();

    std::vector<std::vector<double>> residual (frames, std::vector<double> ((size_t)n));
    std::vector<std::vector<double>> headSum (frames, std::vector<double> ((size_t)n, 0.0));
    for (size_t t = 0; t < frames; ++t)
        for (int c = 0; c < n; ++c)
            residual[t][(size_t)c] = x[t] * rechannel[(size_t)c];

    for (int l = 0; l < a2f::num_layers; ++l)
    {
        const int K = a2f::layer_kernel_sizes[(size_t)l];
        const int D = a2f::layer_dilations[(size_t)l];
        // conv[o][i][k], bias[o], mixin[o], conv1x1[o][i], bias1x1[o]
        std::vector<double> conv ((size_t)(n * n * K));
        for (auto& v : conv)
            v = next();
        std::vector<double> bias ((size_t)n), mixin ((size_t)n), mix ((size_t)(n * n)), mixBias ((size_t)n);
        for (auto& v : bias)
            v = next();
        for (auto& v : mixin)
            v = next();
        for (auto& v : mix)
            v = next();
        for (auto& v : mixBias)
            v = next();

        auto out = residual;
        std::vector<double> a ((size_t)n);
        for (size_t t = 0; t < frames; ++t)
        {
            for (int o = 0; o < n; ++o)
            {
                double z = bias[(size_t)o] + mixin[(size_t)o] * x[t];
                for (int i = 0; i < n; ++i)
                    for (int k = 0; k < K; ++k)
                    {
                        const long long src = (long long)t - (long long)(K - 1 - k) * D;
                        if (src >= 0)
                            z += conv[(size_t)((o * n + i) * K + k)] * residual[(size_t)src][(size_t)i];
                    }
                a[(size_t)o] = z < 0.0 ? 0.01 * z : z;
                headSum[t][(size_t)o] += a[(size_t)o];
            }
            for (int o = 0; o < n; ++o)
            {
                double y = mixBias[(size_t)o];
                for (int i = 0; i < n; ++i)
                    y += mix[(size_t)(o * n + i)] * a[(size_t)i];
                out[t][(size_t)o] += y;
            }
        }
        residual = std::move (out);
    }

    std::vector<double> head ((size_t)(n * 16)); // head[c][k]
    for (auto& v : head)
        v = next();
    const double headBias = next();
    const double headScale = next();
    if (cursor != stream.size())
        throw std::runtime_error ("reference_forward: stream of the wrong length");

    std::vector<double> y (frames);
    for (size_t t = 0; t < frames; ++t)
    {
        double s = headBias;
        for (int c = 0; c < n; ++c)
            for (int k = 0; k < 16; ++k)
            {
                const long long src = (long long)t - (15 - k);
                if (src >= 0)
                    s += head[(size_t)(c * 16 + k)] * headSum[(size_t)src][(size_t)c];
            }
        y[t] = s * headScale;
    }
    return y;
}
} // namespace zel::test::a2
