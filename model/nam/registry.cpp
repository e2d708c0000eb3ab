#include "model/nam/registry.h"

#include <stdexcept>
#include <utility>

namespace nam
{
ConfigParserRegistry& ConfigParserRegistry::instance()
{
    static ConfigParserRegistry registry;
    return registry;
}

void ConfigParserRegistry::register_parser (const std::string& name, ConfigParser parser)
{
    if (parsers.find (name) != parsers.end())
        throw std::runtime_error ("Config parser already registered for: " + name);
    if (!parser)
        throw std::invalid_argument ("Config parser for " + name + " is empty");
    parsers.emplace (name, std::move (parser));
}

bool ConfigParserRegistry::has_parser (const std::string& name) const
{
    return parsers.find (name) != parsers.end();
}

std::unique_ptr<ModelConfig> ConfigParserRegistry::parse (const std::string& name, const nlohmann::json& config,
                                                          double sample_rate) const
{
    const auto it = parsers.find (name);
    if (it == parsers.end())
        throw std::runtime_error ("No config parser registered for architecture: " + name);
    return it->second (config, sample_rate);
}

namespace
{
// Static initialisation: the built-in architectures are registered before main runs. This
// lives beside instance() so that every program that can reach the registry links it.
struct BuiltinRegistration
{
    BuiltinRegistration() { detail::register_builtin_parsers (ConfigParserRegistry::instance()); }
};
const BuiltinRegistration builtinRegistration;
} // namespace
} // namespace nam
