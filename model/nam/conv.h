#pragma once

// The two layers that carry almost all of the convolutional models' arithmetic.
// Signals are column-major float matrices: one row per channel, one column per frame;
// a block of n frames is the first n columns.
//
// Both layers have two forms chosen by their shape: depthwise when
// in_channels == out_channels == groups (one scalar weight per channel, no mixing), and
// grouped-matrix otherwise (groups consecutive blocks of channels; the weight matrix is
// zero outside its diagonal blocks and is applied as one dense product).
//
// Weight order, as stored in model files (a cursor walks the flat list):
//   PointwiseConv, depthwise: weight[c] for each channel; then the biases.
//   PointwiseConv, grouped:   for each group g, output row i, input column j (innermost):
//                             weight(g*P + i, g*Q + j), P = out/groups, Q = in/groups; then biases.
//   DilatedConv, depthwise:   for each channel c, for each tap k (innermost): tap k's weight[c].
//   DilatedConv, grouped:     for g, i, j, then tap k innermost: tap k's weight(g*P + i, g*Q + j);
//                             then the biases.
// Tap order: of K taps, tap k looks at the input delayed by (K - 1 - k) x dilation frames,
// so the first tap sees the oldest frame and the last tap the current one.
//
// Lifecycle: construct (or set_size), set_weights, set_max_buffer_size (allocates and, for
// DilatedConv, clears the history), then process per block with n <= the max buffer size.
// process never allocates (matrix_product.h). Pass plain matrices or blocks of them as inputs: an Eigen
// expression would be evaluated into a temporary.

#include "model/nam/ring_buffer.h"

#include <Eigen/Dense>

#include <vector>

namespace nam
{
class PointwiseConv
{
public:
    /** Throws std::invalid_argument when a channel count or groups is below 1, and
        std::runtime_error "in_channels (<in>) must be divisible by numGroups (<groups>)"
        (or the same for out_channels) when the channels do not split into the groups. */
    PointwiseConv (int in_channels, int out_channels, bool bias, int groups = 1);

    /** Weights the layer takes from the flat list for this shape. */
    static long long weight_count (int in_channels, int out_channels, bool bias, int groups);
    long long get_weight_count() const noexcept;

    /** Copies this layer's weights from cursor, in the order above, and advances it past them. */
    void set_weights (const float*& cursor);

    /** Sizes the output for blocks of up to max_buffer_size frames and clears it, so that its
        memory is touched here rather than first on the audio thread. */
    void set_max_buffer_size (int max_buffer_size);

    /** [audio thread] Computes the first num_frames columns of the output from the first
        num_frames columns of input (in_channels rows). */
    void process (const Eigen::Ref<const Eigen::MatrixXf>& input, int num_frames) noexcept;

    /** Only its first n columns are meaningful after process with n frames. */
    const Eigen::MatrixXf& get_output() const noexcept { return output; }
    Eigen::MatrixXf& get_output() noexcept { return output; }

    int get_in_channels() const noexcept { return is_depthwise ? channels : static_cast<int> (weight.cols()); }
    int get_out_channels() const noexcept { return is_depthwise ? channels : static_cast<int> (weight.rows()); }
    int get_num_groups() const noexcept { return num_groups; }
    bool is_depthwise_form() const noexcept { return is_depthwise; }
    bool has_bias() const noexcept { return do_bias; }

    /** The weights as loaded: the out x in matrix (grouped form) or the per-channel vector
        (depthwise form; the matrix is then empty), and the bias (empty without bias). */
    const Eigen::MatrixXf& get_weight() const noexcept { return weight; }
    const Eigen::VectorXf& get_depthwise_weight() const noexcept { return depthwise_weight; }
    const Eigen::VectorXf& get_bias() const noexcept { return bias; }

private:
    Eigen::MatrixXf weight;
    Eigen::VectorXf depthwise_weight;
    bool is_depthwise = false;
    int channels = 0;
    Eigen::VectorXf bias;
    int num_groups = 1;
    Eigen::MatrixXf output;
    bool do_bias = false;
};

class DilatedConv
{
public:
    /** An empty layer (no taps, no channels); give it a shape with set_size. */
    DilatedConv() = default;

    /** Same as DilatedConv() followed by set_size with these arguments. */
    DilatedConv (int in_channels, int out_channels, int kernel_size, bool bias, int dilation, int groups = 1);

    /** Zeroes every weight for the new shape. Throws std::invalid_argument when a channel
        count, kernel_size, dilation or groups is below 1, or the receptive field is too large,
        and std::runtime_error with the divisibility messages of PointwiseConv. */
    void set_size (int in_channels, int out_channels, int kernel_size, bool bias, int dilation, int groups = 1);

    static long long weight_count (int in_channels, int out_channels, int kernel_size, bool bias, int groups);
    long long get_weight_count() const noexcept;

    /** Copies this layer's weights from cursor, in the order above, and advances it past them. */
    void set_weights (const float*& cursor);

    /** Sizes history and output for blocks of up to max_buffer_size frames and clears both:
        the layer then behaves as if its input had been silent before. */
    void set_max_buffer_size (int max_buffer_size);

    /** [audio thread] Computes the first num_frames columns of the output and records the
        input (in_channels rows; its first num_frames columns) in the history. */
    void process (const Eigen::Ref<const Eigen::MatrixXf>& input, int num_frames) noexcept;

    const Eigen::MatrixXf& get_output() const noexcept { return output; }
    Eigen::MatrixXf& get_output() noexcept { return output; }

    int get_in_channels() const noexcept;
    int get_out_channels() const noexcept;
    int get_kernel_size() const noexcept;
    int get_dilation() const noexcept { return dilation; }
    int get_num_groups() const noexcept { return num_groups; }
    bool is_depthwise_form() const noexcept { return is_depthwise; }
    bool has_bias() const noexcept { return bias.size() > 0; }
    /** (K - 1) x dilation + 1 frames; 0 for an empty layer. */
    int get_receptive_field() const noexcept;
    int get_max_buffer_size() const noexcept { return max_buffer_size; }

    /** One matrix per tap (grouped form) or one vector per tap (depthwise form), and the bias. */
    const std::vector<Eigen::MatrixXf>& get_weight() const noexcept { return weight; }
    const std::vector<Eigen::VectorXf>& get_depthwise_weight() const noexcept { return depthwise_weight; }
    const Eigen::VectorXf& get_bias() const noexcept { return bias; }

private:
    std::vector<Eigen::MatrixXf> weight;
    std::vector<Eigen::VectorXf> depthwise_weight;
    bool is_depthwise = false;
    int channels = 0;
    Eigen::VectorXf bias;
    int dilation = 1;
    int num_groups = 1;
    FrameRingBuffer input_ring;
    Eigen::MatrixXf output;
    int max_buffer_size = 0;
};
} // namespace nam
