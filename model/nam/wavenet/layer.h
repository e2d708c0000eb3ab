#pragma once

// One layer of a general WaveNet layer array, with its feature-wise modulations (FiLM)
// and its gating and blending activations.
//
// A layer runs a dilated convolution over the residual signal X, adds a 1x1 convolution
// of the condition Q (the input mixin), activates the sum z (plain, gated or blended),
// maps the result A back to the residual width with an optional 1x1 ("layer1x1") and adds
// it to X, and hands a contribution to the array's head: the output of an optional 1x1
// ("head1x1"), or A itself. With B the bottleneck and G = 2 for gated and blended layers
// (1 for plain ones), z has G x B rows: the activation half, then the gate half.
//
// Weights, in stream order (each convolution in the layout of conv.h; absent members
// skipped): conv, input_mixin, layer1x1, head1x1, then the convolution of each active
// modulation in the order conv_pre, conv_post, input_mixin_pre, input_mixin_post,
// activation_pre, activation_post, layer1x1_post, head1x1_post.
//
// Activations are applied channel by channel per frame (a PReLU with one slope per
// channel gives each row its slope). Signals are column-major float matrices sized for
// the largest block; after a call only the first num_frames columns are meaningful.

#include "model/nam/activations.h"
#include "model/nam/conv.h"
#include "model/nam/wavenet/config.h"

#include <Eigen/Dense>

#include <array>
#include <memory>

namespace nam::wavenet
{
using MatrixView = Eigen::Ref<Eigen::MatrixXf, 0, Eigen::OuterStride<>>;
using ConstMatrixView = Eigen::Ref<const Eigen::MatrixXf>;

namespace detail
{
/** a + b, held at a bound far beyond any real weight list, so that the counts of absurd
    sizes cannot overflow. */
long long add_weight_counts (long long a, long long b) noexcept;

/** DilatedConv::weight_count with the same checks, held at the same bound. */
long long dilated_conv_weight_count (int in_channels, int out_channels, int kernel_size, bool bias, int groups);
} // namespace detail

/** An activation applied to the channels x frames views the layers hand it. */
class ChannelActivation
{
public:
    ChannelActivation() = default;
    explicit ChannelActivation (std::shared_ptr<activations::Activation> activation);

    /** [audio thread] In place, every column on its own when the activation depends on the
        row (PReLU), else in as few calls as the view's layout allows. */
    void apply (MatrixView view) const noexcept;

    const std::shared_ptr<activations::Activation>& get() const noexcept { return function; }

private:
    std::shared_ptr<activations::Activation> function;
    bool per_row = false;
};

/** The parameters of one layer: the array's, with the per-layer lists at one index. */
struct LayerParams
{
    LayerParams (const LayerArrayParams& array, int layer_index);

    int condition_size;
    int channels;
    int bottleneck;
    int kernel_size;
    int dilation;
    ActivationConfig activation;
    GatingMode gating_mode;
    int groups_input;
    int groups_input_mixin;
    Layer1x1Params layer1x1;
    Head1x1Params head1x1;
    ActivationConfig secondary_activation;
    FilmParams conv_pre_film;
    FilmParams conv_post_film;
    FilmParams input_mixin_pre_film;
    FilmParams input_mixin_post_film;
    FilmParams activation_pre_film;
    FilmParams activation_post_film;
    FilmParams layer1x1_post_film;
    FilmParams head1x1_post_film;
};

/** One modulation by the condition: S = conv (condition), then
    x (r, t) * S (r, t) (+ S (dim + r, t) with shift) for the dim modulated channels. */
class FiLM
{
public:
    /** conv: condition_channels -> (shift ? 2 : 1) x dim, with bias, groups groups. */
    FiLM (int condition_channels, int dim, bool shift, int groups);

    void set_max_buffer_size (int max_buffer_size);
    void set_weights (const float*& cursor) { conv.set_weights (cursor); }
    long long get_weight_count() const noexcept { return conv.get_weight_count(); }

    /** [audio thread] Modulates the first num_frames columns of input (dim rows) into output. */
    void process (const ConstMatrixView& input, const ConstMatrixView& condition, int num_frames) noexcept;
    /** [audio thread] Modulates the first num_frames columns of matrix (dim rows) in place. */
    void process_in_place (MatrixView matrix, const ConstMatrixView& condition, int num_frames) noexcept;

    const Eigen::MatrixXf& get_output() const noexcept { return output; }
    int get_dim() const noexcept { return dim; }
    bool has_shift() const noexcept { return shift; }
    const PointwiseConv& get_conv() const noexcept { return conv; }

private:
    PointwiseConv conv;
    Eigen::MatrixXf output;
    int dim;
    bool shift;
};

/** A (r, t) = primary (x (r, t)) x secondary (x (channels + r, t)). */
class GatingActivation
{
public:
    /** Throws std::invalid_argument "GatingActivation: number of input channels must be positive"
        for channels below 1. */
    GatingActivation (std::shared_ptr<activations::Activation> primary,
                      std::shared_ptr<activations::Activation> secondary, int channels);

    /** [audio thread] input: 2 x channels rows, output: channels rows, same columns. output
        may be the first half of input; the second half of input is overwritten (it holds the
        gate values afterwards). */
    void apply (MatrixView input, MatrixView output) const noexcept;

private:
    ChannelActivation primary, secondary;
    int channels;
};

/** A (r, t) = (1 - a) x (r, t) + a primary (x (r, t)), a = secondary (x (channels + r, t)). */
class BlendingActivation
{
public:
    BlendingActivation (std::shared_ptr<activations::Activation> primary,
                        std::shared_ptr<activations::Activation> secondary, int channels);

    /** [audio thread] As GatingActivation::apply; one frame at a time through a column buffer
        allocated at construction. */
    void apply (MatrixView input, MatrixView output) noexcept;

private:
    ChannelActivation primary, secondary;
    int channels;
    Eigen::MatrixXf activated_buffer; // channels x 1
};

class Layer
{
public:
    /** Builds every member (the checks of conv.h, and std::invalid_argument for a bottleneck
        other than channels without layer1x1, for modulations of absent 1x1s, and for a gated
        layer without channels). */
    explicit Layer (const LayerParams& params);

    void set_max_buffer_size (int max_buffer_size);
    void set_weights (const float*& cursor);
    /** Weights set_weights takes. */
    long long get_weight_count() const noexcept;
    /** The same count from the parameters alone, without building anything (the shape
        checks of conv.h apply). */
    static long long count_weights (const LayerParams& params);

    /** [audio thread] input: channels rows, condition: condition_size rows, both with at
        least num_frames columns. Writes output_next_layer and the head contribution. */
    void process (const ConstMatrixView& input, const ConstMatrixView& condition, int num_frames) noexcept;

    const Eigen::MatrixXf& get_output_next_layer() const noexcept { return output_next_layer; }
    /** z for a plain layer without head1x1, else output_head: head1x1.out_channels rows with
        a head 1x1, bottleneck rows without. */
    const Eigen::MatrixXf& get_head_output() const noexcept { return head_from_z ? z : output_head; }
    int get_head_output_channels() const noexcept;

    const DilatedConv& get_conv() const noexcept { return conv; }
    int get_bottleneck() const noexcept { return bottleneck; }
    GatingMode get_gating_mode() const noexcept { return gating_mode; }

private:
    /** The eight modulations in weight order; absent ones are null. */
    std::array<FiLM*, 8> films() const noexcept;

    DilatedConv conv;
    PointwiseConv input_mixin;
    std::unique_ptr<PointwiseConv> layer1x1;
    std::unique_ptr<PointwiseConv> head1x1;
    Eigen::MatrixXf z;
    Eigen::MatrixXf output_next_layer;
    Eigen::MatrixXf output_head;
    ChannelActivation activation;
    GatingMode gating_mode;
    int bottleneck;
    bool head_from_z;
    std::unique_ptr<GatingActivation> gating_activation;
    std::unique_ptr<BlendingActivation> blending_activation;
    std::unique_ptr<FiLM> conv_pre_film;
    std::unique_ptr<FiLM> conv_post_film;
    std::unique_ptr<FiLM> input_mixin_pre_film;
    std::unique_ptr<FiLM> input_mixin_post_film;
    std::unique_ptr<FiLM> activation_pre_film;
    std::unique_ptr<FiLM> activation_post_film;
    std::unique_ptr<FiLM> layer1x1_post_film;
    std::unique_ptr<FiLM> head1x1_post_film;
};
} // namespace nam::wavenet
