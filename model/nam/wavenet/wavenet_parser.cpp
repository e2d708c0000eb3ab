/*
 * Chooses which of three configurations a WaveNet "config" object becomes: a helper scans the
 * layer arrays for a slimming method, then the A2 shape test runs, and the general reader takes
 * whatever is left. The tests run in that order, so the first that matches wins.
 */
#include "model/nam/wavenet/wavenet_parser.h"

#include "model/nam/slimmable_wavenet.h"
#include "model/nam/wavenet/a2_fast.h"
#include "model/nam/wavenet/config.h"

#include <stdexcept>
#include <string>

namespace nam::wavenet
{
namespace
{
/** The slimming method of the first layer array that names one, or an empty string. */
std::string slimmable_method (const nlohmann::json& config)
{
    if (!config.is_object())
        return {};
    const auto layers = config.find ("layers");
    if (layers == config.end() || !layers->is_array())
        return {};
    for (const auto& layer : *layers)
    {
        if (!layer.is_object())
            continue;
        const auto slimmable = layer.find ("slimmable");
        if (slimmable == layer.end() || !slimmable->is_object())
            continue;
        const auto method = slimmable->find ("method");
        // A slimmable object without "method" yields an empty name, so that array is passed over
        // and the scan goes on.
        const std::string name = method == slimmable->end() ? std::string() : method->get<std::string>();
        if (name == "slice_channels_uniform")
            return name;
        if (!name.empty())
            throw std::runtime_error ("SlimmableWavenet: unsupported slimmable method '" + name + "'");
    }
    return {};
}
} // namespace

std::unique_ptr<ModelConfig> parse_wavenet_config (const nlohmann::json& config, double expected_sample_rate)
{
    // Runs before the shape test, so an unsupported method throws even for a configuration of the
    // A2 shape.
    if (!slimmable_method (config).empty())
        return std::make_unique<slimmable_wavenet::SlimmableWavenetConfig> (config, expected_sample_rate);

    if (int channels = 0; a2_fast::matches_a2_shape (config, &channels))
        return std::make_unique<a2_fast::A2FastConfig> (channels);

    return std::make_unique<WaveNetConfig> (read_wavenet_config (config, expected_sample_rate));
}
} // namespace nam::wavenet
