/*
 * Runs a stacked LSTM one sample at a time: the constructor checks the sizes, refuses a short
 * weight list, charges memory and work, then lets each LSTMCell read its weights in turn through
 * one shared cursor before the output head takes the rest. Each cell keeps its cell state and its
 * hidden state between calls, so samples must be fed in order. process copies each frame's inputs
 * into input_vector, steps the cells from first to last, feeding each the hidden state of the one
 * before, and maps the last hidden state to the outputs through the head.
 */
#include "model/nam/lstm.h"

#include "model/nam/activations.h"
#include "model/nam/denormals.h"
#include "model/nam/json_util.h"
#include "model/nam/limits.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace nam::lstm
{
namespace
{
// A very negative z makes exp overflow to infinity and the result 0, not NaN.
float sigmoid (float z) noexcept
{
    return 1.0f / (1.0f + std::exp (-z));
}
} // namespace

// ---- LSTMCell ---------------------------------------------------------------------------------

long long LSTMCell::weight_count (long long input_size, long long hidden_size) noexcept
{
    // Gate weights 4h × (input + h), 4h gate biases, then h initial hidden and h initial cell
    // values; for input 1 and hidden 2 that is 24 + 8 + 2 + 2 = 36.
    return 4 * hidden_size * (input_size + hidden_size) + 6 * hidden_size;
}

// cursor is advanced past everything this cell reads, so the next cell or the head starts where
// this one stops.
LSTMCell::LSTMCell (int input_size_, int hidden_size_, const float*& cursor)
    : input_size (input_size_), hidden_size (hidden_size_)
{
    const int h = hidden_size, width = input_size + hidden_size;
    // Read row by row; rows 0..h are the input gate, h..2h forget, 2h..3h candidate, 3h..4h
    // output, as step uses them.
    gate_weight.resize (4 * h, width);
    for (int r = 0; r < 4 * h; ++r)
        for (int c = 0; c < width; ++c)
            gate_weight (r, c) = *cursor++;
    gate_bias.resize (4 * h);
    for (int r = 0; r < 4 * h; ++r)
        gate_bias (r) = *cursor++;
    // The first input_size entries are filled by each step; the tail holds the hidden state, here
    // its initial value from the weights.
    input_hidden.setZero (width);
    for (int j = 0; j < h; ++j)
        input_hidden (input_size + j) = *cursor++;
    cell_state.resize (h);
    for (int j = 0; j < h; ++j)
        cell_state (j) = *cursor++;
    gates.setZero (4 * h);
}

void LSTMCell::step (const Eigen::Ref<const Eigen::VectorXf>& x) noexcept
{
    const int h = hidden_size;
    // The tail still holds the previous hidden state, so the product sees [x; h_prev].
    input_hidden.head (input_size) = x;
    gates.noalias() = gate_weight * input_hidden;
    gates += gate_bias;
    for (int j = 0; j < h; ++j)
    {
        const float i = sigmoid (gates (j));
        const float f = sigmoid (gates (h + j));
        const float g = std::tanh (gates (2 * h + j));
        cell_state (j) = i * g + f * cell_state (j);
    }
    // Writing the new hidden state only after the product is safe because gates already holds
    // every value it needs.
    for (int j = 0; j < h; ++j)
        input_hidden (input_size + j) = sigmoid (gates (3 * h + j)) * std::tanh (cell_state (j));
}

// ---- LSTM -------------------------------------------------------------------------------------

long long LSTM::weight_count (int out_channels, int num_layers, int input_size, int hidden_size) noexcept
{
    long long count = 0;
    for (int l = 0; l < num_layers; ++l)
        count += LSTMCell::weight_count (l == 0 ? input_size : hidden_size, hidden_size);
    // The head adds hidden_size weights and one bias per output; one layer of input 1 and hidden 2
    // with one output needs 36 + 3 = 39.
    return count + static_cast<long long> (out_channels) * (hidden_size + 1LL);
}

LSTM::LSTM (int in_channels_, int out_channels_, int num_layers, int input_size, int hidden_size,
            const std::vector<float>& weights, double expected_sample_rate_)
    : DSP (in_channels_, out_channels_, expected_sample_rate_)
{
    if (num_layers < 0)
        throw std::runtime_error ("LSTM: num_layers (" + std::to_string (num_layers) + ") must not be negative");
    if (input_size < 1 || hidden_size < 1)
        throw std::runtime_error ("LSTM: input_size (" + std::to_string (input_size) + ") and hidden_size (" +
                                  std::to_string (hidden_size) + ") must be positive");
    limits::check ("a channel count", std::max (input_size, hidden_size), limits::max_channels);
    limits::charge_layers (num_layers);

    // Sizes are bounded above, so the count cannot overflow; a short list is refused before
    // anything is built or read.
    const long long needed = weight_count (out_channels, num_layers, input_size, hidden_size);
    // A longer list is accepted and its extra values are never read.
    if (static_cast<long long> (weights.size()) < needed)
        throw std::runtime_error ("LSTM: the weights end before the network does (" + std::to_string (weights.size()) +
                                  " given, " + std::to_string (needed) + " needed)");
    // The weights, and per cell its gates and its input-and-hidden vector beside them.
    const long long perCellState = 4LL * hidden_size + std::max (input_size, hidden_size) + 2LL * hidden_size;
    limits::charge_memory ((needed + num_layers * perCellState + 2LL * out_channels + input_size) *
                               static_cast<long long> (sizeof (float)),
                           "LSTM weights");
    // Per sample and cell: the gate product, five activations and the fixed cost of a step.
    // Per cell and unit three sigmoids and two tanh, on real values.
    using activations::ActivationType;
    const long long perUnitActivations = 3 * activations::work_per_value (ActivationType::Sigmoid) +
                                         2 * activations::work_per_value (ActivationType::Tanh);
    long long work = limits::product_work (out_channels, hidden_size) + out_channels + limits::layer_step_cost;
    for (int l = 0; l < num_layers; ++l)
        work += limits::product_work (4LL * hidden_size, (l == 0 ? input_size : hidden_size) + hidden_size) +
                4LL * hidden_size + hidden_size * perUnitActivations + limits::lstm_step_cost;
    limits::charge_work (work, "LSTM cells");

    input_vector.setZero (input_size);
    output_vector.setZero (out_channels);
    const float* cursor = weights.data();
    // Reserving first means the vector does not reallocate while the cells are built one after
    // another.
    layers.reserve (static_cast<size_t> (num_layers));
    for (int l = 0; l < num_layers; ++l)
        layers.emplace_back (l == 0 ? input_size : hidden_size, hidden_size, cursor);

    head_weight.resize (out_channels, hidden_size);
    // Head weights are read row by row, one row of hidden_size per output, then one bias per
    // output.
    for (int o = 0; o < out_channels; ++o)
        for (int j = 0; j < hidden_size; ++j)
            head_weight (o, j) = *cursor++;
    head_bias.resize (out_channels);
    for (int o = 0; o < out_channels; ++o)
        head_bias (o) = *cursor++;
}

int LSTM::warm_up_samples() const
{
    // Half a second at the rate the model was trained at. A rate from a file may be anything:
    // a value that is not a positive finite number counts as no rate at all.
    const double rate = expected_sample_rate;
    if (!(std::isfinite (rate) && rate > 0.0))
        return 1;
    // At 48000 Hz this gives 24000 samples; the clamp keeps at least 1 and at most the history
    // limit.
    const double half = std::floor (0.5 * rate);
    return static_cast<int> (std::clamp (half, 1.0, static_cast<double> (limits::max_history_length)));
}

void LSTM::process (double** input, double** output, int num_frames) noexcept
{
    const FlushDenormals flush;
    // Input channels beyond input_size are ignored; entries of input_vector beyond in_channels
    // stay at the zero set in the constructor.
    const int inputs = std::min (in_channels, static_cast<int> (input_vector.size()));
    for (int t = 0; t < num_frames; ++t)
    {
        for (int j = 0; j < inputs; ++j)
            input_vector (j) = static_cast<float> (input[j][t]);
        process_sample();
        for (int k = 0; k < out_channels; ++k)
            output[k][t] = output_sample (output_vector (k));
    }
}

void LSTM::process_sample() noexcept
{
    if (layers.empty())
    {
        // With no layers the model passes each input through to the output of the same index, up
        // to the smallest of the three counts, and leaves the other outputs at zero.
        const int passed = std::min ({in_channels, out_channels, static_cast<int> (input_vector.size())});
        output_vector.setZero();
        output_vector.head (passed) = input_vector.head (passed);
        return;
    }
    layers.front().step (input_vector);
    for (size_t l = 1; l < layers.size(); ++l)
        layers[l].step (layers[l - 1].hidden());
    if (out_channels == 1)
        output_vector (0) = head_weight.row (0).dot (layers.back().hidden()) + head_bias (0);
    else
    {
        output_vector.noalias() = head_weight * layers.back().hidden();
        output_vector += head_bias;
    }
}

// ---- configuration ----------------------------------------------------------------------------

std::unique_ptr<DSP> LSTMConfig::create (std::vector<float> weights, double expected_sample_rate)
{
    return std::make_unique<LSTM> (in_channels, out_channels, num_layers, input_size, hidden_size, weights,
                                   expected_sample_rate);
}

std::unique_ptr<ModelConfig> parse_lstm_config (const nlohmann::json& config, double /*expected_sample_rate*/)
{
    auto result = std::make_unique<LSTMConfig>();
    // at throws the JSON library's error when a required key is missing; the channel counts
    // default to 1, and the sample rate argument is not used.
    result->num_layers = json_int (config.at ("num_layers"));
    result->input_size = json_int (config.at ("input_size"));
    result->hidden_size = json_int (config.at ("hidden_size"));
    result->in_channels = json_int_or (config, "in_channels", 1);
    result->out_channels = json_int_or (config, "out_channels", 1);
    return result;
}
} // namespace nam::lstm
