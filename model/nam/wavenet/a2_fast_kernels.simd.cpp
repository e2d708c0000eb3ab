// Kernels of the fixed-shape WaveNet (see a2_fast_kernels.h). This file is compiled twice:
// ZEL_SIMD_VARIANT=generic for the x86-64 baseline (SSE2) and ZEL_SIMD_VARIANT=avx2 with
// -mavx2 -mfma. Everything lives in a namespace named after the variant.
//
// N = 8: a frame is one vector of 8 floats. A layer runs over the block in tiles of F
// frames whose F accumulators stay in registers across all taps; every weight column
// (one input channel to all 8 outputs) is multiplied by the broadcast input value. A
// second pass applies the 1x1 to the activations. The head works the same way over its
// 16 taps and reduces 8 frames at once.
// N = 3: planar signals, vectors of 8 frames of one channel (see the N = 3 section).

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
//
// Planar signals: a vector holds 8 consecutive frames of one channel, and a layer runs in
// groups of 8 frames (G groups at a time, sharing each broadcast weight). A block that is
// not a multiple of 8 is rounded up: the extra lanes read padding or older history and
// are never stored where a real frame is, so every frame is computed the same way
// whatever the block length.

#if ZEL_A2_AVX2
constexpr int n3_groups = 2;
#else
constexpr int n3_groups = 1; // 16 SSE registers: 3 accumulators of two halves each, plus operands
#endif

template <int K, int G> inline void layer_groups_n3 (const LayerRun& r, const float* const* taps, int t0) noexcept
{
    const int hs = r.history_stride;
    V8 z[G][3];
    for (int g = 0; g < G; ++g)
        for (int o = 0; o < 3; ++o)
            z[g][o] = splat8 (r.conv_bias + o);

    for (int k = 0; k < K; ++k)
    {
        const float* w = r.conv_weights + k * 9; // input i to output o at i*3 + o
        for (int i = 0; i < 3; ++i)
        {
            const V8 w0 = splat8 (w + i * 3), w1 = splat8 (w + i * 3 + 1), w2 = splat8 (w + i * 3 + 2);
            for (int g = 0; g < G; ++g)
            {
                const V8 x = load8 (taps[k] + (std::ptrdiff_t)i * hs + t0 + g * 8);
                z[g][0] = madd8 (w0, x, z[g][0]);
                z[g][1] = madd8 (w1, x, z[g][1]);
                z[g][2] = madd8 (w2, x, z[g][2]);
            }
        }
    }

    const int bs = r.block_stride;
    const V8 slope = splat8 (leaky_slope);
    for (int g = 0; g < G; ++g)
    {
        const int t = t0 + g * 8;
        const V8 in = load8 (r.input + t);
        V8 a[3];
        for (int o = 0; o < 3; ++o)
        {
            const V8 zo = madd8 (splat8 (r.mixin + o), in, z[g][o]);
            a[o] = max8 (zo, mul8 (zo, slope)); // leaky ReLU: the larger of z and 0.01 z
            float* h = r.head_sum + (std::ptrdiff_t)o * bs + t;
            store8 (h, add8 (load8 (h), a[o]));
        }
        for (int o = 0; o < 3; ++o)
        {
            float* y = r.residual + (std::ptrdiff_t)o * bs + t;
            V8 acc = add8 (load8 (y), splat8 (r.conv1x1_bias + o));
            for (int i = 0; i < 3; ++i)
                acc = madd8 (splat8 (r.conv1x1 + i * 3 + o), a[i], acc);
            store8 (y, acc);
        }
    }
}

template <int K> void processLayerN3 (const LayerRun& r) noexcept
{
    const float* taps[K];
    for (int k = 0; k < K; ++k)
        taps[k] = r.history + ((r.start - (K - 1 - k) * r.dilation) & r.mask);

    int t = 0;
    for (; t + 8 * n3_groups <= r.num_frames; t += 8 * n3_groups)
        layer_groups_n3<K, n3_groups> (r, taps, t);
    for (; t < r.num_frames; t += 8)
        layer_groups_n3<K, 1> (r, taps, t);
}

void processHeadN3 (const HeadRun& r) noexcept
{
    constexpr int taps = 16;
    const int hs = r.history_stride;
    const float* g[taps];
    for (int k = 0; k < taps; ++k)
        g[k] = r.history + ((r.start - (taps - 1 - k)) & r.mask);

    const V8 bias = splat8 (r.bias), scale = splat8 (r.scale);
    for (int t = 0; t < r.num_frames; t += 8)
    {
        V8 acc = splat8 (0.0f);
        for (int k = 0; k < taps; ++k)
            for (int c = 0; c < 3; ++c)
                acc = madd8 (splat8 (r.weights + k * 3 + c), load8 (g[k] + (std::ptrdiff_t)c * hs + t), acc);
        const V8 y = mul8 (add8 (acc, bias), scale);
        if (t + 8 <= r.num_frames)
        {
            store8 (r.output + t, y);
        }
        else
        {
            alignas (32) float lanes[8];
            store8 (lanes, y);
            for (int f = 0; t + f < r.num_frames; ++f)
                r.output[t + f] = lanes[f];
        }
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
