#pragma once

// "LSTM": a stack of long short-term memory layers run one sample at a time, and a linear
// head from the last layer's hidden state to the outputs.
//
// One layer (input x of I values, H units), per frame:
//   gates = W [x; h] + b, in the order i (input), f (forget), g (cell candidate), o (output)
//   c = sigmoid(i) tanh(g) + sigmoid(f) c
//   h = sigmoid(o) tanh(c)
// The first layer's input is the frame's input channels (I = "input_size"), every later
// layer's input the hidden state of the layer before (I = H).
//
// "config": {"num_layers": int, "input_size": int, "hidden_size": int,
//            "in_channels": 1, "out_channels": 1}
// "weights", per layer: W row by row (4H rows of I + H), b (4H), the start hidden state h
// (H), the start cell state c (H); then the head, row by row (out x H), and its bias (out).
// Values left over after the head are ignored; a list too short is refused.
//
// The states run on from frame to frame and block to block; reset does not restore the
// start states but warms the model up with half a second of silence at the model's own rate.

#include "model/nam/dsp.h"
#include "model/nam/model_config.h"

#include <Eigen/Dense>
#include <nlohmann/json.hpp>

#include <memory>
#include <vector>

namespace nam::lstm
{
class LSTMCell
{
public:
    /** Reads this layer's weights from cursor (see above) and advances it past them. */
    LSTMCell (int input_size, int hidden_size, const float*& cursor);

    /** Weights one layer of this shape takes. */
    static long long weight_count (long long input_size, long long hidden_size) noexcept;

    /** [audio thread] Runs one frame with x (input_size values). */
    void step (const Eigen::Ref<const Eigen::VectorXf>& x) noexcept;

    /** The layer's output: its hidden state, without a copy. */
    auto hidden() const noexcept { return input_hidden.tail (hidden_size); }
    Eigen::VectorXf get_hidden_state() const { return hidden(); }
    const Eigen::VectorXf& get_cell_state() const noexcept { return cell_state; }
    int get_input_size() const noexcept { return input_size; }
    int get_hidden_size() const noexcept { return hidden_size; }

private:
    int input_size;
    int hidden_size;
    Eigen::MatrixXf gate_weight;
    Eigen::VectorXf gate_bias;
    Eigen::VectorXf input_hidden; ///< [x; h]
    Eigen::VectorXf gates;
    Eigen::VectorXf cell_state;
};

class LSTM : public DSP
{
public:
    /** Throws std::runtime_error "LSTM: ..." for a negative layer count, sizes below 1, and a
        weight list shorter than the network (checked before anything is built). */
    LSTM (int in_channels, int out_channels, int num_layers, int input_size, int hidden_size,
          const std::vector<float>& weights, double expected_sample_rate);

    /** [audio thread] Never allocates. */
    void process (double** input, double** output, int num_frames) noexcept override;
    /** Half a second at the model's own rate, at least 1 and at most the history limit of
        model files (a rate that is not a positive finite number counts as none: 1). */
    int warm_up_samples() const override;

    /** Weights a network of this shape takes. */
    static long long weight_count (int out_channels, int num_layers, int input_size, int hidden_size) noexcept;

    int get_num_layers() const noexcept { return static_cast<int> (layers.size()); }
    const LSTMCell& get_layer (int index) const { return layers.at (static_cast<size_t> (index)); }

private:
    void process_sample() noexcept;

    Eigen::MatrixXf head_weight;
    Eigen::VectorXf head_bias;
    std::vector<LSTMCell> layers;
    Eigen::VectorXf input_vector;
    Eigen::VectorXf output_vector;
};

class LSTMConfig : public ModelConfig
{
public:
    std::unique_ptr<DSP> create (std::vector<float> weights, double expected_sample_rate) override;

    int num_layers = 0;
    int input_size = 0;
    int hidden_size = 0;
    int in_channels = 1;
    int out_channels = 1;
};

/** The parser registered under "LSTM"; "num_layers", "input_size" and "hidden_size" are
    required (the JSON library's errors otherwise). */
std::unique_ptr<ModelConfig> parse_lstm_config (const nlohmann::json& config, double expected_sample_rate);
} // namespace nam::lstm
