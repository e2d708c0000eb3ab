// Built three times: ZEL_SIMD_VARIANT=generic (baseline x86-64, SSE2), avx2 (-mavx2 -mfma)
// and avx512 (AVX-512F on top). See dsp/Resampler.cpp for the dispatch.

#include "dsp/ResamplerKernel.h"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#ifndef ZEL_SIMD_VARIANT
// Without a variant name from the build, this unit compiles into the generic namespace.
#define ZEL_SIMD_VARIANT generic
#endif

namespace dsp
{
namespace ZEL_SIMD_VARIANT
{
// For each output n, takes row rows[n] of 24 coefficients and forms its dot product with the 24
// samples at windows[n]. Every load is unaligned, so neither pointer needs any alignment. Each
// variant adds in its own order (and the AVX2 one fuses multiply and add), so results may differ
// in the lowest bits between variants.
void lanczosDotProducts (const double* coefficients, const int* rows, const double* const* windows, double* output,
                         int count) noexcept
{
    static_assert (kLanczosTaps == 24, "the loops below are unrolled for 24 taps");
    for (int n = 0; n < count; ++n)
    {
        const double* c = coefficients + rows[n] * kLanczosTaps;
        const double* x = windows[n];
#if defined(__AVX2__) && defined(__FMA__)
        // Three chains of two four-lane multiply-adds each, then one horizontal sum.
        __m256d a = _mm256_mul_pd (_mm256_loadu_pd (c), _mm256_loadu_pd (x));
        // Three independent accumulators keep the multiply-adds from waiting on one another: a
        // covers taps 0-3 and 12-15, b 4-7 and 16-19, d 8-11 and 20-23.
        __m256d b = _mm256_mul_pd (_mm256_loadu_pd (c + 4), _mm256_loadu_pd (x + 4));
        __m256d d = _mm256_mul_pd (_mm256_loadu_pd (c + 8), _mm256_loadu_pd (x + 8));
        a = _mm256_fmadd_pd (_mm256_loadu_pd (c + 12), _mm256_loadu_pd (x + 12), a);
        b = _mm256_fmadd_pd (_mm256_loadu_pd (c + 16), _mm256_loadu_pd (x + 16), b);
        d = _mm256_fmadd_pd (_mm256_loadu_pd (c + 20), _mm256_loadu_pd (x + 20), d);
        const __m256d s4 = _mm256_add_pd (_mm256_add_pd (a, b), d);
        // Folds four lanes to two, then the next line folds two to one.
        const __m128d s2 = _mm_add_pd (_mm256_castpd256_pd128 (s4), _mm256_extractf128_pd (s4, 1));
        output[n] = _mm_cvtsd_f64 (_mm_add_sd (s2, _mm_unpackhi_pd (s2, s2)));
#elif defined(__SSE2__)
        // Four interleaved partial sums (two SSE2 pairs).
        __m128d a = _mm_mul_pd (_mm_loadu_pd (c), _mm_loadu_pd (x));
        __m128d b = _mm_mul_pd (_mm_loadu_pd (c + 2), _mm_loadu_pd (x + 2));
        // i runs 4, 8, 12, 16, 20: a takes taps i and i+1, b takes i+2 and i+3, so all 24 taps are
        // summed.
        for (int i = 4; i < kLanczosTaps; i += 4)
        {
            a = _mm_add_pd (a, _mm_mul_pd (_mm_loadu_pd (c + i), _mm_loadu_pd (x + i)));
            b = _mm_add_pd (b, _mm_mul_pd (_mm_loadu_pd (c + i + 2), _mm_loadu_pd (x + i + 2)));
        }
        const __m128d s = _mm_add_pd (a, b);
        output[n] = _mm_cvtsd_f64 (_mm_add_sd (s, _mm_unpackhi_pd (s, s)));
#else
        // Four partial sums, combined as (0+2)+(1+3), follow the lane layout of the SSE2 path.
        double s[4] = {};
        for (int i = 0; i < kLanczosTaps; ++i)
            s[i % 4] += c[i] * x[i];
        output[n] = (s[0] + s[2]) + (s[1] + s[3]);
#endif
    }
}
} // namespace ZEL_SIMD_VARIANT
} // namespace dsp
