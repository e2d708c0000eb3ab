#pragma once

// Model files at the edge of the engine's bounds, shared by the bounds test (which checks
// what each costs in memory and that none runs away) and the model benchmark (which times
// the load, reset and first block of each): one builder per architecture, and the families
// of files that ask for more as k grows, with the search for the largest k that still loads.

#include "model/nam/dsp.h"
#include "model/nam/limits.h"
#include "model/nam/model_file.h"
#include "model/nam/wavenet/config.h"
#include "model/nam/wavenet/wavenet.h"
#include "ModelFiles.h"

#include <cmath>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zel::test::model_bounds
{
using json = nlohmann::json;
namespace mf = zel::test::model_files;
namespace limits = nam::limits;

/** The largest file a family may grow to. */
constexpr size_t maxFileBytes = 64 * 1024;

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
inline json wavenet (int channels, int layers, const json& condition = nullptr, int condition_size = 1, int groups = 1)
{
    const double rate = condition.is_object() && condition.contains ("sample_rate")
                            ? condition["sample_rate"].get<double>()
                            : 48000.0;
    std::vector<int> dilations;
    for (int i = 0; i < layers; ++i)
        dilations.push_back (1 << (i % 4));
    json layer{{"input_size", 1},       {"condition_size", condition_size}, {"channels", channels},
               {"head_size", 1},        {"head_bias", true},                {"kernel_size", 3},
               {"dilations", dilations}, {"activation", "Tanh"}};
    if (groups > 1)
    {
        layer["groups_input"] = groups;
        layer["layer1x1"] = {{"active", true}, {"groups", groups}};
    }
    json config{{"layers", json::array ({layer})}, {"head_scale", 0.5}};
    if (!condition.is_null())
        config["condition_dsp"] = condition;
    const auto record = nam::wavenet::read_wavenet_config (config, rate);
    auto doc = mf::model_file ("WaveNet", config,
                               weights (static_cast<size_t> (nam::wavenet::WaveNet::count_weights (record.layers, record.head))));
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

/** A WaveNet as above whose condition model is an LSTM of lstm_layers layers of one unit
    (none: two weights) at the rate that makes the receptive field exactly the longest a file
    may ask for: the LSTM's half second of warm-up plus the WaveNet's own reach. */
inline json wavenet_longest_warm_up (int channels, int layers, int lstm_layers)
{
    long long reach = 0;
    for (int i = 0; i < layers; ++i)
        reach += 2LL << (i % 4); // (kernel 3 - 1) x dilation
    const double rate = 2.0 * static_cast<double> (limits::max_history_length - reach);
    return wavenet (channels, layers, lstm (lstm_layers, 1, rate));
}

struct Family
{
    const char* what;
    std::function<json (int)> file; // larger k asks for more
    int lo, hi;                     // k = lo loads; the search looks up to hi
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
    };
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

/** The largest k whose file fits 64 KB and loads, by bisection (both only grow with k). */
inline int largest_loading (const Family& f)
{
    const auto fits = [&] (int k)
    {
        const auto text = f.file (k).dump();
        return text.size() <= maxFileBytes && loads (text);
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
    loader throws; `charged`, when given, receives the memory the load charged. */
inline std::unique_ptr<nam::DSP> load_reset_and_run_one_block (const std::string& text, long long* charged = nullptr,
                                                               int block = 4096)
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
    return model;
}
} // namespace zel::test::model_bounds
