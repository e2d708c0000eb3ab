#pragma once

// A plain reference of the general WaveNet for the tests: written straight from the weight
// layout and the signal flow, in double, over whole signals with silent history, and with
// nothing shared with the engine but its parameter records. The weights are read into
// plain row-major matrices, which can be written back in stream order, so tests can also
// make the weights of a narrower network by taking sub-blocks of the full one.
//
// Only ungrouped convolutions (groups 1) are modelled.

#include "model/nam/wavenet/config.h"

#include <cmath>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zel::test::wavenet_ref
{
namespace nw = nam::wavenet;
using nam::activations::ActivationConfig;
using nam::activations::ActivationType;

/** [channel][frame] */
using Signal = std::vector<std::vector<double>>;

// Builds a silent signal of the given channel and frame counts, every sample 0.0, used both as a
// start value for sums and as empty history.
inline Signal zeros (int channels, size_t frames)
{
    return Signal (static_cast<size_t> (channels), std::vector<double> (frames, 0.0));
}

// Maps one sample through the configured activation; row is used only by PReLU, which picks its
// slope from negative_slopes by row modulo the list's size, so three slopes on five rows give rows
// 3 and 4 the slopes of rows 0 and 1. Any type not listed throws rather than returning a guess.
inline double activate (const ActivationConfig& c, double x, int row)
{
    switch (c.type)
    {
    case ActivationType::Tanh:
        return std::tanh (x);
    case ActivationType::Sigmoid:
        return 1.0 / (1.0 + std::exp (-x));
    case ActivationType::ReLU:
        return x > 0.0 ? x : 0.0;
    case ActivationType::Hardtanh:
        return x < -1.0 ? -1.0 : x > 1.0 ? 1.0 : x;
    case ActivationType::Softsign:
        return x / (1.0 + std::fabs (x));
    case ActivationType::LeakyReLU:
        // An unset slope falls back to 0.01, so x = -2 gives -0.02.
        return x > 0.0 ? x : x * static_cast<double> (c.negative_slope.value_or (0.01f));
    case ActivationType::PReLU:
    {
        if (x > 0.0)
            return x;
        if (c.negative_slopes)
            return x *
                   static_cast<double> ((*c.negative_slopes)[static_cast<size_t> (row) % c.negative_slopes->size()]);
        return x * static_cast<double> (c.negative_slope.value_or (0.01f));
    }
    default:
        throw std::logic_error ("wavenet_ref: activation not modelled");
    }
}

// Walks the flat weight stream in order, one value per next() call, so every read below must
// follow the stream layout exactly.
class Reader
{
public:
    explicit Reader (const std::vector<float>& w_) : w (w_) {}
    double next()
    {
        // Running out of weights throws, so a layout mismatch that asks for too many values is
        // reported rather than read past the end.
        if (pos >= w.size())
            throw std::runtime_error ("wavenet_ref: weights too short");
        return static_cast<double> (w[pos++]);
    }
    // True only when every value has been consumed, which lets the model reject a stream that is
    // too long.
    bool at_end() const { return pos == w.size(); }

private:
    // Held by reference, so the weight vector must outlive the Reader.
    const std::vector<float>& w;
    size_t pos = 0;
};

/** A convolution: out x in x taps weights (tap innermost; tap k sees the input
    (taps - 1 - k) x dilation frames back) and an optional bias. */
struct Dense
{
    int out = 0, in = 0, taps = 1;
    bool has_bias = false;
    std::vector<double> w, b;

    double& at (int o, int i, int k) { return w[static_cast<size_t> ((o * in + i) * taps + k)]; }
    double at (int o, int i, int k) const { return w[static_cast<size_t> ((o * in + i) * taps + k)]; }

    static Dense read (Reader& r, int out, int in, int taps, bool bias)
    {
        Dense d;
        d.out = out, d.in = in, d.taps = taps, d.has_bias = bias;
        // All out x in x taps weights come first, then the out bias values, and write() emits them
        // in the same order so a read followed by a write gives back the same floats.
        d.w.resize (static_cast<size_t> (out * in * taps));
        for (auto& v : d.w)
            v = r.next();
        if (bias)
            for (int o = 0; o < out; ++o)
                d.b.push_back (r.next());
        return d;
    }

    void write (std::vector<float>& into) const
    {
        for (double v : w)
            into.push_back (static_cast<float> (v));
        for (double v : b)
            into.push_back (static_cast<float> (v));
    }

    // Causal convolution over the whole signal: output keeps the input's frame count, and taps
    // that reach before frame 0 read silence. With taps 3 and dilation 2, at frame t tap 0 sees t
    // - 4, tap 1 sees t - 2 and tap 2 sees t itself.
    Signal apply (const Signal& x, int dilation = 1) const
    {
        // The frame count is taken from channel 0, so the input must have at least one channel.
        const size_t frames = x.at (0).size();
        Signal y = zeros (out, frames);
        for (int o = 0; o < out; ++o)
            for (size_t t = 0; t < frames; ++t)
            {
                double s = has_bias ? b[static_cast<size_t> (o)] : 0.0;
                for (int i = 0; i < in; ++i)
                    for (int k = 0; k < taps; ++k)
                    {
                        const long long src =
                            static_cast<long long> (t) - static_cast<long long> (taps - 1 - k) * dilation;
                        if (src >= 0)
                            s += at (o, i, k) * x[static_cast<size_t> (i)][static_cast<size_t> (src)];
                    }
                y[static_cast<size_t> (o)][t] = s;
            }
        return y;
    }

    /** The sub-block of the rows and columns keep accepts (every tap). */
    Dense slice (const std::function<bool (int)>& keepRow, const std::function<bool (int)>& keepCol) const
    {
        // Rows and columns keep their original order, and the bias is cut down with the rows so
        // the result reads and writes like a narrower layer of the same shape.
        Dense d;
        d.taps = taps, d.has_bias = has_bias;
        std::vector<int> rows, cols;
        for (int o = 0; o < out; ++o)
            if (keepRow (o))
                rows.push_back (o);
        for (int i = 0; i < in; ++i)
            if (keepCol (i))
                cols.push_back (i);
        d.out = static_cast<int> (rows.size()), d.in = static_cast<int> (cols.size());
        for (int o : rows)
            for (int i : cols)
                for (int k = 0; k < taps; ++k)
                    d.w.push_back (at (o, i, k));
        if (has_bias)
            for (int o : rows)
                d.b.push_back (b[static_cast<size_t> (o)]);
        return d;
    }
};

// Predicate for slice that keeps every row or column.
inline std::function<bool (int)> every()
{
    return [] (int) { return true; };
}
// Predicate for slice that keeps the first n indices, e.g. below (4) keeps 0 to 3.
inline std::function<bool (int)> below (int n)
{
    return [n] (int i) { return i < n; };
}

/** A modulation: S = conv (condition); x (r) * S (r) (+ S (dim + r) with shift). */
struct Film
{
    Dense conv;
    int dim = 0;
    bool shift = false;

    // The condition is projected by a single-tap conv, then only the first dim rows are scaled
    // (and shifted by rows dim to 2 x dim - 1 when shift is set); any rows past dim pass through
    // unchanged.
    Signal apply (const Signal& x, const Signal& q) const
    {
        const Signal s = conv.apply (q);
        Signal y = x;
        for (int r = 0; r < dim; ++r)
            for (size_t t = 0; t < y[0].size(); ++t)
                y[static_cast<size_t> (r)][t] = x[static_cast<size_t> (r)][t] * s[static_cast<size_t> (r)][t] +
                                                (shift ? s[static_cast<size_t> (dim + r)][t] : 0.0);
        return y;
    }
};

/** The eight switches in stream order. */
inline std::vector<nw::FilmParams nw::LayerArrayParams::*> film_switches()
{
    using P = nw::LayerArrayParams;
    // The position in this list is the index into RefLayer::films and into its dims table, and
    // also the order in which FiLM weights are read and written.
    return {&P::conv_pre_film,       &P::conv_post_film,       &P::input_mixin_pre_film, &P::input_mixin_post_film,
            &P::activation_pre_film, &P::activation_post_film, &P::layer1x1_post_film,   &P::head1x1_post_film};
}

struct RefLayer
{
    int channels = 0, bottleneck = 0, dilation = 1, condition = 0;
    nw::GatingMode mode = nw::GatingMode::none;
    ActivationConfig primary, secondary;
    Dense conv, mixin;
    std::optional<Dense> layer1x1, head1x1;
    std::optional<Film> films[8];

    RefLayer (const nw::LayerArrayParams& p, int i, Reader& r)
        : channels (p.channels), bottleneck (p.bottleneck), dilation (p.dilations[static_cast<size_t> (i)]),
          condition (p.condition_size), mode (p.gating_modes[static_cast<size_t> (i)]),
          primary (p.activation_configs[static_cast<size_t> (i)]),
          secondary (p.secondary_activation_configs[static_cast<size_t> (i)])
    {
        // Gated and blended modes need a second half of rows for the gate, so with bottleneck 8
        // the conv and mixin produce 16 rows instead of 8.
        const int g = mode == nw::GatingMode::none ? 1 : 2;
        const int vc = g * bottleneck;
        // Stream order per layer: dilated conv with bias, condition mixin without bias, optional
        // layer1x1, optional head1x1, then the FiLMs in switch order.
        conv = Dense::read (r, vc, channels, p.kernel_sizes[static_cast<size_t> (i)], true);
        mixin = Dense::read (r, vc, condition, 1, false);
        if (p.layer1x1.active)
            layer1x1 = Dense::read (r, channels, bottleneck, 1, true);
        if (p.head1x1.active)
            head1x1 = Dense::read (r, p.head1x1.out_channels, bottleneck, 1, true);
        // Row count each FiLM modulates, by switch index: input channels, conv output, condition,
        // mixin output, pre-activation sum, activation output, layer1x1 output, head1x1 output.
        const int dims[8] = {channels, vc, condition, vc, vc, bottleneck, channels, p.head1x1.out_channels};
        const auto switches = film_switches();
        for (size_t f = 0; f < 8; ++f)
        {
            const auto& s = p.*switches[f];
            // The two post FiLMs on the 1x1 layers are skipped when their layer is off, so their
            // weights are never read even if the switch is set.
            if (!s.active || (f == 6 && !p.layer1x1.active) || (f == 7 && !p.head1x1.active))
                continue;
            if (s.groups != 1)
                throw std::logic_error ("wavenet_ref: grouped FiLM not modelled");
            // A shifting FiLM needs scale and shift rows, so its conv has 2 x dim outputs; dim 16
            // with shift reads a 32 x condition weight block plus 32 biases.
            films[f] = Film{Dense::read (r, (s.shift ? 2 : 1) * dims[f], condition, 1, true), dims[f], s.shift};
        }
    }

    // Emits the same blocks in the same order the constructor read them, FiLMs by index.
    void write (std::vector<float>& into) const
    {
        conv.write (into);
        mixin.write (into);
        if (layer1x1)
            layer1x1->write (into);
        if (head1x1)
            head1x1->write (into);
        for (const auto& f : films)
            if (f)
                f->conv.write (into);
    }

    Signal film (int index, const Signal& x, const Signal& q) const
    {
        // An absent FiLM is the identity, so the forward pass can call every slot unconditionally.
        return films[index] ? films[index]->apply (x, q) : x;
    }

    /** Returns the residual output; head receives the head contribution. */
    Signal forward (const Signal& x, const Signal& q, Signal& head) const
    {
        const size_t frames = x[0].size();
        // Condition FiLMs wrap the input and output of the dilated conv, and FiLMs 2 and 3 wrap
        // the mixin; both sums have conv.out rows.
        const Signal c = film (1, conv.apply (film (0, x, q), dilation), q);
        const Signal m = film (3, mixin.apply (film (2, q, q)), q);
        Signal z = zeros (conv.out, frames);
        for (int r = 0; r < conv.out; ++r)
            for (size_t t = 0; t < frames; ++t)
                z[static_cast<size_t> (r)][t] = c[static_cast<size_t> (r)][t] + m[static_cast<size_t> (r)][t];
        z = film (4, z, q);

        Signal a = zeros (bottleneck, frames);
        for (int r = 0; r < bottleneck; ++r)
            for (size_t t = 0; t < frames; ++t)
            {
                const double v = z[static_cast<size_t> (r)][t];
                const double p = activate (primary, v, r);
                if (mode == nw::GatingMode::none)
                    a[static_cast<size_t> (r)][t] = p;
                else
                {
                    // The gate comes from the second half of z. Gated gives p x gate; blended
                    // mixes the raw sum and its activation, so v = 0.5, tanh p about 0.462 and
                    // gate 0.5 give 0.25 + 0.231, about 0.481.
                    const double gate = activate (secondary, z[static_cast<size_t> (bottleneck + r)][t], r);
                    a[static_cast<size_t> (r)][t] =
                        mode == nw::GatingMode::gated ? p * gate : (1.0 - gate) * v + gate * p;
                }
            }
        a = film (5, a, q);

        std::optional<Signal> l;
        if (layer1x1)
            l = film (6, layer1x1->apply (a), q);
        // The head contribution is the head1x1 output when present, otherwise the activation
        // itself.
        head = head1x1 ? film (7, head1x1->apply (a), q) : a;

        Signal next = x;
        // The residual adds the layer1x1 output, or the activation when there is no layer1x1, onto
        // the first channels rows of the layer input.
        const Signal& add = l ? *l : a;
        for (int r = 0; r < channels; ++r)
            for (size_t t = 0; t < frames; ++t)
                next[static_cast<size_t> (r)][t] += add[static_cast<size_t> (r)][t];
        return next;
    }
};

struct RefArray
{
    Dense rechannel;
    std::vector<RefLayer> layers;
    Dense head;

    RefArray (const nw::LayerArrayParams& p, Reader& r)
    {
        // Stream order per array: rechannel (no bias), each layer in turn, then the head conv.
        rechannel = Dense::read (r, p.channels, p.input_size, 1, false);
        for (int i = 0; i < p.num_layers(); ++i)
            layers.emplace_back (p, i, r);
        head = Dense::read (r, p.head_size, p.head_input_channels(), p.head_kernel_size, p.head_bias);
    }

    void write (std::vector<float>& into) const
    {
        rechannel.write (into);
        for (const auto& l : layers)
            l.write (into);
        head.write (into);
    }

    /** headInputs: the sum the layers add to (zeros, or the previous array's head output). */
    Signal forward (const Signal& v, const Signal& q, Signal headInputs, Signal& headOut) const
    {
        Signal x = rechannel.apply (v);
        for (const auto& layer : layers)
        {
            Signal h;
            x = layer.forward (x, q, h);
            for (size_t r = 0; r < headInputs.size(); ++r)
                for (size_t t = 0; t < x[0].size(); ++t)
                    headInputs[r][t] += h[r][t];
        }
        headOut = head.apply (headInputs);
        return x;
    }
};

/** The whole model without a condition model: the input is the condition. */
struct RefModel
{
    std::vector<RefArray> arrays;
    std::vector<Dense> head;
    std::optional<ActivationConfig> head_activation;
    double head_scale = 1.0;

    RefModel (const std::vector<nw::LayerArrayParams>& params, const std::optional<nw::PostStackHeadParams>& post,
              const std::vector<float>& weights)
    {
        // Stream order for the model: each array, then the post-stack convs, then one final scalar
        // head scale; anything left over throws.
        Reader r (weights);
        for (const auto& p : params)
            arrays.emplace_back (p, r);
        if (post)
        {
            head_activation = post->activation;
            // The first conv maps in_channels to channels, middle ones keep channels, the last
            // maps to out_channels; with three kernel sizes that is in to ch, ch to ch, ch to out,
            // and a single conv goes straight from in_channels to out_channels.
            for (size_t j = 0; j < post->kernel_sizes.size(); ++j)
                head.push_back (Dense::read (r,
                                             j + 1 == post->kernel_sizes.size() ? post->out_channels : post->channels,
                                             j == 0 ? post->in_channels : post->channels, post->kernel_sizes[j], true));
        }
        head_scale = r.next();
        if (!r.at_end())
            throw std::runtime_error ("wavenet_ref: weights too long");
    }

    std::vector<float> write() const
    {
        std::vector<float> w;
        for (const auto& a : arrays)
            a.write (w);
        for (const auto& h : head)
            h.write (w);
        w.push_back (static_cast<float> (head_scale));
        return w;
    }

    Signal forward (const Signal& input) const
    {
        // The raw input is passed as the condition to every array, while v carries the residual
        // stream from one array into the next.
        Signal v = input, headOut;
        for (size_t i = 0; i < arrays.size(); ++i)
        {
            const auto& params = arrays[i];
            // The first array sums into silence with as many rows as its head conv takes; later
            // arrays start from the previous array's head output.
            Signal headInputs = i == 0 ? zeros (params.head.in, input[0].size()) : headOut;
            v = params.forward (v, input, headInputs, headOut);
        }
        // The scale applies to the last array's head output before any post-stack conv.
        for (auto& row : headOut)
            for (auto& value : row)
                value *= head_scale;
        // Each post-stack conv is preceded by the head activation; head_activation is set whenever
        // post is given, which is the only case where head has entries.
        for (const auto& conv : head)
        {
            for (size_t r = 0; r < headOut.size(); ++r)
                for (auto& value : headOut[r])
                    value = activate (*head_activation, value, static_cast<int> (r));
            headOut = conv.apply (headOut);
        }
        return headOut;
    }
};
} // namespace zel::test::wavenet_ref
