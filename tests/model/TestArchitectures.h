#pragma once

// Small architectures registered only in the test program, so model-file loading can be
// tested end to end before (and independently of) the real architectures.

#include "model/nam/dsp.h"
#include "model/nam/json_util.h"
#include "model/nam/model_config.h"
#include "model/nam/registry.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace zel::test
{
/** Multiplies every input channel by its own gain (one weight per channel) and remembers
    what create was given. */
class TestGainModel : public nam::DSP
{
public:
    TestGainModel (int channels, std::vector<float> gains_, double rate)
        : DSP (channels, channels, rate), gains (std::move (gains_))
    {
    }

    void process (double** input, double** output, int num_frames) noexcept override
    {
        for (int c = 0; c < in_channels; ++c)
            for (int i = 0; i < num_frames; ++i)
                output[c][i] = input[c][i] * gains[static_cast<size_t> (c)];
    }

    std::vector<float> gains;
};

/** "config": {"channels": n} (default 1); exactly n weights. */
class TestGainConfig : public nam::ModelConfig
{
public:
    TestGainConfig (int channels_, double parsedRate_) : channels (channels_), parsedRate (parsedRate_) {}

    std::unique_ptr<nam::DSP> create (std::vector<float> weights, double expected_sample_rate) override
    {
        if (weights.size() != static_cast<size_t> (channels))
            throw std::runtime_error ("TestGain: expected " + std::to_string (channels) + " weights, got " +
                                      std::to_string (weights.size()));
        return std::make_unique<TestGainModel> (channels, std::move (weights), expected_sample_rate);
    }

    int channels;
    double parsedRate;
};

inline std::unique_ptr<nam::ModelConfig> parse_test_gain (const nlohmann::json& config, double rate)
{
    const int channels = config.contains ("channels") ? nam::json_int (config.at ("channels")) : 1;
    return std::make_unique<TestGainConfig> (channels, rate);
}

/** Registers "TestGain" once per process (the registry is never emptied). */
inline void register_test_architectures()
{
    auto& registry = nam::ConfigParserRegistry::instance();
    if (!registry.has_parser ("TestGain"))
        registry.register_parser ("TestGain", parse_test_gain);
}
} // namespace zel::test
