// Built twice: ZEL_SIMD_VARIANT=generic (baseline x86-64, SSE2) and
// ZEL_SIMD_VARIANT=avx2 (-mavx2 -mfma). See dsp/Convolution.cpp for the dispatch.

#include "dsp/Convolution.h"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#ifndef ZEL_SIMD_VARIANT
#define ZEL_SIMD_VARIANT generic
#endif

namespace dsp
{
namespace ZEL_SIMD_VARIANT
{
namespace
{
#if defined(__AVX2__) && defined(__FMA__)
constexpr size_t width = 8;
using Vec = __m256;
inline Vec zero() noexcept
{
    return _mm256_setzero_ps();
}
inline Vec load (const float* p) noexcept
{
    return _mm256_loadu_ps (p);
}
inline Vec multiplyAdd (Vec a, Vec b, Vec acc) noexcept
{
    return _mm256_fmadd_ps (a, b, acc);
}
inline float sum (Vec a, Vec b) noexcept
{
    const Vec s = _mm256_add_ps (a, b);
    __m128 q = _mm_add_ps (_mm256_castps256_ps128 (s), _mm256_extractf128_ps (s, 1));
    q = _mm_add_ps (q, _mm_movehl_ps (q, q));
    q = _mm_add_ss (q, _mm_shuffle_ps (q, q, 0x55));
    return _mm_cvtss_f32 (q);
}
#elif defined(__SSE2__)
constexpr size_t width = 4;
using Vec = __m128;
inline Vec zero() noexcept
{
    return _mm_setzero_ps();
}
inline Vec load (const float* p) noexcept
{
    return _mm_loadu_ps (p);
}
inline Vec multiplyAdd (Vec a, Vec b, Vec acc) noexcept
{
    return _mm_add_ps (_mm_mul_ps (a, b), acc);
}
inline float sum (Vec a, Vec b) noexcept
{
    __m128 q = _mm_add_ps (a, b);
    q = _mm_add_ps (q, _mm_movehl_ps (q, q));
    q = _mm_add_ss (q, _mm_shuffle_ps (q, q, 0x55));
    return _mm_cvtss_f32 (q);
}
#else
constexpr size_t width = 1;
using Vec = float;
inline Vec zero() noexcept
{
    return 0.0f;
}
inline Vec load (const float* p) noexcept
{
    return *p;
}
inline Vec multiplyAdd (Vec a, Vec b, Vec acc) noexcept
{
    return a * b + acc;
}
inline float sum (Vec a, Vec b) noexcept
{
    return a + b;
}
#endif

constexpr size_t step = 2 * width;

// The vector sum, then the taps past the last whole step in order.
inline double finish (Vec a, Vec b, const float* taps, const float* x, size_t from, size_t numTaps) noexcept
{
    float result = sum (a, b);
    for (size_t i = from; i < numTaps; ++i)
        result += taps[i] * x[i];
    return static_cast<double> (result);
}
} // namespace

void convolve (const float* taps, size_t numTaps, const float* signal, double* output, size_t numFrames) noexcept
{
    const size_t vectorTaps = numTaps - numTaps % step;
    const size_t groupedFrames = numFrames - numFrames % 4;

    // Four outputs at a time share each load of the taps; every output keeps its
    // own two accumulators, so its arithmetic is the same as in the single loop.
    for (size_t k = 0; k < groupedFrames; k += 4)
    {
        const float* x0 = signal + k;
        const float* x1 = x0 + 1;
        const float* x2 = x0 + 2;
        const float* x3 = x0 + 3;
        Vec a0 = zero(), b0 = zero(), a1 = zero(), b1 = zero();
        Vec a2 = zero(), b2 = zero(), a3 = zero(), b3 = zero();

        for (size_t i = 0; i < vectorTaps; i += step)
        {
            const Vec t = load (taps + i);
            const Vec u = load (taps + i + width);
            a0 = multiplyAdd (t, load (x0 + i), a0);
            b0 = multiplyAdd (u, load (x0 + i + width), b0);
            a1 = multiplyAdd (t, load (x1 + i), a1);
            b1 = multiplyAdd (u, load (x1 + i + width), b1);
            a2 = multiplyAdd (t, load (x2 + i), a2);
            b2 = multiplyAdd (u, load (x2 + i + width), b2);
            a3 = multiplyAdd (t, load (x3 + i), a3);
            b3 = multiplyAdd (u, load (x3 + i + width), b3);
        }

        output[k] = finish (a0, b0, taps, x0, vectorTaps, numTaps);
        output[k + 1] = finish (a1, b1, taps, x1, vectorTaps, numTaps);
        output[k + 2] = finish (a2, b2, taps, x2, vectorTaps, numTaps);
        output[k + 3] = finish (a3, b3, taps, x3, vectorTaps, numTaps);
    }

    for (size_t k = groupedFrames; k < numFrames; ++k)
    {
        const float* x = signal + k;
        Vec a = zero(), b = zero();
        for (size_t i = 0; i < vectorTaps; i += step)
        {
            a = multiplyAdd (load (taps + i), load (x + i), a);
            b = multiplyAdd (load (taps + i + width), load (x + i + width), b);
        }
        output[k] = finish (a, b, taps, x, vectorTaps, numTaps);
    }
}
} // namespace ZEL_SIMD_VARIANT
} // namespace dsp
