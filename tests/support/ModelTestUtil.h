#pragma once

// Small helpers shared by the model tests.

#include "model/nam/dsp.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace zel::test
{
/** The message of the exception f throws, or "(nothing thrown)". */
inline std::string what_of (const std::function<void()>& f)
{
    try
    {
        f();
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    return "(nothing thrown)";
}

/** n values uniformly distributed in [-1, 1), the same for the same seed on every run. */
template <typename T> std::vector<T> random_values (size_t n, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<T> dist (T (-1), T (1));
    std::vector<T> v (n);
    for (auto& x : v)
        x = dist (rng);
    return v;
}

/** Runs every channel of inputs through model, in blocks whose lengths cycle through
    pattern (each at most the prepared size), and returns the model's output channels. */
inline std::vector<std::vector<double>>
run_channels_in_blocks (nam::DSP& model, std::vector<std::vector<double>> inputs, const std::vector<int>& pattern)
{
    const size_t frames = inputs.empty() ? 0 : inputs[0].size();
    std::vector<std::vector<double>> outputs (static_cast<size_t> (model.num_output_channels()),
                                              std::vector<double> (frames, 0.0));
    std::vector<double*> in (inputs.size()), out (outputs.size());
    size_t start = 0;
    for (size_t b = 0; start < frames; ++b)
    {
        const auto n = std::min (static_cast<size_t> (pattern[b % pattern.size()]), frames - start);
        for (size_t c = 0; c < in.size(); ++c)
            in[c] = inputs[c].data() + start;
        for (size_t c = 0; c < out.size(); ++c)
            out[c] = outputs[c].data() + start;
        model.process (in.data(), out.data(), static_cast<int> (n));
        start += n;
    }
    return outputs;
}
} // namespace zel::test
