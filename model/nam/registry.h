#pragma once

// The process-wide map from an architecture name ("Linear", "WaveNet", ...) to the
// parser that reads that architecture's "config". The built-in architectures register
// themselves during static initialisation (builtin_parsers.cpp); the processor
// registers any that are missing again at construction. Registration happens only
// during start-up, so the map itself has no lock.

#include "model/nam/model_config.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

namespace nam
{
/** Reads an architecture's "config" (and the model file's expected rate, -1 when absent). */
using ConfigParser = std::function<std::unique_ptr<ModelConfig> (const nlohmann::json& config, double sample_rate)>;

class ConfigParserRegistry
{
public:
    /** The one registry, created on first use; the built-in parsers are in it before main runs. */
    static ConfigParserRegistry& instance();

    /** Throws std::runtime_error "Config parser already registered for: <name>" when the
        name is taken (the first parser stays), std::invalid_argument for an empty parser. */
    void register_parser (const std::string& name, ConfigParser parser);

    /** Exact, case-sensitive match. Never adds an entry. */
    bool has_parser (const std::string& name) const;

    /** Runs the parser registered under name. Throws std::runtime_error
        "No config parser registered for architecture: <name>" when there is none (and
        registers nothing); the parser's own errors pass through. */
    std::unique_ptr<ModelConfig> parse (const std::string& name, const nlohmann::json& config,
                                        double sample_rate) const;

private:
    ConfigParserRegistry() = default;
    std::unordered_map<std::string, ConfigParser> parsers;
};

namespace detail
{
/** Registers every architecture built into the engine, in a fixed order (builtin_parsers.cpp). */
void register_builtin_parsers (ConfigParserRegistry& registry);
} // namespace detail
} // namespace nam
