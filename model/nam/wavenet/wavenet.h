#pragma once

// The general WaveNet: one or more layer arrays (an input 1x1, a stack of layers
// (layer.h) and a head convolution each), an optional post-stack head, a head scale and an
// optional condition model that turns the input into the condition signal (without one,
// the condition is the input itself).
//
// Weights, in stream order: for each layer array its input 1x1, its layers, its head
// convolution; then each convolution of the post-stack head; then one value, the head
// scale (which replaces the configuration's "head_scale"). The list must be used up
// exactly: "Weight mismatch: ..." otherwise.
//
// Receptive field (warm_up_samples): the condition model's warm-up (1 without one, the
// current sample) + for every layer array the sum of its layers' (kernel size - 1) x dilation
// plus (head kernel size - 1) + for the post-stack head the sum of (kernel size - 1). An
// output sample depends on exactly that many input samples, the current one included.

#include "model/nam/conv.h"
#include "model/nam/dsp.h"
#include "model/nam/wavenet/config.h"
#include "model/nam/wavenet/layer.h"

#include <Eigen/Dense>

#include <memory>
#include <optional>
#include <vector>

namespace nam::wavenet
{
class LayerArray
{
public:
    explicit LayerArray (const LayerArrayParams& params);

    void set_max_buffer_size (int max_buffer_size);
    void set_weights (const float*& cursor);
    long long get_weight_count() const noexcept;
    static long long count_weights (const LayerArrayParams& params);

    /** [audio thread] layer_input: input_size rows; condition: condition_size rows. The head
        inputs must be set (set_head_inputs or clear_head_inputs) first. */
    void process (const ConstMatrixView& layer_input, const ConstMatrixView& condition, int num_frames) noexcept;

    /** [audio thread] Head inputs start as zeros (the first array) ... */
    void clear_head_inputs (int num_frames) noexcept { head_inputs.leftCols (num_frames).setZero(); }
    /** [audio thread] ... or as the preceding array's head output. */
    void set_head_inputs (const Eigen::MatrixXf& previous_head_output, int num_frames) noexcept;

    const Eigen::MatrixXf& get_layer_outputs() const noexcept { return layers.back().get_output_next_layer(); }
    const Eigen::MatrixXf& get_head_outputs() const noexcept { return head_rechannel.get_output(); }
    int get_receptive_field() const noexcept;

    int get_input_size() const noexcept { return rechannel.get_in_channels(); }
    int get_channels() const noexcept { return rechannel.get_out_channels(); }
    int get_head_input_channels() const noexcept { return head_input_channels; }
    int get_head_size() const noexcept { return head_rechannel.get_out_channels(); }
    int get_num_layers() const noexcept { return static_cast<int> (layers.size()); }
    const Layer& get_layer (int index) const { return layers.at (static_cast<size_t> (index)); }

private:
    PointwiseConv rechannel;
    std::vector<Layer> layers;
    Eigen::MatrixXf head_inputs;
    DilatedConv head_rechannel;
    int head_input_channels;
};

class PostStackHead
{
public:
    /** Throws std::runtime_error "WaveNet Head: ..." for empty kernel sizes, a kernel size
        below 1 or an activation that cannot be made. */
    explicit PostStackHead (const PostStackHeadParams& params);

    void set_max_buffer_size (int max_buffer_size);
    void set_weights (const float*& cursor);
    long long get_weight_count() const noexcept;
    static long long count_weights (const PostStackHeadParams& params);

    /** [audio thread] Activates input in place (in_channels rows), then runs the chain. */
    void process (MatrixView input, int num_frames) noexcept;
    const Eigen::MatrixXf& get_output() const noexcept { return convs.back().get_output(); }
    int get_receptive_field() const noexcept;

    int get_in_channels() const noexcept { return in_channels; }
    int get_out_channels() const noexcept { return out_channels; }

private:
    std::vector<DilatedConv> convs;
    std::vector<ChannelActivation> activations;
    int in_channels;
    int out_channels;
};

class WaveNet : public DSP
{
public:
    /** Builds the arrays, the head and the weights. Besides the messages of the layers, the
        convolutions and the head: "WaveNet requires at least one layer array", the
        condition-model and head checks, "channels of layer <i> (...) doesn't match head_size
        of preceding layer (...!", shape checks between neighbouring arrays ("WaveNet: ..."),
        and the two "Weight mismatch: ..." messages; all std::runtime_error. The weight count
        is checked before any layer is built, so a short list never makes a large network. */
    WaveNet (int in_channels, const std::vector<LayerArrayParams>& layer_arrays, float head_scale, bool with_head,
             std::optional<PostStackHeadParams> head_params, std::vector<float> weights,
             std::unique_ptr<DSP> condition_dsp, double expected_sample_rate, int external_condition_channels = 0);

    /** [audio thread] Blocks longer than the prepared size are run in pieces of that size;
        before the first reset or set_max_buffer_size the output is silence. Never allocates. */
    void process (double** input, double** output, int num_frames) noexcept override;
    int warm_up_samples() const override { return receptive_field; }
    void set_warm_up_on_reset (bool should_warm_up) override;
    /** Sizes every buffer (and the condition model) for blocks of up to max_buffer_size frames
        and clears the convolution histories and the block buffers (so that their memory is
        touched here, not first on the audio thread). */
    void set_max_buffer_size (int max_buffer_size) override;

    float get_head_scale() const noexcept { return head_scale; }
    int get_receptive_field() const noexcept { return receptive_field; }
    int get_num_layer_arrays() const noexcept { return static_cast<int> (layer_arrays.size()); }
    const LayerArray& get_layer_array (int index) const { return layer_arrays.at (static_cast<size_t> (index)); }
    bool has_post_stack_head() const noexcept { return head != nullptr; }
    const DSP* get_condition_dsp() const noexcept { return condition_dsp.get(); }

    /** Weights a network of these arrays and head takes, head scale included, computed from
        the parameters alone (throws as the layers would for sizes that make no sense). */
    static long long count_weights (const std::vector<LayerArrayParams>& layer_arrays,
                                    const std::optional<PostStackHeadParams>& head_params);

protected:
    /** [audio thread] Fills condition (or leaves the input to serve as condition). */
    virtual void compute_condition (int num_frames) noexcept;
    /** [audio thread] input (c, t) = the sample of channel c at frame t, as float. */
    virtual void load_input (double** input, int num_frames) noexcept;
    virtual int condition_input_channels() const noexcept { return static_cast<int> (input.rows()); }
    /** With external_condition_channels above 0 (and no condition model), the condition
        rows compute_condition must fill for each block; otherwise empty. */
    Eigen::MatrixXf& condition_buffer() noexcept { return condition; }

private:
    void process_block (double** input, double** output, int num_frames) noexcept;
    const Eigen::MatrixXf& condition_signal() const noexcept
    {
        return condition_dsp != nullptr || external_condition > 0 ? condition : input;
    }

    Eigen::MatrixXf input;
    Eigen::MatrixXf condition;
    std::unique_ptr<DSP> condition_dsp;
    int external_condition = 0;
    std::vector<std::vector<double>> condition_input;
    std::vector<std::vector<double>> condition_output;
    std::vector<double*> condition_input_ptrs;
    std::vector<double*> condition_output_ptrs;
    std::vector<LayerArray> layer_arrays;
    float head_scale;
    std::unique_ptr<PostStackHead> head;
    Eigen::MatrixXf head_input;
    int receptive_field = 0;
    int prepared_frames = 0;
    std::vector<double*> input_piece, output_piece; // channel pointers of one piece of a long block
};
} // namespace nam::wavenet
