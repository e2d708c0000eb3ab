#pragma once

// The model interface every neural model of the engine implements, and the
// per-channel input history that finite-impulse-response style models build on.
//
// Lifecycle: construct (from a model file, see model_file.h), then `reset` with the
// host rate and the largest block on the loading or message thread, then `process`
// block by block on the audio thread with 1 .. max_buffer_size frames.

#include <vector>

namespace nam
{
/** Base of every model. On its own it is a pass-through model: input c goes to
    output c, surplus outputs are silent. Samples cross the model boundary as double;
    everything inside is computed in float. */
class DSP
{
public:
    /** Throws std::runtime_error "Channel counts must be positive" when either count is below 1.
        expected_sample_rate is the rate the model was trained at, -1 when unknown. */
    DSP (int in_channels, int out_channels, double expected_sample_rate);
    virtual ~DSP() = default;

    /** Runs warm_up_samples() samples of silence through process, in blocks of the max buffer
        size (4096 when none is set yet). Allocates its temporaries: never call it on the audio thread. */
    virtual void warm_up();

    /** [audio thread] input holds num_input_channels() pointers, output num_output_channels()
        pointers, each to num_frames samples; 1 <= num_frames <= the max buffer size given to
        the last reset. Input and output may be the same buffers. Never allocates. */
    virtual void process (double** input, double** output, int num_frames) noexcept;

    /** Samples of silence that bring the model to a settled state; 0 here. */
    virtual int warm_up_samples() const { return 0; }

    /** Stores the host rate, sizes the model for blocks of up to max_buffer_size frames and,
        when warm-up on reset is set (the default), warms the model up. Must precede the first
        process and follow every change of rate or block size. */
    virtual void reset (double sample_rate, int max_buffer_size);

    virtual void set_warm_up_on_reset (bool should_warm_up);

    /** Stores the largest block. Models with per-block storage override it to size that
        storage (and call the base). */
    virtual void set_max_buffer_size (int max_buffer_size);

    int num_input_channels() const noexcept { return in_channels; }
    int num_output_channels() const noexcept { return out_channels; }
    double get_expected_sample_rate() const noexcept { return expected_sample_rate; }

    /** Metadata from the model file; the engine never reads these back. */
    void set_loudness (double value);
    /** Narrowed to float (a value beyond the float range becomes an infinity). */
    void set_input_level (double value_dbu);
    /** Narrowed to float (a value beyond the float range becomes an infinity). */
    void set_output_level (double value_dbu);

    bool has_loudness_value() const noexcept { return has_loudness; }
    double get_loudness() const noexcept { return loudness; }
    bool has_input_level_value() const noexcept { return has_input_level; }
    float get_input_level() const noexcept { return input_level_dbu; }
    bool has_output_level_value() const noexcept { return has_output_level; }
    float get_output_level() const noexcept { return output_level_dbu; }

    /** Host rate of the last reset, -1 before the first. */
    double get_sample_rate() const noexcept { return sample_rate; }
    bool has_host_sample_rate() const noexcept { return has_sample_rate; }
    int get_max_buffer_size() const noexcept { return max_buffer_size; }
    bool get_warm_up_on_reset() const noexcept { return warm_up_on_reset; }

protected:
    /** A model output sample as it leaves the model: an overflow inside the network (finite
        weights can still multiply past the float range) becomes silence, never an infinity
        or NaN in the host's audio. */
    static double output_sample (float value) noexcept
    {
        return value - value == 0.0f ? static_cast<double> (value) : 0.0;
    }

    bool has_loudness = false;
    double loudness = 0.0;
    double expected_sample_rate;
    bool has_sample_rate = false;
    double sample_rate = -1.0;
    int max_buffer_size = 0;
    bool warm_up_on_reset = true;
    int in_channels;
    int out_channels;
    bool has_input_level = false;
    float input_level_dbu = 0.0f;
    bool has_output_level = false;
    float output_level_dbu = 0.0f;
};

/** A model that keeps a history of past input per channel, for models whose output frame
    depends on the last receptive_field input samples.

    A subclass's process: update_buffers (input, n); compute output frame i from history
    indices input_buffer_offset + i - receptive_field + 1 .. input_buffer_offset + i of each
    channel; write the outputs; advance_input_buffer (n).

    Histories are at least 32 x n + receptive_field samples long, so a rewind (a copy of
    receptive_field samples per channel) happens about once per 32 blocks. set_max_buffer_size
    grows them for the largest block ahead of time, so process never allocates within it. */
class Buffer : public DSP
{
public:
    /** Throws std::invalid_argument when receptive_field is below 1 or too large to index. */
    Buffer (int in_channels, int out_channels, int receptive_field, double expected_sample_rate);

    /** Also grows the histories (clearing them when they grow) and the output scratch
        vectors for blocks of max_buffer_size frames. Overrides must call it. */
    void set_max_buffer_size (int max_buffer_size) override;

    int get_receptive_field() const noexcept { return receptive_field; }

protected:
    /** [audio thread] Writes the block into the histories (rewinding first when it would
        not fit) and clears the output scratch vectors to num_frames zeros. Allocates only
        for a block longer than the prepared maximum (a caller error). */
    virtual void update_buffers (double** input, int num_frames);

    /** [audio thread] Moves the last receptive_field samples to the start of every history. */
    virtual void rewind_buffers() noexcept;

    void advance_input_buffer (int num_frames) noexcept { input_buffer_offset += num_frames; }

    int receptive_field;
    int input_buffer_offset;
    std::vector<std::vector<float>> input_buffers;
    std::vector<std::vector<float>> output_buffers;

private:
    /** Grows every history shorter than required to the next power of two (at least 2)
        and clears it. Allocates only when a history grows. */
    void ensure_history_length (long long required);
};
} // namespace nam
