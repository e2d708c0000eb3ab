#pragma once

// Model files at the edge of the engine's bounds, shared by the bounds test (which checks
// what each costs in memory and that none runs away) and the model benchmark (which times
// the load, reset and first block of each): one builder per architecture, and the families
// of files that ask for more as k grows, with the search for the largest k that still loads.
// Each edge file runs with three kinds of weights: ordinary random values (what a real
// network computes on, where activations and overflows cost what they do), zeros, and
// subnormal-making ones (near 1e-20, whose products fall below the float range).

#include "model/nam/dsp.h"
#include "model/nam/limits.h"
#include "model/nam/model_file.h"
#include "model/nam/wavenet/a2_fast.h"
#include "model/nam/wavenet/config.h"
#include "model/nam/wavenet/wavenet.h"
#include "ModelFiles.h"

#include <cmath>
#include <exception>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace zel::test::model_bounds
{
using json = nlohmann::json;
namespace mf = zel::test::model_files;
namespace limits = nam::limits;

/** The largest file a family may grow to, unless it says otherwise. */
constexpr size_t maxFileBytes = 64 * 1024;

enum class Weights
{
    random,    // uniform in +-0.6, three decimals
    zero,      // all zeros
    subnormal, // +-1e-20 and below: every product is subnormal
};

constexpr Weights weightKinds[] = {Weights::random, Weights::zero, Weights::subnormal};

inline const char* name (Weights kind)
{
    return kind == Weights::random ? "random weights" : kind == Weights::zero ? "zero weights" : "weights near 1e-20";
}

/** The document with every weight list (its own and its nested models') replaced by weights
    of that kind, seeded. A batch normalisation's variance and epsilon stay positive (scaled
    by 1 to 2, or by 1e-20 for subnormal weights), so the file is not refused for them. */
inline json with_weights (json doc, Weights kind, unsigned seed = 20261217u)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<double> unit (-1.0, 1.0);
    const auto round3 = [] (double v) { return std::round (v * 1000.0) / 1000.0; };
    const auto replace = [&] (json& list)
    {
        for (auto& w : list)
        {
            if (!w.is_number())
                continue;
            const double v = w.get<double>();
            // The builders' weights are at least 0.005 in size and at most 0.5: what lies
            // above is a variance, what lies between 0 and 1e-4 an epsilon.
            const bool variance = v > 0.505 || (v > 0.0 && v < 1e-4);
            switch (kind)
            {
            case Weights::random:
                w = variance ? v * (1.5 + 0.5 * unit (rng)) : round3 (0.6 * unit (rng));
                break;
            case Weights::zero:
                w = variance ? v : 0.0;
                break;
            case Weights::subnormal:
                w = (variance ? v : round3 (unit (rng))) * 1e-20;
                break;
            }
        }
    };
    std::function<void (json&)> walk = [&] (json& value)
    {
        if (value.is_object())
        {
            for (auto it = value.begin(); it != value.end(); ++it)
                if (it.key() == "weights" && it->is_array())
                    replace (*it);
                else if (it->is_structured())
                    walk (*it);
        }
        else if (value.is_array())
            for (auto& element : value)
                if (element.is_structured())
                    walk (element);
    };
    walk (doc);
    return doc;
}

/** Small weights that keep every network tame: 0.01, -0.02, ... as ramp_weights, halved. */
inline std::vector<double> weights (size_t n)
{
    auto w = mf::ramp_weights (n);
    for (auto& v : w)
        v *= 0.5;
    return w;
}

inline json linear (int taps, int in, int out, const char* implementation = "auto")
{
    auto doc = mf::model_file ("Linear", mf::linear_config (taps, true), weights (static_cast<size_t> (taps) + 1));
    doc["config"]["in_channels"] = in;
    doc["config"]["out_channels"] = out;
    doc["config"]["implementation"] = implementation;
    return doc;
}

inline json lstm (int layers, int hidden, double rate, int input = 1)
{
    auto doc = mf::model_file ("LSTM", {{"num_layers", layers}, {"input_size", input}, {"hidden_size", hidden}},
                               weights (mf::lstm_weight_count (layers, input, hidden)));
    doc["sample_rate"] = rate;
    return doc;
}

inline json convnet (int channels, const std::vector<int>& dilations, bool batchnorm, int in = 1, int groups = 1)
{
    json config{{"channels", channels}, {"dilations", dilations}, {"batchnorm", batchnorm},
                {"activation", "Tanh"}, {"in_channels", in},      {"groups", groups}};
    return mf::model_file ("ConvNet", config, mf::convnet_weights (channels, dilations, batchnorm, in, 1, groups));
}

/** One layer array of `layers` layers (dilations cycling through 1, 2, 4, 8), kernel 3, at
    the rate of its condition model (48 kHz without one). */
inline json wavenet (int channels, int layers, const json& condition = nullptr, int condition_size = 1, int groups = 1,
                     const json& activation = "Tanh", const char* gating = "none")
{
    const double rate = condition.is_object() && condition.contains ("sample_rate")
                            ? condition["sample_rate"].get<double>()
                            : 48000.0;
    std::vector<int> dilations;
    for (int i = 0; i < layers; ++i)
        dilations.push_back (1 << (i % 4));
    json layer{{"input_size", 1},       {"condition_size", condition_size}, {"channels", channels},
               {"head_size", 1},        {"head_bias", true},                {"kernel_size", 3},
               {"dilations", dilations}, {"activation", activation}, {"gating_mode", gating}};
    if (groups > 1)
    {
        layer["groups_input"] = groups;
        layer["layer1x1"] = {{"active", true}, {"groups", groups}};
    }
    // Counted on a plain activation, so that a list the loader refuses still makes a file.
    json plain{{"layers", json::array ({layer})}, {"head_scale", 0.5}};
    plain["layers"][0]["activation"] = "Tanh";
    const auto record = nam::wavenet::read_wavenet_config (plain, 48000.0);
    const auto count = nam::wavenet::WaveNet::count_weights (record.layers, record.head);
    json config{{"layers", json::array ({layer})}, {"head_scale", 0.5}};
    if (!condition.is_null())
        config["condition_dsp"] = condition;
    auto doc = mf::model_file ("WaveNet", config, weights (static_cast<size_t> (count)));
    doc["sample_rate"] = rate;
    return doc;
}

/** A slimmable WaveNet (widths 1 .. channels) whose condition model is a small WaveNet. */
inline json slimmable_with_condition (int channels, int layers)
{
    auto doc = wavenet (channels, layers, mf::wavenet_small());
    doc["config"]["layers"][0]["slimmable"] = {{"method", "slice_channels_uniform"}};
    return doc;
}

/** A WaveNet as above whose condition model is an LSTM of lstm_layers layers of lstm_units
    units (no layers: two weights) at the rate that makes the receptive field exactly the
    longest a file may ask for: the LSTM's half second of warm-up plus the WaveNet's own reach. */
inline json wavenet_longest_warm_up (int channels, int layers, int lstm_layers, int lstm_units = 1)
{
    long long reach = 0;
    for (int i = 0; i < layers; ++i)
        reach += 2LL << (i % 4); // (kernel 3 - 1) x dilation
    const double rate = 2.0 * static_cast<double> (limits::max_history_length - reach);
    return wavenet (channels, layers, lstm (lstm_layers, lstm_units, rate));
}

/** A WaveNet of `channels` channels on `inputs` input channels (the condition is the input),
    one layer of dilation reach / 2 and layers - 1 of dilation 1, kernel 3: every layer's mixin
    and the rechannel are products of `channels` rows from `inputs` columns. */
inline json wavenet_wide_input (int inputs, int channels, int layers, int reach)
{
    std::vector<int> dilations (static_cast<size_t> (layers), 1);
    dilations[0] = reach / 2;
    json layer{{"input_size", inputs},    {"condition_size", inputs}, {"channels", channels},
               {"head_size", 1},          {"head_bias", true},        {"kernel_size", 3},
               {"dilations", dilations},  {"activation", "Tanh"}};
    json config{{"layers", json::array ({layer})}, {"head_scale", 0.5}, {"in_channels", inputs}};
    const auto record = nam::wavenet::read_wavenet_config (config, 48000.0);
    auto doc = mf::model_file ("WaveNet", config,
                               weights (static_cast<size_t> (nam::wavenet::WaveNet::count_weights (record.layers, record.head))));
    doc["sample_rate"] = 48000.0;
    return doc;
}

/** A PReLU record with k slopes. */
inline json prelu (int k)
{
    return {{"type", "PReLU"}, {"negative_slopes", std::vector<double> (static_cast<size_t> (k), 0.05)}};
}

/** A ConvNet of 2 channels and `layers` layers of dilation 1 with this activation. */
inline json convnet_with (int layers, const json& activation)
{
    const std::vector<int> dilations (static_cast<size_t> (layers), 1);
    json config{{"channels", 2}, {"dilations", dilations}, {"batchnorm", false}, {"activation", activation}};
    return mf::model_file ("ConvNet", config, mf::convnet_weights (2, dilations, false));
}

/** A fixed-shape (A2) WaveNet of 3 channels, as the embedded models are built. */
inline json a2_wavenet()
{
    namespace a2f = nam::wavenet::a2_fast;
    json activation = json::array(), gating = json::array();
    for (int l = 0; l < a2f::num_layers; ++l)
    {
        activation.push_back ({{"type", "LeakyReLU"}, {"negative_slope", 0.01}});
        gating.push_back ("none");
    }
    json layer{{"input_size", 1},
               {"condition_size", 1},
               {"channels", 3},
               {"bottleneck", 3},
               {"kernel_sizes", a2f::layer_kernel_sizes},
               {"dilations", a2f::layer_dilations},
               {"activation", activation},
               {"gating_mode", gating},
               {"head", {{"out_channels", 1}, {"kernel_size", a2f::head_taps}, {"bias", true}}},
               {"layer1x1", {{"active", true}, {"groups", 1}}}};
    json config{{"layers", json::array ({layer})}, {"head_scale", 0.02}};
    auto doc = mf::model_file ("WaveNet", config, weights (static_cast<size_t> (a2f::weight_count (3))));
    doc["sample_rate"] = 48000.0;
    return doc;
}

/** k copies of a model in a container. */
inline json container_of (int k, const json& model)
{
    std::vector<std::pair<double, json>> list;
    for (int i = 0; i < k; ++i)
        list.push_back ({(i + 1.0) / k, model});
    auto doc = mf::container (list);
    if (model.contains ("sample_rate"))
        doc["sample_rate"] = model["sample_rate"];
    return doc;
}

struct Family
{
    const char* what;
    std::function<json (int)> file; // larger k asks for more
    int lo, hi;                     // k = lo loads; the search looks up to hi
    size_t max_bytes = maxFileBytes; // with random weights
};

inline std::vector<Family> families()
{
    return {
        {"Linear, k inputs (history)", [] (int k) { return linear (1, k, 1); }, 1, 1024},
        {"Linear, k inputs and outputs, 4000 taps partitioned", [] (int k) { return linear (4000, k, k, "fft"); }, 1,
         1024},
        {"Linear, k inputs and outputs, 4000 taps direct", [] (int k) { return linear (4000, k, k, "direct"); }, 1,
         1024},
        {"Linear, k taps partitioned", [] (int k) { return linear (k, 1, 1, "fft"); }, 1, 262144},
        {"LSTM, k layers of one unit at 524288 Hz", [] (int k) { return lstm (k, 1, 524288.0); }, 0, 1024},
        {"LSTM, k layers of one unit at 48 kHz", [] (int k) { return lstm (k, 1, 48000.0); }, 0, 1024},
        {"LSTM, one layer of k units", [] (int k) { return lstm (1, k, 48000.0); }, 1, 1024},
        {"LSTM, k inputs to one unit", [] (int k) { return lstm (1, 1, 48000.0, k); }, 1, 1024},
        {"ConvNet, k inputs (history)", [] (int k) { return convnet (1, {1}, false, k); }, 1, 1024},
        {"ConvNet, k channels", [] (int k) { return convnet (k, {1, 2}, true); }, 1, 1024},
        {"ConvNet, 128 channels in 32 groups, k layers of dilation 4096",
         [] (int k) { return convnet (128, std::vector<int> (static_cast<size_t> (k), 4096), true, 32, 32); }, 1, 1024},
        {"ConvNet, 1024 channels in 1024 groups from k x 1024 inputs",
         [] (int k) { return convnet (1024, {1}, true, 1024 * k, 1024); }, 0, 1},
        {"ConvNet, k layers of dilation 1", [] (int k) { return convnet (2, std::vector<int> (static_cast<size_t> (k), 1), false); }, 1,
         1024},
        {"WaveNet, k channels, 4 layers", [] (int k) { return wavenet (k, 4); }, 1, 1024},
        {"WaveNet, 2 channels, k layers", [] (int k) { return wavenet (2, k); }, 1, 1024},
        {"WaveNet, 512 channels in 256 groups, k layers",
         [] (int k) { return wavenet (512, k, nullptr, 1, 256); }, 1, 1024},
        {"WaveNet, 256 channels in 64 groups, k layers", [] (int k) { return wavenet (256, k, nullptr, 1, 64); }, 1,
         1024},
        {"WaveNet, 8 channels, k layers, the longest warm-up from a condition model",
         [] (int k) { return wavenet_longest_warm_up (8, k, 0); }, 1, 1024},
        {"WaveNet, k channels, the longest warm-up from a condition model of 2 LSTM layers",
         [] (int k) { return wavenet_longest_warm_up (k, 4, 2); }, 1, 1024},
        {"WaveNet, 1 channel, k layers, the longest warm-up",
         [] (int k) { return wavenet_longest_warm_up (1, k, 0); }, 1, 1024},
        {"slimmable WaveNet with a condition model, k layers", [] (int k) { return slimmable_with_condition (4, k); },
         1, 1024},
        {"container of k WaveNets of 4 channels",
         [] (int k)
         {
             std::vector<std::pair<double, json>> list;
             for (int i = 0; i < k; ++i)
                 list.push_back ({(i + 1.0) / k, wavenet (4, 4)});
             return mf::container (list);
         },
         1, 1024},
        {"k nested containers around a WaveNet", [] (int k)
         {
             json doc = wavenet (8, 8);
             for (int level = 1; level < k; ++level)
                 doc = mf::container ({{1.0, doc}});
             return doc;
         },
         1, 16},
        {"k nested condition models", [] (int k) { return mf::nested_condition_models (k); }, 1, 16},
        {"WaveNet, 2 channels from 1024 inputs (narrow mixins), reaching back 12000 samples, k layers",
         [] (int k) { return wavenet_wide_input (1024, 2, k, 12000); }, 1, 1024, 256 * 1024},
        {"WaveNet, 1 channel from k inputs (narrow mixins), reaching back 100000 samples",
         [] (int k) { return wavenet_wide_input (k, 1, 2, 100000); }, 1, 1024, 64 * 1024},
        {"container of two WaveNets of 1 channel, k layers, the longest warm-up",
         [] (int k) { return container_of (2, wavenet_longest_warm_up (1, k, 0)); }, 1, 1024},
        {"ConvNet, 2 channels, PReLU, k layers of dilation 1", [] (int k) { return convnet_with (k, prelu (2)); }, 1,
         1024},
        {"ConvNet, 2 channels, 800 layers, PReLU of k slopes", [] (int k) { return convnet_with (800, prelu (k)); },
         1, 100000, 192 * 1024},
        {"WaveNet, 2 channels, 400 layers, PReLU of k slopes",
         [] (int k) { return wavenet (2, 400, nullptr, 1, 1, prelu (k)); }, 1, 100000, 192 * 1024},
        {"slimmable WaveNet with a condition model, 100 layers, PReLU of k slopes",
         [] (int k)
         {
             auto doc = wavenet (4, 100, mf::wavenet_small(), 1, 1, prelu (k));
             doc["config"]["layers"][0]["slimmable"] = {{"method", "slice_channels_uniform"}};
             return doc;
         },
         1, 100000, 192 * 1024},
        {"WaveNet, 4 channels, blended (Sigmoid), k layers",
         [] (int k) { return wavenet (4, k, nullptr, 1, 1, "Tanh", "blended"); }, 1, 1024},
        {"WaveNet with a condition model of an LSTM of k units, the longest warm-up",
         [] (int k) { return wavenet_longest_warm_up (2, 4, 1, k); }, 1, 1024},
        {"container of k fixed-shape (A2) WaveNets of 3 channels", [] (int k) { return container_of (k, a2_wavenet()); },
         1, 200, 768 * 1024},
        {"slimmable WaveNet of 8 channels, allowed_channels of k widths",
         [] (int k)
         {
             auto doc = wavenet (8, 8);
             std::vector<int> widths;
             for (int i = 1; i <= k; ++i)
                 widths.push_back (i - k + 8); // ..., 7, 8: the last is the full width
             doc["config"]["layers"][0]["slimmable"] = {{"method", "slice_channels_uniform"},
                                                        {"kwargs", {{"allowed_channels", widths}}}};
             return doc;
         },
         1, 100000, 192 * 1024},
    };
}

/** The text of a family's file for k with weights of that kind. */
inline std::string edge_text (const Family& f, int k, Weights kind)
{
    return with_weights (f.file (k), kind).dump();
}

inline bool loads (const std::string& text)
{
    try
    {
        nam::create_dsp_from_json (json::parse (text));
        return true;
    }
    catch (const std::exception&)
    {
        return false;
    }
}

/** The largest k whose file with random weights fits the family's size and loads, by
    bisection (both only grow with k). */
inline int largest_loading (const Family& f)
{
    const auto fits = [&] (int k)
    {
        const auto text = edge_text (f, k, Weights::random);
        return text.size() <= f.max_bytes && loads (text);
    };
    int good = f.lo, bad = f.hi + 1;
    if (fits (f.hi))
        return f.hi;
    while (bad - good > 1)
    {
        const int mid = good + (bad - good) / 2;
        (fits (mid) ? good : bad) = mid;
    }
    return good;
}

/** Parses and loads the file, resets the model for `block`-frame blocks (warm-up on) at
    48 kHz and runs one block of a chord with a pluck, all on this thread. Throws what the
    loader throws; `charged`, when given, receives the memory the load charged, and `finite`
    whether every output sample of the block is finite. */
inline std::unique_ptr<nam::DSP> load_reset_and_run_one_block (const std::string& text, long long* charged = nullptr,
                                                               int block = 4096, bool* finite = nullptr)
{
    auto model = nam::create_dsp_from_json (json::parse (text));
    if (charged != nullptr)
        *charged = limits::charged_memory();
    std::vector<std::vector<double>> in (static_cast<size_t> (model->num_input_channels()),
                                         std::vector<double> (static_cast<size_t> (block)));
    std::vector<std::vector<double>> out (static_cast<size_t> (model->num_output_channels()),
                                          std::vector<double> (static_cast<size_t> (block)));
    std::vector<double*> ins, outs;
    for (auto& v : in)
    {
        for (int t = 0; t < block; ++t)
            v[static_cast<size_t> (t)] = 0.2 * std::sin (0.0171 * t) + 0.15 * std::sin (0.0257 * t) +
                                         0.1 * std::sin (0.0343 * t) + (t < 64 ? 0.4 * ((t * 37) % 11 - 5) / 5.0 : 0.0);
        ins.push_back (v.data());
    }
    for (auto& v : out)
        outs.push_back (v.data());
    model->reset (48000.0, block);
    model->process (ins.data(), outs.data(), block);
    if (finite != nullptr)
    {
        *finite = true;
        for (const auto& v : out)
            for (const double y : v)
                *finite = *finite && std::isfinite (y);
    }
    return model;
}
} // namespace zel::test::model_bounds
