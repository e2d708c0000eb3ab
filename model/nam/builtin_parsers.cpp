// The architectures built into the engine, registered at program start in this order:
// "Linear", "LSTM", "WaveNet", "ConvNet", "SlimmableContainer". Each architecture adds
// its one line below (with a declaration of its parser here, so this file needs no
// architecture headers). An architecture that is not listed is not known to the
// engine: loading it fails with "No config parser registered for architecture: ...".

#include "model/nam/registry.h"

namespace nam
{
namespace wavenet
{
std::unique_ptr<ModelConfig> parse_wavenet_config (const nlohmann::json& config, double expected_sample_rate);
}
namespace container
{
std::unique_ptr<ModelConfig> parse_container_config (const nlohmann::json& config, double sample_rate);
}

namespace detail
{
void register_builtin_parsers (ConfigParserRegistry& registry)
{
    // "Linear"

    // "LSTM"

    // "WaveNet"
    registry.register_parser ("WaveNet", wavenet::parse_wavenet_config);

    // "ConvNet"

    // "SlimmableContainer"
    registry.register_parser ("SlimmableContainer", container::parse_container_config);
}
} // namespace detail
} // namespace nam
