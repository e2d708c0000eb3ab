/*
 * Builds and runs a convolutional network: a chain of two-tap DilatedConv layers, each followed by
 * optional batch normalisation (folded into a per-channel scale and shift that stands in for the
 * convolution's bias) and an activation, then a dense head mapping the channels to the outputs.
 * The constructor validates the dilations, refuses a weight list shorter than weight_count,
 * charges the limits, and then builds every layer and the head from one cursor, which must end
 * exactly at the list's end. process copies the base Buffer's input history into a float block,
 * passes it through the layers and the head, and writes converted samples out.
 * parse_convnet_config fills a ConvNetConfig from JSON, and its create builds the network.
 */
#include "model/nam/convnet.h"

#include "model/nam/denormals.h"
#include "model/nam/json_util.h"
#include "model/nam/limits.h"
#include "model/nam/matrix_product.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace nam::convnet
{
namespace
{
// Every layer has two taps, so each layer looks back exactly its dilation.
constexpr int kernelSize = 2;

/** The largest dilation, which is the input history's receptive field; checked before the
    history is made. */
int largest_dilation (const std::vector<int>& dilations)
{
    // Runs in the constructor's initializer list, so bad dilations are refused before the Buffer
    // base or any layer is built; an empty list would also leave max_element without a value.
    if (dilations.empty())
        throw std::runtime_error ("ConvNet: dilations must hold at least one entry");
    // With two taps per layer the stack spans 1 + the sum of the dilations. For example, {1, 2, 4,
    // 8} spans 16 frames.
    long long sum = 1;
    for (const int d : dilations)
    {
        if (d < 1)
            throw std::runtime_error ("ConvNet: dilations must be positive (got " + std::to_string (d) + ")");
        limits::check ("a dilation", d, limits::max_dilation);
        sum += d;
    }
    limits::check ("a receptive field", sum, limits::max_history_length);
    // The largest single dilation, for example 8 for {1, 2, 4, 8}, is what the Buffer base
    // receives.
    return *std::max_element (dilations.begin(), dilations.end());
}

int warm_up_length_of (const std::vector<int>& dilations)
{
    // Unchecked, because largest_dilation has already validated the same list during construction.
    long long sum = 1;
    for (const int d : dilations)
        sum += d;
    return static_cast<int> (sum);
}
} // namespace

// ---- BatchNormScaleShift ----------------------------------------------------------------------

BatchNormScaleShift::BatchNormScaleShift (int channels, const float*& cursor)
{
    // The layout is mean, variance, weight and bias (channels floats each), then one epsilon. The
    // cursor moves 4 x channels + 1 floats, matching weight_count.
    const float* mean = cursor;
    const float* variance = mean + channels;
    const float* weight = variance + channels;
    const float* bias = weight + channels;
    const float epsilon = bias[channels];
    cursor = bias + channels + 1;

    scale.resize (channels);
    shift.resize (channels);
    for (int c = 0; c < channels; ++c)
    {
        // A variance that is not positive once epsilon is added would turn every sample
        // into NaN or infinity: such a file is corrupt.
        const float spread = epsilon + variance[c];
        // Written as !(spread > 0), so a NaN is refused as well.
        if (! (spread > 0.0f) || ! std::isfinite (spread))
            throw std::runtime_error ("ConvNet: batch normalisation needs a positive variance plus epsilon");
        // Folds (x - mean) x weight / sqrt(variance + eps) + bias into scale x x + shift. For
        // example, mean 1, variance 3, eps 1, weight 2, bias 0 gives scale 1 and shift -1.
        scale (c) = weight[c] / std::sqrt (spread);
        shift (c) = bias[c] - mean[c] * scale (c);
        // Finite numbers can still fold into an infinity (a large weight over a tiny spread),
        // which would turn every sample into NaN.
        if (! std::isfinite (scale (c)) || ! std::isfinite (shift (c)))
            throw std::runtime_error ("ConvNet: batch normalisation folds to a scale or shift that is not finite");
    }
}

void BatchNormScaleShift::process (Eigen::MatrixXf& x, int num_frames) const noexcept
{
    // Works in place on the first num_frames columns only.
    auto block = x.leftCols (num_frames);
    block.array().colwise() *= scale.array();
    block.colwise() += shift;
}

// ---- ConvNetLayer -----------------------------------------------------------------------------

void ConvNetLayer::set_weights (int in_channels, int out_channels, int dilation, bool batchnorm_,
                                const activations::ActivationConfig& activation_config, int groups,
                                const float*& cursor)
{
    batchnorm = batchnorm_;
    // With batch normalisation the convolution gets no bias, because the folded shift takes its
    // place. Kernel size, bias and groups must agree with what weight_count counts.
    conv.set_size (in_channels, out_channels, kernelSize, !batchnorm, dilation, groups);
    conv.set_weights (cursor);
    // The convolution's weights precede the normalisation's parameters in the list, so this order
    // must not change.
    if (batchnorm)
        batch_norm = BatchNormScaleShift (out_channels, cursor);
    activation = activations::make_activation (activation_config);
    // A failed activation is refused here, because process calls it with no null check.
    if (activation == nullptr)
        throw std::runtime_error ("ConvNet: the activation could not be made");
}

void ConvNetLayer::set_max_buffer_size (int max_buffer_size)
{
    conv.set_max_buffer_size (max_buffer_size);
    // The layer keeps its own output, because normalisation and activation work in place on it.
    output.setZero (conv.get_out_channels(), max_buffer_size);
}

void ConvNetLayer::process (const Eigen::Ref<const Eigen::MatrixXf>& input, int num_frames) noexcept
{
    conv.process (input, num_frames);
    output.leftCols (num_frames) = conv.get_output().leftCols (num_frames);
    if (batchnorm)
        batch_norm.process (output, num_frames);
    activation->apply (output.leftCols (num_frames));
}

// ---- ConvNetHead ------------------------------------------------------------------------------

ConvNetHead::ConvNetHead (int channels, int out_channels, const float*& cursor)
{
    // Row by row: each output's channel weights in turn, then one bias per output.
    weight.resize (out_channels, channels);
    for (int o = 0; o < out_channels; ++o)
        for (int c = 0; c < channels; ++c)
            weight (o, c) = *cursor++;
    bias.resize (out_channels);
    for (int o = 0; o < out_channels; ++o)
        bias (o) = *cursor++;
}

void ConvNetHead::process (const Eigen::MatrixXf& input, Eigen::MatrixXf& output, int num_frames) const noexcept
{
    auto out = output.leftCols (num_frames);
    // Overwrites the block, then adds the bias.
    multiply_into (out, weight, input.leftCols (num_frames), false);
    out.colwise() += bias;
}

// ---- ConvNet ----------------------------------------------------------------------------------

long long ConvNet::weight_count (int in_channels, int out_channels, int channels, const std::vector<int>& dilations,
                                 bool batchnorm, int groups)
{
    long long count = 0;
    for (size_t i = 0; i < dilations.size(); ++i)
    {
        // The first layer reads in_channels; each later layer reads the previous layer's channels.
        // For example, in 1, out 1, 16 channels, dilations {1, 2}, no batchnorm, 1 group: 48 + 528
        // + 17 = 593.
        count += DilatedConv::weight_count (i == 0 ? in_channels : channels, channels, kernelSize, !batchnorm, groups);
        if (batchnorm)
            count += 4LL * channels + 1;
    }
    return count + static_cast<long long> (out_channels) * channels + out_channels;
}

ConvNet::ConvNet (int in_channels_, int out_channels_, int channels, const std::vector<int>& dilations, bool batchnorm,
                  const activations::ActivationConfig& activation, const std::vector<float>& weights,
                  double expected_sample_rate_, int groups)
    : Buffer (in_channels_, out_channels_, largest_dilation (dilations), expected_sample_rate_)
{
    limits::charge_layers (static_cast<long long> (dilations.size()));
    limits::check ("a channel count", channels, limits::max_channels);

    // A short list is refused before any layer is built or any weight past its end read.
    const long long needed = weight_count (in_channels, out_channels, channels, dilations, batchnorm, groups);
    if (static_cast<long long> (weights.size()) < needed)
        throw std::runtime_error ("ConvNet: the weights end before the network does (" +
                                  std::to_string (weights.size()) + " given, " + std::to_string (needed) + " needed)");
    // One output block per layer plus the input and head blocks.
    limits::charge_memory (
        limits::block_bytes (static_cast<long long> (channels) * static_cast<long long> (dilations.size()) +
                             in_channels + out_channels),
        "ConvNet layer outputs");
    // Per sample: each layer's copy, batch normalisation and activation, and the head.
    // A slope list longer than the channels it applies to is refused.
    activations::check_slopes (activation, channels);
    // Each layer's copy (1), normalisation (2) and activation per channel value, plus the head
    // product and the input and output copies.
    limits::charge_work (static_cast<long long> (dilations.size()) * channels *
                                 (1 + (batchnorm ? 2 : 0) + activations::work_per_value (activation.type)) +
                             limits::product_work (out_channels, channels) + out_channels + in_channels + out_channels,
                         "ConvNet layers");

    // A single cursor is shared by every layer and then the head, in file order.
    const float* cursor = weights.data();
    layers.resize (dilations.size());
    for (size_t i = 0; i < dilations.size(); ++i)
        layers[i].set_weights (i == 0 ? in_channels : channels, channels, dilations[i], batchnorm, activation, groups,
                               cursor);
    head = ConvNetHead (channels, out_channels, cursor);
    // A longer list is refused too; the count check above only rules out a shorter one.
    if (cursor != weights.data() + weights.size())
        throw std::runtime_error ("Didn't touch all the weights when initializing ConvNet");
    warm_up_length = warm_up_length_of (dilations);
}

void ConvNet::set_max_buffer_size (int max_buffer_size_)
{
    // The base prepares its buffers first; each layer then sizes its own output and history.
    Buffer::set_max_buffer_size (max_buffer_size_);
    for (auto& layer : layers)
        layer.set_max_buffer_size (max_buffer_size_);
    block_input.setZero (in_channels, max_buffer_size_);
    head_output.setZero (out_channels, max_buffer_size_);
}

void ConvNet::process (double** input, double** output, int num_frames) noexcept
{
    // Denormal flushing stays in force for the whole call.
    const FlushDenormals flush;
    if (num_frames <= 0)
        return;
    // Checked here as well as in the layers, whose own checks are only assertions.
    if (num_frames > block_input.cols())
    {
        // Not prepared for this block (a caller error): silence rather than allocation.
        for (int o = 0; o < out_channels; ++o)
            std::fill (output[o], output[o] + num_frames, 0.0);
        return;
    }
    // update_buffers must run before this block is read at input_buffer_offset, and
    // advance_input_buffer only after the copy.
    update_buffers (input, num_frames);
    for (int c = 0; c < in_channels; ++c)
    {
        const float* history = input_buffers[static_cast<size_t> (c)].data() + input_buffer_offset;
        for (int k = 0; k < num_frames; ++k)
            block_input (c, k) = history[k];
    }

    // Each layer reads the previous layer's output; the first reads the float copy of the input.
    for (size_t i = 0; i < layers.size(); ++i)
    {
        if (i == 0)
            layers[i].process (block_input, num_frames);
        else
            layers[i].process (layers[i - 1].get_output(), num_frames);
    }

    head.process (layers.back().get_output(), head_output, num_frames);
    for (int o = 0; o < out_channels; ++o)
        for (int k = 0; k < num_frames; ++k)
            output[o][k] = output_sample (head_output (o, k));
    advance_input_buffer (num_frames);
}

// ---- configuration ----------------------------------------------------------------------------

std::unique_ptr<DSP> ConvNetConfig::create (std::vector<float> weights, double expected_sample_rate)
{
    return std::make_unique<ConvNet> (in_channels, out_channels, channels, dilations, batchnorm, activation, weights,
                                      expected_sample_rate, groups);
}

std::unique_ptr<ModelConfig> parse_convnet_config (const nlohmann::json& config, double /*expected_sample_rate*/)
{
    auto result = std::make_unique<ConvNetConfig>();
    result->channels = json_int (config.at ("channels"));
    const auto& dilations = json_array (config.at ("dilations"));
    // The count is limited before any entry is read, so an oversized array is refused early.
    limits::check ("a total layer count", static_cast<long long> (dilations.size()), limits::max_total_layers);
    for (const auto& d : dilations)
        result->dilations.push_back (json_int (d));
    if (result->dilations.empty())
        throw std::runtime_error ("ConvNet: dilations must hold at least one entry");
    result->batchnorm = config.at ("batchnorm").get<bool>();
    result->activation = activations::ActivationConfig::from_json (config.at ("activation"));
    // groups, in_channels and out_channels default to 1 when absent.
    result->groups = json_int_or (config, "groups", 1);
    result->in_channels = json_int_or (config, "in_channels", 1);
    result->out_channels = json_int_or (config, "out_channels", 1);
    return result;
}
} // namespace nam::convnet
