// Built three times: ZEL_SIMD_VARIANT=generic (baseline x86-64, SSE2), avx2 (-mavx2 -mfma)
// and avx512 (AVX-512F on top). See dsp/Convolution.cpp for the dispatch.

#include "dsp/Convolution.h"

#include <cmath>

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
#if defined(__AVX512F__) && defined(__FMA__)
// One 16-lane vector holds what the AVX2 build keeps in its two 8-lane accumulators
// (taps i and i + 8 of every step of 16), and the sum adds its halves as that build adds
// its two vectors: every output is bit-identical to the AVX2 build.
using Vec16 = __m512;
inline Vec16 zero16() noexcept
{
    return _mm512_setzero_ps();
}
inline Vec16 load16 (const float* p) noexcept
{
    return _mm512_loadu_ps (p);
}
inline Vec16 multiplyAdd16 (Vec16 a, Vec16 b, Vec16 acc) noexcept
{
    return _mm512_fmadd_ps (a, b, acc);
}
inline float sum16 (Vec16 a) noexcept
{
    const __m256 s = _mm256_add_ps (_mm512_castps512_ps256 (a), _mm256_castpd_ps (_mm512_maskz_extractf64x4_pd ((__mmask8)0xFF, _mm512_castps_pd (a), 1)));
    __m128 q = _mm_add_ps (_mm256_castps256_ps128 (s), _mm256_extractf128_ps (s, 1));
    q = _mm_add_ps (q, _mm_movehl_ps (q, q));
    q = _mm_add_ss (q, _mm_shuffle_ps (q, q, 0x55));
    return _mm_cvtss_f32 (q);
}
#define ZEL_CONVOLVE_WIDE 1
#endif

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

/** c + a b for the taps past the last whole step. With FMA hardware it is one fused
    multiply-add, spelled out so that no build's optimiser turns the loop into separate
    multiplies and in-order additions (which round differently from build to build). */
inline float tapAdd (float a, float b, float c) noexcept
{
#if defined(__FMA__)
    return std::fma (a, b, c);
#else
    return c + a * b;
#endif
}

// The vector sum, then the taps past the last whole step in order.
inline double finish (Vec a, Vec b, const float* taps, const float* x, size_t from, size_t numTaps) noexcept
{
    float result = sum (a, b);
    for (size_t i = from; i < numTaps; ++i)
        result = tapAdd (taps[i], x[i], result);
    return static_cast<double> (result);
}
} // namespace

#if ZEL_CONVOLVE_WIDE
/** Outputs k .. k + 7 with 16-lane vectors; the arithmetic of each is that of the loops below. */
inline void convolveEight (const float* taps, size_t numTaps, size_t vectorTaps, const float* signal, double* output,
                           size_t k) noexcept
{
    Vec16 acc[8];
    for (auto& a : acc)
        a = zero16();
    const float* x = signal + k;
    for (size_t i = 0; i < vectorTaps; i += step)
    {
        const Vec16 t = load16 (taps + i);
        for (size_t f = 0; f < 8; ++f)
            acc[f] = multiplyAdd16 (t, load16 (x + f + i), acc[f]);
    }
    for (size_t f = 0; f < 8; ++f)
    {
        float result = sum16 (acc[f]);
        for (size_t i = vectorTaps; i < numTaps; ++i)
            result = tapAdd (taps[i], x[f + i], result);
        output[k + f] = static_cast<double> (result);
    }
}
#endif

void convolve (const float* taps, size_t numTaps, const float* signal, double* output, size_t numFrames) noexcept
{
    const size_t vectorTaps = numTaps - numTaps % step;
    size_t first = 0;
#if ZEL_CONVOLVE_WIDE
    static_assert (step == 16, "a 16-lane vector stands for the two accumulators of one step");
    for (; first + 8 <= numFrames; first += 8)
        convolveEight (taps, numTaps, vectorTaps, signal, output, first);
#endif
    const size_t groupedFrames = numFrames - (numFrames - first) % 4;

    // Four outputs at a time share each load of the taps; every output keeps its
    // own two accumulators, so its arithmetic is the same as in the single loop.
    for (size_t k = first; k < groupedFrames; k += 4)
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
