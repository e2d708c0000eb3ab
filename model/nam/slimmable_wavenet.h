#pragma once

// The slimmable WaveNet: a general WaveNet whose layer arrays can run at fewer channels
// than they were trained with. The model file holds the full network's weights; a narrower
// network keeps the weights of the first channels of every channel dimension (the method
// "slice_channels_uniform"), and a slimming value between 0 and 1 picks each array's width
// from its "allowed_channels" (every width from 1 to "channels" when none are given).
//
// Where a block of weights holds two stacked halves (a gated or blended convolution's
// activation and gate halves, a modulation's scale and shift halves), the narrow network
// keeps the first channels of each half, so each half stays what it was.
//
// Switching: set_slim_value builds and prepares the narrower network on the calling
// (message) thread and posts it; the audio thread picks it up at the start of its next
// block with one atomic exchange and hands the network it ran back through a second slot.
// That one is freed on the message thread (by the next set_slim_value, reset,
// collect_retired or the destructor), so the audio thread never allocates or frees.
//
// The condition model ("condition_dsp"), when there is one, does not slim: it is built once
// from the file and runs here, ahead of whichever network runs, which takes the condition
// from it. A network prepared for a switch warms up on the condition the model gave for
// silence at the last warm-up.

#include "model/nam/dsp.h"
#include "model/nam/model_config.h"
#include "model/nam/slimmable.h"
#include "model/nam/wavenet/config.h"

#include <Eigen/Dense>
#include <nlohmann/json.hpp>

#include <atomic>
#include <memory>
#include <vector>

namespace nam::slimmable_wavenet
{
class SlimmableWavenetConfig : public ModelConfig
{
public:
    /** Refers to config, which must outlive create (the loader keeps the document alive
        until the model is built, so the file is read in place, not copied). */
    SlimmableWavenetConfig (const nlohmann::json& config_, double expected_sample_rate_)
        : config (&config_), expected_sample_rate (expected_sample_rate_)
    {
    }

    /** Reads the WaveNet configuration (its "model" member when it has one) and the arrays'
        "slimmable" objects, and builds the model at full width. Throws std::runtime_error
        "SlimmableWavenet: unsupported slimmable method '<m>'" for a "slimmable" object
        whose "method" is not "slice_channels_uniform" (an empty one included), the
        constructor's checks and whatever the WaveNet reader and constructor throw. */
    std::unique_ptr<DSP> create (std::vector<float> weights, double expected_sample_rate) override;

    const nlohmann::json* config;
    double expected_sample_rate;
};

class SlimmableWavenet : public DSP, public SlimmableModel
{
public:
    /** A network prepared for the audio thread, with the width of each array. */
    struct StagedSlimModel
    {
        std::shared_ptr<DSP> model;
        std::vector<int> channels;
    };

    /** Checks, each a std::runtime_error "SlimmableWavenet: ...": one allowed list per array;
        at least one array; every non-empty list strictly ascending and ending at the array's
        channels; at least one non-empty list; no post-stack head. Then builds the full-width
        network and makes it active. */
    SlimmableWavenet (std::vector<wavenet::LayerArrayParams> layer_arrays,
                      std::vector<std::vector<int>> per_array_allowed_channels, int in_channels, float head_scale,
                      bool with_head, std::unique_ptr<DSP> condition_dsp, std::vector<float> weights,
                      double expected_sample_rate);
    ~SlimmableWavenet() override;

    /** [message thread] Warms up the condition model, then the active and the staged network. */
    void warm_up() override;
    /** [audio thread] Switches to a staged network first, if one is waiting; then runs the
        active one. Never allocates or frees. */
    void process (double** input, double** output, int num_frames) noexcept override;
    /** [message thread] Records rate and size for later networks and resets the active and
        the staged network. Must not run during process. */
    void reset (double sample_rate, int max_buffer_size) override;
    /** [message thread] Records the size for later networks and sizes the active and the
        staged network, so the model serves as a condition model its parent prepares. */
    void set_max_buffer_size (int max_buffer_size) override;
    /** [message thread] Stores the flag here and on the active and the staged network. */
    void set_warm_up_on_reset (bool should_warm_up) override;

    /** [message thread] Stages the network for the widths value chooses: built from the
        full weights and reset with the last reset's rate and size, here and now. Asking for
        the running widths drops a pending switch; asking again for the staged widths does
        nothing. On an exception (a width this network cannot be sliced to) nothing changes. */
    void set_slim_value (double value) override;
    /** Every value at which some array's width changes, ascending, each once. */
    std::vector<double> get_slim_points() const override;

    /** One width per array: the full width for an array without a list, else entry
        min (n - 1, floor (n x value)) of its list of n (0 below 0, the last for NaN). */
    std::vector<int> channels_for_value (double value) const;

    /** A complete WaveNet for these widths, taking its condition from this model's condition
        model (it has none of its own). Throws
        std::runtime_error for a network that cannot be sliced (head kernel size other
        than 1, grouped convolutions, a width outside 1 .. channels). */
    std::unique_ptr<DSP> build_slim_wavenet (const std::vector<int>& channels) const;

    /** [message thread] Frees the network the audio thread has switched away from. */
    void collect_retired();

    /** [message thread] Widths of the network that runs. */
    std::vector<int> get_active_channels() const;
    /** [message thread] The network that runs. */
    const DSP& get_active_model() const;
    /** [message thread] True while a prepared network waits for the audio thread. */
    bool has_staged_model() const noexcept { return staged_model.load (std::memory_order_acquire) != nullptr; }
    /** [message thread] The prepared network waiting for the audio thread, or null. */
    const StagedSlimModel* get_staged_model() const noexcept { return staged_model.load (std::memory_order_acquire); }
    /** [message thread] True while a network the audio thread left waits to be freed. */
    bool has_retired_model() const noexcept { return retired_model.load (std::memory_order_acquire) != nullptr; }

    const std::vector<wavenet::LayerArrayParams>& get_layer_arrays() const noexcept { return layer_arrays; }
    /** The one condition model every network takes its condition from, or null. */
    const DSP* get_condition_dsp() const noexcept { return condition_model.get(); }

    /** What the condition model hands the networks: [audio thread] fills block per block;
        [message thread] silence is its last frame after a warm-up, on which a network
        prepared for a switch warms up. */
    struct ConditionSignal
    {
        Eigen::MatrixXf block;
        Eigen::VectorXf silence;
    };

private:
    std::vector<wavenet::LayerArrayParams> slim_layer_arrays (const std::vector<int>& channels) const;
    std::vector<float> slice_weights (const std::vector<wavenet::LayerArrayParams>& narrow) const;
    std::unique_ptr<StagedSlimModel> prepare (const std::vector<int>& channels) const;
    /** [message thread] Sizes the condition model's output for blocks of max_buffer_size. */
    void size_condition (int max_buffer_size);
    /** [message thread] Records what the warmed-up condition model gives for silence. */
    void settle_silence();

    std::vector<wavenet::LayerArrayParams> layer_arrays;
    std::vector<std::vector<int>> per_array_allowed_channels;
    float head_scale;
    bool with_head;
    std::unique_ptr<DSP> condition_model;
    std::vector<float> weights;
    ConditionSignal condition_signal;
    std::vector<std::vector<double>> condition_output;
    std::vector<double*> condition_output_ptrs, input_piece, output_piece;

    /** [audio thread] writes, [message thread] reads: the network that runs. */
    std::atomic<StagedSlimModel*> active_model{nullptr};
    /** [message thread] posts, [audio thread] takes: a prepared network, or null. */
    std::atomic<StagedSlimModel*> staged_model{nullptr};
    /** [audio thread] hands back (only when empty), [message thread] frees: the network
        the audio thread switched away from. */
    std::atomic<StagedSlimModel*> retired_model{nullptr};

    int prepared_max_buffer_size = 0;
    double prepared_sample_rate = 0.0;
};
} // namespace nam::slimmable_wavenet
