#pragma once

// The inner loop of the Lanczos ring resampler when its phases come from a small table:
// one 24-tap dot product per output. Built three times (baseline x86-64, AVX2/FMA and
// AVX-512) and picked at run time in dsp/Resampler.cpp; pure C++17.

namespace dsp
{
inline constexpr int kLanczosTaps = 24;

/** Kernel signature: output[n] = sum over i < 24 of coefficients[rows[n] x 24 + i] x windows[n][i],
    for n < count. Allocation-free. [audio thread] */
using LanczosDotProducts = void (*) (const double* coefficients, const int* rows, const double* const* windows,
                                     double* output, int count) noexcept;

namespace generic
{
void lanczosDotProducts (const double*, const int*, const double* const*, double*, int) noexcept;
}
namespace avx2
{
void lanczosDotProducts (const double*, const int*, const double* const*, double*, int) noexcept;
}
namespace avx512
{
void lanczosDotProducts (const double*, const int*, const double* const*, double*, int) noexcept;
}
} // namespace dsp
