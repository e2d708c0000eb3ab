#pragma once

// The configuration an architecture's parser builds from a model file's "config":
// it knows the network's shape and turns the flat weight list into a model.

#include "model/nam/dsp.h"

#include <memory>
#include <vector>

namespace nam
{
class ModelConfig
{
public:
    virtual ~ModelConfig() = default;

    /** Builds the model, taking its weights from the flat list in the architecture's order.
        expected_sample_rate is the model file's "sample_rate", -1 when absent. The model
        comes back not yet reset. Throws std::exception subclasses on bad shapes or weights. */
    virtual std::unique_ptr<DSP> create (std::vector<float> weights, double expected_sample_rate) = 0;
};
} // namespace nam
