// One general WaveNet layer: plain, gated and blended activations, the eight feature-wise
// modulations and the two 1x1s, against the plain reference of WavenetReference.h; weight
// counts; and the construction checks.

#include "WavenetReference.h"

#include "model/nam/wavenet/config.h"
#include "model/nam/wavenet/layer.h"
#include "support/ModelTestUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
namespace nw = nam::wavenet;
namespace ref = zel::test::wavenet_ref;
using json = nlohmann::json;
using zel::test::what_of;

/** The first layer array of a one-array configuration built around layer. */
nw::LayerArrayParams params_of (json layer)
{
    // Wraps the single layer in a one-array configuration with a head scale of 1.0, reads it at
    // 48000 Hz and keeps only that array's parameters.
    json config{{"layers", json::array ({std::move (layer)})}, {"head_scale", 1.0}};
    return std::move (nw::read_wavenet_config (config, 48000.0).layers.front());
}

/** Three residual channels, a two-channel condition, one layer of kernel 3 and dilation 2. */
json base_layer()
{
    return {{"input_size", 3},    {"condition_size", 2}, {"channels", 3},    {"head_size", 1},
            {"head_bias", false}, {"kernel_size", 3},    {"dilations", {2}}, {"activation", "Tanh"}};
}

// Takes the layer by value, so calls can be nested to stack several changes while base_layer()
// itself stays untouched.
json with (json layer, const std::string& key, json value)
{
    layer[key] = std::move (value);
    return layer;
}

// A PReLU activation object carrying one negative slope per entry of slopes.
json prelu (std::vector<double> slopes)
{
    return {{"type", "PReLU"}, {"negative_slopes", slopes}};
}

struct LayerCase
{
    const char* name;
    json layer;
};

// Lets gtest print a case by its name instead of dumping the raw struct bytes.
void PrintTo (const LayerCase& c, std::ostream* os)
{
    *os << c.name;
}

std::vector<LayerCase> layer_cases()
{
    const json film = json::object(); // active, with shift, 1 group
    // A modulation with shift turned off, so it only scales.
    const json scaleOnly = {{"shift", false}};
    // The case with every switch on: gated, bottleneck 2, an active head 1x1 with two outputs, and
    // all eight modulations.
    auto all = with (with (with (base_layer(), "gating_mode", "gated"), "bottleneck", 2), "head1x1",
                     {{"active", true}, {"out_channels", 2}, {"groups", 1}});
    for (const char* key : {"conv_pre_film", "conv_post_film", "input_mixin_pre_film", "input_mixin_post_film",
                            "activation_pre_film", "activation_post_film", "layer1x1_post_film", "head1x1_post_film"})
        all[key] = film;
    // Set after the loop so it overrides the shifted default there, leaving conv_post_film as the
    // only scale-only modulation in this case.
    all["conv_post_film"] = scaleOnly;

    return {
        {"plain", base_layer()},
        {"plain_head1x1", with (base_layer(), "head1x1", {{"active", true}, {"out_channels", 2}, {"groups", 1}})},
        {"plain_prelu_per_channel", with (base_layer(), "activation", prelu ({0.1, 0.2, 0.3}))},
        {"plain_without_layer1x1",
         with (with (base_layer(), "layer1x1", {{"active", false}, {"groups", 1}}), "activation_post_film", film)},
        {"gated", with (base_layer(), "gating_mode", "gated")},
        {"gated_prelu_gate",
         with (with (with (base_layer(), "gating_mode", "gated"), "activation", prelu ({0.5, 0.05})),
               "secondary_activation", prelu ({0.3, 0.1, 0.2}))},
        {"gated_legacy_switch", with (base_layer(), "gated", true)},
        {"blended", with (base_layer(), "gating_mode", "blended")},
        {"blended_narrow_bottleneck", with (with (with (base_layer(), "gating_mode", "blended"), "bottleneck", 2),
                                            "secondary_activation", "Hardtanh")},
        {"conv_pre_film", with (base_layer(), "conv_pre_film", film)},
        {"conv_post_film", with (base_layer(), "conv_post_film", film)},
        {"input_mixin_pre_film", with (base_layer(), "input_mixin_pre_film", film)},
        {"input_mixin_post_film", with (base_layer(), "input_mixin_post_film", scaleOnly)},
        {"activation_pre_film_gated", with (with (base_layer(), "gating_mode", "gated"), "activation_pre_film", film)},
        {"activation_post_film_gated",
         with (with (base_layer(), "gating_mode", "gated"), "activation_post_film", film)},
        {"layer1x1_post_film", with (base_layer(), "layer1x1_post_film", scaleOnly)},
        {"every_switch_gated_with_both_1x1s", all},
    };
}

class WavenetLayerAgainstReference : public testing::TestWithParam<LayerCase>
{
};

// Builds the layer, loads it and the reference from the same random weights, then compares both
// outputs frame by frame.
TEST_P (WavenetLayerAgainstReference, ResidualAndHeadOutputsMatchThePlainReference)
{
    const auto params = params_of (GetParam().layer);
    // The 0 selects the first layer of the array, which is the only one here.
    const nw::LayerParams layerParams (params, 0);
    nw::Layer layer (layerParams);

    const long long count = layer.get_weight_count();
    // The static count from the parameters must agree with the count of the built layer.
    EXPECT_EQ (nw::Layer::count_weights (layerParams), count);
    // Seed 17 keeps the weights reproducible from run to run.
    const auto weights = zel::test::random_values<float> (static_cast<size_t> (count), 17);

    const float* cursor = weights.data();
    // set_weights advances the cursor it is given by reference, so the distance moved is the
    // number of weights it consumed.
    layer.set_weights (cursor);
    ASSERT_EQ (cursor - weights.data(), count) << "set_weights takes what the count says";

    // The reference reads the same weight list in the same order, and at_end confirms it used
    // every one and no more.
    ref::Reader reader (weights);
    const ref::RefLayer reference (params, 0, reader);
    ASSERT_TRUE (reader.at_end()) << "the reference reads as many weights as the layer";

    // 40 frames in blocks of up to 16: the convolution's history carries across blocks.
    constexpr int frames = 40, block = 16;
    // Random input of 3 residual channels and a 2-channel condition, each 40 frames long, drawn
    // from different seeds.
    const auto xs = zel::test::random_values<float> (3 * frames, 3),
               qs = zel::test::random_values<float> (2 * frames, 4);
    // Eigen maps are column-major, so element (c, t) is taken from xs[c + 3 * t].
    Eigen::MatrixXf x = Eigen::Map<const Eigen::MatrixXf> (xs.data(), 3, frames);
    Eigen::MatrixXf q = Eigen::Map<const Eigen::MatrixXf> (qs.data(), 2, frames);
    // The reference signals are indexed [channel][frame], the reverse of the Eigen (row, column)
    // order.
    ref::Signal rx = ref::zeros (3, frames), rq = ref::zeros (2, frames);
    for (int t = 0; t < frames; ++t)
    {
        for (int c = 0; c < 3; ++c)
            rx[(size_t)c][(size_t)t] = x (c, t);
        for (int c = 0; c < 2; ++c)
            rq[(size_t)c][(size_t)t] = q (c, t);
    }
    ref::Signal expectedHead;
    // The reference runs all 40 frames in a single pass and fills expectedHead as it goes.
    const auto expectedNext = reference.forward (rx, rq, expectedHead);

    // Sizes the internal buffers for blocks of at most 16 frames before the first call to process.
    layer.set_max_buffer_size (block);
    const int headRows = layer.get_head_output_channels();
    ASSERT_EQ ((size_t)headRows, expectedHead.size());
    // The blocks start at frames 0, 16 and 32; the last one holds min(16, 40 - 32) = 8 frames.
    for (int start = 0; start < frames; start += block)
    {
        const int n = std::min (block, frames - start);
        // Outputs are indexed from 0 within the block, so the reference is read at start + t.
        layer.process (x.middleCols (start, n), q.middleCols (start, n), n);
        for (int t = 0; t < n; ++t)
        {
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR (layer.get_output_next_layer() (c, t), expectedNext[(size_t)c][(size_t)(start + t)], 1e-5)
                    << "residual channel " << c << " frame " << start + t;
            for (int c = 0; c < headRows; ++c)
                EXPECT_NEAR (layer.get_head_output() (c, t), expectedHead[(size_t)c][(size_t)(start + t)], 1e-5)
                    << "head channel " << c << " frame " << start + t;
        }
    }
}

// Uses each case's name as the test name, so a single case can be selected with a gtest filter.
INSTANTIATE_TEST_SUITE_P (Modes, WavenetLayerAgainstReference, testing::ValuesIn (layer_cases()),
                          [] (const testing::TestParamInfo<LayerCase>& caseInfo)
                          { return std::string (caseInfo.param.name); });

TEST (WavenetLayer, GatingMultipliesTheActivationHalfByTheGateOfTheSameChannel)
{
    // x = [activation half; gate half]. A ReLU gate shuts channel 0 (gate input negative)
    // and passes channel 1 (gate input 2).
    const auto tanh = nam::activations::make_activation (ref::ActivationConfig::simple (ref::ActivationType::Tanh));
    const auto relu = nam::activations::make_activation (ref::ActivationConfig::simple (ref::ActivationType::ReLU));
    // 2 is the number of output channels, so the input has 2 x 2 = 4 rows.
    nw::GatingActivation gating (tanh, relu, 2);
    Eigen::MatrixXf x (4, 1);
    x << 0.5f, 0.25f, -3.0f, 2.0f;
    Eigen::MatrixXf out (2, 1);
    gating.apply (x, out);
    EXPECT_FLOAT_EQ (out (0, 0), 0.0f);
    // Channel 1 gives tanh(0.25) * relu(2); channel 0 gives tanh(0.5) * relu(-3) = 0, as checked
    // above.
    EXPECT_FLOAT_EQ (out (1, 0), std::tanh (0.25f) * 2.0f);
}

TEST (WavenetLayer, BlendingKeepsTheInputWhereTheGateIsZeroAndActivatesWhereItIsOne)
{
    const auto tanh = nam::activations::make_activation (ref::ActivationConfig::simple (ref::ActivationType::Tanh));
    const auto hardtanh =
        nam::activations::make_activation (ref::ActivationConfig::simple (ref::ActivationType::Hardtanh));
    // Three channels: rows 0 to 2 carry the input, and rows 3 to 5 are passed through hardtanh to
    // form the gates.
    nw::BlendingActivation blending (tanh, hardtanh, 3);
    Eigen::MatrixXf x (6, 1);
    x << 0.9f, -0.7f, 0.4f, 0.0f, 5.0f, 0.5f; // gates 0, 1 (clamped), 0.5
    // Writes the result in place into the top three rows of x; each output row depends only on its
    // own row and its gate row.
    blending.apply (x, x.topRows (3));
    // Gate hardtanh(0) = 0 keeps the input: (1 - 0) * 0.9 + 0 * tanh(0.9) = 0.9.
    EXPECT_FLOAT_EQ (x (0, 0), 0.9f);
    EXPECT_FLOAT_EQ (x (1, 0), std::tanh (-0.7f));
    // Gate 0.5 mixes the two halves: 0.5 * 0.4 + 0.5 * tanh(0.4).
    EXPECT_NEAR (x (2, 0), 0.5f * 0.4f + 0.5f * std::tanh (0.4f), 1e-7);
}

TEST (WavenetLayer, AModulationWithoutShiftOnlyScales)
{
    // Turning the shift on doubles the modulation convolution's outputs from 3 to 6, one scale and
    // one shift per channel.
    nw::FiLM scale (2, 3, false, 1), scaleAndShift (2, 3, true, 1);
    EXPECT_EQ (scale.get_conv().get_out_channels(), 3);
    EXPECT_EQ (scaleAndShift.get_conv().get_out_channels(), 6);

    // Weights 1 to the first condition channel only, biases 0 / 1: scale = q0, shift = 1.
    std::vector<float> w{1, 0, 1, 0, 1, 0, 0, 0, 0};
    const float* cursor = w.data();
    // Consumes all nine values: 3 x 2 weights plus 3 biases.
    scale.set_weights (cursor);
    scale.set_max_buffer_size (1);
    Eigen::MatrixXf x (3, 1), q (2, 1);
    x << 1.0f, 2.0f, 3.0f;
    q << 0.5f, 7.0f;
    scale.process (x, q, 1);
    // Expected output x * 0.5 = (0.5, 1.0, 1.5); on failure the output is printed as a row.
    EXPECT_TRUE (scale.get_output().isApprox (Eigen::Vector3f (0.5f, 1.0f, 1.5f))) << scale.get_output().transpose();
}

TEST (WavenetLayer, ConstructionRefusesModulationsAndBottlenecksThatCannotWork)
{
    // layer1x1 is off and bottleneck 16 differs from channels 8; the message names the bottleneck
    // first, then the channels.
    auto noLayer1x1 = with (with (base_layer(), "layer1x1", {{"active", false}, {"groups", 1}}), "bottleneck", 16);
    noLayer1x1["channels"] = 8;
    EXPECT_EQ (what_of ([&] { nw::Layer (nw::LayerParams (params_of (noLayer1x1), 0)); }),
               "When layer1x1.active is false, bottleneck (16) must equal channels (8)");

    // The reader refuses the first combination itself; records built by hand reach the layer.
    auto params = params_of (with (base_layer(), "layer1x1", {{"active", false}, {"groups", 1}}));
    // An active modulation after a layer 1x1 that is turned off.
    params.layer1x1_post_film = {true, true, 1};
    EXPECT_EQ (what_of ([&] { nw::Layer (nw::LayerParams (params, 0)); }),
               "layer1x1_post_film cannot be active when layer1x1 is not active");

    // An active post-head modulation, while the base layer has no head 1x1.
    auto headFilm = params_of (with (base_layer(), "head1x1_post_film", json::object()));
    EXPECT_EQ (what_of ([&] { nw::Layer (nw::LayerParams (headFilm, 0)); }),
               "Do not use post-head 1x1 FiLM if there is no head 1x1");

    // A channel count of zero is refused even though both activations are null.
    EXPECT_EQ (what_of ([] { nw::GatingActivation (nullptr, nullptr, 0); }),
               "GatingActivation: number of input channels must be positive");
}

TEST (WavenetLayer, WeightCountsFollowTheShapesAndGroups)
{
    // conv 3 -> 3 x 3 taps + 3 biases, mixin 2 -> 3, layer 1x1 3 -> 3 + 3.
    EXPECT_EQ (nw::Layer (nw::LayerParams (params_of (base_layer()), 0)).get_weight_count(), 27 + 3 + 6 + 12);
    // Gated doubles the convolution outputs: conv 6 x 3 x 3 + 6, mixin 12, layer 1x1 12.
    EXPECT_EQ (
        nw::Layer (nw::LayerParams (params_of (with (base_layer(), "gating_mode", "gated")), 0)).get_weight_count(),
        54 + 6 + 12 + 12);
    // Grouped: 6 channels in 2 groups -> 6 x 3 x 3 taps; mixin 2 -> 6 in 2 groups -> 6.
    auto grouped = base_layer();
    grouped["channels"] = 6;
    grouped["input_size"] = 6;
    grouped["groups_input"] = 2;
    grouped["groups_input_mixin"] = 2;
    const auto p = params_of (grouped);
    const nw::Layer layer ((nw::LayerParams (p, 0)));
    // 54 conv taps (2 groups of 3 in to 3 out over 3 taps) + 6 conv biases + 6 mixin weights (2
    // groups of 1 in to 3 out) + 42 for the layer 1x1 (6 x 6 + 6).
    EXPECT_EQ (layer.get_weight_count(), 54 + 6 + 6 + 42);
    // The static count agrees with the built layer for grouped shapes as well.
    EXPECT_EQ (nw::Layer::count_weights (nw::LayerParams (p, 0)), layer.get_weight_count());
}
} // namespace
