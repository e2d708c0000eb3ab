/*
 * Assembles a WaveNet from a chain of layer arrays, an optional post-stack head and an optional
 * condition model, and runs it block by block on double-precision audio. The constructor checks
 * every shape and the total weight count before building anything large, then builds the arrays
 * and reads the weights in one pass: each array in turn, then the head, then the head scale last.
 * process splits long calls into blocks no larger than the size prepared by set_max_buffer_size.
 * For each block, process_block converts the input to float, computes the condition, chains the
 * arrays through their layer outputs and accumulated head outputs, then scales and writes the
 * result through output_sample.
 */
#include "model/nam/wavenet/wavenet.h"

#include "model/nam/denormals.h"
#include "model/nam/limits.h"

#include <algorithm>
#include <cassert>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

namespace nam::wavenet
{
namespace
{
std::string text (long long value)
{
    return std::to_string (value);
}

// Refuses an empty array list. Because this runs in the DSP base initializer, the constructor body
// can rely on arrays.back() existing.
int output_channels (const std::vector<LayerArrayParams>& arrays, bool with_head,
                     const std::optional<PostStackHeadParams>& head)
{
    if (arrays.empty())
        throw std::runtime_error ("WaveNet requires at least one layer array");
    // The post-stack head's outputs when it is used, otherwise the last array's head_size.
    return with_head && head.has_value() ? head->out_channels : arrays.back().head_size;
}

// The receptive field must stay an int with room for a block of any size the processor
// asks for; each convolution already keeps its own lookback within this bound.
constexpr long long maxReceptiveField = std::numeric_limits<int>::max() / 4;
} // namespace

// ---- LayerArray -------------------------------------------------------------------------------

LayerArray::LayerArray (const LayerArrayParams& p)
    : rechannel (p.input_size, p.channels, false, 1),
      head_rechannel (p.head_input_channels(), p.head_size, p.head_kernel_size, p.head_bias, 1, 1),
      head_input_channels (p.head_input_channels())
{
    // The head inputs' block buffer.
    limits::charge_memory (limits::block_bytes (head_input_channels), "WaveNet block buffers");
    // The reserve is sized so that building the layers in place never reallocates the vector
    // partway through the loop.
    layers.reserve (static_cast<size_t> (p.num_layers()));
    for (int i = 0; i < p.num_layers(); ++i)
        layers.emplace_back (LayerParams (p, i));
}

// Same order as set_weights: rechannel, then each layer, then head_rechannel. All sums saturate at
// the shared bound.
long long LayerArray::count_weights (const LayerArrayParams& p)
{
    long long count = PointwiseConv::weight_count (p.input_size, p.channels, false, 1);
    for (int i = 0; i < p.num_layers(); ++i)
        count = detail::add_weight_counts (count, Layer::count_weights (LayerParams (p, i)));
    return detail::add_weight_counts (count, detail::dilated_conv_weight_count (p.head_input_channels(), p.head_size,
                                                                                p.head_kernel_size, p.head_bias, 1));
}

long long LayerArray::get_weight_count() const noexcept
{
    long long count = rechannel.get_weight_count() + head_rechannel.get_weight_count();
    for (const auto& layer : layers)
        count += layer.get_weight_count();
    return count;
}

// Must run before process. head_inputs is sized to head_input_channels rows because
// set_head_inputs and the per-layer sums write only those rows.
void LayerArray::set_max_buffer_size (int n)
{
    rechannel.set_max_buffer_size (n);
    head_rechannel.set_max_buffer_size (n);
    for (auto& layer : layers)
        layer.set_max_buffer_size (n);
    head_inputs.setZero (head_input_channels, n);
}

void LayerArray::set_weights (const float*& cursor)
{
    rechannel.set_weights (cursor);
    for (auto& layer : layers)
        layer.set_weights (cursor);
    head_rechannel.set_weights (cursor);
}

// Only the top head_input_channels rows of the previous array's head outputs are carried over.
// Each layer's head contribution is then added on top of them in process.
void LayerArray::set_head_inputs (const Eigen::MatrixXf& previous, int n) noexcept
{
    head_inputs.leftCols (n) = previous.topLeftCorner (head_input_channels, n);
}

// The caller must first set or clear head_inputs, because this loop adds to them and never resets
// them. Layer 0 reads the rechannelled input, and every later layer reads its predecessor's
// residual output.
void LayerArray::process (const ConstMatrixView& layer_input, const ConstMatrixView& condition, int n) noexcept
{
    rechannel.process (layer_input, n);
    for (size_t j = 0; j < layers.size(); ++j)
    {
        const auto& x = j == 0 ? rechannel.get_output() : layers[j - 1].get_output_next_layer();
        layers[j].process (x, condition, n);
        head_inputs.leftCols (n) += layers[j].get_head_output().topLeftCorner (head_input_channels, n);
    }
    head_rechannel.process (head_inputs, n);
}

// Sums (kernel - 1) x dilation over the layers, plus the head kernel minus 1. For example, kernels
// of 3 with dilations 1, 2 and 4 and a head kernel of 1 give 2 + 4 + 8 + 0 = 14. The result is
// held at maxReceptiveField so the cast to int cannot overflow.
int LayerArray::get_receptive_field() const noexcept
{
    long long field = head_rechannel.get_kernel_size() - 1;
    for (const auto& layer : layers)
        field += static_cast<long long> (layer.get_conv().get_kernel_size() - 1) * layer.get_conv().get_dilation();
    return static_cast<int> (std::min (field, maxReceptiveField));
}

// ---- PostStackHead ----------------------------------------------------------------------------

PostStackHead::PostStackHead (const PostStackHeadParams& p) : in_channels (p.in_channels), out_channels (p.out_channels)
{
    if (p.kernel_sizes.empty())
        throw std::runtime_error ("WaveNet Head: kernel_sizes must be non-empty");
    const size_t count = p.kernel_sizes.size();
    // Slopes are checked against the wider of the two channel counts that any of the activations
    // sees.
    activations::check_slopes (p.activation, std::max (p.in_channels, p.channels));
    // Each convolution's input goes through the activation first.
    limits::charge_work (static_cast<long long> (p.in_channels + (count - 1) * static_cast<long long> (p.channels)) *
                             activations::work_per_value (p.activation.type),
                         "WaveNet head activations");
    // One activation and one convolution per kernel entry. The first convolution takes
    // in_channels, the last one produces out_channels, and all others use channels in both
    // directions.
    convs.reserve (count);
    for (size_t j = 0; j < count; ++j)
    {
        if (p.kernel_sizes[j] < 1)
            throw std::runtime_error ("WaveNet Head: kernel_sizes entries must be >= 1");
        auto activation = activations::make_activation (p.activation);
        if (activation == nullptr)
            throw std::runtime_error ("WaveNet Head: unsupported activation for post-stack head");
        activations.emplace_back (std::move (activation));
        convs.emplace_back (j == 0 ? p.in_channels : p.channels, j + 1 == count ? p.out_channels : p.channels,
                            p.kernel_sizes[j], true, 1, 1);
    }
}

// Repeats the constructor's checks and shapes without building anything, so it raises the same
// errors as the constructor.
long long PostStackHead::count_weights (const PostStackHeadParams& p)
{
    if (p.kernel_sizes.empty())
        throw std::runtime_error ("WaveNet Head: kernel_sizes must be non-empty");
    long long count = 0;
    const size_t n = p.kernel_sizes.size();
    for (size_t j = 0; j < n; ++j)
    {
        if (p.kernel_sizes[j] < 1)
            throw std::runtime_error ("WaveNet Head: kernel_sizes entries must be >= 1");
        count = detail::add_weight_counts (count,
                                           detail::dilated_conv_weight_count (j == 0 ? p.in_channels : p.channels,
                                                                              j + 1 == n ? p.out_channels : p.channels,
                                                                              p.kernel_sizes[j], true, 1));
    }
    return count;
}

long long PostStackHead::get_weight_count() const noexcept
{
    long long count = 0;
    for (const auto& conv : convs)
        count += conv.get_weight_count();
    return count;
}

void PostStackHead::set_max_buffer_size (int n)
{
    for (auto& conv : convs)
        conv.set_max_buffer_size (n);
}

void PostStackHead::set_weights (const float*& cursor)
{
    for (auto& conv : convs)
        conv.set_weights (cursor);
}

// The activation is applied in place before each convolution. For the first convolution this
// rewrites the caller's input matrix, and for later ones it rewrites the previous convolution's
// output.
void PostStackHead::process (MatrixView input, int n) noexcept
{
    for (size_t j = 0; j < convs.size(); ++j)
    {
        if (j == 0)
        {
            activations[j].apply (input.leftCols (n));
            convs[j].process (input, n);
        }
        else
        {
            auto& x = convs[j - 1].get_output();
            activations[j].apply (x.leftCols (n));
            convs[j].process (x, n);
        }
    }
}

// The kernels simply add up, since every head convolution is built with dilation 1.
int PostStackHead::get_receptive_field() const noexcept
{
    long long field = 0;
    for (const auto& conv : convs)
        field += conv.get_kernel_size() - 1;
    return static_cast<int> (std::min (field, maxReceptiveField));
}

// ---- WaveNet ----------------------------------------------------------------------------------

long long WaveNet::count_weights (const std::vector<LayerArrayParams>& arrays,
                                  const std::optional<PostStackHeadParams>& head_params)
{
    // Starts at 1 for the head scale, which is the last value in the weight list.
    long long count = 1; // the head scale
    for (const auto& array : arrays)
        count = detail::add_weight_counts (count, LayerArray::count_weights (array));
    if (head_params.has_value())
        count = detail::add_weight_counts (count, PostStackHead::count_weights (*head_params));
    return count;
}

WaveNet::WaveNet (int in_channels_, const std::vector<LayerArrayParams>& arrays, float head_scale_, bool with_head,
                  std::optional<PostStackHeadParams> head_params, std::vector<float> weights,
                  std::unique_ptr<DSP> condition_dsp_, double expected_sample_rate_, int external_condition_channels)
    : DSP (in_channels_, output_channels (arrays, with_head, head_params), expected_sample_rate_),
      condition_dsp (std::move (condition_dsp_)), external_condition (external_condition_channels),
      head_scale (head_scale_)
{
    // A negative external channel count is refused, as is an external condition combined with a
    // condition model.
    if (external_condition < 0 || (external_condition > 0 && condition_dsp != nullptr))
        throw std::invalid_argument ("WaveNet: a condition from outside excludes a condition model of its own");
    if (condition_dsp != nullptr && condition_dsp->num_input_channels() != in_channels)
        throw std::runtime_error ("input channels of WaveNet (" + text (in_channels) +
                                  ") don't match input channels of condition DSP (" +
                                  text (condition_dsp->num_input_channels()) + "!\n");

    // Safe to call here because output_channels has already refused an empty list.
    const int lastHeadSize = arrays.back().head_size;
    if (with_head)
    {
        if (!head_params.has_value())
            throw std::runtime_error ("WaveNet: with_head is true but head configuration is missing");
        if (head_params->in_channels != lastHeadSize)
            throw std::runtime_error ("WaveNet head in_channels (" + text (head_params->in_channels) +
                                      ") must match last layer array head_size (" + text (lastHeadSize) + ")");
    }
    else if (head_params.has_value())
        throw std::runtime_error ("WaveNet: head configuration provided but with_head is false");

    // A list too short for the network is refused before the network is built, so a small
    // file cannot make a large one.
    const long long needed = count_weights (arrays, head_params);
    const auto provided = static_cast<long long> (weights.size());
    // Only a list that is too short is refused at this point. A list that is too long is caught
    // after assignment, where the message can report both counts.
    if (provided < needed)
        throw std::runtime_error ("Weight mismatch: provided " + text (provided) +
                                  " weights, but the model expects more.");

    const bool hasCondition = condition_dsp != nullptr || external_condition > 0;
    // The condition's rows come from the condition model's outputs, else from the external
    // channels, else from the input itself.
    const int conditionChannels = condition_dsp != nullptr ? condition_dsp->num_output_channels()
                                  : external_condition > 0 ? external_condition
                                                           : in_channels;
    // The block buffers of the network itself: the input, the condition and, with a
    // condition model, its input and output in double; the post-stack head's input.
    {
        const long long conditionRows = hasCondition ? conditionChannels : 0;
        const long long doubleRows = condition_dsp != nullptr ? 2LL * (in_channels + conditionChannels) : 0;
        const long long headRows = with_head ? head_params->in_channels : 0;
        limits::charge_memory (limits::block_bytes (in_channels + conditionRows + doubleRows + headRows),
                               "WaveNet block buffers");
        // Each input row is converted, copied into the condition and read by every mixin's
        // product from a block that may not fit the cache.
        limits::charge_work (4LL * (in_channels + conditionRows) + 2LL * (out_channels + headRows),
                             "WaveNet input and output");
    }

    if (with_head)
        head = std::make_unique<PostStackHead> (*head_params);

    // Starts from the condition model's warm-up when there is one, otherwise 1. Each array's field
    // and the head's field are added below.
    long long field = condition_dsp != nullptr ? condition_dsp->warm_up_samples() : 1;
    layer_arrays.reserve (arrays.size());
    for (size_t i = 0; i < arrays.size(); ++i)
    {
        const auto& p = arrays[i];
        const std::string layer = "layer " + std::to_string (i);
        if (hasCondition && p.condition_size != conditionChannels)
            throw std::runtime_error ("condition_size of " + layer + " (" + text (p.condition_size) +
                                      ") doesn't match output channels of condition DSP (" + text (conditionChannels) +
                                      "!\n");
        layer_arrays.emplace_back (p);
        // Each array's channels must equal the preceding array's head_size. This check runs after
        // the array has already been built.
        if (i > 0 && p.channels != arrays[i - 1].head_size)
            throw std::runtime_error ("channels of " + layer + " (" + text (p.channels) +
                                      ") doesn't match head_size of preceding layer (" +
                                      text (arrays[i - 1].head_size) + "!\n");

        // What the signal flow needs of neighbouring arrays and of the condition.
        if (i == 0 && p.input_size != in_channels)
            throw std::runtime_error ("WaveNet: input_size of layer 0 (" + text (p.input_size) +
                                      ") doesn't match input channels of WaveNet (" + text (in_channels) + ")");
        if (i > 0 && p.input_size != arrays[i - 1].channels)
            throw std::runtime_error ("WaveNet: input_size of " + layer + " (" + text (p.input_size) +
                                      ") doesn't match channels of preceding layer (" + text (arrays[i - 1].channels) +
                                      ")");
        if (!hasCondition && p.condition_size != in_channels)
            throw std::runtime_error ("WaveNet: condition_size of " + layer + " (" + text (p.condition_size) +
                                      ") doesn't match input channels of WaveNet (" + text (in_channels) +
                                      "), which are the condition without a condition DSP");
        if (i > 0 && p.head_input_channels() != arrays[i - 1].head_size)
            throw std::runtime_error ("WaveNet: head inputs of " + layer + " (" + text (p.head_input_channels()) +
                                      ") don't match head_size of preceding layer (" + text (arrays[i - 1].head_size) +
                                      ")");
        field += layer_arrays.back().get_receptive_field();
    }
    if (head != nullptr)
        field += head->get_receptive_field();
    // Checked against maxReceptiveField before the cast to int, then against the library's history
    // limit.
    if (field > maxReceptiveField)
        throw std::runtime_error ("WaveNet: receptive field of " + text (field) + " samples is too large");
    limits::check ("a receptive field", field, limits::max_history_length);
    receptive_field = static_cast<int> (field);

    const float* cursor = weights.data();
    for (auto& array : layer_arrays)
        array.set_weights (cursor);
    if (head != nullptr)
        head->set_weights (cursor);
    // The head scale is read last, after every array and the head have advanced the cursor.
    head_scale = *cursor++;
    const auto assigned = static_cast<long long> (cursor - weights.data());
    assert (assigned == needed);
    // For example, 1001 provided weights against 1000 needed passes the earlier check but is
    // refused here with assigned 1000.
    if (assigned != provided)
        throw std::runtime_error ("Weight mismatch: assigned " + text (assigned) + " weights, but " + text (provided) +
                                  " were provided.");

    // The per-channel pointer arrays are allocated once, so process can split a long block without
    // allocating.
    input_piece.assign (static_cast<size_t> (in_channels), nullptr);
    output_piece.assign (static_cast<size_t> (out_channels), nullptr);
}

void WaveNet::set_warm_up_on_reset (bool should_warm_up)
{
    DSP::set_warm_up_on_reset (should_warm_up);
    if (condition_dsp != nullptr)
        condition_dsp->set_warm_up_on_reset (should_warm_up);
}

// Must run before process. prepared_frames is set last, and process outputs silence while it is
// still 0.
void WaveNet::set_max_buffer_size (int n)
{
    if (n < 0)
        throw std::invalid_argument ("WaveNet: max buffer size must not be negative");
    DSP::set_max_buffer_size (n);
    input.setZero (condition_input_channels() > 0 ? condition_input_channels() : in_channels, n);
    if (condition_dsp != nullptr)
    {
        condition_dsp->set_max_buffer_size (n);
        const int channels = condition_dsp->num_output_channels();
        condition.setZero (channels, n);
        // The condition model works on double buffers, one vector of n samples per channel.
        condition_input.assign (static_cast<size_t> (in_channels), std::vector<double> (static_cast<size_t> (n)));
        condition_output.assign (static_cast<size_t> (channels), std::vector<double> (static_cast<size_t> (n)));
        // The pointer arrays are rebuilt because assign has just replaced the vectors they would
        // point into.
        condition_input_ptrs.clear();
        condition_output_ptrs.clear();
        for (auto& v : condition_input)
            condition_input_ptrs.push_back (v.data());
        for (auto& v : condition_output)
            condition_output_ptrs.push_back (v.data());
    }
    else if (external_condition > 0)
        condition.setZero (external_condition, n);
    for (auto& array : layer_arrays)
        array.set_max_buffer_size (n);
    if (head != nullptr)
    {
        head->set_max_buffer_size (n);
        head_input.setZero (head->get_in_channels(), n);
    }
    prepared_frames = n;
}

namespace
{
/** Frames copied per pass between the per-channel arrays and the frame-major matrix: the
    columns of a pass stay in the cache while every channel is written, however many channels
    there are (a whole block, channel by channel, would write one cache line per value). */
constexpr int copyTileFrames = 16;

/** Calls copy (c, t) for every channel c < channels and frame t < n, a tile of frames at a time. */
template <typename Copy>
void copyByTiles (int channels, int n, const Copy& copy) noexcept
{
    // For example, n = 40 gives passes over frames 0-15, 16-31 and 32-39, each pass covering every
    // channel.
    for (int first = 0; first < n; first += copyTileFrames)
    {
        const int last = std::min (n, first + copyTileFrames);
        for (int c = 0; c < channels; ++c)
            for (int t = first; t < last; ++t)
                copy (c, t);
    }
}
} // namespace

// Converts each channel's double samples to float in the frame-major input matrix.
void WaveNet::load_input (double** in, int n) noexcept
{
    copyByTiles (in_channels, n, [&] (int c, int t) { input (c, t) = static_cast<float> (in[c][t]); });
}

// With a condition model, the float input is copied back to doubles, run through the model, and
// converted again into the condition matrix.
void WaveNet::compute_condition (int n) noexcept
{
    if (condition_dsp == nullptr)
        return; // the input itself is the condition
    copyByTiles (in_channels, n, [&] (int c, int t)
                 { condition_input[static_cast<size_t> (c)][static_cast<size_t> (t)] = input (c, t); });
    condition_dsp->process (condition_input_ptrs.data(), condition_output_ptrs.data(), n);
    for (Eigen::Index c = 0; c < condition.rows(); ++c)
        for (int t = 0; t < n; ++t)
            condition (c, t) = static_cast<float> (condition_output[static_cast<size_t> (c)][static_cast<size_t> (t)]);
}

void WaveNet::process (double** in, double** out, int num_frames) noexcept
{
    // Denormal flushing holds for the whole call, including every piece of a split call.
    const FlushDenormals flush;
    if (num_frames <= 0)
        return;
    // Without a prepared size there are no buffers to use, so the output is filled with zeros.
    if (prepared_frames <= 0)
    {
        for (int c = 0; c < out_channels; ++c)
            std::fill (out[c], out[c] + num_frames, 0.0);
        return;
    }
    if (num_frames <= prepared_frames)
    {
        process_block (in, out, num_frames);
        return;
    }
    // A call longer than the prepared size is cut into pieces. For example, 1000 frames with 256
    // prepared become pieces of 256, 256, 256 and 232, each read through offset channel pointers.
    for (int start = 0; start < num_frames; start += prepared_frames)
    {
        for (int c = 0; c < in_channels; ++c)
            input_piece[static_cast<size_t> (c)] = in[c] + start;
        for (int c = 0; c < out_channels; ++c)
            output_piece[static_cast<size_t> (c)] = out[c] + start;
        process_block (input_piece.data(), output_piece.data(), std::min (prepared_frames, num_frames - start));
    }
}

// Order matters here: the input and the condition must be ready before any array runs. Each
// array's head inputs are cleared or copied from its predecessor before that array processes.
void WaveNet::process_block (double** in, double** out, int n) noexcept
{
    load_input (in, n);
    compute_condition (n);
    const auto& conditionSignal = condition_signal();

    for (size_t i = 0; i < layer_arrays.size(); ++i)
    {
        auto& array = layer_arrays[i];
        if (i == 0)
        {
            array.clear_head_inputs (n);
            array.process (input, conditionSignal, n);
        }
        else
        {
            array.set_head_inputs (layer_arrays[i - 1].get_head_outputs(), n);
            array.process (layer_arrays[i - 1].get_layer_outputs(), conditionSignal, n);
        }
    }

    const auto& last = layer_arrays.back().get_head_outputs();
    // Without a post-stack head, the last array's head outputs are scaled and written out
    // directly.
    if (head == nullptr)
    {
        for (int c = 0; c < out_channels; ++c)
            for (int t = 0; t < n; ++t)
                out[c][t] = output_sample (head_scale * last (c, t));
        return;
    }

    // With a head, the scaled signal goes into head_input, because the head's first activation
    // rewrites its input in place.
    head_input.leftCols (n) = head_scale * last.topLeftCorner (head->get_in_channels(), n);
    head->process (head_input, n);
    const auto& y = head->get_output();
    for (int c = 0; c < out_channels; ++c)
        for (int t = 0; t < n; ++t)
            out[c][t] = output_sample (y (c, t));
}
} // namespace nam::wavenet
