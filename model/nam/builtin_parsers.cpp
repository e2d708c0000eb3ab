// The architectures built into the engine, registered at program start in this order:
// "Linear", "LSTM", "WaveNet", "ConvNet", "SlimmableContainer". Each architecture adds
// its one line below (with a declaration of its parser here, so this file needs no
// architecture headers). An architecture that is not listed is not known to the
// engine: loading it fails with "No config parser registered for architecture: ...".

#include "model/nam/registry.h"

namespace nam
{
namespace linear
{
std::unique_ptr<ModelConfig> parse_linear_config (const nlohmann::json& config, double expected_sample_rate);
}
namespace lstm
{
std::unique_ptr<ModelConfig> parse_lstm_config (const nlohmann::json& config, double expected_sample_rate);
}
namespace convnet
{
std::unique_ptr<ModelConfig> parse_convnet_config (const nlohmann::json& config, double expected_sample_rate);
}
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
    registry.register_parser ("Linear", linear::parse_linear_config);

    // "LSTM"
    registry.register_parser ("LSTM", lstm::parse_lstm_config);

    // "WaveNet"
    registry.register_parser ("WaveNet", wavenet::parse_wavenet_config);

    // "ConvNet"
    registry.register_parser ("ConvNet", convnet::parse_convnet_config);

    // "SlimmableContainer"
    registry.register_parser ("SlimmableContainer", container::parse_container_config);
}
} // namespace detail
} // namespace nam
