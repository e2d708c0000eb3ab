#pragma once

// The typed records a "WaveNet" model file's "config" becomes, and the reader that fills
// them. A configuration is a stack of layer arrays (each a run of dilated-convolution
// layers between an input 1x1 and a head convolution), an optional post-stack head and
// an optional condition model that turns the input into the condition signal.
//
// Every configuration error is an exception; the JSON library's own errors (a required
// key missing, a value of the wrong type) pass through unchanged.

#include "model/nam/activations.h"
#include "model/nam/dsp.h"
#include "model/nam/model_config.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace nam::wavenet
{
using activations::ActivationConfig;

/** How a layer combines its convolution output. */
enum class GatingMode : std::int32_t
{
    none = 0,    ///< the activation alone
    gated = 1,   ///< activation of one half times the gate (secondary activation) of the other
    blended = 2, ///< (1 - a) x z + a x activation (z), a the secondary activation of the other half
};

/** One feature-wise modulation of a layer by the condition signal (scale, and shift when set). */
struct FilmParams
{
    bool active = false;
    bool shift = false;
    int groups = 1;
};

struct Layer1x1Params
{
    bool active = true;
    int groups = 1;
};

struct Head1x1Params
{
    bool active = false;
    int out_channels = 0;
    int groups = 1;
};

/** Everything one layer array needs. The constructor checks that the per-layer lists agree
    in length; counts and sizes are checked by the layers themselves when they are built. */
struct LayerArrayParams
{
    /** Throws std::invalid_argument "LayerArrayParams: ..." when head_kernel_size is below 1,
        kernel_sizes is empty, or a per-layer list's length differs from that of dilations. */
    LayerArrayParams (int input_size, int condition_size, int head_size, int head_kernel_size, int channels,
                      int bottleneck, const std::vector<int>& kernel_sizes, const std::vector<int>& dilations,
                      const std::vector<ActivationConfig>& activation_configs,
                      const std::vector<GatingMode>& gating_modes, bool head_bias, int groups_input,
                      int groups_input_mixin, const Layer1x1Params& layer1x1, const Head1x1Params& head1x1,
                      const std::vector<ActivationConfig>& secondary_activation_configs,
                      const FilmParams& conv_pre_film, const FilmParams& conv_post_film,
                      const FilmParams& input_mixin_pre_film, const FilmParams& input_mixin_post_film,
                      const FilmParams& activation_pre_film, const FilmParams& activation_post_film,
                      const FilmParams& layer1x1_post_film, const FilmParams& head1x1_post_film);

    int num_layers() const noexcept { return static_cast<int> (dilations.size()); }
    /** Rows of the sum of the layers' head contributions: head1x1.out_channels when the
        head 1x1 is active, else bottleneck. */
    int head_input_channels() const noexcept { return head1x1.active ? head1x1.out_channels : bottleneck; }

    int input_size;
    int condition_size;
    int head_size;
    int head_kernel_size;
    int channels;
    int bottleneck;
    std::vector<int> kernel_sizes;
    std::vector<int> dilations;
    std::vector<ActivationConfig> activation_configs;
    std::vector<GatingMode> gating_modes;
    bool head_bias;
    int groups_input;
    int groups_input_mixin;
    Layer1x1Params layer1x1;
    Head1x1Params head1x1;
    std::vector<ActivationConfig> secondary_activation_configs; ///< read by gated and blended layers only
    FilmParams conv_pre_film;
    FilmParams conv_post_film;
    FilmParams input_mixin_pre_film;
    FilmParams input_mixin_post_film;
    FilmParams activation_pre_film;
    FilmParams activation_post_film;
    FilmParams layer1x1_post_film;
    FilmParams head1x1_post_film;
};

/** The optional head that runs after the last layer array: a chain of biased convolutions,
    each preceded by the activation. */
struct PostStackHeadParams
{
    int in_channels = 0;  ///< always the last layer array's head_size
    int channels = 0;     ///< outputs of every convolution but the last
    int out_channels = 0; ///< outputs of the last convolution
    std::vector<int> kernel_sizes;
    ActivationConfig activation;
};

class WaveNetConfig : public ModelConfig
{
public:
    WaveNetConfig() = default;
    WaveNetConfig (WaveNetConfig&&) = default;
    WaveNetConfig& operator= (WaveNetConfig&&) = default;

    /** Builds the general WaveNet (wavenet.h) from these records and the weights. The
        condition model is moved into the model, so a configuration that holds one builds one
        model: a second create then throws std::logic_error. */
    std::unique_ptr<DSP> create (std::vector<float> weights, double expected_sample_rate) override;

    int in_channels = 1;
    std::vector<LayerArrayParams> layers;
    float head_scale = 1.0f; ///< replaced, in a built model, by the last value of the weight list
    bool with_head = false;
    std::optional<PostStackHeadParams> head; ///< engaged exactly when with_head
    std::unique_ptr<DSP> condition_dsp;      ///< optional; turns the input into the condition signal

private:
    bool condition_taken = false;
};

/** Reads a WaveNet "config" object. expected_sample_rate is the model file's rate (-1 when
    it gives none); a nested "condition_dsp" model must expect the same rate. Throws
    std::runtime_error with the messages documented in config.cpp. */
WaveNetConfig read_wavenet_config (const nlohmann::json& config, double expected_sample_rate);

/** A layer array's modulation switch under key: absent or false is inactive; an object is
    active unless it says otherwise ("active", "shift" default true, "groups" default 1);
    any other value throws the JSON library's type error 306. */
FilmParams parse_film_params (const nlohmann::json& layer_array, const std::string& key);

/** "none", "gated" or "blended", exactly; anything else throws std::runtime_error
    "Invalid gating_mode: <text>". */
GatingMode parse_gating_mode (const std::string& text);
} // namespace nam::wavenet
