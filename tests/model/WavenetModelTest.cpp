// The general WaveNet as a whole: the A2 shape run through it against the fixed-shape fast
// model on the same weights, the receptive field, small networks of every feature against
// the plain reference, the weight-count messages, the construction checks, and the
// real-time rules.

#include "A2Fixtures.h"
#include "WavenetReference.h"

#include "model/nam/model_file.h"
#include "model/nam/wavenet/a2_fast.h"
#include "model/nam/wavenet/config.h"
#include "model/nam/wavenet/wavenet.h"
#include "support/AudioThreadGuard.h"
#include "support/ModelFiles.h"
#include "support/ModelTestUtil.h"
#include "support/ToneSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace
{
namespace nw = nam::wavenet;
namespace a2 = zel::test::a2;
namespace a2f = nam::wavenet::a2_fast;
namespace ref = zel::test::wavenet_ref;
namespace mf = zel::test::model_files;
using json = nlohmann::json;
using zel::test::what_of;

// A 196 Hz sine at 0.6 amplitude plus noise of 0.2 at 48 kHz; each sample is rounded through float
// so every model sees exactly the same input values.
std::vector<double> test_signal (int frames, unsigned seed = 5)
{
    const auto noise = zel::test::noise (frames, 0.2f, seed);
    const auto tone = zel::test::sine (196.0, 48000.0, frames, 0.6);
    std::vector<double> x ((size_t)frames);
    for (int i = 0; i < frames; ++i)
        x[(size_t)i] = (double)(float)(tone[(size_t)i] + noise[(size_t)i]);
    return x;
}

/** The general WaveNet for a configuration, built from its record as the parser's third branch does. */
std::unique_ptr<nam::DSP> general (const json& config, std::vector<float> weights, double rate = 48000.0)
{
    // Reads the configuration into a record, then has the record build the model, moving the
    // weights into it.
    auto record = nw::read_wavenet_config (config, rate);
    return record.create (std::move (weights), rate);
}

std::vector<float> weights_for (const json& config, unsigned seed, float scale = 0.5f)
{
    // The weight count comes from the record's arrays and head, so the list always has the length
    // the shape needs.
    const auto record = nw::read_wavenet_config (config, 48000.0);
    auto w = zel::test::random_values<float> ((size_t)nw::WaveNet::count_weights (record.layers, record.head), seed);
    // Every value is multiplied by scale, 0.5 by default, to shrink the random weights.
    for (auto& v : w)
        v *= scale;
    return w;
}

void prepare_cold (nam::DSP& model, int maxBlock)
{
    // Warm-up is turned off before reset, so the model starts from zero state like the reference
    // does.
    model.set_warm_up_on_reset (false);
    model.reset (48000.0, maxBlock);
}

double peak (const std::vector<double>& y)
{
    // Largest absolute sample; an empty signal gives 0.
    double p = 0.0;
    for (double v : y)
        p = std::max (p, std::fabs (v));
    return p;
}

// ---- the A2 shape through both models --------------------------------------------------------

class GeneralAgainstFast : public testing::TestWithParam<int>
{
};

TEST_P (GeneralAgainstFast, TheA2ShapeGivesTheFastModelsOutputOnTheSameWeights)
{
    // The channel width, 3 or 8, taken from the suite's values.
    const int n = GetParam();
    const auto w = a2::random_weights (n, 40 + (unsigned)n);
    const auto fast = a2f::create_a2_fast_model (n, w, 48000.0, a2f::KernelChoice::best);
    const auto slow = general (a2::config (n), w);
    // The configuration's own head scale is ignored in favour of the last value of the weight
    // list.
    ASSERT_EQ (dynamic_cast<nw::WaveNet*> (slow.get())->get_head_scale(), w.back())
        << "the head scale comes from the last weight, not the configuration's 0.0129";

    const auto x = test_signal (16000);
    // Both models are compared with and without warm-up on reset, each reset to blocks of 256.
    for (const bool warm : {false, true})
    {
        SCOPED_TRACE (warm ? "warmed up" : "cold");
        fast->set_warm_up_on_reset (warm);
        slow->set_warm_up_on_reset (warm);
        fast->reset (48000.0, 256);
        slow->reset (48000.0, 256);
        // The fast model runs in blocks of 256, while the general model runs in blocks of 97.
        const auto expected = a2::run_in_blocks (*fast, x, 256);
        const auto actual =
            a2::run_in_blocks (*slow, x, 97); // a block size of its own: the output does not depend on it
        // The tolerance scales with the signal's peak and is never below 2e-5.
        const double tolerance = 2e-5 * std::max (1.0, peak (expected));
        double worst = 0.0;
        for (size_t t = 0; t < x.size(); ++t)
            worst = std::max (worst, std::fabs (actual[t] - expected[t]));
        EXPECT_LT (worst, tolerance) << "largest difference over " << x.size() << " samples, peak " << peak (expected);
        // A peak above 0.05 rules out two silent outputs matching trivially.
        EXPECT_GT (peak (expected), 0.05) << "the network is alive";
    }
}

INSTANTIATE_TEST_SUITE_P (BothWidths, GeneralAgainstFast, testing::Values (3, 8),
                          [] (const testing::TestParamInfo<int>& caseInfo)
                          { return "N" + std::to_string (caseInfo.param); });

/** An A2 stream in which only the oldest tap of each layer and of the head carries a
    weight (identity), the 1x1s pass everything on, and nothing has a bias: the impulse
    response then reaches exactly as far back as the network looks. */
std::vector<float> oldest_tap_stream (int n)
{
    // Layout of the stream: n rechannel weights, then for each layer n x n x k conv taps, n
    // biases, n mixin weights, n x n 1x1 weights and n 1x1 biases, then n x 16 head taps, the head
    // bias and the head scale.
    std::vector<float> w;
    for (int c = 0; c < n; ++c)
        w.push_back (1.0f);
    for (int l = 0; l < a2f::num_layers; ++l)
    {
        const int k = a2f::layer_kernel_sizes[(size_t)l];
        for (int o = 0; o < n; ++o)
            for (int i = 0; i < n; ++i)
                for (int tap = 0; tap < k; ++tap)
                    w.push_back (o == i && tap == 0 ? 1.0f : 0.0f);
        // Zero conv biases followed by zero mixin weights, n values each.
        w.insert (w.end(), (size_t)(2 * n), 0.0f); // bias, mixin
        for (int o = 0; o < n; ++o)
            for (int i = 0; i < n; ++i)
                w.push_back (o == i ? 1.0f : 0.0f);
        // Zero biases for the layer 1x1.
        w.insert (w.end(), (size_t)n, 0.0f);
    }
    for (int c = 0; c < n; ++c)
        for (int tap = 0; tap < 16; ++tap)
            w.push_back (c == 0 && tap == 0 ? 1.0f : 0.0f);
    w.push_back (0.0f); // head bias
    w.push_back (1.0f); // head scale
    return w;
}

TEST (GeneralWaveNet, ReceptiveFieldCountsTheCurrentSampleWhereTheFastModelCountsOnlyThePast)
{
    const int n = 3;
    const auto w = oldest_tap_stream (n);
    const auto fast = a2f::create_a2_fast_model (n, w, 48000.0, a2f::KernelChoice::best);
    const auto slow = general (a2::config (n), w);
    EXPECT_EQ (fast->warm_up_samples(), 6346);
    // The general model's count is one higher because it includes the current sample.
    EXPECT_EQ (slow->warm_up_samples(), 6347) << "1 + 6331 layer spans + 15 head taps";

    // An impulse at p reaches the output at p + 6346 and never after: each output sample
    // depends on 6347 input samples, the current one and the 6346 before it.
    constexpr int p = 100;
    // The signal runs 300 samples past the point where the impulse arrives, so any late tail would
    // show.
    std::vector<double> x (p + 6346 + 300, 0.0);
    x[p] = 1.0;
    for (auto* model : {fast.get(), slow.get()})
    {
        prepare_cold (*model, 512);
        const auto y = a2::run_in_blocks (*model, x, 512);
        for (int t = 0; t < p; ++t)
            ASSERT_EQ (y[(size_t)t], 0.0) << t;
        // Both models put the impulse at p + 6346, with exactly its full value.
        EXPECT_EQ (y[(size_t)(p + 6346)], 1.0) << "the path through every oldest tap";
        for (size_t t = p + 6347; t < y.size(); ++t)
            ASSERT_EQ (y[t], 0.0) << "nothing is left " << t - p << " samples after the impulse";
    }
}

TEST (GeneralWaveNet, ReceptiveFieldAddsTheArraysTheHeadAndTheConditionModel)
{
    // Two arrays (spans 2 x (1 + 2) + head 2, then 4 x 1 + head 0) and a post-stack head of
    // kernels 3 and 1: 1 + 8 + 4 + 2.
    json first = {{"input_size", 1},     {"condition_size", 1},
                  {"channels", 2},       {"head", {{"out_channels", 3}, {"kernel_size", 3}, {"bias", true}}},
                  {"kernel_size", 3},    {"dilations", {1, 2}},
                  {"activation", "Tanh"}};
    json second = {{"input_size", 2},    {"condition_size", 1}, {"channels", 3},    {"head_size", 1},
                   {"head_bias", false}, {"kernel_sizes", {5}}, {"dilations", {1}}, {"activation", "ReLU"}};
    json config = {{"layers", {first, second}}, {"head_scale", 1.0}};
    // 13 = 1 for the current sample + 8 for the first array + 4 for the second.
    EXPECT_EQ (general (config, weights_for (config, 1))->warm_up_samples(), 1 + 8 + 4);
    config["head"] = {{"channels", 2}, {"out_channels", 1}, {"kernel_sizes", {3, 1}}, {"activation", "Tanh"}};
    // The post-stack head adds (3 - 1) + (1 - 1) = 2.
    EXPECT_EQ (general (config, weights_for (config, 1))->warm_up_samples(), 1 + 8 + 4 + 2);

    // A condition model whose own warm-up is 100 replaces the 1.
    auto condition = mf::wavenet_small();
    // Kernel 2 with dilation 99 spans 99 samples, so this condition model's warm-up is 1 + 99 =
    // 100.
    condition["config"]["layers"][0]["dilations"] = {99};
    condition["config"]["layers"][0]["kernel_size"] = 2;
    condition["weights"] = mf::ramp_weights (2 + 18 + 2 + 1); // rechannel, one layer, head, scale
    config["condition_dsp"] = condition;
    const auto withCondition = general (config, weights_for (config, 1));
    ASSERT_EQ (dynamic_cast<nw::WaveNet&> (*withCondition).get_condition_dsp()->warm_up_samples(), 100);
    // The condition model's 100 takes the place of the current sample's 1 in the sum.
    EXPECT_EQ (withCondition->warm_up_samples(), 100 + 8 + 4 + 2);
}

// ---- small networks against the reference ----------------------------------------------------

struct NetworkCase
{
    const char* name;
    json config;
};

void PrintTo (const NetworkCase& c, std::ostream* os)
{
    *os << c.name;
}

std::vector<NetworkCase> network_cases()
{
    json plain = mf::wavenet_small()["config"];
    json gated = mf::wavenet_gated()["config"];

    json twoArrays = {{"head_scale", 0.7}};
    // Two layers, with per-layer lists for kernel sizes, dilations, activations and gating modes,
    // a kernel-2 head with bias, a head 1x1 and two modulations.
    json a0 = {{"input_size", 1},
               {"condition_size", 1},
               {"channels", 3},
               {"bottleneck", 2},
               {"kernel_sizes", {2, 3}},
               {"dilations", {1, 3}},
               {"activation", {"Tanh", {{"type", "LeakyReLU"}, {"negative_slope", 0.1}}}},
               {"gating_mode", {"blended", "gated"}},
               {"head", {{"out_channels", 4}, {"kernel_size", 2}, {"bias", true}}},
               {"head1x1", {{"active", true}, {"out_channels", 2}, {"groups", 1}}},
               {"activation_post_film", json::object()},
               {"input_mixin_pre_film", {{"shift", false}}}};
    // Its input_size of 3 matches the channel count of the previous array.
    json a1 = {{"input_size", 3},
               {"condition_size", 1},
               {"channels", 4},
               {"kernel_size", 2},
               {"dilations", {2, 1}},
               {"activation", "Softsign"},
               {"head_size", 1},
               {"head_bias", true},
               {"layer1x1_post_film", json::object()},
               {"conv_pre_film", json::object()}};
    twoArrays["layers"] = {a0, a1};

    json postHead = plain;
    postHead["head"] = {{"channels", 3}, {"out_channels", 1}, {"kernel_sizes", {2, 1}}, {"activation", "Tanh"}};
    json postHeadOneConv = gated;
    // A post-stack head made of a single 1x1 convolution, with two outputs and a PReLU.
    postHeadOneConv["head"] = {{"channels", 5},
                               {"out_channels", 2},
                               {"kernel_sizes", {1}},
                               {"activation", {{"type", "PReLU"}, {"negative_slope", 0.25}}}};

    return {{"plain_legacy_head", plain},
            {"gated_with_head_kernel", gated},
            {"two_arrays_with_modulations", twoArrays},
            {"post_stack_head", postHead},
            {"post_stack_head_of_one_convolution", postHeadOneConv}};
}

class GeneralAgainstReference : public testing::TestWithParam<NetworkCase>
{
};

TEST_P (GeneralAgainstReference, OutputMatchesThePlainReferenceInAnyBlockSize)
{
    const auto& config = GetParam().config;
    const auto record = nw::read_wavenet_config (config, 48000.0);
    const auto w = weights_for (config, 23);
    const auto x = test_signal (300, 9);

    // The reference is built from the same parsed arrays, head and weights as the model.
    const ref::RefModel reference (record.layers, record.head, w);
    // A one-channel input signal; the result is indexed [channel][frame].
    const auto expected = reference.forward (ref::Signal{x});

    const auto model = general (config, w);
    ASSERT_EQ ((size_t)model->num_output_channels(), expected.size());
    // Block 300 runs the whole signal at once; each block size starts again from cold state.
    for (const int block : {1, 64, 300})
    {
        SCOPED_TRACE ("block " + std::to_string (block));
        prepare_cold (*model, block);
        std::vector<std::vector<double>> out ((size_t)model->num_output_channels(), std::vector<double> (x.size()));
        for (size_t start = 0; start < x.size(); start += (size_t)block)
        {
            const int n = (int)std::min<size_t> ((size_t)block, x.size() - start);
            // process takes non-const pointers, so the input pointer is cast; each block is
            // reached by offsetting the pointers by start.
            std::vector<double*> ins{const_cast<double*> (x.data()) + start}, outs;
            for (auto& o : out)
                outs.push_back (o.data() + start);
            model->process (ins.data(), outs.data(), n);
        }
        for (size_t c = 0; c < out.size(); ++c)
            for (size_t t = 0; t < x.size(); ++t)
                ASSERT_NEAR (out[c][t], expected[c][t], 2e-5 * std::max (1.0, std::fabs (expected[c][t])))
                    << "channel " << c << " frame " << t;
    }
}

INSTANTIATE_TEST_SUITE_P (Networks, GeneralAgainstReference, testing::ValuesIn (network_cases()),
                          [] (const testing::TestParamInfo<NetworkCase>& caseInfo)
                          { return std::string (caseInfo.param.name); });

TEST (GeneralWaveNet, AModelFileOfAnotherShapeLoadsAsTheGeneralWaveNet)
{
    // Goes through the file loader instead of the record, and must still land on the general
    // WaveNet.
    const auto model = nam::create_dsp_from_json (mf::wavenet_gated());
    ASSERT_NE (dynamic_cast<nw::WaveNet*> (model.get()), nullptr);
    // 6 = 1 for the current sample + 3 for the layers + 2 for the head.
    EXPECT_EQ (model->warm_up_samples(), 1 + 3 + 2);
}

// ---- weights and construction checks -----------------------------------------------------------

TEST (GeneralWaveNet, AWeightListOfTheWrongLengthIsRefusedWithItsCounts)
{
    auto w = a2::random_weights (8, 2);
    // For width 8, the A2 shape takes 12146 weights.
    ASSERT_EQ (w.size(), 12146u);
    w.push_back (0.5f);
    // With one extra weight, the message gives the assigned count first, then the number provided.
    EXPECT_EQ (what_of ([&] { general (a2::config (8), w); }),
               "Weight mismatch: assigned 12146 weights, but 12147 were provided.");
    // With one weight short, the message gives only the number provided.
    w.resize (12145);
    EXPECT_EQ (what_of ([&] { general (a2::config (8), w); }),
               "Weight mismatch: provided 12145 weights, but the model expects more.");
    // An empty weight list gets the same message as a short one.
    EXPECT_EQ (what_of ([&] { general (a2::config (8), {}); }),
               "Weight mismatch: provided 0 weights, but the model expects more.");
}

TEST (GeneralWaveNet, CountsAndSizesThatMakeNoSenseAreRefusedAtConstruction)
{
    // Replaces a single key in the small file's only layer and wraps that layer in a fresh
    // configuration.
    const auto layerWith = [] (const char* key, json value)
    {
        json layer = mf::wavenet_small()["config"]["layers"][0];
        layer[key] = std::move (value);
        return json{{"layers", {layer}}, {"head_scale", 1.0}};
    };
    struct Bad
    {
        const char* name;
        json config;
        std::string message; // the start of it
        bool sized = false;  // given as many weights as its shape takes (else the 41 of the small file)
    };
    const std::vector<Bad> table{
        {"zero_channels", layerWith ("channels", 0), "PointwiseConv: channel counts must be positive"},
        {"negative_bottleneck", layerWith ("bottleneck", -2), "PointwiseConv: channel counts must be positive"},
        {"zero_dilation", layerWith ("dilations", {1, 0}), "DilatedConv: dilation (0) must be positive"},
        {"zero_kernel", layerWith ("kernel_size", 0), "DilatedConv: kernel_size (0) must be positive"},
        {"zero_groups", layerWith ("groups_input", 0), "PointwiseConv: groups (0) must be positive"},
        {"groups_not_dividing", layerWith ("groups_input", 3), "in_channels (2) must be divisible by numGroups (3)"},
        {"zero_head_size", layerWith ("head_size", 0), "Channel counts must be positive"}, // no output channel
        {"zero_condition", layerWith ("condition_size", 0), "PointwiseConv: channel counts must be positive"},
        {"empty_dilations", layerWith ("dilations", json::array()), "LayerArrayParams: kernel_sizes must not be empty"},
        {"huge_channels_few_weights", layerWith ("channels", 1 << 20),
         "Weight mismatch: provided 41 weights, but the model expects more."},
        {"huge_kernel_few_weights", layerWith ("kernel_size", 1 << 30),
         "Weight mismatch: provided 41 weights, but the model expects more."},
        {"gated_channels_beyond_int",
         [&]
         {
             // Gating doubles the 2^30 bottleneck past the int range, which the layer reports as
             // too large.
             auto c = layerWith ("bottleneck", 1 << 30);
             c["layers"][0]["gating_mode"] = "gated";
             return c;
         }(),
         "WaveNet layer: channel count 1073741824 is too large"},
        {"input_size_other_than_the_input", layerWith ("input_size", 2),
         "WaveNet: input_size of layer 0 (2) doesn't match input channels of WaveNet (1)", true},
        {"condition_other_than_the_input", layerWith ("condition_size", 2),
         "WaveNet: condition_size of layer 0 (2) doesn't match input channels of WaveNet (1)", true},
        {"zero_in_channels",
         [&]
         {
             auto c = layerWith ("input_size", 0);
             // The network-level input count is also set to 0, to match the layer.
             c["in_channels"] = 0;
             return c;
         }(),
         "Channel counts must be positive"},
    };
    for (const auto& bad : table)
    {
        SCOPED_TRACE (bad.name);
        const auto w = bad.sized ? weights_for (bad.config, 1) : std::vector<float> (41, 0.1f);
        const auto message = what_of ([&] { general (bad.config, w); });
        // rfind with start 0 returns 0 only when the message begins with the expected text.
        EXPECT_EQ (message.rfind (bad.message, 0), 0u) << message;
    }

    // With weights enough for its count, a huge dilation still fails before any history is made.
    auto far = layerWith ("dilations", {1, 1 << 29});
    // Only checks that the message contains "too large".
    EXPECT_NE (what_of ([&] { general (far, std::vector<float> (41, 0.1f)); }).find ("too large"), std::string::npos);
}

TEST (GeneralWaveNet, NeighbouringArraysAndTheConditionModelMustFitTogether)
{
    json a0 = mf::wavenet_small()["config"]["layers"][0]; // 2 channels, head_size 1
    json a1 = a0;
    // a1's input matches a0's 2 channels; what mismatches is a1's 2 channels against a0's
    // head_size of 1.
    a1["input_size"] = 2;
    auto config = json{{"layers", {a0, a1}}, {"head_scale", 1.0}};
    const auto w = [] (const json& c) { return weights_for (c, 3); };
    EXPECT_EQ (what_of ([&] { general (config, w (config)); }),
               "channels of layer 1 (2) doesn't match head_size of preceding layer (1!\n");

    a0["head_size"] = 2;
    // After a0's head_size becomes 2, a1's input of 3 no longer matches a0's 2 channels.
    a1["input_size"] = 3;
    config["layers"] = {a0, a1};
    EXPECT_EQ (what_of ([&] { general (config, w (config)); }),
               "WaveNet: input_size of layer 1 (3) doesn't match channels of preceding layer (2)");

    a1["input_size"] = 2;
    // A head 1x1 with 3 outputs gives layer 1 three head inputs, against the previous head_size of
    // 2.
    a1["head1x1"] = {{"active", true}, {"out_channels", 3}, {"groups", 1}};
    config["layers"] = {a0, a1};
    EXPECT_EQ (what_of ([&] { general (config, w (config)); }),
               "WaveNet: head inputs of layer 1 (3) don't match head_size of preceding layer (2)");

    // A condition model of 1 output under an array that wants 2 condition channels.
    auto conditioned = json{{"layers", {mf::wavenet_small()["config"]["layers"][0]}}, {"head_scale", 1.0}};
    conditioned["layers"][0]["condition_size"] = 2;
    // The small file has one output channel, but the array asks for two condition channels.
    conditioned["condition_dsp"] = mf::wavenet_small();
    EXPECT_EQ (what_of ([&] { general (conditioned, weights_for (conditioned, 1)); }),
               "condition_size of layer 0 (2) doesn't match output channels of condition DSP (1!\n");
}

TEST (GeneralWaveNet, ConditionModelAndHeadArgumentsAreCheckedByTheConstructor)
{
    const auto record = nw::read_wavenet_config (mf::wavenet_small()["config"], 48000.0);
    // 41 is the weight count of the small file.
    const auto w = std::vector<float> (41, 0.1f);

    auto twoInputs = mf::wavenet_small();
    twoInputs["config"]["in_channels"] = 2;
    twoInputs["config"]["layers"][0]["input_size"] = 2;
    twoInputs["config"]["layers"][0]["condition_size"] = 2;
    // Weights sized to the two-input shape, so the condition model itself builds.
    twoInputs["weights"] = mf::ramp_weights (2 * 2 + 2 * (10 + 4 + 6) + 2 + 1);
    EXPECT_EQ (what_of (
                   [&] {
                       // The arguments are: input channels, arrays, head scale, with_head,
                       // optional head, weights, condition model and sample rate.
                       nw::WaveNet (1, record.layers, 1.0f, false, std::nullopt, w,
                                    nam::create_dsp_from_json (twoInputs), 48000.0);
                   }),
               "input channels of WaveNet (1) don't match input channels of condition DSP (2!\n");

    nw::PostStackHeadParams head;
    // A one-tap post-stack head: 1 input, 2 channels, 1 output.
    head.in_channels = 1, head.channels = 2, head.out_channels = 1, head.kernel_sizes = {1};
    head.activation = nam::activations::ActivationConfig::simple (nam::activations::ActivationType::Tanh);
    // with_head must agree with whether a head is given, in both directions.
    EXPECT_EQ (what_of ([&] { nw::WaveNet (1, record.layers, 1.0f, true, std::nullopt, w, nullptr, 48000.0); }),
               "WaveNet: with_head is true but head configuration is missing");
    EXPECT_EQ (what_of ([&] { nw::WaveNet (1, record.layers, 1.0f, false, head, w, nullptr, 48000.0); }),
               "WaveNet: head configuration provided but with_head is false");
    auto wide = head;
    wide.in_channels = 2;
    // The head's input of 2 does not match the last array's head_size of 1.
    EXPECT_EQ (what_of ([&] { nw::WaveNet (1, record.layers, 1.0f, true, wide, w, nullptr, 48000.0); }),
               "WaveNet head in_channels (2) must match last layer array head_size (1)");
    auto zeroTap = head;
    zeroTap.kernel_sizes = {1, 0};
    EXPECT_EQ (what_of ([&] { nw::WaveNet (1, record.layers, 1.0f, true, zeroTap, w, nullptr, 48000.0); }),
               "WaveNet Head: kernel_sizes entries must be >= 1");
    auto noTaps = head;
    noTaps.kernel_sizes.clear();
    EXPECT_EQ (what_of ([&] { nw::WaveNet (1, record.layers, 1.0f, true, noTaps, w, nullptr, 48000.0); }),
               "WaveNet Head: kernel_sizes must be non-empty");
    EXPECT_EQ (what_of ([&] { nw::WaveNet (1, {}, 1.0f, false, std::nullopt, w, nullptr, 48000.0); }),
               "WaveNet requires at least one layer array");
}

// ---- lifecycle and real time -------------------------------------------------------------------

json feature_rich_config()
{
    // Picked by position, so this depends on two_arrays_with_modulations staying third in
    // network_cases.
    auto config = network_cases()[2].config; // two arrays, gating, blending, modulations, head 1x1
    config["head"] = {{"channels", 3}, {"out_channels", 1}, {"kernel_sizes", {2, 1}}, {"activation", "Tanh"}};
    config["condition_dsp"] = mf::wavenet_gated();
    // The condition model is given the same 48000 Hz rate as the model.
    config["condition_dsp"]["sample_rate"] = 48000;
    return config;
}

TEST (GeneralWaveNet, ProcessAllocatesNothingWithinThePreparedSizeNorForLongerBlocks)
{
    // Without the guard linked in, allocations cannot be counted, so the test is skipped.
    if (!zel::test::audioThreadGuardIsLinked())
        GTEST_SKIP() << "allocation guard not active in this build";
    struct Model
    {
        const char* name;
        std::unique_ptr<nam::DSP> dsp;
    };
    std::vector<Model> models;
    models.push_back ({"A2 shape, 8 channels", general (a2::config (8), a2::random_weights (8, 4))});
    models.push_back ({"every feature with a condition model",
                       general (feature_rich_config(), weights_for (feature_rich_config(), 8))});

    std::vector<double> in (1000, 0.0), out (1000, 0.0);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = 0.3 * std::sin (0.01 * (double)i);
    for (auto& model : models)
    {
        SCOPED_TRACE (model.name);
        // Sizing and warm-up happen before the guard, so their allocations are not counted.
        model.dsp->reset (48000.0, 128); // warms up too
        double* i = in.data();
        double* o = out.data();
        // Allocations and frees are counted from here until the guard goes out of scope.
        zel::test::ScopedAudioThread guard;
        // Block sizes at or below the prepared 128, including 1 and an odd 77; the same buffers
        // are reused for every call.
        for (const int n : {128, 1, 77, 128})
            model.dsp->process (&i, &o, n);
        // 1000 frames against a prepared size of 128 must still run without any allocation.
        model.dsp->process (&i, &o, 1000); // longer than prepared: run in pieces
        EXPECT_EQ (guard.counts().total(), 0)
            << "allocations " << guard.counts().allocations << ", frees " << guard.counts().frees;
    }
}

TEST (GeneralWaveNet, ABlockLongerThanPreparedEqualsItsPiecesAndKeepsTheHistory)
{
    const auto config = feature_rich_config();
    const auto w = weights_for (config, 8);
    // Two models built from the same weights and sized alike, fed in different block lengths.
    const auto a = general (config, w), b = general (config, w);
    prepare_cold (*a, 64);
    prepare_cold (*b, 64);
    const auto x = test_signal (1000, 2);
    const auto inPieces = a2::run_in_blocks (*a, x, 64);
    const auto inOne = a2::run_in_blocks (*b, x, 1000);
    for (size_t t = 0; t < x.size(); ++t)
        ASSERT_EQ (inOne[t], inPieces[t]) << t;
}

TEST (GeneralWaveNet, ProcessBeforeAnySizingGivesSilenceAndAnEmptyBlockDoesNothing)
{
    // Built without reset, so no buffer has been sized yet.
    const auto model = general (mf::wavenet_small()["config"], std::vector<float> (41, 0.3f));
    std::vector<double> in (16, 1.0), out (16, 7.0);
    double* i = in.data();
    double* o = out.data();
    // A zero-length call leaves the output untouched, still 7.0.
    model->process (&i, &o, 0);
    EXPECT_EQ (out[0], 7.0);
    model->process (&i, &o, 16);
    // Sixteen frames before any sizing give all zeros.
    EXPECT_EQ (*std::max_element (out.begin(), out.end()), 0.0);
}

TEST (GeneralWaveNet, WarmUpOnResetSettlesSilenceAndReachesTheConditionModel)
{
    const auto config = feature_rich_config();
    const auto model = general (config, weights_for (config, 8));
    model->set_warm_up_on_reset (false);
    const auto* condition = dynamic_cast<nw::WaveNet&> (*model).get_condition_dsp();
    // Turning warm-up off on the model also turns it off on its condition model.
    EXPECT_FALSE (condition->get_warm_up_on_reset());

    model->set_warm_up_on_reset (true);
    EXPECT_TRUE (condition->get_warm_up_on_reset());
    model->reset (48000.0, 32);
    EXPECT_EQ (condition->get_max_buffer_size(), 32) << "the condition model is sized with the model";
    // After warm-up on silence, every output sample of a silent input should equal the first one.
    const auto y = a2::run_in_blocks (*model, std::vector<double> (64, 0.0), 32);
    for (double v : y)
        EXPECT_NEAR (v, y.front(), 1e-6) << "after warm-up, silence gives the settled response";
}
} // namespace

namespace
{
TEST (GeneralWaveNet, TheWaveNetFuzzSeedsBuildTheirModelsOrFailAsIntended)
{
    // Loads the document, runs 32 frames of 0.1 and reports whether the last output is finite.
    const auto builds = [] (const json& document)
    {
        auto model = nam::create_dsp_from_json (document);
        model->reset (48000.0, 32);
        std::vector<double> in (32, 0.1), out (32);
        double* i = in.data();
        double* o = out.data();
        model->process (&i, &o, 32);
        return std::isfinite (out.back());
    };
    EXPECT_TRUE (builds (mf::wavenet_small()));
    EXPECT_TRUE (builds (mf::wavenet_gated()));
    EXPECT_TRUE (builds (mf::wavenet_blended_film_head()));
    EXPECT_TRUE (builds (mf::wavenet_slimmable()));
    EXPECT_TRUE (builds (mf::wavenet_condition_dsp()));
    EXPECT_EQ (
        what_of ([] { nam::create_dsp_from_json (mf::with (mf::wavenet_small(), "weights", mf::ramp_weights (40))); }),
        "Weight mismatch: provided 40 weights, but the model expects more.");
}
} // namespace
