/*
 * Runs one of several widths of a WaveNet whose full weights it keeps, and switches between them
 * without allocating or freeing on the audio thread. A slimming value picks a width per layer
 * array from that array's allowed_channels list. A Slicer walks the full weight list in stream
 * order and keeps the entries of the narrower network, which is built and reset on the message
 * thread. Networks pass between threads through three atomic slots: set_slim_value fills staged,
 * process moves staged to active and the old network to retired, and collect_retired frees the
 * retired one on the message thread. An optional condition model runs once per block piece and
 * feeds whichever network runs through condition_signal.
 */
#include "model/nam/slimmable_wavenet.h"

#include "model/nam/denormals.h"
#include "model/nam/json_util.h"
#include "model/nam/limits.h"
#include "model/nam/model_file.h"
#include "model/nam/wavenet/wavenet.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace nam::slimmable_wavenet
{
namespace
{
using json = nlohmann::json;
using wavenet::FilmParams;
using wavenet::GatingMode;
using wavenet::LayerArrayParams;

// The only slimmable method a layer may name; any other method, or a missing one (read as an empty
// string), refuses the load.
const char* const sliceMethod = "slice_channels_uniform";

// Runs before the DSP base is built, so the lists must pair one to one with the arrays; the
// model's outputs are the last array's head size.
int output_channels (const std::vector<LayerArrayParams>& arrays, const std::vector<std::vector<int>>& lists)
{
    if (lists.size() != arrays.size())
        throw std::runtime_error (
            "SlimmableWavenet: per_array_allowed_channels size must match number of layer arrays");
    if (arrays.empty())
        throw std::runtime_error ("SlimmableWavenet: at least one layer array must have allowed_channels");
    return arrays.back().head_size;
}

/** Walks the full weight list in stream order and keeps the values of the narrow network. */
class Slicer
{
public:
    // Values are read from full starting at index 0 and appended to kept; both vectors are held by
    // reference and must outlive the slicer.
    Slicer (const std::vector<float>& full_, std::vector<float>& kept_) : full (full_), kept (kept_) {}

    using Keep = std::function<bool (int)>;

    /** A rows x cols matrix, row by row, with taps values per entry (tap innermost). */
    void matrix (int rows, int cols, int taps, const Keep& keepRow, const Keep& keepCol)
    {
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c)
            {
                // All taps of an entry share one decision; a 2 x 3 matrix with 2 taps consumes 12
                // values whatever is kept.
                const bool keep = keepRow (r) && keepCol (c);
                for (int k = 0; k < taps; ++k)
                    take (keep);
            }
    }

    void vector (int size, const Keep& keep)
    {
        for (int r = 0; r < size; ++r)
            take (keep (r));
    }

    /** count values kept as they are. */
    void all (long long count)
    {
        for (long long i = 0; i < count; ++i)
            take (true);
    }

    // Every value of full is consumed exactly once, kept or not, so the walk stays aligned with
    // the stream order; running out throws instead of reading past the end.
    void take (bool keep)
    {
        if (position >= full.size())
            throw std::runtime_error ("SlimmableWavenet: the full weights end before the network does");
        const float value = full[position++];
        if (keep)
            kept.push_back (value);
    }

    // Checked after the whole walk, so a list with values left over is refused.
    bool at_end() const noexcept { return position == full.size(); }

private:
    const std::vector<float>& full;
    std::vector<float>& kept;
    size_t position = 0;
};

Slicer::Keep every()
{
    return [] (int) { return true; };
}
Slicer::Keep below (int n)
{
    return [n] (int i) { return i < n; };
}
/** Rows made of stacked halves of full rows each: the first narrow rows of every half. */
Slicer::Keep halves (int full, int narrow)
{
    // For full 8 and narrow 3 this keeps rows 0-2 and 8-10, the first three rows of each stacked
    // half.
    return [full, narrow] (int r) { return r % full < narrow; };
}

int gate_factor (GatingMode mode)
{
    // Any gating mode other than none stacks two halves of bottleneck rows, which halves() then
    // cuts separately.
    return mode == GatingMode::none ? 1 : 2;
}

/** A network of the slimmable model that takes its condition from the model's one condition
    model: while it runs, the block the model computed; while it warms up (prepared for a
    switch, or reset), the condition the model gave for silence. */
class ConditionedNetwork : public wavenet::WaveNet
{
public:
    // The network gets no condition model of its own; the channel count it is given is the length
    // of the silence vector, which is the condition model's output count. signal refers to the
    // owner's ConditionSignal and must outlive this network.
    ConditionedNetwork (int inputs, const std::vector<LayerArrayParams>& arrays, float scale, bool with_head,
                        std::vector<float> weights, double rate, const SlimmableWavenet::ConditionSignal& signal_)
        : WaveNet (inputs, arrays, scale, with_head, std::nullopt, std::move (weights), nullptr, rate,
                   static_cast<int> (signal_.silence.size())),
          signal (signal_)
    {
    }

    /** Resets (or warms up) on the condition for silence. */
    void reset (double sample_rate_, int max_buffer_size_) override
    {
        // Any warm-up that WaveNet::reset runs then calls compute_condition with the flag set and
        // reads the silence condition.
        warming = true;
        WaveNet::reset (sample_rate_, max_buffer_size_);
        warming = false;
    }

    void warm_up() override
    {
        warming = true;
        WaveNet::warm_up();
        warming = false;
    }

protected:
    // When running, the owner's process has just filled signal.block for this piece, and n never
    // exceeds the prepared block size the block was sized for.
    void compute_condition (int n) noexcept override
    {
        auto block = condition_buffer().leftCols (n);
        if (warming)
            block.colwise() = signal.silence;
        else
            block = signal.block.topLeftCorner (block.rows(), n);
    }

private:
    const SlimmableWavenet::ConditionSignal& signal;
    bool warming = false;
};
} // namespace

// ---- configuration --------------------------------------------------------------------------------

std::unique_ptr<DSP> SlimmableWavenetConfig::create (std::vector<float> w, double rate)
{
    // Work charged before this model was read, so that the reset check below counts only what
    // reading and building this model charged.
    const long long workBefore = limits::charged_work();
    // The WaveNet configuration sits under "model" when present, otherwise it is the config
    // itself.
    const json& wavenetConfig = config->is_object() && config->contains ("model") ? config->at ("model") : *config;
    auto read = wavenet::read_wavenet_config (wavenetConfig, rate);

    // One list per layer array; an array without a slimmable object gets an empty list and always
    // runs at its full channel count.
    std::vector<std::vector<int>> lists;
    for (const auto& layer : json_array (wavenetConfig.at ("layers")))
    {
        std::vector<int> allowed;
        const auto slimmable = layer.find ("slimmable");
        if (slimmable != layer.end() && slimmable->is_object())
        {
            const std::string method = slimmable->value ("method", std::string());
            if (method != sliceMethod)
                throw std::runtime_error ("SlimmableWavenet: unsupported slimmable method '" + method + "'");
            const auto kwargs = slimmable->find ("kwargs");
            if (kwargs != slimmable->end() && kwargs->is_object() && kwargs->contains ("allowed_channels"))
            {
                // Widths run from 1 to the array's channels, each once: a longer list, or a
                // width below 1, is refused before anything is built for it.
                const auto& list = json_array (kwargs->at ("allowed_channels"));
                const int full = json_int (layer.at ("channels"));
                limits::check ("a channel count", full, limits::max_channels);
                limits::check ("an allowed_channels list length", static_cast<long long> (list.size()), full);
                for (const auto& width : list)
                {
                    // Order and the last entry are checked by the model's constructor; only the
                    // lower bound is checked here.
                    const int value = json_int (width);
                    if (value < 1)
                        throw std::runtime_error ("SlimmableWavenet: allowed_channels entries must be at least 1 (got " +
                                                  std::to_string (value) + ")");
                    allowed.push_back (value);
                }
            }
            else
            {
                // Every width up to the array's channels: bounded before the list is filled.
                const int full = json_int (layer.at ("channels"));
                limits::check ("a channel count", full, limits::max_channels);
                // For 4 channels the list is 1, 2, 3, 4.
                for (int width = 1; width <= full; ++width)
                    allowed.push_back (width);
            }
        }
        lists.push_back (std::move (allowed));
    }

    // The reader built the condition model where it lies in the document; it is the one
    // every network of this model takes its condition from.
    const int conditionWarmUp = read.condition_dsp != nullptr ? read.condition_dsp->warm_up_samples() : 0;
    // For nested loads only, the check that follows bounds the condition model's warm-up plus the
    // full-width network's warm-up against the work this load charged.
    auto model = std::make_unique<SlimmableWavenet> (std::move (read.layers), std::move (lists), read.in_channels,
                                                     read.head_scale, read.with_head, std::move (read.condition_dsp),
                                                     std::move (w), rate);
    // A reset warms up the condition model and then the network (a narrower one switched to
    // later does less of the same work).
    if (limits::LoadScope::depth() > 0)
        limits::check_reset_work (static_cast<long long> (conditionWarmUp) + model->get_active_model().warm_up_samples(),
                                  limits::charged_work() - workBefore);
    return model;
}

// ---- the model ------------------------------------------------------------------------------------

SlimmableWavenet::SlimmableWavenet (std::vector<LayerArrayParams> layer_arrays_,
                                    std::vector<std::vector<int>> per_array_allowed_channels_, int in_channels_,
                                    float head_scale_, bool with_head_, std::unique_ptr<DSP> condition_dsp_,
                                    std::vector<float> weights_, double expected_sample_rate_)
    : DSP (in_channels_, output_channels (layer_arrays_, per_array_allowed_channels_), expected_sample_rate_),
      layer_arrays (std::move (layer_arrays_)), per_array_allowed_channels (std::move (per_array_allowed_channels_)),
      head_scale (head_scale_), with_head (with_head_), condition_model (std::move (condition_dsp_)),
      weights (std::move (weights_))
{
    // Both must take the same input, because process feeds each piece of the input to the
    // condition model.
    if (condition_model != nullptr)
    {
        if (condition_model->num_input_channels() != in_channels)
            throw std::runtime_error ("input channels of WaveNet (" + std::to_string (in_channels) +
                                      ") don't match input channels of condition DSP (" +
                                      std::to_string (condition_model->num_input_channels()) + "!\n");
        // Zero until settle_silence measures what the condition model gives for silence.
        condition_signal.silence.setZero (condition_model->num_output_channels());
    }
    // Sized once here, so process only rewrites the pointers and never allocates.
    input_piece.assign (static_cast<size_t> (in_channels), nullptr);
    output_piece.assign (static_cast<size_t> (out_channels), nullptr);
    bool anyList = false;
    for (size_t i = 0; i < layer_arrays.size(); ++i)
    {
        const auto& list = per_array_allowed_channels[i];
        if (list.empty())
            continue;
        anyList = true;
        // Strictly ascending, so no width appears twice and no slim point is repeated within a
        // list.
        for (size_t j = 1; j < list.size(); ++j)
            if (!(list[j - 1] < list[j]))
                throw std::runtime_error ("SlimmableWavenet: allowed_channels must be sorted ascending");
        // The last width is the full one, so a value of 1 or more, or NaN, selects the full
        // network.
        if (list.back() != layer_arrays[i].channels)
            throw std::runtime_error (
                "SlimmableWavenet: last allowed_channels entry must equal the full channel count for that array");
    }
    if (!anyList)
        throw std::runtime_error ("SlimmableWavenet: at least one layer array must have allowed_channels");
    if (with_head)
        throw std::runtime_error ("SlimmableWavenet: post-stack head is not supported");

    std::vector<int> full;
    for (const auto& array : layer_arrays)
        full.push_back (array.channels);
    // The model starts on the full-width network; each slot owns its network through a raw
    // pointer.
    active_model.store (prepare (full).release(), std::memory_order_release);
}

SlimmableWavenet::~SlimmableWavenet()
{
    // exchange empties each slot as it frees it.
    delete staged_model.exchange (nullptr);
    delete retired_model.exchange (nullptr);
    delete active_model.exchange (nullptr);
}

// Built and, once the model has a block size, reset with the prepared rate and size on the calling
// thread, so process can run it the moment it takes it.
std::unique_ptr<SlimmableWavenet::StagedSlimModel> SlimmableWavenet::prepare (const std::vector<int>& channels) const
{
    auto staged = std::make_unique<StagedSlimModel>();
    staged->model = build_slim_wavenet (channels);
    staged->channels = channels;
    if (prepared_max_buffer_size > 0)
        staged->model->reset (prepared_sample_rate, prepared_max_buffer_size);
    return staged;
}

// Per array, index = floor(list size x value), clamped to 0 .. last. For the list 2, 4, 8: value
// 0.1 gives index 0 (width 2), 0.5 gives floor(1.5) = 1 (width 4), 1.0 gives 3, clamped to 2
// (width 8). NaN keeps the last index; negative values give the first.
std::vector<int> SlimmableWavenet::channels_for_value (double value) const
{
    std::vector<int> widths;
    for (size_t i = 0; i < layer_arrays.size(); ++i)
    {
        const auto& list = per_array_allowed_channels[i];
        if (list.empty())
        {
            widths.push_back (layer_arrays[i].channels);
            continue;
        }
        const auto last = static_cast<long long> (list.size()) - 1;
        long long index = last;
        if (!std::isnan (value))
        {
            const double scaled = std::floor (static_cast<double> (list.size()) * value);
            index = scaled <= 0.0 ? 0 : scaled >= static_cast<double> (last) ? last : static_cast<long long> (scaled);
        }
        widths.push_back (list[static_cast<size_t> (index)]);
    }
    return widths;
}

// Each list of n widths changes its choice at i / n for i = 1 .. n-1, matching where floor(n x
// value) steps in channels_for_value; a list of 3 gives 1/3 and 2/3. Points shared by several
// lists appear once.
std::vector<double> SlimmableWavenet::get_slim_points() const
{
    std::vector<double> points;
    for (const auto& list : per_array_allowed_channels)
        for (size_t i = 1; i < list.size(); ++i)
            points.push_back (static_cast<double> (i) / static_cast<double> (list.size()));
    std::sort (points.begin(), points.end());
    points.erase (std::unique (points.begin(), points.end()), points.end());
    return points;
}

std::vector<LayerArrayParams> SlimmableWavenet::slim_layer_arrays (const std::vector<int>& widths) const
{
    auto narrow = layer_arrays;
    for (size_t i = 0; i < narrow.size(); ++i)
    {
        auto& p = narrow[i];
        const int full = layer_arrays[i].channels;
        const int w = widths[i];
        p.channels = w;
        // With layer1x1 the bottleneck shrinks in proportion, at least 1: bottleneck 16, full 32,
        // width 8 gives 16 x 8 / 32 = 4. Without it the bottleneck is the width itself.
        p.bottleneck =
            p.layer1x1.active ? static_cast<int> (std::max (1LL, static_cast<long long> (p.bottleneck) * w / full)) : w;
        // An array's input follows the previous array's width and its head the next array's width;
        // the first input and the last head, the model's outputs, stay as they are.
        if (i > 0)
            p.input_size = widths[i - 1];
        if (i + 1 < narrow.size())
            p.head_size = widths[i + 1];
    }
    return narrow;
}

std::vector<float> SlimmableWavenet::slice_weights (const std::vector<LayerArrayParams>& narrow) const
{
    std::vector<float> kept;
    Slicer s (weights, kept);
    for (size_t i = 0; i < layer_arrays.size(); ++i)
    {
        const auto& f = layer_arrays[i];
        const auto& n = narrow[i];
        // J, U, V and Q are the full array's input size, channels, bottleneck and condition size;
        // Jw, W and B are the narrow ones.
        const int J = f.input_size, U = f.channels, V = f.bottleneck, Q = f.condition_size;
        const int Jw = n.input_size, W = n.channels, B = n.bottleneck;

        s.matrix (U, J, 1, below (W), below (Jw)); // rechannel, no bias
        for (int l = 0; l < f.num_layers(); ++l)
        {
            const int vc = gate_factor (f.gating_modes[static_cast<size_t> (l)]) * V;
            const int k = f.kernel_sizes[static_cast<size_t> (l)];
            // Rows: the first B of every V-row half; columns: the first W channels; taps are
            // innermost in the stream.
            s.matrix (vc, U, k, halves (V, B), below (W)); // dilated convolution
            s.vector (vc, halves (V, B));
            // The condition is never slimmed, so every column of the mixin is kept.
            s.matrix (vc, Q, 1, halves (V, B), every()); // input mixin, no bias
            if (f.layer1x1.active)
            {
                s.matrix (U, V, 1, below (W), below (B));
                s.vector (U, below (W));
            }
            if (f.head1x1.active)
            {
                // The head1x1 outputs keep their full count; only its bottleneck inputs are
                // narrowed.
                s.matrix (f.head1x1.out_channels, V, 1, every(), below (B));
                s.vector (f.head1x1.out_channels, every());
            }

            // Modulations: a scale half (and a shift half) of dim rows each, from the condition.
            const auto film = [&] (const FilmParams& params, int dim, const Slicer::Keep& keep)
            {
                if (!params.active)
                    return;
                const int rows = (params.shift ? 2 : 1) * dim;
                // A null keep marks a modulation whose rows are not slimmed: its whole block,
                // grouped or not, is copied using PointwiseConv's count.
                if (keep == nullptr)
                {
                    s.all (PointwiseConv::weight_count (Q, rows, true, params.groups));
                    return;
                }
                if (params.groups != 1)
                    throw std::runtime_error ("SlimmableWavenet: FiLM groups > 1 not supported");
                // A scale half and a shift half of dim rows each, so halves() keeps the first
                // narrow rows of each half.
                s.matrix (rows, Q, 1, keep, every());
                s.vector (rows, keep);
            };
            film (f.conv_pre_film, U, halves (U, W));
            film (f.conv_post_film, vc, halves (V, B));
            // This one acts on the condition itself, which keeps its full width.
            film (f.input_mixin_pre_film, Q, nullptr);
            film (f.input_mixin_post_film, vc, halves (V, B));
            film (f.activation_pre_film, vc, halves (V, B));
            film (f.activation_post_film, V, halves (V, B));
            if (f.layer1x1.active)
                film (f.layer1x1_post_film, U, halves (U, W));
            if (f.head1x1.active)
                film (f.head1x1_post_film, f.head1x1.out_channels, nullptr);
        }

        const int headIn = f.head_input_channels();
        // The head's input columns are all kept when head1x1 feeds it (its outputs are not
        // slimmed), otherwise the first B bottleneck channels.
        s.matrix (f.head_size, headIn, 1, below (n.head_size), f.head1x1.active ? every() : below (B));
        if (f.head_bias)
            s.vector (f.head_size, below (n.head_size));
    }
    // One value after all arrays; the list must then be used up exactly.
    s.take (true); // the head scale
    if (!s.at_end())
        throw std::runtime_error ("SlimmableWavenet: the full weights run past the network");
    return kept;
}

std::unique_ptr<DSP> SlimmableWavenet::build_slim_wavenet (const std::vector<int>& widths) const
{
    if (widths.size() != layer_arrays.size())
        throw std::runtime_error ("SlimmableWavenet: one width per layer array is needed");

    bool fullWidth = true;
    for (size_t i = 0; i < layer_arrays.size(); ++i)
        fullWidth = fullWidth && widths[i] == layer_arrays[i].channels;

    std::vector<LayerArrayParams> arrays;
    std::vector<float> sliced;
    // The full width reuses the stored weights unsliced and skips the checks below, which refuse
    // only what the slicer cannot cut.
    if (fullWidth)
    {
        arrays = layer_arrays;
        sliced = weights;
    }
    else
    {
        for (size_t i = 0; i < layer_arrays.size(); ++i)
        {
            const auto& p = layer_arrays[i];
            if (p.head_kernel_size != 1)
                throw std::runtime_error ("SlimmableWavenet: head rechannel kernel_size must be 1 (slimming with head "
                                          "kernel_size > 1 is not implemented)");
            if (p.groups_input != 1)
                throw std::runtime_error ("SlimmableWavenet: groups_input > 1 not supported");
            if (p.groups_input_mixin != 1)
                throw std::runtime_error ("SlimmableWavenet: groups_input_mixin > 1 not supported");
            if (p.layer1x1.active && p.layer1x1.groups != 1)
                throw std::runtime_error ("SlimmableWavenet: layer1x1 groups > 1 not supported");
            if (p.head1x1.active && p.head1x1.groups != 1)
                throw std::runtime_error ("SlimmableWavenet: head1x1 groups > 1 not supported");
            if (widths[i] < 1 || widths[i] > p.channels)
                throw std::runtime_error ("SlimmableWavenet: width " + std::to_string (widths[i]) +
                                          " is outside 1 .. " + std::to_string (p.channels) + " for layer array " +
                                          std::to_string (i));
        }
        arrays = slim_layer_arrays (widths);
        sliced = slice_weights (arrays);
    }

    // The prepared rate once reset has run, otherwise the rate the model file expects.
    const double rate = prepared_sample_rate > 0.0 ? prepared_sample_rate : expected_sample_rate;
    std::unique_ptr<DSP> model;
    // A conditioned network reads the shared condition_signal that process fills, rather than
    // running a condition model of its own.
    if (condition_model != nullptr)
        model = std::make_unique<ConditionedNetwork> (in_channels, arrays, head_scale, with_head, std::move (sliced),
                                                      rate, condition_signal);
    else
        model = std::make_unique<wavenet::WaveNet> (in_channels, arrays, head_scale, with_head, std::nullopt,
                                                    std::move (sliced), nullptr, rate);
    model->set_warm_up_on_reset (warm_up_on_reset);
    return model;
}

// ---- switching ------------------------------------------------------------------------------------

void SlimmableWavenet::collect_retired()
{
    // Frees the network process replaced, on the calling thread; emptying the slot lets process
    // take the next staged network.
    delete retired_model.exchange (nullptr, std::memory_order_acq_rel);
}

void SlimmableWavenet::set_slim_value (double value)
{
    collect_retired();
    const auto widths = channels_for_value (value);

    // When the running network already has these widths, a staged one is dropped. If process took
    // it between the load and the exchange, the active pointer has changed and the loop looks
    // again, now breaking to prepare the requested widths anew.
    for (;;)
    {
        const auto* running = active_model.load (std::memory_order_acquire);
        if (running->channels != widths)
            break;
        delete staged_model.exchange (nullptr, std::memory_order_acq_rel); // a pending switch, never taken
        if (active_model.load (std::memory_order_acquire) == running)
            return;
        // The audio thread took the pending network just before it was dropped: look again.
    }

    // A switch to these widths is already waiting; preparing it again would only repeat the work.
    if (const auto* pending = staged_model.load (std::memory_order_acquire);
        pending != nullptr && pending->channels == widths)
        return;

    // Built and reset here, off the audio thread; any other pending network is freed without ever
    // running.
    auto next = prepare (widths);
    delete staged_model.exchange (next.release(), std::memory_order_acq_rel);
    // process may have retired a network while this one was being prepared.
    collect_retired();
}

void SlimmableWavenet::process (double** input, double** output, int num_frames) noexcept
{
    // Flushing lasts for this whole call.
    const FlushDenormals flush;
    // A new network is taken only while the slot for the old one is free, so nothing is
    // ever freed here.
    if (retired_model.load (std::memory_order_acquire) == nullptr)
        if (auto* next = staged_model.exchange (nullptr, std::memory_order_acq_rel))
        {
            // The old network goes to retired only while that slot is empty, so a second switch
            // waits until collect_retired has run.
            auto* previous = active_model.load (std::memory_order_relaxed);
            active_model.store (next, std::memory_order_release);
            retired_model.store (previous, std::memory_order_release);
        }
    auto& network = *active_model.load (std::memory_order_relaxed)->model;
    if (condition_model == nullptr)
    {
        network.process (input, output, num_frames);
        return;
    }

    // The condition model runs on every block, whichever network runs; pieces of the
    // prepared size keep its buffers within what they were sized for.
    const int piece = prepared_max_buffer_size;
    // Before reset or set_max_buffer_size there is no piece size and no sized condition buffers,
    // so the block is written as silence.
    if (piece <= 0 || num_frames <= 0)
    {
        for (int c = 0; c < out_channels; ++c)
            std::fill (output[c], output[c] + std::max (num_frames, 0), 0.0);
        return;
    }
    // Pieces of the prepared size: 1200 frames at 512 run as 512, 512 and 176.
    for (int start = 0; start < num_frames; start += piece)
    {
        const int n = std::min (piece, num_frames - start);
        for (int c = 0; c < in_channels; ++c)
            input_piece[static_cast<size_t> (c)] = input[c] + start;
        for (int c = 0; c < out_channels; ++c)
            output_piece[static_cast<size_t> (c)] = output[c] + start;
        condition_model->process (input_piece.data(), condition_output_ptrs.data(), n);
        // The condition output is converted to float in signal.block, which the network's
        // compute_condition reads during the call below.
        for (Eigen::Index c = 0; c < condition_signal.block.rows(); ++c)
            for (int t = 0; t < n; ++t)
                condition_signal.block (c, t) =
                    static_cast<float> (condition_output[static_cast<size_t> (c)][static_cast<size_t> (t)]);
        network.process (input_piece.data(), output_piece.data(), n);
    }
}

void SlimmableWavenet::size_condition (int max_buffer_size_)
{
    if (condition_model == nullptr)
        return;
    const int channels = condition_model->num_output_channels();
    // At least one column, so a block size of 0 still leaves room for settle_silence's single
    // frame.
    condition_output.assign (static_cast<size_t> (channels),
                             std::vector<double> (static_cast<size_t> (std::max (max_buffer_size_, 1))));
    // assign replaced the vectors, so the pointers are taken afresh.
    condition_output_ptrs.clear();
    for (auto& v : condition_output)
        condition_output_ptrs.push_back (v.data());
    condition_signal.block.setZero (channels, std::max (max_buffer_size_, 1));
}

// Allocates, so it runs only from reset and warm_up, never from process.
void SlimmableWavenet::settle_silence()
{
    if (condition_model == nullptr || prepared_max_buffer_size <= 0)
        return;
    // One more frame of silence after the warm-up: what the condition model then gives.
    std::vector<double> zeros (static_cast<size_t> (in_channels), 0.0);
    std::vector<double*> silent (static_cast<size_t> (in_channels));
    for (size_t c = 0; c < silent.size(); ++c)
        silent[c] = &zeros[c];
    condition_model->process (silent.data(), condition_output_ptrs.data(), 1);
    for (Eigen::Index c = 0; c < condition_signal.silence.size(); ++c)
        condition_signal.silence (c) = static_cast<float> (condition_output[static_cast<size_t> (c)][0]);
}

void SlimmableWavenet::reset (double sample_rate_, int max_buffer_size_)
{
    const FlushDenormals flush;
    // Recorded first, so networks built or prepared from here on use these settings.
    prepared_sample_rate = sample_rate_;
    prepared_max_buffer_size = max_buffer_size_;
    sample_rate = sample_rate_;
    has_sample_rate = true;
    DSP::set_max_buffer_size (max_buffer_size_);
    collect_retired();
    if (condition_model != nullptr)
    {
        size_condition (max_buffer_size_);
        // The condition model is reset and its silence output settled before the networks reset,
        // because their warm-up reads signal.silence.
        condition_model->reset (sample_rate_, max_buffer_size_);
        if (warm_up_on_reset)
            settle_silence();
    }
    active_model.load (std::memory_order_acquire)->model->reset (sample_rate_, max_buffer_size_);
    // A pending network is reset too, so a switch taken later matches the new rate and block size.
    if (auto* staged = staged_model.load (std::memory_order_acquire))
        staged->model->reset (sample_rate_, max_buffer_size_);
}

void SlimmableWavenet::set_max_buffer_size (int max_buffer_size_)
{
    DSP::set_max_buffer_size (max_buffer_size_);
    prepared_max_buffer_size = max_buffer_size_;
    // Without a reset so far, networks built later take the model file's expected rate.
    if (!(prepared_sample_rate > 0.0))
        prepared_sample_rate = expected_sample_rate;
    collect_retired();
    if (condition_model != nullptr)
    {
        size_condition (max_buffer_size_);
        condition_model->set_max_buffer_size (max_buffer_size_);
    }
    active_model.load (std::memory_order_acquire)->model->set_max_buffer_size (max_buffer_size_);
    if (auto* staged = staged_model.load (std::memory_order_acquire))
        staged->model->set_max_buffer_size (max_buffer_size_);
}

void SlimmableWavenet::warm_up()
{
    const FlushDenormals flush;
    if (condition_model != nullptr)
    {
        // The condition buffers need a block size; 4096 is used when none has been set.
        if (max_buffer_size == 0)
            set_max_buffer_size (4096);
        condition_model->warm_up();
        // The silence is settled after the condition model's warm-up and before the networks warm
        // up on it.
        settle_silence();
    }
    active_model.load (std::memory_order_acquire)->model->warm_up();
    if (auto* staged = staged_model.load (std::memory_order_acquire))
        staged->model->warm_up();
}

void SlimmableWavenet::set_warm_up_on_reset (bool should_warm_up)
{
    DSP::set_warm_up_on_reset (should_warm_up);
    if (condition_model != nullptr)
        condition_model->set_warm_up_on_reset (should_warm_up);
    // Networks prepared later take the flag from build_slim_wavenet.
    active_model.load (std::memory_order_acquire)->model->set_warm_up_on_reset (should_warm_up);
    if (auto* staged = staged_model.load (std::memory_order_acquire))
        staged->model->set_warm_up_on_reset (should_warm_up);
}

std::vector<int> SlimmableWavenet::get_active_channels() const
{
    // The widths of the network running when this is called; a pending switch taken later by
    // process changes the answer.
    return active_model.load (std::memory_order_acquire)->channels;
}

const DSP& SlimmableWavenet::get_active_model() const
{
    return *active_model.load (std::memory_order_acquire)->model;
}
} // namespace nam::slimmable_wavenet
