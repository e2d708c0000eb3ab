#include "model/nam/wavenet/wavenet_parser.h"

#include "model/nam/wavenet/a2_fast.h"

#include <stdexcept>
#include <string>

namespace nam::wavenet
{
namespace
{
/** The slimming method of the first layer array that names one, or an empty string. */
std::string slimmable_method (const nlohmann::json& config)
{
    if (! config.is_object())
        return {};
    const auto layers = config.find ("layers");
    if (layers == config.end() || ! layers->is_array())
        return {};
    for (const auto& layer : *layers)
    {
        if (! layer.is_object())
            continue;
        const auto slimmable = layer.find ("slimmable");
        if (slimmable == layer.end() || ! slimmable->is_object())
            continue;
        const auto method = slimmable->find ("method");
        const std::string name = method == slimmable->end() ? std::string() : method->get<std::string>();
        if (name == "slice_channels_uniform")
            return name;
        if (! name.empty())
            throw std::runtime_error ("SlimmableWavenet: unsupported slimmable method '" + name + "'");
    }
    return {};
}
} // namespace

std::unique_ptr<ModelConfig> parse_wavenet_config (const nlohmann::json& config, double expected_sample_rate)
{
    if (! slimmable_method (config).empty())
        throw std::runtime_error ("WaveNet: the slimmable WaveNet (\"slice_channels_uniform\") is not built in");

    if (int channels = 0; a2_fast::matches_a2_shape (config, &channels))
        return std::make_unique<a2_fast::A2FastConfig> (channels);

    throw std::runtime_error ("WaveNet: the general WaveNet is not built in; this build runs only the fixed "
                              "A2 shape (one array of 23 layers, 3 or 8 channels)");
}
} // namespace nam::wavenet
