#pragma once

// The hot loops of the fixed-shape WaveNet (a2_fast.h), built three times from
// a2_fast_kernels.simd.cpp: `generic` for any x86-64 CPU, `avx2` with AVX2/FMA and
// `avx512` with AVX-512F. A model picks one table at construction and calls it from process.
//
// Signals are planar: channel c of frame t at c x stride + t, so consecutive frames of one
// channel form one vector (8 or 16 frames); every plane has 16 frames of padding at its
// end, which the kernels may read and write when they round a block up to whole vectors.
// A history is a ring of `mask + 1` frames followed by a mirror tail that repeats the
// ring's first frames, so any run of up to the prepared block length starting at a ring
// index can be read in one piece.

namespace nam::wavenet::a2_fast
{
/** One layer over one block. Weights are laid out for the kernels: tap k's N x N matrix
    column by column (input i to output o at k*N*N + i*N + o), tap 0 the oldest input;
    the 1x1 matrix the same way (i*N + o). */
struct LayerRun
{
    const float* history; // this layer's input history (ring plus mirror tail)
    int mask;             // ring frames - 1
    int start;            // ring index of block frame 0 at lookback 0
    int history_stride;   // floats from one history plane to the next
    int block_stride;     // floats from one plane of head_sum to the next
    int dilation;
    const float* conv_weights; // K x N x N
    const float* conv_bias;    // N
    const float* mixin;        // N
    const float* conv1x1;      // N x N
    const float* conv1x1_bias; // N
    const float* input;        // the block's input samples (the condition), n
    float* head_sum;           // n x N, += activations
    // The layer's output, residual_in + 1x1 (activations) + bias, channel o of frame t read
    // from residual_in + o x residual_in_stride + t and written to the same place in
    // residual_out (the next layer's history, or a block buffer). Both have room for the
    // lanes past the block.
    const float* residual_in;
    int residual_in_stride;
    float* residual_out;
    int residual_out_stride;
    int num_frames;
};

/** The head over one block: output[i] = scale x (bias + sum over taps k, channels c of
    weights[k*N + c] x g(i - 15 + k)[c]), g the head history. */
struct HeadRun
{
    const float* history;
    int mask;
    int start;            // ring index of block frame 0 at lookback 0
    int history_stride;   // floats from one history plane to the next
    const float* weights; // 16 x N, tap-major
    float bias;
    float scale;
    float* output; // n
    int num_frames;
};

using LayerKernel = void (*) (const LayerRun&) noexcept;
using HeadKernel = void (*) (const HeadRun&) noexcept;

struct KernelTable
{
    LayerKernel layer_n3_k6;
    LayerKernel layer_n3_k15;
    LayerKernel layer_n8_k6;
    LayerKernel layer_n8_k15;
    HeadKernel head_n3;
    HeadKernel head_n8;
    const char* name;
};

namespace generic
{
const KernelTable& kernel_table() noexcept;
}
namespace avx2
{
const KernelTable& kernel_table() noexcept;
}
namespace avx512
{
const KernelTable& kernel_table() noexcept;
}
} // namespace nam::wavenet::a2_fast
