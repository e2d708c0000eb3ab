#pragma once

// Direct-form FIR kernel of the cabinet stage: single-precision dot products of
// the reversed taps with a sliding window of the history. Built three times (baseline
// x86-64, AVX2/FMA and AVX-512) and picked at run time; pure C++17.

#include <cstddef>

namespace dsp
{
/** output[k] = sum over i < numTaps of taps[i] x signal[k + i], for k < numFrames.
    `signal` must hold numFrames + numTaps - 1 values. Every output is computed the
    same way wherever it lies in the block, so splitting a block changes nothing.
    Allocation-free. [audio thread] */
void convolve (const float* taps, size_t numTaps, const float* signal, double* output, size_t numFrames) noexcept;

/** Name of the kernel `convolve` runs on this CPU ("avx512", "avx2" or "generic"). */
const char* convolutionKernelName() noexcept;

namespace generic
{
void convolve (const float* taps, size_t numTaps, const float* signal, double* output, size_t numFrames) noexcept;
}
namespace avx2
{
void convolve (const float* taps, size_t numTaps, const float* signal, double* output, size_t numFrames) noexcept;
}
namespace avx512
{
void convolve (const float* taps, size_t numTaps, const float* signal, double* output, size_t numFrames) noexcept;
}
} // namespace dsp
