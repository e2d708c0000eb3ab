// Kernels of the fixed-shape WaveNet (see a2_fast_kernels.h). This file is compiled three
// times: ZEL_SIMD_VARIANT=generic for the x86-64 baseline (SSE2), avx2 with -mavx2 -mfma and
// avx512 with AVX-512F on top. Everything lives in a namespace named after the variant.
//
// Both widths (N = 3 and 8) run on planar signals: every broadcast weight of a tap is
// multiplied with vectors of consecutive frames of one input channel, the activations go
// straight through the 1x1 into the residual, and the head sums its 16 taps the same way.

#include "model/nam/wavenet/a2_fast_kernels.h"

#include <cstddef>

#if defined(__AVX2__) && defined(__FMA__)
#include <immintrin.h>
#define ZEL_A2_AVX2 1
#else
#include <emmintrin.h>
#define ZEL_A2_AVX2 0
#endif
#if ZEL_A2_AVX2 && defined(__AVX512F__)
#define ZEL_A2_AVX512 1
#else
#define ZEL_A2_AVX512 0
#endif

#ifndef ZEL_SIMD_VARIANT
#error "ZEL_SIMD_VARIANT must name the build of this kernel file (generic, avx2 or avx512)"
#endif

namespace nam::wavenet::a2_fast
{
namespace ZEL_SIMD_VARIANT
{
namespace
{
constexpr float leaky_slope = 0.01f;

// ---- plane vectors ----------------------------------------------------------------------
//
// Signals are planar: a plane vector holds W consecutive frames of one channel (W = 16
// with AVX-512, 8 otherwise). A layer runs in groups of W frames (G groups at a time,
// sharing each broadcast weight). A block that is not a multiple of W is rounded up: the
// extra lanes read padding or older history and are never stored where a real frame is,
// so every frame is computed the same way whatever the block length. Each lane does the
// same multiply-adds in the same order in every build with FMA, so the AVX-512 and AVX2
// builds give identical output.

#if ZEL_A2_AVX512
using PV = __m512;
constexpr int W = 16;
inline PV pload (const float* p) noexcept
{
    return _mm512_loadu_ps (p);
}
inline void pstore (float* p, PV a) noexcept
{
    _mm512_storeu_ps (p, a);
}
inline PV psplat (float x) noexcept
{
    return _mm512_set1_ps (x);
}
inline PV pmadd (PV a, PV b, PV c) noexcept
{
    return _mm512_fmadd_ps (a, b, c);
}
inline PV padd (PV a, PV b) noexcept
{
    return _mm512_add_ps (a, b);
}
inline PV pmul (PV a, PV b) noexcept
{
    return _mm512_mul_ps (a, b);
}
inline PV pmax (PV a, PV b) noexcept
{
    return _mm512_maskz_max_ps ((__mmask16)0xFFFF, a, b); // _mm512_max_ps trips a false GCC 12 warning
}
constexpr int n3_groups = 2;
constexpr int n8_groups = 2; // 32 registers: 16 accumulators, the inputs and a weight
#elif ZEL_A2_AVX2
using PV = __m256;
constexpr int W = 8;
inline PV pload (const float* p) noexcept
{
    return _mm256_loadu_ps (p);
}
inline void pstore (float* p, PV a) noexcept
{
    _mm256_storeu_ps (p, a);
}
inline PV psplat (float x) noexcept
{
    return _mm256_set1_ps (x);
}
inline PV pmadd (PV a, PV b, PV c) noexcept
{
    return _mm256_fmadd_ps (a, b, c);
}
inline PV padd (PV a, PV b) noexcept
{
    return _mm256_add_ps (a, b);
}
inline PV pmul (PV a, PV b) noexcept
{
    return _mm256_mul_ps (a, b);
}
inline PV pmax (PV a, PV b) noexcept
{
    return _mm256_max_ps (a, b);
}
constexpr int n3_groups = 2;
constexpr int n8_groups = 1; // 16 registers: 8 accumulators, the input and a weight
#else
struct PV
{
    __m128 lo, hi;
};
constexpr int W = 8;
inline PV pload (const float* p) noexcept
{
    return {_mm_loadu_ps (p), _mm_loadu_ps (p + 4)};
}
inline void pstore (float* p, PV a) noexcept
{
    _mm_storeu_ps (p, a.lo);
    _mm_storeu_ps (p + 4, a.hi);
}
inline PV psplat (float x) noexcept
{
    return {_mm_set1_ps (x), _mm_set1_ps (x)};
}
inline PV pmadd (PV a, PV b, PV c) noexcept
{
    return {_mm_add_ps (_mm_mul_ps (a.lo, b.lo), c.lo), _mm_add_ps (_mm_mul_ps (a.hi, b.hi), c.hi)};
}
inline PV padd (PV a, PV b) noexcept
{
    return {_mm_add_ps (a.lo, b.lo), _mm_add_ps (a.hi, b.hi)};
}
inline PV pmul (PV a, PV b) noexcept
{
    return {_mm_mul_ps (a.lo, b.lo), _mm_mul_ps (a.hi, b.hi)};
}
inline PV pmax (PV a, PV b) noexcept
{
    return {_mm_max_ps (a.lo, b.lo), _mm_max_ps (a.hi, b.hi)};
}
constexpr int n3_groups = 1; // 16 SSE registers: 3 accumulators of two halves each, plus operands
constexpr int n8_groups = 1;
#endif

inline PV psplat (const float* p) noexcept
{
    return psplat (*p);
}

/** Sum of eight channel vectors in the order the frame-major head used to reduce them
    (horizontal adds on AVX; the SSE halves first otherwise), so the head's output does not
    depend on the layout. */
inline PV channel_sum8 (const PV* a) noexcept
{
#if ZEL_A2_AVX2
    return padd (padd (padd (a[0], a[1]), padd (a[2], a[3])), padd (padd (a[4], a[5]), padd (a[6], a[7])));
#else
    return padd (padd (padd (a[0], a[4]), padd (a[2], a[6])), padd (padd (a[1], a[5]), padd (a[3], a[7])));
#endif
}

// ---- layers ------------------------------------------------------------------------------

template <int N, int K, int G> inline void layer_groups (const LayerRun& r, const float* const* taps, int t0) noexcept
{
    const int hs = r.history_stride;
    PV z[G][N];
    for (int g = 0; g < G; ++g)
        for (int o = 0; o < N; ++o)
            z[g][o] = psplat (r.conv_bias + o);

    for (int k = 0; k < K; ++k)
    {
        const float* w = r.conv_weights + k * N * N; // input i to output o at i*N + o
        for (int i = 0; i < N; ++i)
        {
            PV x[G];
            for (int g = 0; g < G; ++g)
                x[g] = pload (taps[k] + (std::ptrdiff_t)i * hs + t0 + g * W);
            for (int o = 0; o < N; ++o)
            {
                const PV wo = psplat (w + i * N + o);
                for (int g = 0; g < G; ++g)
                    z[g][o] = pmadd (wo, x[g], z[g][o]);
            }
        }
    }

    const int bs = r.block_stride;
    const PV slope = psplat (leaky_slope);
    for (int g = 0; g < G; ++g)
    {
        const int t = t0 + g * W;
        const PV in = pload (r.input + t);
        PV a[N];
        for (int o = 0; o < N; ++o)
        {
            const PV zo = pmadd (psplat (r.mixin + o), in, z[g][o]);
            a[o] = pmax (zo, pmul (zo, slope)); // leaky ReLU: the larger of z and 0.01 z
            float* h = r.head_sum + (std::ptrdiff_t)o * bs + t;
            pstore (h, padd (pload (h), a[o]));
        }
        for (int o = 0; o < N; ++o)
        {
            const float* x = r.residual_in + (std::ptrdiff_t)o * r.residual_in_stride + t;
            PV acc = padd (pload (x), psplat (r.conv1x1_bias + o));
            for (int i = 0; i < N; ++i)
                acc = pmadd (psplat (r.conv1x1 + i * N + o), a[i], acc);
            pstore (r.residual_out + (std::ptrdiff_t)o * r.residual_out_stride + t, acc);
        }
    }
}

template <int N, int K> void process_layer (const LayerRun& r) noexcept
{
    constexpr int groups = N == 3 ? n3_groups : n8_groups;
    const float* taps[K];
    for (int k = 0; k < K; ++k)
        taps[k] = r.history + ((r.start - (K - 1 - k) * r.dilation) & r.mask);

    int t = 0;
    for (; t + W * groups <= r.num_frames; t += W * groups)
        layer_groups<N, K, groups> (r, taps, t);
    for (; t < r.num_frames; t += W)
        layer_groups<N, K, 1> (r, taps, t);
}

// ---- the head ----------------------------------------------------------------------------

/** Stores the first `frames` lanes of y at out (all W when frames >= W). */
inline void store_frames (float* out, PV y, int frames) noexcept
{
    if (frames >= W)
    {
        pstore (out, y);
        return;
    }
    alignas (64) float lanes[W];
    pstore (lanes, y);
    for (int f = 0; f < frames; ++f)
        out[f] = lanes[f];
}

template <int N> void process_head (const HeadRun& r) noexcept
{
    constexpr int taps = 16;
    const int hs = r.history_stride;
    const float* g[taps];
    for (int k = 0; k < taps; ++k)
        g[k] = r.history + ((r.start - (taps - 1 - k)) & r.mask);

    const PV bias = psplat (r.bias), scale = psplat (r.scale);
    for (int t = 0; t < r.num_frames; t += W)
    {
        PV sum;
        if constexpr (N == 3)
        {
            // One accumulator over taps and channels.
            sum = psplat (0.0f);
            for (int k = 0; k < taps; ++k)
                for (int c = 0; c < 3; ++c)
                    sum = pmadd (psplat (r.weights + k * 3 + c), pload (g[k] + (std::ptrdiff_t)c * hs + t), sum);
        }
        else
        {
            // One accumulator per channel over the taps, then the channels summed.
            PV acc[8];
            for (int c = 0; c < 8; ++c)
                acc[c] = psplat (0.0f);
            for (int k = 0; k < taps; ++k)
                for (int c = 0; c < 8; ++c)
                    acc[c] = pmadd (psplat (r.weights + k * 8 + c), pload (g[k] + (std::ptrdiff_t)c * hs + t), acc[c]);
            sum = channel_sum8 (acc);
        }
        store_frames (r.output + t, pmul (padd (sum, bias), scale), r.num_frames - t);
    }
}
} // namespace

const KernelTable& kernel_table() noexcept
{
#define ZEL_A2_STRINGIFY2(x) #x
#define ZEL_A2_STRINGIFY(x) ZEL_A2_STRINGIFY2 (x)
    static constexpr KernelTable table{&process_layer<3, 6>,
                                       &process_layer<3, 15>,
                                       &process_layer<8, 6>,
                                       &process_layer<8, 15>,
                                       &process_head<3>,
                                       &process_head<8>,
                                       ZEL_A2_STRINGIFY (ZEL_SIMD_VARIANT)};
    return table;
}
} // namespace ZEL_SIMD_VARIANT
} // namespace nam::wavenet::a2_fast
