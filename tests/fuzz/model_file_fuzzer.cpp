// Any byte string given to the model-file reader either builds a model or throws a
// std::exception: it never crashes, hangs or leaks. A model that builds is prepared as a
// host prepares it (reset with warm-up for a block of up to 4096 frames, the length taken
// from the input's bytes) and run for a full block, a one-frame block and another full one,
// so the histories, block buffers and warm-up a file asks for are all exercised; every
// output sample of a model that builds is finite (the input is a guitar-like signal within
// the plug-in's range). The engine's own bounds on memory and work are what keep each input
// within the run's per-input time and memory limits (-timeout, -rss_limit_mb).

#include "model/nam/model_file.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <streambuf>
#include <vector>

namespace
{
// Swallows the engine's partial-version warning lines, which would otherwise flood the log.
class NullBuffer : public std::streambuf
{
protected:
    int overflow (int c) override { return c; }
};

/** A block length from 1 to 4096, mostly the lengths hosts use. */
int block_length (const std::uint8_t* data, std::size_t size)
{
    std::uint32_t hash = 2166136261u;
    for (std::size_t i = 0; i < size; ++i)
        hash = (hash ^ data[i]) * 16777619u;
    static constexpr int common[] = {4096, 2048, 1024, 512, 256, 128, 64, 32};
    const auto pick = hash % 16;
    return pick < 8 ? common[pick] : static_cast<int> (1 + hash / 16 % 4096);
}

void run_a_few_blocks (nam::DSP& model, int block)
{
    model.reset (48000.0, block);

    std::vector<std::vector<double>> inputs (static_cast<size_t> (model.num_input_channels()),
                                             std::vector<double> (block));
    std::vector<std::vector<double>> outputs (static_cast<size_t> (model.num_output_channels()),
                                              std::vector<double> (block));
    std::vector<double*> in, out;
    for (auto& v : inputs)
        in.push_back (v.data());
    for (auto& v : outputs)
        out.push_back (v.data());

    for (int b = 0; b < 3; ++b)
    {
        for (auto& v : inputs)
            for (int i = 0; i < block; ++i)
                v[static_cast<size_t> (i)] = (b == 0 && i == 0) ? 1.0 : 0.3 * std::sin (0.0171 * (i + b * block)) +
                                                                       0.2 * ((i * 7 + b) % 5 - 2) / 2.0;
        const int frames = b == 1 ? 1 : block;
        model.process (in.data(), out.data(), frames);
        for (const auto& v : outputs)
            for (int i = 0; i < frames; ++i)
                if (!std::isfinite (v[static_cast<size_t> (i)]))
                    __builtin_trap(); // a model that loads gives finite output for finite input
    }
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    static NullBuffer nullBuffer;
    std::cerr.rdbuf (&nullBuffer);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    try
    {
        const auto document = nlohmann::json::parse (data, data + size);
        auto model = nam::create_dsp_from_json (document);
        if (model == nullptr)
            __builtin_trap(); // a load either returns a model or throws
        run_a_few_blocks (*model, block_length (data, size));
    }
    catch (const std::exception&)
    {
        // A refused file: what the loader must do with bad input.
    }
    return 0;
}
