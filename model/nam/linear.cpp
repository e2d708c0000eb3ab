#include "model/nam/linear.h"

#include "model/nam/denormals.h"
#include "model/nam/json_util.h"
#include "model/nam/limits.h"

#include <algorithm>
#include <cmath>
#include <cctype>
#include <stdexcept>
#include <utility>

namespace nam
{
namespace
{
/** Taps up to which "auto" chooses the direct method. */
constexpr int directUpTo = 256;

long long partition_count (int receptive_field, int block_size) noexcept
{
    const int head = std::min (block_size, receptive_field);
    return receptive_field <= block_size ? 0 : (receptive_field - head + block_size - 1) / block_size;
}
} // namespace

LinearImplementation parse_linear_implementation (const std::string& text)
{
    std::string lower;
    for (const char c : text)
        lower.push_back (static_cast<char> (std::tolower (static_cast<unsigned char> (c))));
    if (lower == "auto")
        return LinearImplementation::Auto;
    if (lower == "direct" || lower == "legacy" || lower == "old")
        return LinearImplementation::Direct;
    if (lower == "fft" || lower == "partitioned_fft" || lower == "partitioned-fft")
        return LinearImplementation::PartitionedFft;
    throw std::runtime_error ("Unsupported Linear implementation: " + text);
}

int PartitionedFftState::block_size_for (int receptive_field) noexcept
{
    return receptive_field <= 2048 ? 256 : receptive_field <= 8192 ? 512 : 1024;
}

// ---- Linear -----------------------------------------------------------------------------------

namespace
{
/** The history the Buffer keeps: the taps, but at least the current sample. Refuses a tap
    list that does not match the weights first, before any history is made. */
int checked_history (int receptive_field, bool bias, const std::vector<float>& weights)
{
    if (receptive_field < 0)
        throw std::runtime_error ("Linear: receptive_field (" + std::to_string (receptive_field) +
                                  ") must not be negative");
    limits::check ("a receptive field", receptive_field, limits::max_history_length);
    const auto expected = static_cast<size_t> (receptive_field) + (bias ? 1u : 0u);
    if (weights.size() != expected)
        throw std::runtime_error ("Params vector does not match expected size based on architecture parameters");
    return std::max (receptive_field, 1);
}

LinearImplementation chosen (LinearImplementation requested, int receptive_field) noexcept
{
    if (requested != LinearImplementation::Auto)
        return requested;
    return receptive_field <= directUpTo ? LinearImplementation::Direct : LinearImplementation::PartitionedFft;
}

/** Counts what the filter holds besides its histories, and the work per sample, before any
    of it is made. */
void charge_filter (int in_channels, int out_channels, int receptive_field, LinearImplementation method)
{
    const long long floatBytes = static_cast<long long> (sizeof (float));
    const long long channels = std::min (in_channels, out_channels);
    const int block = PartitionedFftState::block_size_for (receptive_field);
    const long long head = std::min (block, receptive_field);
    // The taps as given and reversed, and the reversed head.
    limits::charge_memory ((2LL * receptive_field + head) * floatBytes, "Linear taps");
    if (method != LinearImplementation::PartitionedFft)
    {
        limits::charge_work (channels * receptive_field, "Linear taps");
        return;
    }
    // Spectra of the partitions and, per channel, a delay line of as many spectra, an input
    // block and an output ring; the accumulator, the time buffer and the transform's plan.
    // The state is rebuilt at every reset, the old one released first.
    const long long n = 2LL * block;
    const long long partitions = partition_count (receptive_field, block);
    const long long spectrumBytes = n * static_cast<long long> (sizeof (std::complex<float>));
    limits::charge_memory (partitions * spectrumBytes * (1 + channels) + channels * (n + 4LL * block) * floatBytes +
                               3 * spectrumBytes + n * floatBytes,
                           "partitioned convolution");
    // Per sample: the head's dot product and the ring; per block of B samples: one forward
    // and one inverse transform (about 5 N log2 N each) and a product per partition.
    long long log2n = 0;
    while ((1LL << log2n) < n)
        ++log2n;
    const long long perBlock = partitions > 0 ? 4 * n * partitions + 10 * n * log2n + 2 * n : 0;
    limits::charge_work (channels * (head + 2 + perBlock / block), "partitioned convolution");
}
} // namespace

Linear::Linear (int in_channels_, int out_channels_, int receptive_field_, bool bias,
                LinearImplementation implementation, const std::vector<float>& weights, double expected_sample_rate_)
    : Buffer (in_channels_, out_channels_, checked_history (receptive_field_, bias, weights), expected_sample_rate_),
      requested_implementation (implementation), tap_count (receptive_field_)
{
    charge_filter (in_channels, out_channels, tap_count, chosen (requested_implementation, tap_count));

    taps.assign (weights.begin(), weights.begin() + tap_count);
    reversed_taps.resize (tap_count);
    for (int i = 0; i < tap_count; ++i)
        reversed_taps (i) = weights[static_cast<size_t> (tap_count - 1 - i)];
    bias_value = bias ? weights[static_cast<size_t> (tap_count)] : 0.0f;
    configure_implementation();
}

void Linear::set_max_buffer_size (int max_buffer_size_)
{
    Buffer::set_max_buffer_size (max_buffer_size_);
    configure_implementation();
}

void Linear::configure_implementation()
{
    active_implementation = chosen (requested_implementation, tap_count);

    // The old state goes before the new one is built, so a reset never holds two.
    fft_state.reset();
    if (active_implementation == LinearImplementation::Direct)
        return;

    auto state = std::make_unique<PartitionedFftState>();
    const int b = PartitionedFftState::block_size_for (tap_count);
    const int n = 2 * b;
    state->block_size = b;
    state->fft_size = n;
    state->head_size = std::min (b, tap_count);
    state->num_partitions = static_cast<int> (partition_count (tap_count, b));
    state->ring_size = 4 * b;
    state->sample_counter = 0;

    head_reversed_taps.resize (state->head_size);
    for (int i = 0; i < state->head_size; ++i)
        head_reversed_taps (i) = taps[static_cast<size_t> (state->head_size - 1 - i)];

    std::vector<float> padded (static_cast<size_t> (n));
    state->partition_spectra.assign (static_cast<size_t> (state->num_partitions),
                                     std::vector<std::complex<float>> (static_cast<size_t> (n)));
    for (int p = 0; p < state->num_partitions; ++p)
    {
        std::fill (padded.begin(), padded.end(), 0.0f);
        const int first = state->head_size + p * b;
        const int last = std::min (tap_count, first + b); // the last partition may be partly filled
        std::copy (taps.begin() + first, taps.begin() + last, padded.begin());
        auto& spectrum = state->partition_spectra[static_cast<size_t> (p)];
        state->fft.fwd (spectrum.data(), padded.data(), n);
        // Finite taps near the float range can sum to an infinite spectrum, which would turn
        // every output into NaN: such taps run directly.
        for (const auto& bin : spectrum)
            if (! std::isfinite (bin.real()) || ! std::isfinite (bin.imag()))
            {
                active_implementation = LinearImplementation::Direct;
                return;
            }
    }

    const int channels = std::min (in_channels, out_channels);
    state->channels.resize (static_cast<size_t> (channels));
    for (auto& channel : state->channels)
    {
        channel.input_block.assign (static_cast<size_t> (n), 0.0f);
        channel.delay_line.assign (static_cast<size_t> (state->num_partitions),
                                   std::vector<std::complex<float>> (static_cast<size_t> (n)));
        channel.output_ring.assign (static_cast<size_t> (state->ring_size), 0.0f);
        channel.fill_count = 0;
        channel.newest_index = 0;
    }
    state->accumulator.assign (static_cast<size_t> (n), {});
    state->time_buffer.assign (static_cast<size_t> (n), 0.0f);

    // The transform engine builds its plans and scratch buffers on first use: do that now,
    // so that the audio thread finds them ready.
    if (state->num_partitions > 0)
    {
        state->fft.fwd (state->accumulator.data(), state->time_buffer.data(), n);
        std::fill (state->accumulator.begin(), state->accumulator.end(), std::complex<float>{});
        state->fft.inv (state->time_buffer.data(), state->accumulator.data(), n);
    }
    fft_state = std::move (state);
}

void Linear::process (double** input, double** output, int num_frames) noexcept
{
    const FlushDenormals flush;
    if (num_frames <= 0)
        return;
    update_buffers (input, num_frames);
    if (active_implementation == LinearImplementation::PartitionedFft && fft_state != nullptr)
        process_partitioned (num_frames);
    else
        process_direct (num_frames);
    write_outputs (output, num_frames);
    advance_input_buffer (num_frames);
}

void Linear::process_direct (int num_frames) noexcept
{
    const int channels = std::min (in_channels, out_channels);
    for (int c = 0; c < channels; ++c)
    {
        const float* history = input_buffers[static_cast<size_t> (c)].data();
        auto& out = output_buffers[static_cast<size_t> (c)];
        for (int i = 0; i < num_frames; ++i)
        {
            const Eigen::Map<const Eigen::VectorXf> window (history + input_buffer_offset + i - tap_count + 1,
                                                            tap_count);
            out[static_cast<size_t> (i)] = window.dot (reversed_taps) + bias_value;
        }
    }
}

void Linear::process_partitioned (int num_frames) noexcept
{
    auto& state = *fft_state;
    const int channels = std::min (in_channels, out_channels);
    const int head = state.head_size;
    for (int i = 0; i < num_frames; ++i)
    {
        const auto slot = static_cast<size_t> (state.sample_counter % state.ring_size);
        for (int c = 0; c < channels; ++c)
        {
            auto& channel = state.channels[static_cast<size_t> (c)];
            const float* history = input_buffers[static_cast<size_t> (c)].data() + input_buffer_offset + i;

            const float tail = channel.output_ring[slot];
            channel.output_ring[slot] = 0.0f;
            const float direct =
                head > 0 ? Eigen::Map<const Eigen::VectorXf> (history - head + 1, head).dot (head_reversed_taps) : 0.0f;
            output_buffers[static_cast<size_t> (c)][static_cast<size_t> (i)] = direct + bias_value + tail;

            if (state.num_partitions > 0)
            {
                channel.input_block[static_cast<size_t> (channel.fill_count++)] = *history;
                if (channel.fill_count == state.block_size)
                    process_fft_block (channel);
            }
        }
        ++state.sample_counter;
    }
}

void Linear::process_fft_block (PartitionedFftState::ChannelFftState& channel) noexcept
{
    auto& state = *fft_state;
    const int n = state.fft_size;
    const int partitions = state.num_partitions;

    // The newest block's spectrum goes into the delay line; each partition meets the block
    // as many blocks old as the partition is far from the head.
    auto& newest = channel.delay_line[static_cast<size_t> (channel.newest_index)];
    state.fft.fwd (newest.data(), channel.input_block.data(), n);

    std::fill (state.accumulator.begin(), state.accumulator.end(), std::complex<float>{});
    for (int p = 0; p < partitions; ++p)
    {
        const int age = (channel.newest_index - p + partitions) % partitions;
        const auto& spectrum = state.partition_spectra[static_cast<size_t> (p)];
        const auto& past = channel.delay_line[static_cast<size_t> (age)];
        for (int k = 0; k < n; ++k)
            state.accumulator[static_cast<size_t> (k)] +=
                spectrum[static_cast<size_t> (k)] * past[static_cast<size_t> (k)];
    }
    state.fft.inv (state.time_buffer.data(), state.accumulator.data(), n);

    // Overlap-add into the frames ahead: the block ends at the current frame and the first
    // partition starts head_size taps back, so its contribution starts at the next frame.
    // Kept non-negative whatever the sizes.
    const std::int64_t ring = state.ring_size;
    const std::int64_t start = state.sample_counter + state.head_size - state.block_size + 1;
    for (int j = 0; j < n - 1; ++j)
    {
        const std::int64_t index = ((start + j) % ring + ring) % ring;
        channel.output_ring[static_cast<size_t> (index)] += state.time_buffer[static_cast<size_t> (j)];
    }

    std::fill (channel.input_block.begin(), channel.input_block.begin() + state.block_size, 0.0f);
    channel.newest_index = (channel.newest_index + 1) % partitions;
    channel.fill_count = 0;
}

void Linear::write_outputs (double** output, int num_frames) const noexcept
{
    const int channels = std::min (in_channels, out_channels);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < num_frames; ++i)
            output[c][i] = output_sample (output_buffers[static_cast<size_t> (c)][static_cast<size_t> (i)]);
    for (int c = channels; c < out_channels; ++c)
        std::fill (output[c], output[c] + num_frames, 0.0);
}

// ---- configuration ----------------------------------------------------------------------------

namespace linear
{
std::unique_ptr<DSP> LinearConfig::create (std::vector<float> weights, double expected_sample_rate)
{
    return std::make_unique<Linear> (in_channels, out_channels, receptive_field, bias, implementation, weights,
                                     expected_sample_rate);
}

std::unique_ptr<ModelConfig> parse_linear_config (const nlohmann::json& config, double /*expected_sample_rate*/)
{
    auto result = std::make_unique<LinearConfig>();
    result->receptive_field = json_int (config.at ("receptive_field"));
    result->bias = config.at ("bias").get<bool>();
    result->in_channels = json_int_or (config, "in_channels", 1);
    result->out_channels = json_int_or (config, "out_channels", 1);
    result->implementation = parse_linear_implementation (
        config.contains ("implementation") ? config.at ("implementation").get<std::string>() : std::string ("auto"));
    limits::check ("a receptive field", result->receptive_field, limits::max_history_length);
    return result;
}
} // namespace linear
} // namespace nam
