#include "model/nam/dsp.h"

#include "model/nam/denormals.h"
#include "model/nam/json_util.h"
#include "model/nam/limits.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace nam
{
// ---- DSP ------------------------------------------------------------------------------------

DSP::DSP (int in_channels_, int out_channels_, double expected_sample_rate_)
    : expected_sample_rate (expected_sample_rate_), in_channels (in_channels_), out_channels (out_channels_)
{
    if (in_channels <= 0 || out_channels <= 0)
        throw std::runtime_error ("Channel counts must be positive");
    limits::check ("a channel count", std::max (in_channels, out_channels), limits::max_channels);
}

void DSP::warm_up()
{
    const FlushDenormals flush;
    if (max_buffer_size == 0)
        set_max_buffer_size (4096);

    const int samples = warm_up_samples();
    if (samples <= 0)
        return;

    const int block = std::max (1, max_buffer_size);
    std::vector<std::vector<double>> inputs (static_cast<size_t> (in_channels), std::vector<double> (block, 0.0));
    std::vector<std::vector<double>> outputs (static_cast<size_t> (out_channels), std::vector<double> (block, 0.0));
    std::vector<double*> inputPointers, outputPointers;
    for (auto& v : inputs)
        inputPointers.push_back (v.data());
    for (auto& v : outputs)
        outputPointers.push_back (v.data());

    // Whole blocks of silence: somewhat more than `samples` when it is not a multiple of block.
    for (long long done = 0; done < samples; done += block)
        process (inputPointers.data(), outputPointers.data(), block);
}

void DSP::process (double** input, double** output, int num_frames) noexcept
{
    const FlushDenormals flush;
    const int passed = std::min (in_channels, out_channels);
    for (int c = 0; c < passed; ++c)
        if (output[c] != input[c])
            std::copy (input[c], input[c] + num_frames, output[c]);
    for (int c = passed; c < out_channels; ++c)
        std::fill (output[c], output[c] + num_frames, 0.0);
}

void DSP::reset (double sample_rate_, int max_buffer_size_)
{
    const FlushDenormals flush;
    sample_rate = sample_rate_;
    has_sample_rate = true;
    set_max_buffer_size (max_buffer_size_);
    if (warm_up_on_reset)
        warm_up();
}

void DSP::set_warm_up_on_reset (bool should_warm_up)
{
    warm_up_on_reset = should_warm_up;
}

void DSP::set_max_buffer_size (int max_buffer_size_)
{
    max_buffer_size = max_buffer_size_;
}

void DSP::set_loudness (double value)
{
    loudness = value;
    has_loudness = true;
}

void DSP::set_input_level (double value_dbu)
{
    input_level_dbu = narrow_to_float (value_dbu);
    has_input_level = true;
}

void DSP::set_output_level (double value_dbu)
{
    output_level_dbu = narrow_to_float (value_dbu);
    has_output_level = true;
}

// ---- Buffer ---------------------------------------------------------------------------------

namespace
{
// Largest history we agree to index with an int (a few times the largest plausible need).
constexpr long long maxHistoryLength = 1LL << 30;

/** The length ensure_history_length gives a history that must hold `required` samples. */
long long rounded_history_length (long long required)
{
    long long length = 2;
    while (length < required)
        length *= 2;
    return length;
}

int checkedReceptiveField (int receptive_field, int in_channels, int out_channels)
{
    if (receptive_field < 1 || 32LL * receptive_field > maxHistoryLength / 2)
        throw std::invalid_argument ("Buffer: receptive_field (" + std::to_string (receptive_field) +
                                     ") must be between 1 and " + std::to_string (maxHistoryLength / 64));
    limits::check ("a receptive field", receptive_field, limits::max_history_length);
    // Each history holds, once reset for a reference block, the larger of what the
    // constructor makes and the power of two a reference block grows it to (the old one is
    // released before the new one is made); the output scratch holds a block per output.
    const long long built = 32LL * receptive_field;
    const long long required = 32LL * limits::reference_block_size + receptive_field;
    const long long perChannel = built >= required ? built : rounded_history_length (required);
    const auto floatBytes = static_cast<long long> (sizeof (float));
    limits::charge_memory ((perChannel * floatBytes + limits::large_allocation_overhead_bytes) * in_channels +
                               limits::block_bytes (out_channels),
                           "input history");
    // Writing the block into the histories and, about once per 32 blocks, a rewind.
    limits::charge_work (2LL * in_channels + out_channels, "input history");
    return receptive_field;
}
} // namespace

Buffer::Buffer (int in_channels_, int out_channels_, int receptive_field_, double expected_sample_rate_)
    : DSP (in_channels_, out_channels_, expected_sample_rate_),
      receptive_field (checkedReceptiveField (receptive_field_, in_channels_, out_channels_)), input_buffer_offset (receptive_field_)
{
    input_buffers.assign (static_cast<size_t> (in_channels),
                          std::vector<float> (32 * static_cast<size_t> (receptive_field), 0.0f));
    output_buffers.resize (static_cast<size_t> (out_channels));
}

void Buffer::ensure_history_length (long long required)
{
    for (auto& history : input_buffers)
    {
        if (static_cast<long long> (history.size()) >= required)
            continue;
        const long long length = rounded_history_length (required);
        if (length > maxHistoryLength)
            throw std::length_error ("Buffer: input history of " + std::to_string (required) + " samples is too long");
        // The contents are cleared anyway: release the old storage before taking the new,
        // so that a growing history never holds both.
        std::vector<float>().swap (history);
        history.assign (static_cast<size_t> (length), 0.0f);
    }
}

void Buffer::set_max_buffer_size (int max_buffer_size_)
{
    if (max_buffer_size_ < 0)
        throw std::invalid_argument ("Buffer: max buffer size must not be negative");
    DSP::set_max_buffer_size (max_buffer_size_);
    if (max_buffer_size_ == 0)
        return;
    ensure_history_length (32LL * max_buffer_size_ + receptive_field);
    for (auto& scratch : output_buffers)
        scratch.reserve (static_cast<size_t> (max_buffer_size_));
}

void Buffer::update_buffers (double** input, int num_frames)
{
    ensure_history_length (32LL * num_frames + receptive_field);

    if (input_buffer_offset + static_cast<long long> (num_frames) > static_cast<long long> (input_buffers[0].size()))
        rewind_buffers();

    for (size_t c = 0; c < input_buffers.size(); ++c)
    {
        float* history = input_buffers[c].data() + input_buffer_offset;
        for (int i = 0; i < num_frames; ++i)
            history[i] = static_cast<float> (input[c][i]);
    }

    for (auto& scratch : output_buffers)
        scratch.assign (static_cast<size_t> (num_frames), 0.0f);
}

void Buffer::rewind_buffers() noexcept
{
    if (input_buffer_offset <= receptive_field)
        return; // already at the start: nothing to move

    for (auto& history : input_buffers)
        std::copy (history.begin() + (input_buffer_offset - receptive_field), history.begin() + input_buffer_offset,
                   history.begin());
    input_buffer_offset = receptive_field;
}
} // namespace nam
