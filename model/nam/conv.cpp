/*
 * Implements the two convolution layers declared alongside. Construction or set_size validates the
 * shape, checks the model limits and charges memory and per-frame work before anything is
 * allocated, then picks the depthwise or grouped form. set_weights fills the chosen form from a
 * flat cursor, and set_max_buffer_size sizes the output and, for DilatedConv, the history ring.
 * process then runs once per block without allocating. DilatedConv writes each block into its
 * ring, adds one product per tap over a delayed view of the ring, adds the bias, and only then
 * advances the ring.
 */
#include "model/nam/conv.h"

#include "model/nam/limits.h"
#include "model/nam/matrix_product.h"

#include <algorithm>
#include <cassert>
#include <limits>
#include <stdexcept>
#include <string>

namespace nam
{
namespace
{
// Non-positive counts throw std::invalid_argument with the layer name as prefix; a divisibility
// failure throws std::runtime_error without it. For example, in 6, out 4, groups 4 fails the
// in_channels test, because 6 % 4 = 2.
void check_shape (const char* layer, int in_channels, int out_channels, int groups)
{
    const std::string prefix = std::string (layer) + ": ";
    if (in_channels < 1 || out_channels < 1)
        throw std::invalid_argument (prefix + "channel counts must be positive (in_channels " +
                                     std::to_string (in_channels) + ", out_channels " + std::to_string (out_channels) +
                                     ")");
    // This must run before the two modulo tests, which would divide by zero for groups 0.
    if (groups < 1)
        throw std::invalid_argument (prefix + "groups (" + std::to_string (groups) + ") must be positive");
    if (in_channels % groups != 0)
        throw std::runtime_error ("in_channels (" + std::to_string (in_channels) +
                                  ") must be divisible by numGroups (" + std::to_string (groups) + ")");
    if (out_channels % groups != 0)
        throw std::runtime_error ("out_channels (" + std::to_string (out_channels) +
                                  ") must be divisible by numGroups (" + std::to_string (groups) + ")");
}

// For example, (8, 8, 8) is depthwise, while (8, 16, 8) stays in the grouped-matrix form even
// though every group has one input channel.
bool depthwise_shape (int in_channels, int out_channels, int groups)
{
    return in_channels == groups && in_channels == out_channels;
}

void check_block_size (const char* layer, int max_buffer_size)
{
    // Zero is accepted and gives an output with no columns.
    if (max_buffer_size < 0)
        throw std::invalid_argument (std::string (layer) + ": max buffer size must not be negative");
}

// Largest (K - 1) x dilation we accept: the history then still fits an int with room for
// any block size the processor can ask for.
constexpr long long maxLookback = std::numeric_limits<int>::max() / 4;

// Held as long long so that the memory products below are computed in 64 bits.
constexpr long long floatBytes = static_cast<long long> (sizeof (float));

/** What a model file may ask of one layer: checked (and its memory counted) before the
    layer allocates. The weight counts are not checked here, so a short weight list is
    still reported as such by the models that count weights first. */
void check_limits (int in_channels, int out_channels)
{
    // Only the larger count is checked, since both must fit under the same bound.
    limits::check ("a channel count", std::max (in_channels, out_channels), limits::max_channels);
}

/** Operations per frame and tap: the product as limits::product_work charges it, or for a
    grouped convolution (which runs group by group, never as the dense matrix it is stored
    in) each group's product and the cost of running them one by one. The depthwise form reads and writes every value of a block
    too large for the cache: three operations per channel. */
long long products_per_tap (int in_channels, int out_channels, int groups)
{
    if (depthwise_shape (in_channels, out_channels, groups))
        return 3LL * in_channels + 8;
    if (groups == 1)
        return limits::product_work (out_channels, in_channels);
    // Group by group, each a small product on rows already in the cache: one of fewer than
    // four rows costs what four do.
    const long long p = out_channels / groups, q = in_channels / groups;
    // For example, in = out = 16 with 4 groups gives p = q = 4 and 4 x (16 + 16 + 8) = 160, plus
    // the step cost of 16 outputs. With p = 2 and q = 8, each group is still charged as 4 x 8, not
    // 2 x 8.
    return groups * ((p < 4 ? 4 : p) * q + 4 * p + 8) + limits::group_step_cost * out_channels;
}

/** out = (or +=) weight x input, group by group: group g maps input rows g*Q .. g*Q + Q - 1
    to output rows g*P .. g*P + P - 1 through the diagonal block of the dense weight. */
template <typename Out, typename In>
void multiply_groups (Out&& out, const Eigen::MatrixXf& weight, int groups, const In& input, bool accumulate) noexcept
{
    if (groups == 1)
    {
        // With a single group the dense matrix is the whole operator, so one product covers it.
        multiply_into (out, weight, input, accumulate);
        return;
    }
    // The weight is out x in, so p is the output rows and q the input rows of each group. Blocks
    // off the diagonal are never read.
    const Eigen::Index p = weight.rows() / groups, q = weight.cols() / groups;
    // A general product would pack the input's rows anew for every group, which costs far
    // more than a small group's products: groups of fewer than 4 rows or columns go frame by
    // frame, groups up to 16 coefficient by coefficient.
    if (p < 4 || q < 4)
    {
        // The sum starts from the existing output when accumulating, so DilatedConv's taps add up
        // across calls.
        for (Eigen::Index t = 0; t < input.cols(); ++t)
            for (Eigen::Index g = 0; g < groups; ++g)
                for (Eigen::Index i = 0; i < p; ++i)
                {
                    float sum = accumulate ? out (g * p + i, t) : 0.0f;
                    for (Eigen::Index j = 0; j < q; ++j)
                        sum += weight (g * p + i, g * q + j) * input (g * q + j, t);
                    out (g * p + i, t) = sum;
                }
        return;
    }
    // Each group multiplies only its own diagonal block and its slice of input rows into its slice
    // of output rows.
    for (Eigen::Index g = 0; g < groups; ++g)
    {
        const auto w = weight.block (g * p, g * q, p, q);
        const auto x = input.middleRows (g * q, q);
        auto y = out.middleRows (g * p, p);
        // Blocks of up to 16 use a coefficient-wise lazy product; noalias writes straight into the
        // output slice without a temporary.
        if (p > 16 || q > 16)
            multiply_into (y, w, x, accumulate);
        else if (accumulate)
            y.noalias() += w.lazyProduct (x);
        else
            y.noalias() = w.lazyProduct (x);
    }
}
} // namespace

// ---- PointwiseConv ----------------------------------------------------------------------------

PointwiseConv::PointwiseConv (int in_channels, int out_channels, bool bias_, int groups)
{
    // Shape, limits and charges all come before the first member is written or any memory is
    // allocated.
    check_shape ("PointwiseConv", in_channels, out_channels, groups);
    check_limits (in_channels, out_channels);
    // The bias is charged even when the layer has none. For example, in = out = 16 charges (256 +
    // 16) x 4 = 1088 bytes, plus one output block.
    limits::charge_memory ((static_cast<long long> (in_channels) * out_channels + out_channels) * floatBytes +
                               limits::block_bytes (out_channels),
                           "convolution weights and output");
    limits::charge_work (products_per_tap (in_channels, out_channels, groups) + out_channels + limits::layer_step_cost,
                         "convolutions");
    num_groups = groups;
    do_bias = bias_;
    // In depthwise form the matrix is emptied and the channel count lives in channels, which the
    // channel getters then read.
    if (depthwise_shape (in_channels, out_channels, groups))
    {
        is_depthwise = true;
        channels = in_channels;
        depthwise_weight.setZero (in_channels);
        weight.resize (0, 0);
    }
    else
    {
        is_depthwise = false;
        channels = 0;
        // Dense storage: only the diagonal blocks are ever written by set_weights, so the rest
        // stays zero.
        weight.setZero (out_channels, in_channels);
    }
    if (do_bias)
        bias.setZero (out_channels);
}

long long PointwiseConv::weight_count (int in_channels, int out_channels, bool bias_, int groups)
{
    check_shape ("PointwiseConv", in_channels, out_channels, groups);
    // The product is taken before the division and is exact, because out is divisible by groups.
    // For example, 16 x 16 / 4 = 64 taps.
    const long long taps = depthwise_shape (in_channels, out_channels, groups)
                               ? static_cast<long long> (in_channels)
                               : static_cast<long long> (out_channels) * in_channels / groups;
    return taps + (bias_ ? out_channels : 0);
}

long long PointwiseConv::get_weight_count() const noexcept
{
    // Reproduces weight_count from the stored shape, so both agree for the same arguments.
    const long long taps =
        is_depthwise ? channels : static_cast<long long> (weight.rows()) * weight.cols() / num_groups;
    return taps + bias.size();
}

// Reads get_weight_count values with no end check, so callers must verify the list length first;
// the reference cursor leaves off at the next layer's weights.
void PointwiseConv::set_weights (const float*& cursor)
{
    if (is_depthwise)
    {
        for (int c = 0; c < channels; ++c)
            depthwise_weight (c) = *cursor++;
    }
    else if (weight.size() > 0)
    {
        // Order: group, then output row, then input column innermost, matching the file layout.
        const auto p = weight.rows() / num_groups;
        const auto q = weight.cols() / num_groups;
        for (int g = 0; g < num_groups; ++g)
            for (Eigen::Index i = 0; i < p; ++i)
                for (Eigen::Index j = 0; j < q; ++j)
                    weight (g * p + i, g * q + j) = *cursor++;
    }
    if (do_bias)
        for (Eigen::Index o = 0; o < bias.size(); ++o)
            bias (o) = *cursor++;
}

void PointwiseConv::set_max_buffer_size (int max_buffer_size)
{
    check_block_size ("PointwiseConv", max_buffer_size);
    // Cleared here, so the memory is touched outside the audio thread.
    output.setZero (get_out_channels(), max_buffer_size);
}

void PointwiseConv::process (const Eigen::Ref<const Eigen::MatrixXf>& input, int num_frames) noexcept
{
    // Block-size and shape preconditions are only asserted, not handled.
    assert (num_frames <= output.cols() && input.cols() >= num_frames && input.rows() == get_in_channels());
    auto out = output.leftCols (num_frames);
    if (is_depthwise)
        out.array() = input.leftCols (num_frames).array().colwise() * depthwise_weight.array();
    else
        multiply_groups (out, weight, num_groups, input.leftCols (num_frames), false);
    if (do_bias)
        out.colwise() += bias;
}

// ---- DilatedConv ------------------------------------------------------------------------------

DilatedConv::DilatedConv (int in_channels, int out_channels, int kernel_size, bool bias_, int dilation_, int groups)
{
    set_size (in_channels, out_channels, kernel_size, bias_, dilation_, groups);
}

void DilatedConv::set_size (int in_channels, int out_channels, int kernel_size, bool bias_, int dilation_, int groups)
{
    // As in PointwiseConv, every check and charge comes before any member changes.
    check_shape ("DilatedConv", in_channels, out_channels, groups);
    if (kernel_size < 1)
        throw std::invalid_argument ("DilatedConv: kernel_size (" + std::to_string (kernel_size) +
                                     ") must be positive");
    if (dilation_ < 1)
        throw std::invalid_argument ("DilatedConv: dilation (" + std::to_string (dilation_) + ") must be positive");
    // Computed in 64 bits, so a huge dilation cannot overflow. For example, K = 3 with dilation
    // 2^30 gives 2^31, which exceeds maxLookback (INT_MAX / 4).
    if (static_cast<long long> (kernel_size - 1) * dilation_ > maxLookback)
        throw std::invalid_argument ("DilatedConv: receptive field of kernel_size " + std::to_string (kernel_size) +
                                     " with dilation " + std::to_string (dilation_) + " is too large");
    check_limits (in_channels, out_channels);
    limits::check ("a dilation", dilation_, limits::max_dilation);
    const long long lookback = static_cast<long long> (kernel_size - 1) * dilation_;
    limits::check ("a convolution history length", lookback, limits::max_history_length);
    // Dense weights (zeros outside the groups' blocks included), the history ring for a
    // reference block and the output.
    limits::charge_memory ((static_cast<long long> (kernel_size) * in_channels * out_channels + out_channels) *
                                   floatBytes +
                               static_cast<long long> (in_channels) * 2 * lookback * floatBytes +
                               limits::block_bytes (in_channels) + limits::block_bytes (out_channels),
                           "convolution weights and history");
    limits::charge_work (kernel_size * products_per_tap (in_channels, out_channels, groups) + out_channels +
                             in_channels + limits::layer_step_cost,
                         "convolutions");

    num_groups = groups;
    dilation = dilation_;
    if (depthwise_shape (in_channels, out_channels, groups))
    {
        is_depthwise = true;
        channels = in_channels;
        depthwise_weight.assign (static_cast<size_t> (kernel_size), Eigen::VectorXf::Zero (in_channels));
        // Swapping with an empty vector frees the other form's storage, which clear() would keep
        // allocated.
        std::vector<Eigen::MatrixXf>().swap (weight);
    }
    else
    {
        is_depthwise = false;
        channels = 0;
        weight.assign (static_cast<size_t> (kernel_size), Eigen::MatrixXf::Zero (out_channels, in_channels));
        std::vector<Eigen::VectorXf>().swap (depthwise_weight);
    }
    if (bias_)
        bias.setZero (out_channels);
    else
        bias.resize (0);
}

long long DilatedConv::weight_count (int in_channels, int out_channels, int kernel_size, bool bias_, int groups)
{
    // The kernel size is checked here; the channel and group checks come from
    // PointwiseConv::weight_count.
    if (kernel_size < 1)
        throw std::invalid_argument ("DilatedConv: kernel_size (" + std::to_string (kernel_size) +
                                     ") must be positive");
    const long long perTap = PointwiseConv::weight_count (in_channels, out_channels, false, groups);
    // For example, 16 in, 16 out, 4 groups, K = 3 with bias gives 64 x 3 + 16 = 208.
    return perTap * kernel_size + (bias_ ? out_channels : 0);
}

long long DilatedConv::get_weight_count() const noexcept
{
    const long long k = get_kernel_size();
    // An empty (default-constructed) layer has no taps and counts as 0.
    const long long perTap = is_depthwise ? channels
                             : weight.empty()
                                 ? 0
                                 : static_cast<long long> (weight[0].rows()) * weight[0].cols() / num_groups;
    return perTap * k + bias.size();
}

int DilatedConv::get_in_channels() const noexcept
{
    return is_depthwise ? channels : weight.empty() ? 0 : static_cast<int> (weight[0].cols());
}

int DilatedConv::get_out_channels() const noexcept
{
    return is_depthwise ? channels : weight.empty() ? 0 : static_cast<int> (weight[0].rows());
}

int DilatedConv::get_kernel_size() const noexcept
{
    return static_cast<int> (is_depthwise ? depthwise_weight.size() : weight.size());
}

int DilatedConv::get_receptive_field() const noexcept
{
    const int k = get_kernel_size();
    // For example, K = 3 with dilation 4 spans 2 x 4 + 1 = 9 frames.
    return k == 0 ? 0 : (k - 1) * dilation + 1;
}

void DilatedConv::set_weights (const float*& cursor)
{
    const int k = get_kernel_size();
    if (is_depthwise)
    {
        // The tap loop is innermost, so each channel's K weights are consecutive: with 2 channels
        // and K = 2 the order is c0t0, c0t1, c1t0, c1t1.
        for (int c = 0; c < channels; ++c)
            for (int t = 0; t < k; ++t)
                depthwise_weight[static_cast<size_t> (t)](c) = *cursor++;
    }
    else if (k > 0)
    {
        const auto p = weight[0].rows() / num_groups;
        const auto q = weight[0].cols() / num_groups;
        for (int g = 0; g < num_groups; ++g)
            for (Eigen::Index i = 0; i < p; ++i)
                for (Eigen::Index j = 0; j < q; ++j)
                    for (int t = 0; t < k; ++t)
                        weight[static_cast<size_t> (t)](g * p + i, g * q + j) = *cursor++;
    }
    // When the layer has no bias, the bias is empty and this loop reads nothing.
    for (Eigen::Index o = 0; o < bias.size(); ++o)
        bias (o) = *cursor++;
}

void DilatedConv::set_max_buffer_size (int max_buffer_size_)
{
    check_block_size ("DilatedConv", max_buffer_size_);
    // Stored for the precondition check in process.
    max_buffer_size = max_buffer_size_;
    const int k = get_kernel_size();
    // The history must reach back (K - 1) x dilation frames. For example, K = 3 with dilation 2
    // needs 4 frames.
    input_ring.set_max_lookback (k == 0 ? 0 : (k - 1) * dilation);
    input_ring.reset (get_in_channels(), max_buffer_size);
    output.setZero (get_out_channels(), max_buffer_size);
}

void DilatedConv::process (const Eigen::Ref<const Eigen::MatrixXf>& input, int num_frames) noexcept
{
    assert (num_frames <= max_buffer_size && input.cols() >= num_frames && input.rows() == get_in_channels());
    // The block is written before the taps read it, so the last tap, with delay 0, sees the
    // current frames.
    input_ring.write (input, num_frames);

    auto out = output.leftCols (num_frames);
    // Zeroed because every tap accumulates into the output.
    out.setZero();
    const int k = get_kernel_size();
    for (int t = 0; t < k; ++t)
    {
        // Tap t reads the block delayed by (K - 1 - t) x dilation frames. For example, K = 3 with
        // dilation 2 gives delays of 4, 2 and 0.
        const auto view = input_ring.read (num_frames, (k - 1 - t) * dilation);
        if (is_depthwise)
            out.array() += view.array().colwise() * depthwise_weight[static_cast<size_t> (t)].array();
        else
            multiply_groups (out, weight[static_cast<size_t> (t)], num_groups, view, true);
    }
    if (bias.size() > 0)
        out.colwise() += bias;

    // The ring advances only after every tap has read, so the next block finds this one in the
    // history.
    input_ring.advance (num_frames);
}
} // namespace nam
