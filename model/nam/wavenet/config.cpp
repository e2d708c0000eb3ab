/*
 * Turns a WaveNet model file's "config" JSON into the typed records of config.h and builds the
 * model from them. read_wavenet_config first reads the optional condition model and checks its
 * sample rate, then reads each layer array through read_layer_array and finally the optional
 * post-stack head. read_layer_array reads sizes, head, dilations, kernel sizes and activations,
 * hands gating to read_gating, then reads the 1x1 and FiLM switches and passes everything to the
 * LayerArrayParams constructor, which checks the per-layer list lengths again.
 * WaveNetConfig::create moves the records' condition model into a WaveNet, so each configuration
 * holding one can build one model.
 */
#include "model/nam/wavenet/config.h"

#include "model/nam/json_util.h"
#include "model/nam/limits.h"
#include "model/nam/model_file.h"
#include "model/nam/wavenet/wavenet.h"

#include <sstream>
#include <stdexcept>
#include <utility>

namespace nam::wavenet
{
namespace
{
using json = nlohmann::json;
using activations::ActivationType;

// Stream formatting prints a double in its shortest default form, so a rate of 48000 reads "48000"
// in messages rather than std::to_string's "48000.000000".
std::string number_text (double value)
{
    std::ostringstream text;
    text << value;
    return text.str();
}

std::string size_text (size_t value)
{
    return std::to_string (value);
}

/** A key that must be present: a missing one reads as null, so the conversion fails with the
    JSON library's type error ("type must be number, but is null"). */
int required_int (const json& obj, const char* key)
{
    const auto it = obj.find (key);
    return json_int (it == obj.end() ? json() : *it);
}

// Only a missing key gives the fallback; a key that is present, even as null, is passed to
// json_int.
int int_or (const json& obj, const char* key, int fallback)
{
    const auto it = obj.find (key);
    return it == obj.end() ? fallback : json_int (*it);
}

std::vector<int> int_list (const json& value)
{
    std::vector<int> list;
    for (const auto& v : json_array (value))
        list.push_back (json_int (v));
    return list;
}

ActivationConfig sigmoid()
{
    return ActivationConfig::simple (ActivationType::Sigmoid);
}

/** Stands in for the secondary activation of a plain layer, which no layer reads. */
ActivationConfig placeholder()
{
    return ActivationConfig{};
}

// Two parallel per-layer lists of equal length: entry k of secondaries is the secondary activation
// of the layer whose mode is entry k of modes.
struct Gating
{
    std::vector<GatingMode> modes;
    std::vector<ActivationConfig> secondaries;
};

// "gating_mode" wins over the legacy "gated" flag when both are present. A secondary activation
// comes from the matching entry of a "secondary_activation" array, else from a single shared one,
// else defaults to Sigmoid; a layer whose mode is none gets the placeholder instead.
Gating read_gating (const json& layer, size_t d, const std::string& prefix)
{
    Gating g;
    const auto secondary = layer.find ("secondary_activation");
    const bool hasSecondary = secondary != layer.end();

    const auto gatingMode = layer.find ("gating_mode");
    if (gatingMode != layer.end())
    {
        // A single mode string applies to every layer: "gated" with d = 4 and no secondary
        // activation gives four gated modes, each with a Sigmoid secondary.
        if (!gatingMode->is_array())
        {
            const auto mode = parse_gating_mode (gatingMode->get<std::string>());
            ActivationConfig chosen = placeholder();
            if (mode != GatingMode::none)
                chosen = hasSecondary ? ActivationConfig::from_json (*secondary) : sigmoid();
            g.modes.assign (d, mode);
            g.secondaries.assign (d, chosen);
            return g;
        }

        for (const auto& element : *gatingMode)
        {
            const auto mode = parse_gating_mode (element.get<std::string>());
            g.modes.push_back (mode);
            // k is the 1-based position of this element, so the secondary array is indexed by
            // layer position, not by count of gated layers; an element of mode none still uses up
            // a position.
            const size_t k = g.modes.size();
            if (mode == GatingMode::none)
                g.secondaries.push_back (placeholder());
            else if (hasSecondary && secondary->is_array())
            {
                // Checked while walking, before indexing, so (*secondary)[k - 1] stays in range:
                // gating ["none", "gated"] with a one-element secondary array throws here at k =
                // 2.
                if (secondary->size() < k)
                    throw std::runtime_error (prefix + "secondary_activation array size must be at least " +
                                              size_text (k));
                g.secondaries.push_back (ActivationConfig::from_json ((*secondary)[k - 1]));
            }
            else
                g.secondaries.push_back (hasSecondary ? ActivationConfig::from_json (*secondary) : sigmoid());
        }
        // Checked only after the loop, so an unknown mode name in any element throws
        // parse_gating_mode's error before a length mismatch is reported.
        if (g.modes.size() != d)
            throw std::runtime_error (prefix + "gating_mode array size (" + size_text (g.modes.size()) +
                                      ") must match dilations size (" + size_text (d) + ")");
        // A secondary array must match the layer count exactly, even when every mode is none and
        // none of its entries was read.
        if (hasSecondary && secondary->is_array() && secondary->size() != d)
            throw std::runtime_error (prefix + "secondary_activation array size (" + size_text (secondary->size()) +
                                      ") must match dilations size (" + size_text (d) + ")");
        return g;
    }

    // The legacy switch: every layer gated with a Sigmoid gate, or none.
    const auto gated = layer.find ("gated");
    // A present "gated" that is not a boolean fails with the JSON library's type error; absent
    // means no layer is gated.
    const bool allGated = gated != layer.end() && gated->get<bool>();
    g.modes.assign (d, allGated ? GatingMode::gated : GatingMode::none);
    g.secondaries.assign (d, allGated ? sigmoid() : placeholder());
    return g;
}

// Defaults when keys are absent: one input group and one mixin group, bottleneck equal to
// channels, an active layer 1x1 with one group, and an inactive head 1x1 with channels outputs.
LayerArrayParams read_layer_array (const json& layer, size_t index)
{
    const std::string prefix = "Layer array " + std::to_string (index) + ": ";

    const int groupsInput = int_or (layer, "groups_input", 1);
    const int groupsInputMixin = int_or (layer, "groups_input_mixin", 1);
    const int channels = required_int (layer, "channels");
    const int bottleneck = int_or (layer, "bottleneck", channels);

    Layer1x1Params layer1x1{true, 1};
    if (const auto it = layer.find ("layer1x1"); it != layer.end())
        layer1x1 = {it->at ("active").get<bool>(), json_int (it->at ("groups"))};

    const int inputSize = required_int (layer, "input_size");
    const int conditionSize = required_int (layer, "condition_size");

    int headSize = 0, headKernelSize = 1;
    bool headBias = false;
    const auto head = layer.find ("head");
    // A null "head" counts as absent, so the legacy "head_size" and "head_bias" keys are then
    // required and the head kernel size stays 1.
    if (head != layer.end() && !head->is_null())
    {
        if (!head->is_object())
            throw std::runtime_error (prefix + "'head' must be a JSON object");
        headSize = json_int (head->at ("out_channels"));
        headKernelSize = json_int (head->at ("kernel_size"));
        headBias = head->at ("bias").get<bool>();
        if (headKernelSize < 1)
            throw std::runtime_error (prefix + "head.kernel_size must be >= 1");
    }
    else
    {
        if (!layer.contains ("head_size"))
            throw std::runtime_error (prefix + "expected 'head' object with out_channels, kernel_size, and bias, "
                                               "or legacy 'head_size' and 'head_bias'");
        headSize = json_int (layer.at ("head_size"));
        headBias = layer.at ("head_bias").get<bool>();
    }

    // d, the number of dilations, is the length every per-layer list below must have.
    const auto& dilationsJson = json_array (layer.at ("dilations"));
    const size_t d = dilationsJson.size();
    // Bounded before any per-layer list is made.
    limits::charge_layers (static_cast<long long> (d));

    std::vector<int> kernelSizes;
    const auto kernelSize = layer.find ("kernel_size");
    const auto kernelSizesJson = layer.find ("kernel_sizes");
    // Giving both forms is refused, so a single kernel size can never silently override an array.
    if (kernelSize != layer.end() && kernelSizesJson != layer.end())
        throw std::runtime_error (prefix + "only one of kernel_size (int) or kernel_sizes (array) may be provided");
    // One integer is repeated for all d layers.
    if (kernelSize != layer.end())
        kernelSizes.assign (d, json_int (*kernelSize));
    else if (kernelSizesJson != layer.end())
    {
        if (!kernelSizesJson->is_array())
            throw std::runtime_error (prefix + "kernel_sizes must be an array");
        kernelSizes = int_list (*kernelSizesJson);
        if (kernelSizes.size() != d)
            throw std::runtime_error (prefix + "kernel_sizes array size (" + size_text (kernelSizes.size()) +
                                      ") must match dilations size (" + size_text (d) + ")");
    }
    else
        throw std::runtime_error (prefix + "either kernel_size (int) or kernel_sizes (array) must be provided");

    std::vector<ActivationConfig> activationConfigs;
    const auto& activation = layer.at ("activation");
    // An activation array gives one activation per layer and must have d entries; a single
    // activation is copied to every layer.
    if (activation.is_array())
    {
        for (const auto& a : activation)
            activationConfigs.push_back (ActivationConfig::from_json (a));
        if (activationConfigs.size() != d)
            throw std::runtime_error (prefix + "activation array size (" + size_text (activationConfigs.size()) +
                                      ") must match dilations size (" + size_text (d) + ")");
    }
    else
        activationConfigs.assign (d, ActivationConfig::from_json (activation));

    auto gating = read_gating (layer, d, prefix);

    // A slope list applies to the bottleneck rows (the gate's too); a longer one is refused.
    // A slimmable array's narrower networks take the first slopes of the same list.
    for (const auto& config : activationConfigs)
        activations::check_slopes (config, bottleneck);
    for (const auto& config : gating.secondaries)
        activations::check_slopes (config, bottleneck);

    // Read after the slope checks, so an inactive head 1x1 still carries channels as its
    // out_channels.
    Head1x1Params head1x1{false, channels, 1};
    if (const auto it = layer.find ("head1x1"); it != layer.end())
        head1x1 = {it->at ("active").get<bool>(), json_int (it->at ("out_channels")), json_int (it->at ("groups"))};

    const auto convPre = parse_film_params (layer, "conv_pre_film");
    const auto convPost = parse_film_params (layer, "conv_post_film");
    const auto mixinPre = parse_film_params (layer, "input_mixin_pre_film");
    const auto mixinPost = parse_film_params (layer, "input_mixin_post_film");
    const auto activationPre = parse_film_params (layer, "activation_pre_film");
    const auto activationPost = parse_film_params (layer, "activation_post_film");
    const auto layer1x1Post = parse_film_params (layer, "layer1x1_post_film");
    const auto head1x1Post = parse_film_params (layer, "head1x1_post_film");
    // This is the only cross-check between FiLM switches and the 1x1 settings; the other FiLM
    // switches are accepted whatever the layer shape.
    if (layer1x1Post.active && !layer1x1.active)
        throw std::runtime_error (prefix + "layer1x1_post_film cannot be active when layer1x1.active is false");

    // Every list here already has d entries, but an empty dilations array still gives empty kernel
    // sizes, which the constructor refuses with "kernel_sizes must not be empty".
    return LayerArrayParams (inputSize, conditionSize, headSize, headKernelSize, channels, bottleneck, kernelSizes,
                             int_list (dilationsJson), activationConfigs, gating.modes, headBias, groupsInput,
                             groupsInputMixin, layer1x1, head1x1, gating.secondaries, convPre, convPost, mixinPre,
                             mixinPost, activationPre, activationPost, layer1x1Post, head1x1Post);
}

std::string dilations_size_message (size_t d, const char* list, size_t length)
{
    return "LayerArrayParams: dilations size (" + size_text (d) + ") must match " + list + " size (" +
           size_text (length) + ")";
}
} // namespace

// Copies every argument first, then checks, so the same rules hold for records built directly in
// code as for ones read from JSON.
LayerArrayParams::LayerArrayParams (int input_size_, int condition_size_, int head_size_, int head_kernel_size_,
                                    int channels_, int bottleneck_, const std::vector<int>& kernel_sizes_,
                                    const std::vector<int>& dilations_,
                                    const std::vector<ActivationConfig>& activation_configs_,
                                    const std::vector<GatingMode>& gating_modes_, bool head_bias_, int groups_input_,
                                    int groups_input_mixin_, const Layer1x1Params& layer1x1_,
                                    const Head1x1Params& head1x1_,
                                    const std::vector<ActivationConfig>& secondary_activation_configs_,
                                    const FilmParams& conv_pre_film_, const FilmParams& conv_post_film_,
                                    const FilmParams& input_mixin_pre_film_, const FilmParams& input_mixin_post_film_,
                                    const FilmParams& activation_pre_film_, const FilmParams& activation_post_film_,
                                    const FilmParams& layer1x1_post_film_, const FilmParams& head1x1_post_film_)
    : input_size (input_size_), condition_size (condition_size_), head_size (head_size_),
      head_kernel_size (head_kernel_size_), channels (channels_), bottleneck (bottleneck_),
      kernel_sizes (kernel_sizes_), dilations (dilations_), activation_configs (activation_configs_),
      gating_modes (gating_modes_), head_bias (head_bias_), groups_input (groups_input_),
      groups_input_mixin (groups_input_mixin_), layer1x1 (layer1x1_), head1x1 (head1x1_),
      secondary_activation_configs (secondary_activation_configs_), conv_pre_film (conv_pre_film_),
      conv_post_film (conv_post_film_), input_mixin_pre_film (input_mixin_pre_film_),
      input_mixin_post_film (input_mixin_post_film_), activation_pre_film (activation_pre_film_),
      activation_post_film (activation_post_film_), layer1x1_post_film (layer1x1_post_film_),
      head1x1_post_film (head1x1_post_film_)
{
    const size_t d = dilations.size();
    if (head_kernel_size < 1)
        throw std::invalid_argument ("LayerArrayParams: head_kernel_size must be >= 1");
    // Tested before the length checks, so a zero-layer array is reported as an empty kernel list
    // rather than as a size mismatch.
    if (kernel_sizes.empty())
        throw std::invalid_argument ("LayerArrayParams: kernel_sizes must not be empty");
    if (kernel_sizes.size() != d)
        throw std::invalid_argument (dilations_size_message (d, "kernel_sizes", kernel_sizes.size()));
    if (activation_configs.size() != d)
        throw std::invalid_argument (dilations_size_message (d, "activation_configs", activation_configs.size()));
    if (gating_modes.size() != d)
        throw std::invalid_argument (dilations_size_message (d, "gating_modes", gating_modes.size()));
    if (secondary_activation_configs.size() != d)
        throw std::invalid_argument (
            dilations_size_message (d, "secondary_activation_configs", secondary_activation_configs.size()));
}

// The comparison is exact and case-sensitive, so "Gated" is refused.
GatingMode parse_gating_mode (const std::string& text)
{
    if (text == "none")
        return GatingMode::none;
    if (text == "gated")
        return GatingMode::gated;
    if (text == "blended")
        return GatingMode::blended;
    throw std::runtime_error ("Invalid gating_mode: " + text);
}

FilmParams parse_film_params (const nlohmann::json& layer_array, const std::string& key)
{
    const auto it = layer_array.find (key);
    // An explicit false turns the switch off just like an absent key; true falls through to the
    // object reads below.
    if (it == layer_array.end() || (it->is_boolean() && !it->get<bool>()))
        return {};
    // Anything but an object (true and null included) fails here with the JSON library's
    // "cannot use value() with ..." error.
    FilmParams film;
    // Both flags default to true, so {"groups": 2} gives an active, shifting modulation with two
    // groups.
    film.active = it->value ("active", true);
    film.shift = it->value ("shift", true);
    film.groups = int_or (*it, "groups", 1);
    return film;
}

// Reads in order: condition model, layer arrays, head presence, head_scale, in_channels, then the
// head's contents.
WaveNetConfig read_wavenet_config (const nlohmann::json& config, double expected_sample_rate)
{
    WaveNetConfig result;

    if (const auto it = config.find ("condition_dsp"); it != config.end() && !it->is_null())
    {
        result.condition_dsp = create_dsp_from_json (*it);
        const double conditionRate = result.condition_dsp->get_expected_sample_rate();
        // Written as a negated equality so that a NaN on either side also throws; two rates of -1
        // (none given) compare equal and pass.
        if (!(conditionRate == expected_sample_rate))
            throw std::runtime_error ("Condition DSP expected sample rate (" + number_text (conditionRate) +
                                      ") doesn't match WaveNet expected sample rate (" +
                                      number_text (expected_sample_rate) + "!\n");
    }

    // "layers" is required; null is accepted here but leaves no layer arrays, which the check
    // below then refuses.
    const auto& layers = config.at ("layers");
    if (!layers.is_null())
    {
        size_t index = 0;
        for (const auto& layer : json_array (layers))
            result.layers.push_back (read_layer_array (layer, index++));
    }

    const auto head = config.find ("head");
    // Only a present, non-null "head" enables the post-stack head.
    result.with_head = head != config.end() && !head->is_null();
    result.head_scale = json_float (config.at ("head_scale"));
    result.in_channels = int_or (config, "in_channels", 1);

    // Checked after head_scale and in_channels are read, so a missing head_scale is reported
    // before an empty layer list.
    if (result.layers.empty())
        throw std::runtime_error ("WaveNet config requires at least one layer array");

    if (result.with_head)
    {
        const int lastHeadSize = result.layers.back().head_size;
        // An explicit in_channels is only a consistency check; the value used always comes from
        // the last layer array's head_size.
        if (const auto given = head->find ("in_channels"); given != head->end() && !given->is_null())
        {
            const int inChannels = json_int (*given);
            if (inChannels != lastHeadSize)
                throw std::runtime_error ("WaveNet config: head.in_channels (" + std::to_string (inChannels) +
                                          ") must equal last layer's head_size (" + std::to_string (lastHeadSize) +
                                          ")");
        }
        PostStackHeadParams params;
        params.in_channels = lastHeadSize;
        params.channels = json_int (head->at ("channels"));
        params.out_channels = json_int (head->at ("out_channels"));
        // The kernel count is charged before the list is built, and checked for emptiness only
        // after the activation is read.
        limits::charge_layers (static_cast<long long> (json_array (head->at ("kernel_sizes")).size()));
        params.kernel_sizes = int_list (head->at ("kernel_sizes"));
        params.activation = ActivationConfig::from_json (head->at ("activation"));
        if (params.kernel_sizes.empty())
            throw std::runtime_error ("WaveNet config: head.kernel_sizes must be non-empty");
        // The only place the optional is engaged, so head holds a value exactly when with_head is
        // true.
        result.head = std::move (params);
    }
    return result;
}

std::unique_ptr<DSP> WaveNetConfig::create (std::vector<float> weights, double expected_sample_rate)
{
    // Only a configuration that held a condition model is marked as taken; one without can build
    // any number of models.
    if (condition_taken)
        throw std::logic_error ("WaveNetConfig: its condition model went into the model built first");
    // Computed before condition_dsp is moved into the model below, so it records whether a
    // condition model was held.
    condition_taken = condition_dsp != nullptr;
    return std::make_unique<WaveNet> (in_channels, layers, head_scale, with_head, head, std::move (weights),
                                      std::move (condition_dsp), expected_sample_rate);
}
} // namespace nam::wavenet
