#pragma once

// "ConvNet": a stack of dilated convolutions of kernel size 2, each followed by an optional
// batch normalisation and an activation, and a linear head from the last layer's channels
// to the outputs.
//
// "config": {"channels": int, "dilations": [int, ...] (one layer each, at least one),
//            "batchnorm": bool, "activation": string or object, "groups": 1,
//            "in_channels": 1, "out_channels": 1}
// "weights", per layer: the convolution's (in = in_channels for the first layer, channels
// after; the order of conv.h), then without batch normalisation the convolution bias
// (channels), with it the running means, running variances, weights and biases (channels
// each) and one epsilon; then the head, row by row (out x channels), and its bias (out).
// The list must be used up exactly.
//
// Batch normalisation is folded at construction into one scale and shift per channel:
// scale = weight / sqrt(epsilon + variance), shift = bias - mean x scale.

#include "model/nam/activations.h"
#include "model/nam/conv.h"
#include "model/nam/dsp.h"
#include "model/nam/model_config.h"

#include <Eigen/Dense>
#include <nlohmann/json.hpp>

#include <memory>
#include <vector>

namespace nam::convnet
{
class BatchNormScaleShift
{
public:
    BatchNormScaleShift() = default;
    /** Reads means, variances, weights, biases (channels each) and epsilon from cursor. */
    BatchNormScaleShift (int channels, const float*& cursor);

    /** [audio thread] x (c, t) = x (c, t) x scale[c] + shift[c] on the first num_frames columns. */
    void process (Eigen::MatrixXf& x, int num_frames) const noexcept;

    const Eigen::VectorXf& get_scale() const noexcept { return scale; }
    const Eigen::VectorXf& get_shift() const noexcept { return shift; }

private:
    Eigen::VectorXf scale;
    Eigen::VectorXf shift;
};

class ConvNetLayer
{
public:
    /** Shapes the convolution, reads its weights (and the batch normalisation's) from cursor
        and makes the activation. */
    void set_weights (int in_channels, int out_channels, int dilation, bool batchnorm,
                      const activations::ActivationConfig& activation, int groups, const float*& cursor);
    void set_max_buffer_size (int max_buffer_size);
    /** [audio thread] input: in_channels rows, its first num_frames columns. */
    void process (const Eigen::Ref<const Eigen::MatrixXf>& input, int num_frames) noexcept;

    int get_out_channels() const noexcept { return conv.get_out_channels(); }
    const Eigen::MatrixXf& get_output() const noexcept { return output; }
    const DilatedConv& get_conv() const noexcept { return conv; }
    const BatchNormScaleShift& get_batch_norm() const noexcept { return batch_norm; }
    bool has_batchnorm() const noexcept { return batchnorm; }

private:
    DilatedConv conv;
    BatchNormScaleShift batch_norm;
    bool batchnorm = false;
    std::shared_ptr<activations::Activation> activation;
    Eigen::MatrixXf output;
};

class ConvNetHead
{
public:
    ConvNetHead() = default;
    /** Reads the out_channels x channels weight row by row, then the bias, from cursor. */
    ConvNetHead (int channels, int out_channels, const float*& cursor);

    /** [audio thread] output's first num_frames columns = weight x input's + bias. */
    void process (const Eigen::MatrixXf& input, Eigen::MatrixXf& output, int num_frames) const noexcept;

    const Eigen::MatrixXf& get_weight() const noexcept { return weight; }
    const Eigen::VectorXf& get_bias() const noexcept { return bias; }

private:
    Eigen::MatrixXf weight;
    Eigen::VectorXf bias;
};

class ConvNet : public Buffer
{
public:
    /** Throws std::runtime_error "ConvNet: ..." for an empty dilation list and for a weight
        list shorter than the network (both before anything is built), "Didn't touch all the
        weights when initializing ConvNet" for a longer one, and the layers' errors. */
    ConvNet (int in_channels, int out_channels, int channels, const std::vector<int>& dilations, bool batchnorm,
             const activations::ActivationConfig& activation, const std::vector<float>& weights,
             double expected_sample_rate, int groups = 1);

    /** [audio thread] Never allocates within the prepared block size. */
    void process (double** input, double** output, int num_frames) noexcept override;
    /** 1 + the sum of the dilations. */
    int warm_up_samples() const override { return warm_up_length; }
    /** Sizes every layer and block buffer and clears the layers' histories. */
    void set_max_buffer_size (int max_buffer_size) override;

    /** Weights a network of this shape takes. */
    static long long weight_count (int in_channels, int out_channels, int channels, const std::vector<int>& dilations,
                                   bool batchnorm, int groups);

    int get_num_layers() const noexcept { return static_cast<int> (layers.size()); }
    const ConvNetLayer& get_layer (int index) const { return layers.at (static_cast<size_t> (index)); }
    const ConvNetHead& get_head() const noexcept { return head; }

private:
    std::vector<ConvNetLayer> layers;
    Eigen::MatrixXf block_input; ///< in_channels x max block: the block read from the history
    Eigen::MatrixXf head_output;
    ConvNetHead head;
    int warm_up_length = 1;
};

class ConvNetConfig : public ModelConfig
{
public:
    std::unique_ptr<DSP> create (std::vector<float> weights, double expected_sample_rate) override;

    int channels = 0;
    std::vector<int> dilations;
    bool batchnorm = false;
    activations::ActivationConfig activation;
    int groups = 1;
    int in_channels = 1;
    int out_channels = 1;
};

/** The parser registered under "ConvNet"; "channels", "dilations" (a non-empty array),
    "batchnorm" (a boolean) and "activation" are required. */
std::unique_ptr<ModelConfig> parse_convnet_config (const nlohmann::json& config, double expected_sample_rate);
} // namespace nam::convnet
