#pragma once

// The parser registered under "WaveNet". One architecture name covers three models; the
// "config" object alone decides which one a file becomes:
//   1. a layer array whose "slimmable" object has "method" "slice_channels_uniform":
//      the slimmable WaveNet;
//   2. otherwise a configuration of the A2 shape (a2_fast.h): the fixed-shape fast WaveNet;
//   3. otherwise the general WaveNet.

#include "model/nam/model_config.h"

#include <nlohmann/json.hpp>

#include <memory>

namespace nam::wavenet
{
/** Throws std::runtime_error "SlimmableWavenet: unsupported slimmable method '<m>'" for
    a non-empty method other than "slice_channels_uniform"; the chosen reader's errors pass
    through unchanged. */
std::unique_ptr<ModelConfig> parse_wavenet_config (const nlohmann::json& config, double expected_sample_rate);
} // namespace nam::wavenet
