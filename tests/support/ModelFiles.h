#pragma once

// Builders for small model files (JSON documents) of every architecture, valid and
// broken, shared by the model tests and the fuzzer's seed corpus
// (tests/fuzz/corpus/model_file/, written by the FuzzCorpus test; see tools/README.md).
// Weight lists are deterministic, so the documents are the same on every run.

#include <nlohmann/json.hpp>

#include <string>
#include <utility>
#include <vector>

namespace zel::test::model_files
{
using json = nlohmann::json;

/** n distinct small weights: 0.01, -0.02, 0.03, ... wrapping every 50. */
inline std::vector<double> ramp_weights (size_t n)
{
    std::vector<double> w;
    for (size_t i = 0; i < n; ++i)
        w.push_back ((i % 2 == 0 ? 1.0 : -1.0) * static_cast<double> (i % 50 + 1) / 100.0);
    return w;
}

/** A complete model file around an architecture's config. */
inline json model_file (const std::string& architecture, json config, const std::vector<double>& weights,
                        const std::string& version = "0.5.4")
{
    return json{
        {"version", version}, {"architecture", architecture}, {"config", std::move (config)}, {"weights", weights}};
}

// ---- one builder per architecture (configs and weight counts as the architectures read them) ----

inline json linear_config (int receptive_field, bool bias)
{
    return {{"receptive_field", receptive_field}, {"bias", bias}};
}

inline json linear (int receptive_field = 4, bool bias = true)
{
    return model_file ("Linear", linear_config (receptive_field, bias),
                       ramp_weights (static_cast<size_t> (receptive_field + (bias ? 1 : 0))));
}

inline size_t lstm_weight_count (int num_layers, int input_size, int hidden_size, int out_channels = 1)
{
    size_t n = 0;
    for (int l = 0; l < num_layers; ++l)
    {
        const size_t in = static_cast<size_t> (l == 0 ? input_size : hidden_size);
        const size_t h = static_cast<size_t> (hidden_size);
        n += 4 * h * (in + h) + 6 * h;
    }
    return n + static_cast<size_t> (out_channels) * static_cast<size_t> (hidden_size + 1);
}

inline json lstm (int num_layers = 1, int input_size = 1, int hidden_size = 2)
{
    json config{{"num_layers", num_layers}, {"input_size", input_size}, {"hidden_size", hidden_size}};
    return model_file ("LSTM", config, ramp_weights (lstm_weight_count (num_layers, input_size, hidden_size)));
}

inline size_t convnet_weight_count (int channels, const std::vector<int>& dilations, bool batchnorm,
                                    int in_channels = 1, int out_channels = 1, int groups = 1)
{
    size_t n = 0;
    for (size_t i = 0; i < dilations.size(); ++i)
    {
        const size_t in = static_cast<size_t> (i == 0 ? in_channels : channels);
        const size_t c = static_cast<size_t> (channels);
        n += c * in * 2 / static_cast<size_t> (groups) + (batchnorm ? 4 * c + 1 : c);
    }
    return n + static_cast<size_t> (out_channels) * static_cast<size_t> (channels + 1);
}

/** Ramp weights for a ConvNet, except that each batch normalisation gets variances of at
    least 0.5 and an epsilon of 1e-5, so that the network loads. Layer order: the
    convolution (kernel 2, no bias with batch normalisation), then mean, variance, weight and
    bias per channel and epsilon; the head last. */
inline std::vector<double> convnet_weights (int channels, const std::vector<int>& dilations, bool batchnorm,
                                            int in_channels = 1, int out_channels = 1, int groups = 1)
{
    auto w = ramp_weights (convnet_weight_count (channels, dilations, batchnorm, in_channels, out_channels, groups));
    if (!batchnorm)
        return w;
    const auto c = static_cast<size_t> (channels);
    size_t at = 0;
    for (size_t i = 0; i < dilations.size(); ++i)
    {
        const auto in = static_cast<size_t> (i == 0 ? in_channels : channels);
        at += c * in * 2 / static_cast<size_t> (groups) + c; // convolution, means
        for (size_t j = 0; j < c; ++j)
            w[at + j] = 0.5 + (w[at + j] < 0 ? -w[at + j] : w[at + j]);
        at += 3 * c; // variances, weights, biases
        w[at++] = 1e-5;
    }
    return w;
}

inline json convnet (int channels = 2, std::vector<int> dilations = {1, 2, 4}, bool batchnorm = false,
                     json activation = "Tanh")
{
    json config{{"channels", channels}, {"dilations", dilations}, {"batchnorm", batchnorm}, {"activation", activation}};
    return model_file ("ConvNet", config, convnet_weights (channels, dilations, batchnorm));
}

/** One layer array, 2 channels, dilations 1 and 2, kernel 2, Tanh, legacy head of size 1:
    rechannel 2 + two layers of (conv 10 + input mixin 2 + layer 1x1 6) + head 2 + scale 1 = 41. */
inline json wavenet_small()
{
    json layer{{"input_size", 1},    {"condition_size", 1}, {"channels", 2},       {"head_size", 1},
               {"head_bias", false}, {"kernel_size", 2},    {"dilations", {1, 2}}, {"activation", "Tanh"}};
    json config{{"layers", json::array ({layer})}, {"head_scale", 0.5}};
    auto file = model_file ("WaveNet", config, ramp_weights (41));
    file["sample_rate"] = 48000;
    return file;
}

/** As wavenet_small but gated (Sigmoid secondary) with a 3-tap biased head:
    rechannel 2 + two layers of (conv 20 + input mixin 4 + layer 1x1 6) + head 7 + scale 1 = 70. */
inline json wavenet_gated()
{
    json layer{{"input_size", 1},
               {"condition_size", 1},
               {"channels", 2},
               {"head", {{"out_channels", 1}, {"kernel_size", 3}, {"bias", true}}},
               {"kernel_sizes", {2, 2}},
               {"dilations", {1, 2}},
               {"activation", {{"type", "LeakyReLU"}, {"negative_slope", 0.2}}},
               {"gating_mode", "gated"}};
    json config{{"layers", json::array ({layer})}, {"head_scale", 1.0}};
    return model_file ("WaveNet", config, ramp_weights (70), "0.6.0");
}

/** One blended layer (2 channels, kernel 2) with both 1x1s, a conv_post and a scale-only
    activation_post modulation, a head of 2 and a post-stack head of one 2-tap convolution:
    rechannel 2 + layer (conv 20 + mixin 4 + layer 1x1 6 + head 1x1 6 + modulations 16 + 4)
    + head 6 + post-stack head 5 + scale 1 = 70. */
inline json wavenet_blended_film_head()
{
    json layer{{"input_size", 1},
               {"condition_size", 1},
               {"channels", 2},
               {"kernel_size", 2},
               {"dilations", {1}},
               {"activation", "Tanh"},
               {"gating_mode", "blended"},
               {"head", {{"out_channels", 2}, {"kernel_size", 1}, {"bias", true}}},
               {"head1x1", {{"active", true}, {"out_channels", 2}, {"groups", 1}}},
               {"conv_post_film", json::object()},
               {"activation_post_film", {{"shift", false}}}};
    json head{{"channels", 2}, {"out_channels", 1}, {"kernel_sizes", {2}}, {"activation", "ReLU"}};
    json config{{"layers", json::array ({layer})}, {"head", head}, {"head_scale", 1.0}};
    auto file = model_file ("WaveNet", config, ramp_weights (70), "0.7.0");
    file["sample_rate"] = 48000;
    return file;
}

/** wavenet_small whose array may run at 1 or 2 channels. */
inline json wavenet_slimmable()
{
    auto file = wavenet_small();
    file["config"]["layers"][0]["slimmable"] = {{"method", "slice_channels_uniform"},
                                                {"kwargs", {{"allowed_channels", {1, 2}}}}};
    return file;
}

/** wavenet_small whose condition is made by another wavenet_small. */
inline json wavenet_condition_dsp()
{
    auto file = wavenet_small();
    file["config"]["condition_dsp"] = wavenet_small();
    return file;
}

/** A container of submodels, each (max_value, model file). */
inline json container (const std::vector<std::pair<double, json>>& submodels)
{
    json list = json::array();
    for (const auto& [maxValue, model] : submodels)
        list.push_back ({{"max_value", maxValue}, {"model", model}});
    auto file = model_file ("SlimmableContainer", {{"submodels", list}}, {}, "0.7.0");
    file["sample_rate"] = 48000;
    return file;
}

// ---- hostile files: each asks for far more than a model file may ----

/** depth containers, each holding the next, around a Linear model. Each level is built
    around the one inside it without copying it, so deep files build quickly. */
inline json nested_containers (int depth)
{
    json doc = linear();
    for (int level = 0; level < depth; ++level)
    {
        json entry = json::object();
        entry["max_value"] = 1.0;
        entry["model"] = std::move (doc);
        auto outer = container ({});
        outer["config"]["submodels"].push_back (std::move (entry));
        doc = std::move (outer);
    }
    return doc;
}

/** depth WaveNets, each the condition model of the one outside it (built without copies). */
inline json nested_condition_models (int depth)
{
    json doc = wavenet_small();
    for (int level = 1; level < depth; ++level)
    {
        auto outer = wavenet_small();
        outer["config"]["condition_dsp"] = std::move (doc);
        doc = std::move (outer);
    }
    return doc;
}

/** wavenet_small whose second layer reaches back dilation samples. */
inline json wavenet_far_dilation (int dilation)
{
    auto doc = wavenet_small();
    doc["config"]["layers"][0]["dilations"] = {1, dilation};
    return doc;
}

/** A slimmable WaveNet without a width list, so every width up to channels is allowed. */
inline json slimmable_default_widths (int channels)
{
    auto doc = wavenet_small();
    doc["config"]["layers"][0]["channels"] = channels;
    doc["config"]["layers"][0]["slimmable"] = {{"method", "slice_channels_uniform"}};
    return doc;
}

/** wavenet_small with `layers` layers of dilation 1 (and too few weights for them). */
inline json wavenet_many_layers (int layers)
{
    auto doc = wavenet_small();
    doc["config"]["layers"][0]["dilations"] = std::vector<int> (static_cast<size_t> (layers), 1);
    return doc;
}

inline json with (json document, const std::string& key, json value)
{
    document[key] = std::move (value);
    return document;
}

inline json without (json document, const std::string& key)
{
    document.erase (key);
    return document;
}

/** The fuzzer's seeds: file name and text. Valid files of every architecture, then files
    broken in the ways a reader must refuse. */
inline std::vector<std::pair<std::string, std::string>> fuzz_seeds()
{
    auto metadataLinear = with (with (linear(), "sample_rate", 48000), "metadata",
                                {{"loudness", -18.5}, {"input_level_dbu", 12.5}, {"output_level_dbu", nullptr}});
    const auto linearText = linear().dump();

    std::vector<std::pair<std::string, json>> docs{
        {"linear", metadataLinear},
        {"linear_no_bias_partial_version", with (linear (8, false), "version", "0.7.3")},
        {"lstm", lstm()},
        {"lstm_two_layers", lstm (2, 1, 3)},
        {"convnet", convnet()},
        {"convnet_batchnorm", convnet (3, {1, 2}, true, {{"type", "PReLU"}, {"negative_slopes", {0.1, 0.2, 0.3}}})},
        {"wavenet", wavenet_small()},
        {"wavenet_gated", wavenet_gated()},
        {"wavenet_blended_film_head", wavenet_blended_film_head()},
        {"wavenet_slimmable", wavenet_slimmable()},
        {"wavenet_condition_dsp", wavenet_condition_dsp()},
        {"container", container ({{0.5, linear()}, {1.0, linear (6, false)}})},
        {"unsupported_version", with (linear(), "version", "0.8.0")},
        {"version_out_of_range", with (linear(), "version", "0.5.99999999999")},
        {"version_not_a_string", with (linear(), "version", 5)},
        {"missing_weights", without (linear(), "weights")},
        {"weights_not_numbers", with (linear(), "weights", {0.1, "a", true})},
        {"weight_beyond_float", with (linear(), "weights", {0.1, 1e39, 0.2, 0.3, 0.4})},
        {"unknown_architecture", with (linear(), "architecture", "Foo")},
        {"metadata_wrong_type", with (linear(), "metadata", {{"loudness", "loud"}})},
        {"linear_weight_count_mismatch", with (linear(), "weights", ramp_weights (3))},
        {"linear_negative_receptive_field", model_file ("Linear", linear_config (-4, true), ramp_weights (1))},
        {"convnet_zero_dilation", convnet (2, {0})},
        {"convnet_unknown_activation", convnet (2, {1}, false, "relu")},
        {"wavenet_bad_gating_mode",
         []
         {
             auto doc = wavenet_gated();
             doc["config"]["layers"][0]["gating_mode"] = "Gated";
             return doc;
         }()},
        {"wavenet_weight_count_mismatch", with (wavenet_small(), "weights", ramp_weights (40))},
        {"wavenet_unknown_slimming_method",
         []
         {
             auto doc = wavenet_slimmable();
             doc["config"]["layers"][0]["slimmable"]["method"] = "uniform";
             return doc;
         }()},
        {"container_empty", container ({})},
        {"linear_partitioned", linear (300, true)},
        {"linear_fft_stereo",
         []
         {
             auto doc = linear (20, false);
             doc["config"]["in_channels"] = 2;
             doc["config"]["out_channels"] = 2;
             doc["config"]["implementation"] = "Partitioned-FFT";
             return doc;
         }()},
        {"linear_direct_to_two_outputs",
         []
         {
             auto doc = linear (300, false);
             doc["config"]["out_channels"] = 2;
             doc["config"]["implementation"] = "legacy";
             return doc;
         }()},
        {"linear_unknown_implementation",
         []
         {
             auto doc = linear();
             doc["config"]["implementation"] = "partitioned fft";
             return doc;
         }()},
        {"lstm_too_few_weights", with (lstm (2, 1, 3), "weights", ramp_weights (10))},
        {"lstm_no_layers", with (lstm (0, 1, 2), "sample_rate", 44100)},
        {"convnet_groups",
         []
         {
             auto doc = convnet (4, {1, 2, 4, 8}, true, "ReLU");
             doc["config"]["groups"] = 2;
             doc["config"]["in_channels"] = 2;
             doc["config"]["out_channels"] = 2;
             doc["weights"] = convnet_weights (4, {1, 2, 4, 8}, true, 2, 2, 2);
             return doc;
         }()},
        {"convnet_leftover_weights", with (convnet(), "weights", ramp_weights (30))},
        {"convnet_batchnorm_number",
         []
         {
             auto doc = convnet();
             doc["config"]["batchnorm"] = 1;
             return doc;
         }()},
        {"container_of_each_kind", container ({{0.25, lstm()}, {0.5, convnet()}, {1.0, linear (300, true)}})},
        {"wavenet_condition_container",
         []
         {
             auto doc = wavenet_small();
             doc["config"]["condition_dsp"] = container ({{0.5, linear()}, {1.0, wavenet_small()}});
             return doc;
         }()},
        {"wavenet_condition_slimmable",
         []
         {
             auto doc = wavenet_small();
             doc["config"]["condition_dsp"] = wavenet_slimmable();
             return doc;
         }()},
        // The hostile files, each just past its bound (the tests build the full-sized ones).
        {"hostile_nested_containers", nested_containers (24)},
        {"hostile_nested_condition_models", nested_condition_models (24)},
        {"hostile_far_dilation", wavenet_far_dilation (536870911)},
        {"hostile_slimmable_default_widths", slimmable_default_widths (2147483647)},
        {"hostile_many_layers", wavenet_many_layers (1100)},
        // Files that once held or did more than the bounds allowed.
        {"hostile_linear_511_inputs",
         []
         {
             auto doc = linear (1, true);
             doc["config"]["in_channels"] = 511;
             return doc;
         }()},
        {"hostile_lstm_100_layers", with (lstm (100, 1, 1), "sample_rate", 524288)},
        {"longest_warm_up_condition_model",
         []
         {
             // The condition LSTM's half second at this rate and the WaveNet's reach of 3
             // make the longest receptive field a file may ask for.
             auto doc = with (wavenet_small(), "sample_rate", 524282);
             doc["config"]["condition_dsp"] = with (lstm (0, 1, 1), "sample_rate", 524282);
             return doc;
         }()},
    };

    std::vector<std::pair<std::string, std::string>> seeds;
    for (auto& [name, doc] : docs)
        seeds.emplace_back (name + ".json", doc.dump());
    seeds.emplace_back ("not_an_object.json", "[1, 2, 3]");
    seeds.emplace_back ("truncated.json", linearText.substr (0, linearText.size() / 2));
    return seeds;
}
} // namespace zel::test::model_files
