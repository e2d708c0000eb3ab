// Any byte string given to the model-file reader either builds a model or throws a
// std::exception: it never crashes, hangs or leaks. A model that builds is also reset and
// run for a few blocks, so faults in the architectures' processing are found too.

#include "model/nam/model_file.h"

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

void run_a_few_blocks (nam::DSP& model)
{
    constexpr int block = 32;
    // Keep one run short whatever the file asks for.
    if (model.warm_up_samples() > 1 << 15)
        model.set_warm_up_on_reset (false);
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
                v[static_cast<size_t> (i)] = (b == 0 && i == 0) ? 1.0 : 0.5 * ((i * 7 + b) % 5 - 2) / 2.0;
        model.process (in.data(), out.data(), b == 1 ? 1 : block);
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
        run_a_few_blocks (*model);
    }
    catch (const std::exception&)
    {
        // A refused file: what the loader must do with bad input.
    }
    return 0;
}
