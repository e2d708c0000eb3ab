// Kernels of the fixed-shape WaveNet (see a2_fast_kernels.h). This file is compiled twice:
// ZEL_SIMD_VARIANT=generic for the x86-64 baseline (SSE2) and ZEL_SIMD_VARIANT=avx2 with
// -mavx2 -mfma. Everything lives in a namespace named after the variant.
//
// N = 8: a frame is one vector of 8 floats. A layer runs over the block in tiles of F
// frames whose F accumulators stay in registers across all taps; every weight column
// (one input channel to all 8 outputs) is multiplied by the broadcast input value. A
// second pass applies the 1x1 to the activations. The head works the same way over its
// 16 taps and reduces 8 frames at once.
// N = 3: plain scalar code with the sizes fixed, one pass per frame.

#include "model/nam/wavenet/a2_fast_kernels.h"

#include <cstddef>
#include <type_traits>

#if defined(__AVX2__) && defined(__FMA__)
#include <immintrin.h>
#define ZEL_A2_AVX2 1
#else
#include <emmintrin.h>
#define ZEL_A2_AVX2 0
#endif

#ifndef ZEL_SIMD_VARIANT
#error "ZEL_SIMD_VARIANT must name the build of this kernel file (generic or avx2)"
#endif

namespace nam::wavenet::a2_fast
{
namespace ZEL_SIMD_VARIANT
{
namespace
{
constexpr float leaky_slope = 0.01f;

// ---- 8-float vectors ---------------------------------------------------------------------

#if ZEL_A2_AVX2
using V8 = __m256;
inline V8 load8 (const float* p) noexcept
{
    return _mm256_loadu_ps (p);
}
inline void store8 (float* p, V8 a) noexcept
{
    _mm256_storeu_ps (p, a);
}
inline V8 splat8 (const float* p) noexcept
{
    return _mm256_broadcast_ss (p);
}
inline V8 splat8 (float x) noexcept
{
    return _mm256_set1_ps (x);
}
inline V8 madd8 (V8 a, V8 b, V8 c) noexcept
{
    return _mm256_fmadd_ps (a, b, c);
}
inline V8 add8 (V8 a, V8 b) noexcept
{
    return _mm256_add_ps (a, b);
}
inline V8 mul8 (V8 a, V8 b) noexcept
{
    return _mm256_mul_ps (a, b);
}
inline V8 max8 (V8 a, V8 b) noexcept
{
    return _mm256_max_ps (a, b);
}

/** out[j] = sum of the 8 lanes of a[j]. */
inline V8 reduce8x8 (const V8* a) noexcept
{
    const __m256 t0 = _mm256_hadd_ps (a[0], a[1]);
    const __m256 t1 = _mm256_hadd_ps (a[2], a[3]);
    const __m256 t2 = _mm256_hadd_ps (a[4], a[5]);
    const __m256 t3 = _mm256_hadd_ps (a[6], a[7]);
    const __m256 u0 = _mm256_hadd_ps (t0, t1); // lanes: a0 a1 a2 a3 (low halves) | same (high halves)
    const __m256 u1 = _mm256_hadd_ps (t2, t3);
    const __m256 lo = _mm256_permute2f128_ps (u0, u1, 0x20);
    const __m256 hi = _mm256_permute2f128_ps (u0, u1, 0x31);
    return _mm256_add_ps (lo, hi);
}

constexpr int layer_tile = 12;
#else
struct V8
{
    __m128 lo, hi;
};
inline V8 load8 (const float* p) noexcept
{
    return {_mm_loadu_ps (p), _mm_loadu_ps (p + 4)};
}
inline void store8 (float* p, V8 a) noexcept
{
    _mm_storeu_ps (p, a.lo);
    _mm_storeu_ps (p + 4, a.hi);
}
inline V8 splat8 (float x) noexcept
{
    return {_mm_set1_ps (x), _mm_set1_ps (x)};
}
inline V8 splat8 (const float* p) noexcept
{
    return splat8 (*p);
}
inline V8 madd8 (V8 a, V8 b, V8 c) noexcept
{
    return {_mm_add_ps (_mm_mul_ps (a.lo, b.lo), c.lo), _mm_add_ps (_mm_mul_ps (a.hi, b.hi), c.hi)};
}
inline V8 add8 (V8 a, V8 b) noexcept
{
    return {_mm_add_ps (a.lo, b.lo), _mm_add_ps (a.hi, b.hi)};
}
inline V8 mul8 (V8 a, V8 b) noexcept
{
    return {_mm_mul_ps (a.lo, b.lo), _mm_mul_ps (a.hi, b.hi)};
}
inline V8 max8 (V8 a, V8 b) noexcept
{
    return {_mm_max_ps (a.lo, b.lo), _mm_max_ps (a.hi, b.hi)};
}

inline float reduce8 (V8 a) noexcept
{
    __m128 s = _mm_add_ps (a.lo, a.hi);
    s = _mm_add_ps (s, _mm_movehl_ps (s, s));
    s = _mm_add_ss (s, _mm_shuffle_ps (s, s, 1));
    return _mm_cvtss_f32 (s);
}

inline V8 reduce8x8 (const V8* a) noexcept
{
    alignas (16) float out[8];
    for (int j = 0; j < 8; ++j)
        out[j] = reduce8 (a[j]);
    return load8 (out);
}

constexpr int layer_tile = 6; // 16 SSE registers: 6 frames of accumulators (2 each), a weight column, a broadcast
#endif

// ---- N = 8 -----------------------------------------------------------------------------

/** Frames t0 .. t0 + F - 1: pre-activation = bias + taps + mixin; activation to scratch
    and added into head_sum. */
template <int K, int F> inline void conv_tile_n8 (const LayerRun& r, const float* const* taps, int t0) noexcept
{
    V8 acc[F];
    const V8 bias = load8 (r.conv_bias);
    for (int f = 0; f < F; ++f)
        acc[f] = bias;

    for (int k = 0; k < K; ++k)
    {
        const float* x = taps[k] + (std::ptrdiff_t)t0 * 8;
        const float* w = r.conv_weights + k * 64;
        for (int i = 0; i < 8; ++i)
        {
            const V8 column = load8 (w + i * 8);
            for (int f = 0; f < F; ++f)
                acc[f] = madd8 (column, splat8 (x + f * 8 + i), acc[f]);
        }
    }

    const V8 mixin = load8 (r.mixin);
    const V8 slope = splat8 (leaky_slope);
    for (int f = 0; f < F; ++f)
    {
        const V8 z = madd8 (mixin, splat8 (r.input + t0 + f), acc[f]);
        const V8 a = max8 (z, mul8 (z, slope)); // leaky ReLU: the larger of z and 0.01 z
        float* s = r.scratch + (std::ptrdiff_t) (t0 + f) * 8;
        float* h = r.head_sum + (std::ptrdiff_t) (t0 + f) * 8;
        store8 (s, a);
        store8 (h, add8 (load8 (h), a));
    }
}

/** residual += 1x1 (scratch) + bias for frames t0 .. t0 + F - 1. */
template <int F> inline void mix_tile_n8 (const LayerRun& r, int t0) noexcept
{
    V8 acc[F];
    const V8 bias = load8 (r.conv1x1_bias);
    for (int f = 0; f < F; ++f)
        acc[f] = add8 (load8 (r.residual + (std::ptrdiff_t) (t0 + f) * 8), bias);

    const float* a = r.scratch + (std::ptrdiff_t)t0 * 8;
    for (int i = 0; i < 8; ++i)
    {
        const V8 column = load8 (r.conv1x1 + i * 8);
        for (int f = 0; f < F; ++f)
            acc[f] = madd8 (column, splat8 (a + f * 8 + i), acc[f]);
    }

    for (int f = 0; f < F; ++f)
        store8 (r.residual + (std::ptrdiff_t) (t0 + f) * 8, acc[f]);
}

/** Runs tile<F> (t) over frames from .. n - 1: whole tiles of layer_tile frames, then the
    rest in tiles of 8, 4 and single frames, so a short tail does not fall back to one frame
    at a time. Every frame is computed the same way whatever tile it lands in. */
template <typename Tile> inline void over_frames (int n, Tile&& tile) noexcept
{
    int t = 0;
    for (; t + layer_tile <= n; t += layer_tile)
        tile (std::integral_constant<int, layer_tile>(), t);
    if constexpr (layer_tile > 8)
        for (; t + 8 <= n; t += 8)
            tile (std::integral_constant<int, 8>(), t);
    if constexpr (layer_tile > 4)
        for (; t + 4 <= n; t += 4)
            tile (std::integral_constant<int, 4>(), t);
    for (; t < n; ++t)
        tile (std::integral_constant<int, 1>(), t);
}

template <int K> void processLayerN8 (const LayerRun& r) noexcept
{
    const float* taps[K];
    for (int k = 0; k < K; ++k)
        taps[k] = r.history + (std::ptrdiff_t) ((r.start - (K - 1 - k) * r.dilation) & r.mask) * 8;

    over_frames (r.num_frames, [&] (auto frames, int t) { conv_tile_n8<K, decltype (frames)::value> (r, taps, t); });
    over_frames (r.num_frames, [&] (auto frames, int t) { mix_tile_n8<decltype (frames)::value> (r, t); });
}

/** Head outputs of frames t .. t + frames - 1 (frames <= 8). A group shorter than 8 is
    reduced the same way with its unused lanes zero, so every frame's sum is formed in the
    same order whatever the block length. */
template <int Frames> inline void head_group_n8 (const HeadRun& r, const float* const* g, int t, int frames) noexcept
{
    constexpr int taps = 16;
    const int used = Frames == 8 ? 8 : frames;
    V8 acc[8];
    for (int f = 0; f < 8; ++f)
        acc[f] = splat8 (0.0f);
    for (int k = 0; k < taps; ++k)
    {
        const V8 w = load8 (r.weights + k * 8);
        for (int f = 0; f < used; ++f)
            acc[f] = madd8 (w, load8 (g[k] + (std::ptrdiff_t) (t + f) * 8), acc[f]);
    }
    const V8 y = mul8 (add8 (reduce8x8 (acc), splat8 (r.bias)), splat8 (r.scale));
    if constexpr (Frames == 8)
    {
        store8 (r.output + t, y);
    }
    else
    {
        alignas (32) float lanes[8];
        store8 (lanes, y);
        for (int f = 0; f < used; ++f)
            r.output[t + f] = lanes[f];
    }
}

void processHeadN8 (const HeadRun& r) noexcept
{
    constexpr int taps = 16;
    const float* g[taps];
    for (int k = 0; k < taps; ++k)
        g[k] = r.history + (std::ptrdiff_t) ((r.start - (taps - 1 - k)) & r.mask) * 8;

    int t = 0;
    for (; t + 8 <= r.num_frames; t += 8)
        head_group_n8<8> (r, g, t, 8);
    if (t < r.num_frames)
        head_group_n8<0> (r, g, t, r.num_frames - t);
}

// ---- N = 3 -----------------------------------------------------------------------------

template <int K> void processLayerN3 (const LayerRun& r) noexcept
{
    constexpr int N = 3;
    const float* taps[K];
    for (int k = 0; k < K; ++k)
        taps[k] = r.history + (std::ptrdiff_t) ((r.start - (K - 1 - k) * r.dilation) & r.mask) * N;

    const float* w = r.conv_weights;
    const float* c = r.conv1x1;
    for (int t = 0; t < r.num_frames; ++t)
    {
        float z0 = r.conv_bias[0], z1 = r.conv_bias[1], z2 = r.conv_bias[2];
        for (int k = 0; k < K; ++k)
        {
            const float* x = taps[k] + (std::ptrdiff_t)t * N;
            const float* wk = w + k * N * N;
            z0 += wk[0] * x[0] + wk[3] * x[1] + wk[6] * x[2];
            z1 += wk[1] * x[0] + wk[4] * x[1] + wk[7] * x[2];
            z2 += wk[2] * x[0] + wk[5] * x[1] + wk[8] * x[2];
        }
        const float in = r.input[t];
        z0 += r.mixin[0] * in;
        z1 += r.mixin[1] * in;
        z2 += r.mixin[2] * in;

        const float a0 = z0 < 0.0f ? z0 * leaky_slope : z0;
        const float a1 = z1 < 0.0f ? z1 * leaky_slope : z1;
        const float a2 = z2 < 0.0f ? z2 * leaky_slope : z2;

        float* h = r.head_sum + (std::ptrdiff_t)t * N;
        h[0] += a0;
        h[1] += a1;
        h[2] += a2;

        float* y = r.residual + (std::ptrdiff_t)t * N;
        y[0] += c[0] * a0 + c[3] * a1 + c[6] * a2 + r.conv1x1_bias[0];
        y[1] += c[1] * a0 + c[4] * a1 + c[7] * a2 + r.conv1x1_bias[1];
        y[2] += c[2] * a0 + c[5] * a1 + c[8] * a2 + r.conv1x1_bias[2];
    }
}

void processHeadN3 (const HeadRun& r) noexcept
{
    constexpr int N = 3;
    constexpr int taps = 16;
    const float* g[taps];
    for (int k = 0; k < taps; ++k)
        g[k] = r.history + (std::ptrdiff_t) ((r.start - (taps - 1 - k)) & r.mask) * N;

    for (int t = 0; t < r.num_frames; ++t)
    {
        float y = r.bias;
        for (int k = 0; k < taps; ++k)
        {
            const float* x = g[k] + (std::ptrdiff_t)t * N;
            const float* wk = r.weights + k * N;
            y += wk[0] * x[0] + wk[1] * x[1] + wk[2] * x[2];
        }
        r.output[t] = y * r.scale;
    }
}
} // namespace

const KernelTable& kernel_table() noexcept
{
#define ZEL_A2_STRINGIFY2(x) #x
#define ZEL_A2_STRINGIFY(x) ZEL_A2_STRINGIFY2 (x)
    static constexpr KernelTable table{&processLayerN3<6>,
                                       &processLayerN3<15>,
                                       &processLayerN8<6>,
                                       &processLayerN8<15>,
                                       &processHeadN3,
                                       &processHeadN8,
                                       ZEL_A2_STRINGIFY (ZEL_SIMD_VARIANT)};
    return table;
}
} // namespace ZEL_SIMD_VARIANT
} // namespace nam::wavenet::a2_fast
