// The "ConvNet" model against a stack of dilated convolutions written out here in double
// precision, with the batch normalisation applied as (x - mean) / sqrt(var + eps) x w + b.

#include "model/nam/convnet.h"
#include "model/nam/model_file.h"
#include "support/AudioThreadGuard.h"
#include "support/ModelFiles.h"
#include "support/ModelTestUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
using json = nlohmann::json;
using zel::test::what_of;
namespace mf = zel::test::model_files;

// groups, in and out default to 1, which matches a file that leaves those keys out.
struct Net
{
    int channels;
    std::vector<int> dilations;
    bool batchnorm;
    json activation;
    int groups = 1, in = 1, out = 1;
};

json config_of (const Net& n)
{
    return {{"channels", n.channels},     {"dilations", n.dilations}, {"batchnorm", n.batchnorm},
            {"activation", n.activation}, {"groups", n.groups},       {"in_channels", n.in},
            {"out_channels", n.out}};
}

/** Weights for n: random, with variances kept positive where the batch norms read them. */
std::vector<double> weights_for (const Net& n, unsigned seed)
{
    // The file layout is, per layer, the convolution weights followed by either channels biases
    // or, with batch norm, 4 x channels + 1 values, and then the head.
    const auto count = static_cast<size_t> (
        nam::convnet::ConvNet::weight_count (n.in, n.out, n.channels, n.dilations, n.batchnorm, n.groups));
    auto w = zel::test::random_values<double> (count, seed);
    // Scaling by 0.7 and rounding to float precision gives the reference and the file the same
    // float-exact values.
    for (auto& v : w)
        v = static_cast<float> (v * 0.7);
    if (n.batchnorm)
    {
        size_t at = 0;
        for (size_t i = 0; i < n.dilations.size(); ++i)
        {
            const int in = i == 0 ? n.in : n.channels;
            // For each layer, the convolution holds channels / groups x inputs x 2 taps. Next come
            // mean, variance, weight and bias lists of channels values each, then epsilon. The
            // variance of channel c therefore sits at channels + c after the convolution. With
            // channels 2 and one input: 4 convolution weights, then 9 batch-norm values.
            at += static_cast<size_t> (n.channels / n.groups * in * 2); // convolution, no bias
            for (int c = 0; c < n.channels; ++c)
                w[at + static_cast<size_t> (n.channels + c)] =
                    0.5 + std::fabs (w[at + static_cast<size_t> (n.channels + c)]);
            w[at + static_cast<size_t> (4 * n.channels)] = 1e-3; // epsilon
            at += static_cast<size_t> (4 * n.channels + 1);
        }
    }
    return w;
}

/** The activation a config names, in double, per channel c. */
std::function<double (double, int)> reference_activation (const json& a)
{
    // An activation is named either by a plain string or by an object whose "type" key holds the
    // name.
    const std::string type = a.is_string() ? a.get<std::string>() : a.at ("type").get<std::string>();
    if (type == "Tanh")
        return [] (double x, int) { return std::tanh (x); };
    if (type == "ReLU")
        return [] (double x, int) { return x > 0.0 ? x : 0.0; };
    if (type == "Sigmoid")
        return [] (double x, int) { return 1.0 / (1.0 + std::exp (-x)); };
    if (type == "SiLU")
        return [] (double x, int) { return x / (1.0 + std::exp (-x)); };
    if (type == "Hardtanh")
        return [] (double x, int) { return std::max (-1.0, std::min (1.0, x)); };
    if (type == "Softsign")
        return [] (double x, int) { return x / (1.0 + std::fabs (x)); };
    if (type == "LeakyReLU")
    {
        // The slope is rounded to float, like the weights.
        const double slope = static_cast<float> (a.at ("negative_slope").get<double>());
        return [slope] (double x, int) { return x > 0.0 ? x : slope * x; };
    }
    if (type == "PReLU")
    {
        std::vector<double> slopes;
        for (const auto& s : a.at ("negative_slopes"))
            slopes.push_back (static_cast<float> (s.get<double>()));
        // Channel c uses slope c modulo the slope count. With three slopes and three channels,
        // each channel has its own slope.
        return [slopes] (double x, int c) { return x > 0.0 ? x : slopes[static_cast<size_t> (c) % slopes.size()] * x; };
    }
    // An activation without a reference throws, so a new case cannot pass unchecked.
    throw std::logic_error ("no reference for " + type);
}

/** The network's output channels for the input channels x, every history silent before 0. */
std::vector<std::vector<double>> reference_convnet (const Net& n, const std::vector<double>& w,
                                                    const std::vector<std::vector<double>>& x)
{
    size_t at = 0;
    // next reads the weights strictly in file order, and w.at throws if the reference reads past
    // the end.
    const auto next = [&] { return w.at (at++); };
    const auto act = reference_activation (n.activation);
    const size_t frames = x[0].size();

    // The input is rounded to float as well, so both sides start from identical samples.
    std::vector<std::vector<double>> signal;
    for (const auto& channel : x)
    {
        signal.emplace_back();
        for (const double v : channel)
            signal.back().push_back (static_cast<float> (v));
    }
    for (const int d : n.dilations)
    {
        const int in = static_cast<int> (signal.size()), out = n.channels;
        // Each group connects p outputs to q inputs: output g x p + i reads inputs g x q + j.
        // Weights are read per output, then input, then tap, and connections that cross groups
        // stay zero. With groups equal to channels and inputs (depthwise), each output sees only
        // its own input.
        const int p = out / n.groups, q = in / n.groups;
        // weight[o][i][k]: tap 0 looks d frames back, tap 1 at the current frame.
        std::vector<std::vector<std::array<double, 2>>> weight (
            static_cast<size_t> (out), std::vector<std::array<double, 2>> (static_cast<size_t> (in), {0.0, 0.0}));
        for (int g = 0; g < n.groups; ++g)
            for (int i = 0; i < p; ++i)
                for (int j = 0; j < q; ++j)
                    for (int k = 0; k < 2; ++k)
                        weight[static_cast<size_t> (g * p + i)][static_cast<size_t> (g * q + j)]
                              [static_cast<size_t> (k)] = next();
        std::vector<double> bias (static_cast<size_t> (out), 0.0), mean, var, bnWeight, bnBias;
        double eps = 0.0;
        // The convolution has a bias only without batch norm. With batch norm, the four lists and
        // epsilon follow instead.
        if (!n.batchnorm)
            for (auto& b : bias)
                b = next();
        else
        {
            for (auto* list : {&mean, &var, &bnWeight, &bnBias})
                for (int c = 0; c < out; ++c)
                    list->push_back (next());
            eps = next();
        }

        std::vector<std::vector<double>> y (static_cast<size_t> (out), std::vector<double> (frames));
        for (int o = 0; o < out; ++o)
            for (size_t t = 0; t < frames; ++t)
            {
                double z = bias[static_cast<size_t> (o)];
                for (int j = 0; j < in; ++j)
                {
                    const auto& wk = weight[static_cast<size_t> (o)][static_cast<size_t> (j)];
                    z += wk[1] * signal[static_cast<size_t> (j)][t];
                    // Before frame d the delayed tap reads silence, so that term is simply left
                    // out.
                    if (t >= static_cast<size_t> (d))
                        z += wk[0] * signal[static_cast<size_t> (j)][t - static_cast<size_t> (d)];
                }
                if (n.batchnorm)
                {
                    const auto c = static_cast<size_t> (o);
                    z = (z - mean[c]) / std::sqrt (var[c] + eps) * bnWeight[c] + bnBias[c];
                }
                y[static_cast<size_t> (o)][t] = act (z, o);
            }
        signal = std::move (y);
    }

    // All head weights are read first, row by row, and only then one bias per output inside the
    // loop below.
    std::vector<std::vector<double>> head (static_cast<size_t> (n.out),
                                           std::vector<double> (static_cast<size_t> (n.channels)));
    for (auto& row : head)
        for (auto& v : row)
            v = next();
    std::vector<std::vector<double>> result (static_cast<size_t> (n.out), std::vector<double> (frames));
    for (int o = 0; o < n.out; ++o)
    {
        const double b = next();
        for (size_t t = 0; t < frames; ++t)
        {
            double z = b;
            for (int c = 0; c < n.channels; ++c)
                z += head[static_cast<size_t> (o)][static_cast<size_t> (c)] * signal[static_cast<size_t> (c)][t];
            result[static_cast<size_t> (o)][t] = z;
        }
    }
    // Reading exactly w.size() values confirms the reference's layout matches the one the model
    // accepted.
    EXPECT_EQ (at, w.size()) << "the reference read every weight";
    return result;
}

std::unique_ptr<nam::DSP> load (const Net& n, const std::vector<double>& w)
{
    return nam::create_dsp_from_json (mf::model_file ("ConvNet", config_of (n), w));
}
} // namespace

TEST (ConvNetModel, WorkedExamplesOfItsWeightCountsAndWarmUp)
{
    // dilations 1, 2, 4, channels 2, kernel 2: 2x1x2 + 2, then 2x2x2 + 2 twice, head 2 + 1.
    struct Case
    {
        bool batchnorm;
        long long weights;
    };
    for (const auto& c : {Case{false, 6 + 10 + 10 + 3}, Case{true, 4 + 9 + 8 + 9 + 8 + 9 + 3}})
    {
        SCOPED_TRACE (c.batchnorm ? "batch norm" : "convolution bias");
        const Net n{2, {1, 2, 4}, c.batchnorm, "Tanh"};
        EXPECT_EQ (nam::convnet::ConvNet::weight_count (1, 1, 2, {1, 2, 4}, c.batchnorm, 1), c.weights);
        EXPECT_EQ (mf::convnet_weight_count (2, {1, 2, 4}, c.batchnorm), static_cast<size_t> (c.weights));
        auto w = std::vector<double> (static_cast<size_t> (c.weights), 0.5);
        auto model = load (n, w);
        // Warm-up is 1 plus the sum of the dilations: 1 + 1 + 2 + 4 = 8. For dilations 1, 2, 4, 8
        // it is 16, and that network needs 6 + 10 + 10 + 10 + 3 = 39 weights.
        EXPECT_EQ (model->warm_up_samples(), 8) << "1 + 1 + 2 + 4";
        // One weight too many is refused, and so is one too few after removing two.
        w.push_back (0.5);
        EXPECT_EQ (what_of ([&] { load (n, w); }), "Didn't touch all the weights when initializing ConvNet");
        w.resize (w.size() - 2);
        EXPECT_EQ (what_of ([&] { load (n, w); }), "ConvNet: the weights end before the network does (" +
                                                       std::to_string (c.weights - 1) + " given, " +
                                                       std::to_string (c.weights) + " needed)");
    }
    EXPECT_EQ (load ({2, {1, 2, 4, 8}, false, "Tanh"}, std::vector<double> (39, 0.1))->warm_up_samples(), 16);
}

// The expected values follow scale = weight / sqrt(variance + epsilon) and shift = bias - mean x
// scale. For the first row: 2 / sqrt(4) = 1, and 0.5 - 1 x 1 = -0.5.
TEST (ConvNetModel, BatchNormalisationFoldsIntoOneScaleAndShiftPerChannel)
{
    struct Case
    {
        float mean, variance, weight, bias, epsilon, scale, shift;
    };
    const Case cases[] = {
        {1.0f, 3.0f, 2.0f, 0.5f, 1.0f, 1.0f, -0.5f},   // the worked example
        {0.0f, 1.0f, 1.0f, 0.0f, 0.0f, 1.0f, 0.0f},    // identity
        {-2.0f, 0.0f, 3.0f, 1.0f, 0.25f, 6.0f, 13.0f}, // 3 / sqrt(0.25), 1 + 2 x 6
        {0.5f, 8.0f, -1.0f, 0.0f, 1.0f, -1.0f / 3.0f, 0.5f / 3.0f},
    };
    for (const auto& c : cases)
    {
        const float list[] = {c.mean, c.variance, c.weight, c.bias, c.epsilon};
        const float* cursor = list;
        // The constructor advances cursor past 4 x channels + 1 floats.
        const nam::convnet::BatchNormScaleShift bn (1, cursor);
        EXPECT_EQ (cursor, list + 5);
        EXPECT_FLOAT_EQ (bn.get_scale() (0), c.scale) << "mean " << c.mean << ", variance " << c.variance;
        EXPECT_FLOAT_EQ (bn.get_shift() (0), c.shift) << "mean " << c.mean << ", variance " << c.variance;
    }

    // Two channels: the four lists are read one after the other, not interleaved.
    const float two[] = {1.0f, 0.0f, 3.0f, 1.0f, 2.0f, 4.0f, 0.5f, 0.0f, 1.0f};
    // The list holds means {1, 0}, variances {3, 1}, weights {2, 4}, biases {0.5, 0} and epsilon
    // 1. Channel 1 gets 4 / sqrt(2) and shift 0.
    const float* cursor = two;
    const nam::convnet::BatchNormScaleShift bn (2, cursor);
    EXPECT_FLOAT_EQ (bn.get_scale() (0), 1.0f);
    EXPECT_FLOAT_EQ (bn.get_shift() (0), -0.5f);
    EXPECT_FLOAT_EQ (bn.get_scale() (1), 4.0f / std::sqrt (2.0f));
    EXPECT_FLOAT_EQ (bn.get_shift() (1), 0.0f);
}

TEST (ConvNetModel, LayersWithAndWithoutBatchNormGroupsAndSeveralActivationsFollowTheEquations)
{
    // The rows mix batch norm on and off, groups with two inputs or two outputs, depthwise layers,
    // every activation the reference knows, and a ten-layer stack up to dilation 512.
    const Net nets[] = {
        {2, {1, 2, 4}, false, "Tanh"},
        {2, {1, 2, 4}, true, "Tanh"},
        {3, {1, 3, 9, 27}, false, "ReLU"},
        {4, {1, 2, 4, 8}, true, {{"type", "LeakyReLU"}, {"negative_slope", 0.2}}},
        {4, {2, 1, 5}, false, "Sigmoid", 2, 2, 1},
        {4, {1, 2}, true, "SiLU", 2, 2, 2},
        {4, {1, 4, 16}, false, "Hardtanh", 4, 4, 1}, // depthwise throughout
        {6, {1, 2, 4}, true, "Softsign", 3, 3, 2},
        {3, {1, 8}, true, {{"type", "PReLU"}, {"negative_slopes", {0.1, 0.2, 0.3}}}},
        {8, {1, 2, 4, 8, 16, 32, 64, 128, 256, 512}, false, "Tanh"},
    };
    int index = 0;
    for (const auto& n : nets)
    {
        SCOPED_TRACE ("network " + std::to_string (index) + ": " + config_of (n).dump());
        const auto w = weights_for (n, 30u + static_cast<unsigned> (index++));
        auto model = load (n, w);
        model->set_warm_up_on_reset (false);
        model->reset (48000.0, 256);
        std::vector<std::vector<double>> x;
        for (int c = 0; c < n.in; ++c)
            x.push_back (zel::test::random_values<double> (1500, 40u + static_cast<unsigned> (c)));
        // The block lengths 256, 1, 37 and 200 are passed, none above the 256 given to reset.
        const auto got = zel::test::run_channels_in_blocks (*model, x, {256, 1, 37, 200});
        const auto want = reference_convnet (n, w, x);
        ASSERT_EQ (got.size(), want.size());
        double worst = 0.0;
        for (size_t o = 0; o < want.size(); ++o)
            for (size_t t = 0; t < want[o].size(); ++t)
                worst = std::max (worst, std::fabs (got[o][t] - want[o][t]));
        // An absolute bound across every output channel and frame.
        EXPECT_LT (worst, 1e-4);
    }
}

TEST (ConvNetModel, AConfigurationWithoutTheOptionalKeysIsOneGroupOneInputOneOutput)
{
    const Net n{2, {1, 2}, false, "Tanh"};
    auto config = config_of (n);
    // Removing these keys must behave as groups 1, one input and one output, which is the Net
    // defaults the reference uses.
    for (const char* key : {"groups", "in_channels", "out_channels"})
        config.erase (key);
    const auto w = weights_for (n, 3u);
    auto model = nam::create_dsp_from_json (mf::model_file ("ConvNet", config, w));
    EXPECT_EQ (model->num_input_channels(), 1);
    EXPECT_EQ (model->num_output_channels(), 1);
    model->set_warm_up_on_reset (false);
    model->reset (48000.0, 64);
    const auto x = zel::test::random_values<double> (300, 4u);
    const auto got = zel::test::run_channels_in_blocks (*model, {x}, {64});
    const auto want = reference_convnet (n, w, {x});
    for (size_t t = 0; t < x.size(); ++t)
        EXPECT_NEAR (got[0][t], want[0][t], 1e-5) << "frame " << t;
}

TEST (ConvNetModel, FilesThatDoNotDescribeAConvNetAreRefused)
{
    const auto file = [] (const Net& n, size_t weights)
    { return mf::model_file ("ConvNet", config_of (n), mf::ramp_weights (weights)); };
    struct Case
    {
        const char* what;
        json doc;
        std::string message;
    };
    const Case cases[] = {
        {"inputs that do not split into the groups", file ({4, {1}, false, "Tanh", 2, 3, 1}, 100),
         "in_channels (3) must be divisible by numGroups (2)"},
        {"channels that do not split into the groups", file ({3, {1}, false, "Tanh", 2, 2, 1}, 100),
         "out_channels (3) must be divisible by numGroups (2)"},
        {"an empty dilation list", file ({2, {}, false, "Tanh"}, 3), "ConvNet: dilations must hold at least one entry"},
        {"a dilation of 0", file ({2, {1, 0}, false, "Tanh"}, 100), "ConvNet: dilations must be positive (got 0)"},
        {"an unknown activation", file ({2, {1}, false, "relu"}, 9), "Unknown activation type: relu"},
        {"a PReLU without slopes", file ({2, {1}, false, {{"type", "PReLU"}, {"negative_slopes", json::array()}}}, 9),
         "ActivationPReLU: negative_slopes must not be empty"},
    };
    for (const auto& c : cases)
        EXPECT_EQ (what_of ([&] { nam::create_dsp_from_json (c.doc); }), c.message) << c.what;

    // Required keys and their types are the JSON library's.
    const auto valid = file ({2, {1, 2}, false, "Tanh"}, 19);
    // A required key that is missing fails inside the JSON library, not with a message of the
    // model's own.
    for (const char* key : {"channels", "dilations", "batchnorm", "activation"})
    {
        auto doc = valid;
        doc["config"].erase (key);
        EXPECT_THROW (nam::create_dsp_from_json (doc), nlohmann::json::exception) << "without " << key;
    }
    // The values have the wrong JSON type: a number for the boolean, a scalar or strings for the
    // dilation list, and strings for the counts.
    for (const auto& [key, value] : std::vector<std::pair<std::string, json>>{
             {"batchnorm", 1}, {"dilations", 2}, {"dilations", {"1"}}, {"channels", "2"}, {"in_channels", "1"}})
    {
        auto doc = valid;
        doc["config"][key] = value;
        EXPECT_THROW (nam::create_dsp_from_json (doc), nlohmann::json::exception) << key << " = " << value.dump();
    }
    // The control file is valid with 19 weights: 2 x 1 x 2 + 2, then 2 x 2 x 2 + 2, then a head of
    // 2 + 1.
    EXPECT_NO_THROW (nam::create_dsp_from_json (valid));
}
