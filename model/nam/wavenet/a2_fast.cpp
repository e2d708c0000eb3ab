#include "model/nam/wavenet/a2_fast.h"

#include "model/nam/activations.h"
#include "model/nam/denormals.h"
#include "model/nam/json_util.h"
#include "model/nam/limits.h"
#include "model/nam/wavenet/a2_fast_kernels.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>

namespace nam::wavenet::a2_fast
{
namespace
{
using json = nlohmann::json;

// ---- the shape test ------------------------------------------------------------------------

/** obj[key] read as int, or fallback when the key is absent. */
int int_or (const json& obj, const char* key, int fallback)
{
    const auto it = obj.find (key);
    return it == obj.end() ? fallback : json_int (*it);
}

/** obj[key] as bool, or fallback when absent. */
bool bool_or (const json& obj, const char* key, bool fallback)
{
    const auto it = obj.find (key);
    return it == obj.end() ? fallback : it->get<bool>();
}

bool absent_or_null (const json& obj, const char* key)
{
    const auto it = obj.find (key);
    return it == obj.end() || it->is_null();
}

/** An array of 23 integers (not floating-point numbers) equal to the table. */
bool matches_table (const json& obj, const char* key, const std::array<int, num_layers>& table)
{
    const auto it = obj.find (key);
    if (it == obj.end() || !it->is_array() || it->size() != (size_t)num_layers)
        return false;
    for (int l = 0; l < num_layers; ++l)
    {
        const auto& v = (*it)[(size_t)l];
        // Integers only (6.0 does not qualify); compared without narrowing.
        if (!v.is_number_integer())
            return false;
        const bool equal = v.is_number_unsigned() ? v.get<unsigned long long>() == (unsigned long long)table[(size_t)l]
                                                  : v.get<long long>() == (long long)table[(size_t)l];
        if (!equal)
            return false;
    }
    return true;
}

/** An array with one entry per layer, every entry accepted by ok. */
template <typename Predicate> bool is_per_layer (const json& value, Predicate ok)
{
    if (!value.is_array() || value.size() != (size_t)num_layers)
        return false;
    for (const auto& entry : value)
        if (!ok (entry))
            return false;
    return true;
}

bool is_a2_activation (const json& a)
{
    if (!a.is_object())
        return false;
    const auto type = a.contains ("type") ? a.at ("type").get<std::string>() : std::string();
    if (type != "LeakyReLU")
        return false;
    const float slope = a.contains ("negative_slope") ? json_float (a.at ("negative_slope")) : 0.0f;
    return std::fabs (slope - 0.01f) <= 1e-7f;
}

/** Absent, null, false or an object whose "active" is given and false. An object without
    "active" is an active modulation to the general reader, so it does not pass. */
bool is_inactive_film (const json& layer, const char* key)
{
    const auto it = layer.find (key);
    if (it == layer.end() || it->is_null())
        return true;
    if (it->is_boolean())
        return !it->get<bool>();
    if (it->is_object())
        return it->contains ("active") && !it->at ("active").get<bool>();
    return false;
}

bool matches_layer_array (const json& layer, int& channels)
{
    if (!layer.is_object())
        return false;
    if (int_or (layer, "input_size", 0) != 1)
        return false;
    if (!layer.contains ("condition_size") || json_int (layer.at ("condition_size")) != 1)
        return false;

    const int n = int_or (layer, "channels", 0);
    if (int_or (layer, "bottleneck", 0) != n || (n != 3 && n != 8))
        return false;

    if (!matches_table (layer, "kernel_sizes", layer_kernel_sizes) ||
        !matches_table (layer, "dilations", layer_dilations))
        return false;

    const auto activation = layer.find ("activation");
    if (activation == layer.end() || !is_per_layer (*activation, is_a2_activation))
        return false;
    if (!absent_or_null (layer, "gating_mode") &&
        !is_per_layer (layer.at ("gating_mode"),
                       [] (const json& mode) { return mode.is_string() && mode.get<std::string>() == "none"; }))
        return false;
    // The legacy switch is read when "gating_mode" is absent; only false is the A2 shape.
    if (layer.contains ("gated") && !(layer.at ("gated").is_boolean() && !layer.at ("gated").get<bool>()))
        return false;
    if (!absent_or_null (layer, "secondary_activation") &&
        !is_per_layer (layer.at ("secondary_activation"), [] (const json& entry) { return entry.is_null(); }))
        return false;

    if (const auto head1x1 = layer.find ("head1x1"); head1x1 != layer.end() && head1x1->is_object())
        if (bool_or (*head1x1, "active", false))
            return false;

    const auto layer1x1 = layer.find ("layer1x1");
    if (layer1x1 == layer.end() || !layer1x1->is_object() || !bool_or (*layer1x1, "active", false) ||
        int_or (*layer1x1, "groups", 1) != 1)
        return false;

    const auto head = layer.find ("head");
    if (head == layer.end() || !head->is_object() || int_or (*head, "out_channels", 0) != 1 ||
        int_or (*head, "kernel_size", 0) != head_taps || !head->contains ("bias") || !head->at ("bias").get<bool>())
        return false;

    for (const char* film : {"conv_pre_film", "conv_post_film", "input_mixin_pre_film", "input_mixin_post_film",
                             "activation_pre_film", "activation_post_film", "layer1x1_post_film", "head1x1_post_film"})
        if (!is_inactive_film (layer, film))
            return false;

    if (int_or (layer, "groups_input", 1) != 1 || int_or (layer, "groups_input_mixin", 1) != 1)
        return false;
    if (!absent_or_null (layer, "slimmable"))
        return false;

    channels = n;
    return true;
}

// ---- aligned storage -----------------------------------------------------------------------

/** Allocator giving cache-line aligned float storage, so a frame of 8 floats never
    straddles two cache lines. */
template <typename T> struct CacheLineAllocator
{
    using value_type = T;
    static constexpr std::size_t alignment = 64;

    CacheLineAllocator() = default;
    template <typename U> CacheLineAllocator (const CacheLineAllocator<U>&) noexcept {}

    T* allocate (std::size_t n)
    {
        return static_cast<T*> (::operator new (n * sizeof (T), std::align_val_t (alignment)));
    }
    void deallocate (T* p, std::size_t) noexcept { ::operator delete (p, std::align_val_t (alignment)); }

    template <typename U> bool operator== (const CacheLineAllocator<U>&) const noexcept { return true; }
    template <typename U> bool operator!= (const CacheLineAllocator<U>&) const noexcept { return false; }
};

using FloatBuffer = std::vector<float, CacheLineAllocator<float>>;

int next_power_of_two (int atLeast)
{
    int size = 1;
    while (size < atLeast)
        size *= 2;
    return size;
}

/** Frames past the end of every plane that a kernel may read (and write, in block buffers)
    when it rounds a block up to whole vectors (of up to 16 frames); their lanes are discarded. */
inline constexpr int plane_padding = 16;

/** Copies n floats; an inline loop, as the runs are short and many (8 planes a layer). */
inline void copy_floats (const float* __restrict from, float* __restrict to, int n) noexcept
{
    int i = 0;
#if defined(__SSE2__)
    for (; i + 8 <= n; i += 8)
    {
        const __m128 a = _mm_loadu_ps (from + i), b = _mm_loadu_ps (from + i + 4);
        _mm_storeu_ps (to + i, a);
        _mm_storeu_ps (to + i + 4, b);
    }
#endif
    for (; i < n; ++i)
        to[i] = from[i];
}

/** A ring of frames with a mirror tail; see a2_fast_kernels.h. A kernel reads a run of at
    most the block's length from any ring index, so only the first `mirrored` frames of the
    ring (the longest block appended so far) are kept in the tail; the rest of the tail is
    older frames, read only by lanes past the end of a block, which are discarded. */
template <int N> struct History
{
    FloatBuffer frames;
    int size = 0; // ring frames, a power of two
    int mask = 0;
    int write = 0;    // ring index of the next frame written
    int stride = 0;   // floats from one channel plane to the next
    int mirrored = 0; // ring frames 0 .. mirrored - 1 are repeated in the tail

    void prepare (int maxBlock, int span)
    {
        // Room for the lanes a kernel writes past a block too: they land on the oldest frames,
        // which no read needs any more.
        size = next_power_of_two (maxBlock + span + plane_padding);
        mask = size - 1;
        stride = size + maxBlock + plane_padding;
        frames.assign ((size_t)stride * N, 0.0f);
        write = span;
        mirrored = 0; // all zeros: any extent is current
    }

    /** Appends n <= maxBlock frames (channel c at source + c x sourceStride); returns the
        ring index of the first one. */
    int append (const float* source, int n, int maxBlock, int sourceStride = 0) noexcept
    {
        // Written as a kernel writes: from `write` on, past the ring's end into the tail.
        for (int c = 0; c < N; ++c)
            copy_floats (source + (std::ptrdiff_t)c * sourceStride, frames.data() + (std::ptrdiff_t)c * stride + write, n);
        return commit (n, maxBlock);
    }

    /** Takes in n <= maxBlock frames a kernel wrote straight at plane index `write` onwards
        (running on into the tail when they pass the ring's end, and up to plane_padding
        lanes beyond them); returns the ring index of the first one. */
    int commit (int n, int maxBlock) noexcept
    {
        const int first = write;
        const int wrapped = std::max (0, first + n - size);
        const int extent = std::min (std::max (mirrored, n), maxBlock);
        for (int c = 0; c < N; ++c)
        {
            float* plane = frames.data() + (std::ptrdiff_t)c * stride;
            // Frames written into the tail belong at the ring's start.
            if (wrapped > 0)
                copy_floats (plane + size, plane, wrapped);
            // With the ring complete, the tail takes whatever may differ from it: a longer
            // block's catch-up, the new frames, and tail frames the extra lanes overwrote.
            const auto refresh = [plane, extent, this] (int a, int b)
            {
                a = std::max (a, 0);
                b = std::min (b, extent);
                if (a < b)
                    copy_floats (plane + a, plane + size + a, b - a);
            };
            refresh (mirrored, extent);
            refresh (first, first + n);
            refresh (first + n - size, first + n + plane_padding - size);
        }
        mirrored = extent;

        write = (first + n) & mask;
        return first;
    }
};

// ---- the model -----------------------------------------------------------------------------

template <int N> struct A2FastLayer
{
    int kernel_size = 0;
    int dilation = 0;
    int history_span = 0;
    std::vector<float> conv_weights; // kernel_size x N x N, tap k column i: k*N*N + i*N + o
    std::array<float, N> conv_bias{};
    std::array<float, N> mixin_weights{};
    std::array<float, N * N> conv1x1_weights{}; // i*N + o
    std::array<float, N> conv1x1_bias{};
    History<N> history;
    LayerKernel kernel = nullptr;
};

/** Reads the stream front to back. */
class WeightReader
{
public:
    explicit WeightReader (const std::vector<float>& weights_) : weights (weights_) {}

    float next()
    {
        if (position >= weights.size())
            throw std::runtime_error ("A2FastModel: weight stream exhausted");
        return weights[position++];
    }

    void expect_end() const
    {
        if (position < weights.size())
            throw std::runtime_error ("A2FastModel: weight stream has " + std::to_string (weights.size() - position) +
                                      " trailing bytes");
    }

private:
    const std::vector<float>& weights;
    size_t position = 0;
};

template <int N> class A2FastModel : public DSP
{
public:
    A2FastModel (const std::vector<float>& weights, double expected_rate, const KernelTable& kernels)
        : DSP (1, 1, expected_rate)
    {
        for (int l = 0; l < num_layers; ++l)
        {
            auto& layer = layers[(size_t)l];
            layer.kernel_size = layer_kernel_sizes[(size_t)l];
            layer.dilation = layer_dilations[(size_t)l];
            layer.history_span = (layer.kernel_size - 1) * layer.dilation;
            layer.conv_weights.assign ((size_t)(layer.kernel_size * N * N), 0.0f);
            layer.kernel = layer_kernel (kernels, layer.kernel_size);
        }
        head_kernel = N == 3 ? kernels.head_n3 : kernels.head_n8;
        load_weights (weights);

        int span = 0;
        for (const auto& layer : layers)
            span += layer.history_span;
        receptive_field = span + head_taps - 1;
    }

    int warm_up_samples() const override { return receptive_field; }

    void set_max_buffer_size (int maxBlock) override
    {
        DSP::set_max_buffer_size (maxBlock);
        const int m = std::max (maxBlock, 0);
        prepared_frames = m;
        // A longer block runs in pieces of chunk_frames, so the rings stay small enough for
        // the cache whatever the largest block (every frame is computed the same way).
        chunk_frames = std::clamp (m, 1, max_chunk_frames);
        const int c = chunk_frames;
        // Block buffers: one plane of c frames per channel, padded for whole vectors.
        block_stride = c + plane_padding;
        const size_t frames = (size_t)block_stride * N;
        residual.assign (frames, 0.0f);
        head_sum.assign (frames, 0.0f);
        input_f.assign ((size_t)c + plane_padding, 0.0f);
        output_f.assign ((size_t)c + plane_padding, 0.0f);
        for (auto& layer : layers)
            layer.history.prepare (c, layer.history_span);
        head_history.prepare (c, head_taps - 1);
    }

    void process (double** input, double** output, int num_frames) noexcept override
    {
        const FlushDenormals flush;
        if (num_frames <= 0)
            return;
        if (num_frames > prepared_frames)
            set_max_buffer_size (num_frames); // a caller error: the history is lost for this block

        for (int offset = 0; offset < num_frames; offset += chunk_frames)
            process_chunk (input[0] + offset, output[0] + offset, std::min (chunk_frames, num_frames - offset));
    }

private:
    /** Longest run of frames that goes through all the layers at once. */
    static constexpr int max_chunk_frames = 256;

    void process_chunk (const double* in, double* out, int n) noexcept
    {
        for (int t = 0; t < n; ++t)
        {
            const float x = static_cast<float> (in[t]);
            input_f[(size_t)t] = x;
            for (int c = 0; c < N; ++c)
                residual[(size_t)(c * block_stride + t)] = x * rechannel_weights[(size_t)c];
        }
        // The lanes past n of the last vector start from zero or from older frames in every
        // block, so they stay small; nothing reads them.
        std::fill (input_f.begin() + n, input_f.begin() + n + plane_padding, 0.0f);
        for (int c = 0; c < N; ++c)
        {
            const auto plane = (std::ptrdiff_t)c * block_stride;
            std::fill (residual.begin() + plane + n, residual.begin() + plane + n + plane_padding, 0.0f);
            std::fill (head_sum.begin() + plane, head_sum.begin() + plane + n + plane_padding, 0.0f);
        }

        // The first layer takes the block in; every layer writes its output straight into
        // the next one's history (the last one into the block buffer, which nothing reads).
        int start = layers[0].history.append (residual.data(), n, chunk_frames, block_stride);
        for (size_t l = 0; l < layers.size(); ++l)
        {
            auto& layer = layers[l];
            LayerRun run;
            run.start = start;
            run.history = layer.history.frames.data();
            run.history_stride = layer.history.stride;
            run.block_stride = block_stride;
            run.mask = layer.history.mask;
            run.dilation = layer.dilation;
            run.conv_weights = layer.conv_weights.data();
            run.conv_bias = layer.conv_bias.data();
            run.mixin = layer.mixin_weights.data();
            run.conv1x1 = layer.conv1x1_weights.data();
            run.conv1x1_bias = layer.conv1x1_bias.data();
            run.input = input_f.data();
            run.head_sum = head_sum.data();
            run.residual_in = layer.history.frames.data() + start;
            run.residual_in_stride = layer.history.stride;
            History<N>* next = l + 1 < layers.size() ? &layers[l + 1].history : nullptr;
            run.residual_out = next != nullptr ? next->frames.data() + next->write : residual.data();
            run.residual_out_stride = next != nullptr ? next->stride : block_stride;
            run.num_frames = n;
            layer.kernel (run);
            if (next != nullptr)
                start = next->commit (n, chunk_frames);
        }

        HeadRun head;
        head.start = head_history.append (head_sum.data(), n, chunk_frames, block_stride);
        head.history = head_history.frames.data();
        head.history_stride = head_history.stride;
        head.mask = head_history.mask;
        head.weights = head_weights.data();
        head.bias = head_bias;
        head.scale = head_scale;
        head.output = output_f.data();
        head.num_frames = n;
        head_kernel (head);

        for (int t = 0; t < n; ++t)
            out[t] = output_sample (output_f[(size_t)t]);
    }

    static LayerKernel layer_kernel (const KernelTable& kernels, int kernelSize)
    {
        if (kernelSize == 6)
            return N == 3 ? kernels.layer_n3_k6 : kernels.layer_n8_k6;
        if (kernelSize == 15)
            return N == 3 ? kernels.layer_n3_k15 : kernels.layer_n8_k15;
        throw std::runtime_error ("A2FastModel: unexpected kernel_size " + std::to_string (kernelSize));
    }

    void load_weights (const std::vector<float>& weights)
    {
        WeightReader w (weights);
        for (int c = 0; c < N; ++c)
            rechannel_weights[(size_t)c] = w.next();

        for (auto& layer : layers)
        {
            const int K = layer.kernel_size;
            for (int o = 0; o < N; ++o)
                for (int i = 0; i < N; ++i)
                    for (int k = 0; k < K; ++k)
                        layer.conv_weights[(size_t)(k * N * N + i * N + o)] = w.next();
            for (int o = 0; o < N; ++o)
                layer.conv_bias[(size_t)o] = w.next();
            for (int c = 0; c < N; ++c)
                layer.mixin_weights[(size_t)c] = w.next();
            for (int o = 0; o < N; ++o)
                for (int i = 0; i < N; ++i)
                    layer.conv1x1_weights[(size_t)(i * N + o)] = w.next();
            for (int o = 0; o < N; ++o)
                layer.conv1x1_bias[(size_t)o] = w.next();
        }

        for (int c = 0; c < N; ++c)
            for (int k = 0; k < head_taps; ++k)
                head_weights[(size_t)(k * N + c)] = w.next();
        head_bias = w.next();
        head_scale = w.next();
        w.expect_end();
    }

    std::array<A2FastLayer<N>, num_layers> layers;
    std::array<float, N> rechannel_weights{};
    std::array<float, head_taps * N> head_weights{}; // tap k, channel c at k*N + c
    float head_bias = 0.0f;
    float head_scale = 1.0f;

    History<N> head_history;
    FloatBuffer residual, head_sum;
    std::vector<float> input_f, output_f;
    int prepared_frames = 0; // frames every buffer holds; max_buffer_size may be set lower by a caller
    int chunk_frames = 1;    // frames of one pass through the layers, at most max_chunk_frames
    int block_stride = 0;    // floats from one channel plane of a block buffer to the next
    int receptive_field = 0;
    HeadKernel head_kernel = nullptr;
};

bool cpu_has_avx2_fma() noexcept
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
}

bool cpu_has_avx512f() noexcept
{
    __builtin_cpu_init();
    return cpu_has_avx2_fma() && __builtin_cpu_supports ("avx512f");
}

const KernelTable& kernels_for (KernelChoice choice) noexcept
{
    static const bool avx2_fma = cpu_has_avx2_fma();
    static const bool avx512 = cpu_has_avx512f();
    if (choice == KernelChoice::best && avx512)
        return avx512::kernel_table();
    if (choice != KernelChoice::generic && avx2_fma)
        return avx2::kernel_table();
    return generic::kernel_table();
}
} // namespace

bool matches_a2_shape (const nlohmann::json& config, int* channels)
{
    if (!config.is_object())
        return false;
    const auto layers = config.find ("layers");
    if (layers == config.end() || !layers->is_array() || layers->size() != 1)
        return false;
    if (!absent_or_null (config, "head") || !absent_or_null (config, "condition_dsp"))
        return false;
    if (!config.contains ("head_scale") || !config.at ("head_scale").is_number())
        return false;
    if (int_or (config, "in_channels", 1) != 1)
        return false;

    int n = 0;
    if (!matches_layer_array (layers->front(), n))
        return false;
    if (channels != nullptr)
        *channels = n;
    return true;
}

namespace
{
/** What the model holds once prepared for blocks of the reference size (which it runs in
    chunks of at most 256 frames): a history ring per layer and the head's, the block
    buffers and the weights. */
long long a2_memory_bytes (int n)
{
    constexpr long long chunk = limits::reference_block_size < 256 ? limits::reference_block_size : 256;
    const auto ring = [n] (long long span)
    {
        const long long size = next_power_of_two (static_cast<int> (chunk + span + plane_padding));
        return (size + chunk + plane_padding) * n * static_cast<long long> (sizeof (float)) +
               limits::large_allocation_overhead_bytes;
    };
    long long bytes = ring (head_taps - 1);
    for (int l = 0; l < num_layers; ++l)
    {
        const long long k = layer_kernel_sizes[(size_t)l];
        bytes += ring ((k - 1) * layer_dilations[(size_t)l]) + k * n * n * static_cast<long long> (sizeof (float));
    }
    bytes += (2LL * n + 2) * (chunk + plane_padding) * static_cast<long long> (sizeof (float));
    return bytes;
}

/** Operations per sample, counted as for a general WaveNet of the same shape: per layer the
    dilated convolution, the mixin and the 1x1 (products, biases, the history write and each
    one's fixed cost), the leaky ReLU, the residual and head sums; the head's 16 taps to one
    output; the input and output. */
long long a2_work_per_sample (int n)
{
    const long long step = limits::layer_step_cost;
    const long long leaky = activations::work_per_value (activations::ActivationType::LeakyReLU);
    long long work = 0;
    for (int l = 0; l < num_layers; ++l)
    {
        const long long k = layer_kernel_sizes[(size_t)l];
        work += k * limits::product_work (n, n) + 2LL * n + step;   // dilated convolution
        work += limits::product_work (n, 1) + n + step;              // input mixin
        work += limits::product_work (n, n) + n + step;              // 1x1
        work += n * leaky + 2LL * n + 2LL * n + n + step;             // activation, sums
    }
    work += head_taps * limits::product_work (1, n) + 1 + n + step; // head
    return work + 4LL * (1 + 1) + 2LL * (1 + n);                    // input and output
}
} // namespace

std::unique_ptr<DSP> create_a2_fast_model (int channels, std::vector<float> weights, double expected_sample_rate,
                                           KernelChoice kernels)
{
    if (channels == 3 || channels == 8)
    {
        // Held to the bounds as a general WaveNet of the same shape would be.
        limits::charge_layers (num_layers);
        limits::charge_memory (a2_memory_bytes (channels), "fixed-shape WaveNet histories and weights");
        limits::charge_work (a2_work_per_sample (channels), "fixed-shape WaveNet layers");
    }
    const auto& table = kernels_for (kernels);
    if (channels == 3)
        return std::make_unique<A2FastModel<3>> (weights, expected_sample_rate, table);
    if (channels == 8)
        return std::make_unique<A2FastModel<8>> (weights, expected_sample_rate, table);
    throw std::runtime_error ("A2FastConfig: unsupported channel count " + std::to_string (channels));
}

const char* kernel_name (KernelChoice kernels)
{
    return kernels_for (kernels).name;
}

std::unique_ptr<DSP> A2FastConfig::create (std::vector<float> weights, double expected_sample_rate)
{
    return create_a2_fast_model (channels, std::move (weights), expected_sample_rate, KernelChoice::best);
}

std::unique_ptr<ModelConfig> create_a2_fast_config (const nlohmann::json& config, double /*sample_rate*/)
{
    int channels = 0;
    if (!matches_a2_shape (config, &channels))
        throw std::runtime_error ("create_a2_fast_config: config does not match A2 shape");
    return std::make_unique<A2FastConfig> (channels);
}
} // namespace nam::wavenet::a2_fast
