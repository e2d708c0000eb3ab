/*
 * Builds one WaveNet layer and its helper pieces: optional FiLM modulations driven by the
 * condition, gated and blended activations, and a per-channel activation wrapper. Weight counts
 * are computed from parameters alone with add_weight_counts, which stops at a bound instead of
 * overflowing. Layer's constructor checks the shape rules, builds the convolutions and
 * modulations, and charges their memory and work to the limits. set_max_buffer_size must run
 * before process, since it sizes every buffer that process writes into. set_weights reads the
 * shared cursor in the same member order that count_weights and get_weight_count add up.
 */
#include "model/nam/wavenet/layer.h"

#include "model/nam/limits.h"

#include <cassert>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

namespace nam::wavenet
{
namespace detail
{
namespace
{
// 2^53 is the saturation value for every count in this file. Any count at or above it is reported
// as exactly this value.
constexpr long long countBound = 1LL << 53;
}

// Inputs are expected to be non-negative counts. If a would reach the bound once b is added, the
// result is the bound itself. This way a + b is never computed when it could overflow. For
// example, add_weight_counts (2^53 - 1, 5) returns 2^53.
long long add_weight_counts (long long a, long long b) noexcept
{
    return a >= countBound - b ? countBound : a + b;
}

// Counts one tap as a pointwise convolution without bias, multiplies by the tap count with
// saturation, then adds out_channels when there is a bias. For example, if one tap holds 512
// weights, kernel 3 with bias and 32 outputs gives 1536 + 32 = 1568.
long long dilated_conv_weight_count (int in_channels, int out_channels, int kernel_size, bool bias, int groups)
{
    // A kernel below 1 is handed to DilatedConv::weight_count so that it raises its own error.
    // This also keeps the division by kernel_size below safe from zero.
    if (kernel_size < 1)
        return DilatedConv::weight_count (in_channels, out_channels, kernel_size, bias, groups); // throws
    // One tap's count is below 2^62; the product with the tap count is held at the bound.
    const long long perTap = PointwiseConv::weight_count (in_channels, out_channels, false, groups);
    // Checking perTap against countBound / kernel_size before multiplying keeps the product from
    // overflowing. Any result past the bound becomes the bound.
    const long long taps = perTap > countBound / kernel_size ? countBound : perTap * kernel_size;
    return add_weight_counts (taps, bias ? out_channels : 0);
}
} // namespace detail

namespace
{
// Gated and blended layers stack a gate half under the activation half, so they need twice the
// rows.
int gate_factor (GatingMode mode)
{
    return mode == GatingMode::none ? 1 : 2;
}

/** factor x channels (factor 1 or 2), refused when it leaves the int range. */
int stacked (int factor, int channels)
{
    // Both limits are tested before multiplying, so the int product cannot overflow. With factor
    // 2, any channel count above 1073741823 is refused.
    if (channels > std::numeric_limits<int>::max() / factor || channels < std::numeric_limits<int>::min() / factor)
        throw std::invalid_argument ("WaveNet layer: channel count " + std::to_string (channels) + " is too large");
    return factor * channels;
}

// Rows of the dilated convolution and the input mixin: G x bottleneck.
int conv_outputs (GatingMode mode, int bottleneck)
{
    return stacked (gate_factor (mode), bottleneck);
}
// A FiLM with shift produces a scale block followed by a shift block, so its convolution has 2 x
// dim outputs.
int film_outputs (const FilmParams& film, int dim)
{
    return stacked (film.shift ? 2 : 1, dim);
}

// Returns null for an inactive modulation. Every caller checks for null before using the result.
std::unique_ptr<FiLM> make_film (const FilmParams& film, int condition_size, int dim)
{
    return film.active ? std::make_unique<FiLM> (condition_size, dim, film.shift, film.groups) : nullptr;
}

// Turns a configuration the activation factory cannot build into an exception, so no layer is ever
// left holding a null activation.
std::shared_ptr<activations::Activation> make_checked_activation (const ActivationConfig& config)
{
    auto activation = activations::make_activation (config);
    if (activation == nullptr)
        throw std::invalid_argument ("WaveNet layer: unsupported activation");
    return activation;
}
} // namespace

// ---- ChannelActivation ------------------------------------------------------------------------

ChannelActivation::ChannelActivation (std::shared_ptr<activations::Activation> activation)
    : function (std::move (activation)),
      per_row (dynamic_cast<const activations::ActivationPReLU*> (function.get()) != nullptr)
{
}

// per_row is fixed at construction and is true only for a PReLU activation. That one needs the row
// index, because each channel has its own slope.
void ChannelActivation::apply (MatrixView view) const noexcept
{
    if (!per_row)
    {
        // One call covers the whole view, whatever its outer stride.
        function->apply (view);
        return;
    }
    // Each column of the column-major view is contiguous, so its data pointer and row count
    // describe exactly one frame.
    const auto rows = static_cast<int> (view.rows());
    for (Eigen::Index c = 0; c < view.cols(); ++c)
        function->apply (view.col (c).data(), rows);
}

// ---- LayerParams ------------------------------------------------------------------------------

LayerParams::LayerParams (const LayerArrayParams& a, int i)
    : condition_size (a.condition_size), channels (a.channels), bottleneck (a.bottleneck),
      kernel_size (a.kernel_sizes.at (static_cast<size_t> (i))), dilation (a.dilations.at (static_cast<size_t> (i))),
      activation (a.activation_configs.at (static_cast<size_t> (i))),
      gating_mode (a.gating_modes.at (static_cast<size_t> (i))), groups_input (a.groups_input),
      groups_input_mixin (a.groups_input_mixin), layer1x1 (a.layer1x1), head1x1 (a.head1x1),
      secondary_activation (a.secondary_activation_configs.at (static_cast<size_t> (i))),
      conv_pre_film (a.conv_pre_film), conv_post_film (a.conv_post_film), input_mixin_pre_film (a.input_mixin_pre_film),
      input_mixin_post_film (a.input_mixin_post_film), activation_pre_film (a.activation_pre_film),
      activation_post_film (a.activation_post_film), layer1x1_post_film (a.layer1x1_post_film),
      head1x1_post_film (a.head1x1_post_film)
{
}

// ---- FiLM -------------------------------------------------------------------------------------

FiLM::FiLM (int condition_channels, int dim_, bool shift_, int groups)
    : conv (condition_channels, stacked (shift_ ? 2 : 1, dim_), true, groups), dim (dim_), shift (shift_)
{
    // Its output block and, per sample, a multiply (and add) for each modulated value.
    limits::charge_memory (limits::block_bytes (dim), "WaveNet block buffers");
    // Two operations per modulated value and sample: the multiply and, with shift, the add.
    limits::charge_work (2LL * dim, "WaveNet modulations");
}

// The output holds dim rows, and only the first num_frames columns are rewritten by each process
// call.
void FiLM::set_max_buffer_size (int max_buffer_size)
{
    conv.set_max_buffer_size (max_buffer_size);
    output.setZero (dim, max_buffer_size);
}

// The condition is convolved first. Its top dim rows are the scales and, with shift, the next dim
// rows are the shifts.
void FiLM::process (const ConstMatrixView& input, const ConstMatrixView& condition, int num_frames) noexcept
{
    conv.process (condition, num_frames);
    const auto& s = conv.get_output();
    auto out = output.leftCols (num_frames);
    if (shift)
        out.array() = input.topLeftCorner (dim, num_frames).array() * s.topLeftCorner (dim, num_frames).array() +
                      s.block (dim, 0, dim, num_frames).array();
    else
        out.array() = input.topLeftCorner (dim, num_frames).array() * s.topLeftCorner (dim, num_frames).array();
}

// The scales and shifts live in the convolution's own output, so writing into matrix never
// overwrites them. Only the top dim rows of matrix change, and any rows below are left alone.
void FiLM::process_in_place (MatrixView matrix, const ConstMatrixView& condition, int num_frames) noexcept
{
    // Element by element, so the result can go straight back into the matrix.
    conv.process (condition, num_frames);
    const auto& s = conv.get_output();
    auto m = matrix.topLeftCorner (dim, num_frames);
    if (shift)
        m.array() = m.array() * s.topLeftCorner (dim, num_frames).array() + s.block (dim, 0, dim, num_frames).array();
    else
        m.array() *= s.topLeftCorner (dim, num_frames).array();
}

// ---- gating and blending ------------------------------------------------------------------------

GatingActivation::GatingActivation (std::shared_ptr<activations::Activation> primary_,
                                    std::shared_ptr<activations::Activation> secondary_, int channels_)
    : primary (std::move (primary_)), secondary (std::move (secondary_)), channels (channels_)
{
    // A positive count is required because the input is split into halves of channels rows each.
    if (channels < 1)
        throw std::invalid_argument ("GatingActivation: number of input channels must be positive");
}

// The order matters: the primary half is moved into output before the secondary activation
// rewrites the gate half in place, and only then are the two multiplied.
void GatingActivation::apply (MatrixView input, MatrixView output) const noexcept
{
    assert (input.rows() == 2 * channels && output.rows() == channels && input.cols() == output.cols());
    auto gate = input.bottomRows (channels);
    // The copy is skipped when output already is the top half of input (same start and same
    // stride), as it is in Layer::process.
    if (output.data() != input.data() || output.outerStride() != input.outerStride())
        output = input.topRows (channels);
    primary.apply (output);
    secondary.apply (gate);
    output.array() *= gate.array();
}

// A non-positive channel count leaves the scratch column with zero rows instead of a negative
// size.
BlendingActivation::BlendingActivation (std::shared_ptr<activations::Activation> primary_,
                                        std::shared_ptr<activations::Activation> secondary_, int channels_)
    : primary (std::move (primary_)), secondary (std::move (secondary_)), channels (channels_),
      activated_buffer (Eigen::MatrixXf::Zero (channels_ > 0 ? channels_ : 0, 1))
{
}

// The blend needs each frame both before and after the primary activation. The activated copy goes
// into the scratch column, so output may share memory with the top half of input without losing
// the raw values.
void BlendingActivation::apply (MatrixView input, MatrixView output) noexcept
{
    assert (input.rows() == 2 * channels && output.rows() == channels && input.cols() == output.cols());
    auto alpha = input.bottomRows (channels);
    // The alpha half is activated in place once for the whole block, before the frame loop reads
    // it.
    secondary.apply (alpha);
    for (Eigen::Index t = 0; t < input.cols(); ++t)
    {
        // The frame before activation, its activated copy, and the mix of the two.
        activated_buffer.col (0) = input.col (t).head (channels);
        // Activating the copy in place leaves the raw values in input untouched for the (1 - a)
        // term.
        primary.apply (activated_buffer);
        const auto a = alpha.col (t).array();
        output.col (t).array() =
            (1.0f - a) * input.col (t).head (channels).array() + a * activated_buffer.col (0).array();
    }
}

// ---- Layer ------------------------------------------------------------------------------------

Layer::Layer (const LayerParams& p)
    : conv (p.channels, conv_outputs (p.gating_mode, p.bottleneck), p.kernel_size, true, p.dilation, p.groups_input),
      input_mixin (p.condition_size, conv_outputs (p.gating_mode, p.bottleneck), false, p.groups_input_mixin),
      activation (make_checked_activation (p.activation)), gating_mode (p.gating_mode), bottleneck (p.bottleneck),
      head_from_z (false)
{
    // Without layer1x1 the activated signal is added straight to the residual. That is why
    // bottleneck must equal channels in that case.
    if (p.layer1x1.active)
        layer1x1 = std::make_unique<PointwiseConv> (p.bottleneck, p.channels, true, p.layer1x1.groups);
    else
    {
        if (p.bottleneck != p.channels)
            throw std::invalid_argument ("When layer1x1.active is false, bottleneck (" + std::to_string (p.bottleneck) +
                                         ") must equal channels (" + std::to_string (p.channels) + ")");
        if (p.layer1x1_post_film.active)
            throw std::invalid_argument ("layer1x1_post_film cannot be active when layer1x1 is not active");
    }

    // head1x1 maps the bottleneck rows to head1x1.out_channels, with a bias.
    if (p.head1x1.active)
        head1x1 = std::make_unique<PointwiseConv> (p.bottleneck, p.head1x1.out_channels, true, p.head1x1.groups);
    else if (p.head1x1_post_film.active)
        throw std::invalid_argument ("Do not use post-head 1x1 FiLM if there is no head 1x1");

    // For a plain layer without head1x1, the activated signal fills all of z, so z itself serves
    // as the head output and output_head is never written.
    head_from_z = head1x1 == nullptr && gating_mode == GatingMode::none;

    // Gating and blending share the primary activation object with the plain activation member.
    // The secondary activation is built and checked separately.
    if (gating_mode == GatingMode::gated)
        gating_activation = std::make_unique<GatingActivation> (
            activation.get(), make_checked_activation (p.secondary_activation), p.bottleneck);
    else if (gating_mode == GatingMode::blended)
        blending_activation = std::make_unique<BlendingActivation> (
            activation.get(), make_checked_activation (p.secondary_activation), p.bottleneck);

    // convOut, nextRows and the head channels together give the rows of z, output_next_layer and
    // output_head that set_max_buffer_size allocates.
    const int convOut = conv_outputs (p.gating_mode, p.bottleneck);
    // The layer's block buffers (z, the output to the next layer, the head output), before
    // the films and the sizing for a block make them; per sample the activations, the mix
    // of the gate, the residual sum and the head sum.
    const long long nextRows = layer1x1 != nullptr ? p.channels : p.bottleneck;
    limits::charge_memory (limits::block_bytes (convOut + nextRows + get_head_output_channels()),
                           "WaveNet block buffers");
    const long long rows = p.bottleneck;
    long long activationWork = rows * activations::work_per_value (p.activation.type);
    if (gating_mode != GatingMode::none)
        activationWork += rows * activations::work_per_value (p.secondary_activation.type);
    // Blending runs frame by frame: a copy, a call and a mix per frame.
    if (gating_mode == GatingMode::blended)
        activationWork += 4 * rows + 64;
    // A per-channel activation runs column by column.
    if (p.activation.type == activations::ActivationType::PReLU)
        activationWork += 16;
    // The work charge covers the activations, two per value for z and for the residual, one per
    // head value, and a fixed per-layer step.
    limits::charge_work (activationWork + 2LL * convOut + 2LL * nextRows + get_head_output_channels() +
                             limits::layer_step_cost,
                         "WaveNet layers");
    // Each modulation's dim is the row count of the signal it modulates: the input (channels), z
    // (convOut), the condition itself, or the activated signal (bottleneck). The layer1x1 and
    // head1x1 modulations are built only when their convolution exists.
    conv_pre_film = make_film (p.conv_pre_film, p.condition_size, p.channels);
    conv_post_film = make_film (p.conv_post_film, p.condition_size, convOut);
    input_mixin_pre_film = make_film (p.input_mixin_pre_film, p.condition_size, p.condition_size);
    input_mixin_post_film = make_film (p.input_mixin_post_film, p.condition_size, convOut);
    activation_pre_film = make_film (p.activation_pre_film, p.condition_size, convOut);
    activation_post_film = make_film (p.activation_post_film, p.condition_size, p.bottleneck);
    if (layer1x1 != nullptr)
        layer1x1_post_film = make_film (p.layer1x1_post_film, p.condition_size, p.channels);
    if (head1x1 != nullptr)
        head1x1_post_film = make_film (p.head1x1_post_film, p.condition_size, p.head1x1.out_channels);
}

// Order must match set_weights, get_weight_count and count_weights: conv_pre, conv_post,
// input_mixin_pre, input_mixin_post, activation_pre, activation_post, layer1x1_post, head1x1_post.
std::array<FiLM*, 8> Layer::films() const noexcept
{
    return {conv_pre_film.get(),         conv_post_film.get(),      input_mixin_pre_film.get(),
            input_mixin_post_film.get(), activation_pre_film.get(), activation_post_film.get(),
            layer1x1_post_film.get(),    head1x1_post_film.get()};
}

int Layer::get_head_output_channels() const noexcept
{
    // Without head1x1 the head receives the activated signal, which has bottleneck rows.
    return head1x1 != nullptr ? head1x1->get_out_channels() : bottleneck;
}

void Layer::set_max_buffer_size (int n)
{
    conv.set_max_buffer_size (n);
    input_mixin.set_max_buffer_size (n);
    // z has the conv's G x bottleneck rows. The activated signal later occupies its top bottleneck
    // rows.
    z.setZero (conv.get_out_channels(), n);
    if (layer1x1 != nullptr)
        layer1x1->set_max_buffer_size (n);
    output_next_layer.setZero (layer1x1 != nullptr ? layer1x1->get_out_channels() : bottleneck, n);
    output_head.setZero (get_head_output_channels(), n);
    if (head1x1 != nullptr)
        head1x1->set_max_buffer_size (n);
    for (auto* film : films())
        if (film != nullptr)
            film->set_max_buffer_size (n);
}

// Each member advances the cursor past the weights it reads. The cursor ends just past this
// layer's last weight, ready for the next layer.
void Layer::set_weights (const float*& cursor)
{
    conv.set_weights (cursor);
    input_mixin.set_weights (cursor);
    if (layer1x1 != nullptr)
        layer1x1->set_weights (cursor);
    if (head1x1 != nullptr)
        head1x1->set_weights (cursor);
    for (auto* film : films())
        if (film != nullptr)
            film->set_weights (cursor);
}

// Plain addition is enough here, since every member already exists and was built within the
// limits.
long long Layer::get_weight_count() const noexcept
{
    long long count = conv.get_weight_count() + input_mixin.get_weight_count();
    if (layer1x1 != nullptr)
        count += layer1x1->get_weight_count();
    if (head1x1 != nullptr)
        count += head1x1->get_weight_count();
    for (const auto* film : films())
        if (film != nullptr)
            count += film->get_weight_count();
    return count;
}

// Mirrors the constructor member by member, with the same shapes. A layer1x1 or head1x1 modulation
// counts only when its 1x1 is active, just as the constructor builds it only then. Every sum
// saturates at the bound.
long long Layer::count_weights (const LayerParams& p)
{
    using detail::add_weight_counts;
    const int convOut = conv_outputs (p.gating_mode, p.bottleneck);
    long long count =
        add_weight_counts (detail::dilated_conv_weight_count (p.channels, convOut, p.kernel_size, true, p.groups_input),
                           PointwiseConv::weight_count (p.condition_size, convOut, false, p.groups_input_mixin));
    if (p.layer1x1.active)
        count =
            add_weight_counts (count, PointwiseConv::weight_count (p.bottleneck, p.channels, true, p.layer1x1.groups));
    if (p.head1x1.active)
        count = add_weight_counts (
            count, PointwiseConv::weight_count (p.bottleneck, p.head1x1.out_channels, true, p.head1x1.groups));

    // Counts a modulation exactly as the FiLM constructor builds it: condition_size inputs, (shift
    // ? 2 : 1) x dim outputs, with bias.
    const auto film = [&p, &count] (const FilmParams& f, int dim)
    {
        if (f.active)
            count = add_weight_counts (
                count, PointwiseConv::weight_count (p.condition_size, film_outputs (f, dim), true, f.groups));
    };
    film (p.conv_pre_film, p.channels);
    film (p.conv_post_film, convOut);
    film (p.input_mixin_pre_film, p.condition_size);
    film (p.input_mixin_post_film, convOut);
    film (p.activation_pre_film, convOut);
    film (p.activation_post_film, p.bottleneck);
    if (p.layer1x1.active)
        film (p.layer1x1_post_film, p.channels);
    if (p.head1x1.active)
        film (p.head1x1_post_film, p.head1x1.out_channels);
    return count;
}

// Data flows as follows: X goes through conv, the condition through input_mixin, their sum becomes
// z, z is activated into A, A goes through layer1x1 to the residual and through head1x1 to the
// head. Each optional FiLM sits at its named point.
void Layer::process (const ConstMatrixView& input, const ConstMatrixView& condition, int n) noexcept
{
    // Dilated convolution of the (optionally modulated) input.
    if (conv_pre_film != nullptr)
    {
        conv_pre_film->process (input, condition, n);
        conv.process (conv_pre_film->get_output(), n);
    }
    else
        conv.process (input, n);
    if (conv_post_film != nullptr)
        conv_post_film->process_in_place (conv.get_output(), condition, n);

    // Input mixin of the (optionally modulated) condition.
    if (input_mixin_pre_film != nullptr)
    {
        // This modulation scales the condition by a convolution of the condition itself.
        input_mixin_pre_film->process (condition, condition, n);
        input_mixin.process (input_mixin_pre_film->get_output(), n);
    }
    else
        input_mixin.process (condition, n);
    if (input_mixin_post_film != nullptr)
        input_mixin_post_film->process_in_place (input_mixin.get_output(), condition, n);

    auto zn = z.leftCols (n);
    // noalias is valid here because z is a separate buffer from both convolution outputs.
    zn.noalias() = conv.get_output().leftCols (n) + input_mixin.get_output().leftCols (n);
    if (activation_pre_film != nullptr)
        activation_pre_film->process_in_place (z, condition, n);

    // The activation leaves A in the first bottleneck rows of z.
    auto a = z.topLeftCorner (bottleneck, n);
    // For gated and blended layers, a is the top half of zn. The result lands in place, and the
    // bottom half is overwritten along the way.
    if (gating_activation != nullptr)
        gating_activation->apply (zn, a);
    else if (blending_activation != nullptr)
        blending_activation->apply (zn, a);
    else
        activation.apply (zn);
    if (activation_post_film != nullptr)
        activation_post_film->process_in_place (a, condition, n);

    if (layer1x1 != nullptr)
    {
        // layer1x1 and head1x1 both read A. Neither one modifies it.
        layer1x1->process (a, n);
        if (layer1x1_post_film != nullptr)
            layer1x1_post_film->process_in_place (layer1x1->get_output(), condition, n);
    }

    if (head1x1 != nullptr)
    {
        head1x1->process (a, n);
        if (head1x1_post_film != nullptr)
            head1x1_post_film->process_in_place (head1x1->get_output(), condition, n);
        output_head.leftCols (n) = head1x1->get_output().leftCols (n);
    }
    else if (!head_from_z)
        output_head.leftCols (n) = a;

    // Residual: always the input the layer was given.
    if (layer1x1 != nullptr)
        output_next_layer.leftCols (n).noalias() = input.leftCols (n) + layer1x1->get_output().leftCols (n);
    else
        output_next_layer.leftCols (n).noalias() = input.leftCols (n) + a;
}
} // namespace nam::wavenet
