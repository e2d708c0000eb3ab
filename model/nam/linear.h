#pragma once

// "Linear": a finite impulse response filter, y[t] = sum over d < receptive_field of
// tap[d] x[t - d], plus an optional bias; every channel below min(in, out) runs the same
// taps on its own input, further outputs are silent.
//
// Two methods give the same result to within float rounding:
//  - direct: one dot product of receptive_field taps per sample;
//  - partitioned FFT: the first B taps (the head) are still a direct dot product per sample,
//    so there is no added latency; the rest are split into partitions of B taps, each
//    convolved with a block of B input samples by a transform of N = 2B points
//    (uniformly partitioned overlap-add with a frequency-domain delay line). B is 256 up to
//    2048 taps, 512 up to 8192, 1024 beyond.
// "implementation" "auto" takes direct up to 256 taps and partitioned beyond.
//
// "config": {"receptive_field": int, "bias": bool, "in_channels": 1, "out_channels": 1,
//            "implementation": "auto" | "direct" ("legacy", "old") | "fft" ("partitioned_fft",
//            "partitioned-fft")}, case-insensitive.
// "weights": the receptive_field taps (tap 0 multiplies the current sample), then the bias.

#include "model/nam/dsp.h"
#include "model/nam/model_config.h"

#include <Eigen/Dense>
#include <nlohmann/json.hpp>
#include <unsupported/Eigen/FFT>

#include <complex>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace nam
{
enum class LinearImplementation
{
    Auto = 0,
    Direct = 1,
    PartitionedFft = 2,
};

/** The method an "implementation" text names (case-insensitive). Throws std::runtime_error
    "Unsupported Linear implementation: <text as written>" for any other text. */
LinearImplementation parse_linear_implementation (const std::string& text);

/** The state of the partitioned convolution: built before audio runs, never resized in process. */
struct PartitionedFftState
{
    struct ChannelFftState
    {
        std::vector<float> input_block;                           ///< N floats; the first B the current block
        std::vector<std::vector<std::complex<float>>> delay_line; ///< spectra of past input blocks
        std::vector<float> output_ring;                           ///< ring_size floats of tail output ahead
        int fill_count = 0;
        int newest_index = 0;
    };

    Eigen::FFT<float> fft;
    int block_size = 0;
    int fft_size = 0;
    int head_size = 0;
    int num_partitions = 0;
    int ring_size = 0;
    std::int64_t sample_counter = 0;
    std::vector<std::vector<std::complex<float>>> partition_spectra;
    std::vector<ChannelFftState> channels;
    std::vector<std::complex<float>> accumulator;
    std::vector<float> time_buffer;

    /** B for a filter of receptive_field taps: 256, 512 or 1024. */
    static int block_size_for (int receptive_field) noexcept;
};

class Linear : public Buffer
{
public:
    /** Throws std::runtime_error "Params vector does not match expected size based on
        architecture parameters" unless weights hold receptive_field taps plus the bias. */
    Linear (int in_channels, int out_channels, int receptive_field, bool bias, LinearImplementation implementation,
            const std::vector<float>& weights, double expected_sample_rate);

    /** [audio thread] Never allocates within the prepared block size. */
    void process (double** input, double** output, int num_frames) noexcept override;
    /** Grows the histories and rebuilds the method's state (the partitioned tail restarts
        from silence; the head keeps its history). */
    void set_max_buffer_size (int max_buffer_size) override;

    LinearImplementation get_requested_implementation() const noexcept { return requested_implementation; }
    LinearImplementation get_active_implementation() const noexcept { return active_implementation; }
    /** The partitioned state, or null in direct mode. */
    const PartitionedFftState* get_fft_state() const noexcept { return fft_state.get(); }
    const std::vector<float>& get_taps() const noexcept { return taps; }
    float get_bias() const noexcept { return bias_value; }

private:
    void configure_implementation();
    void process_direct (int num_frames) noexcept;
    void process_partitioned (int num_frames) noexcept;
    void process_fft_block (PartitionedFftState::ChannelFftState& channel) noexcept;
    void write_outputs (double** output, int num_frames) const noexcept;

    Eigen::VectorXf reversed_taps;
    Eigen::VectorXf head_reversed_taps;
    float bias_value = 0.0f;
    std::vector<float> taps;
    LinearImplementation requested_implementation;
    LinearImplementation active_implementation = LinearImplementation::Direct;
    /** The file's receptive_field: 0 makes a filter whose output is the bias alone (the
        history then still keeps the current sample). */
    int tap_count;
    std::unique_ptr<PartitionedFftState> fft_state;
};

namespace linear
{
class LinearConfig : public ModelConfig
{
public:
    std::unique_ptr<DSP> create (std::vector<float> weights, double expected_sample_rate) override;

    int receptive_field = 0;
    bool bias = false;
    int in_channels = 1;
    int out_channels = 1;
    LinearImplementation implementation = LinearImplementation::Auto;
};

/** The parser registered under "Linear". "receptive_field" and "bias" are required (the
    JSON library's errors otherwise); a receptive field beyond the model-file limit is
    refused here. */
std::unique_ptr<ModelConfig> parse_linear_config (const nlohmann::json& config, double expected_sample_rate);
} // namespace linear
} // namespace nam
