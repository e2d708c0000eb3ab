#pragma once

// Model files: a JSON document with "version", "architecture", "config", "weights"
// and optional "metadata" and "sample_rate". read_model_data turns the document into a
// ModelData record; build_dsp_from_model_data turns the record into a model through the
// parser registered for its architecture.
//
// Every failure is an exception (std::runtime_error, std::invalid_argument,
// std::out_of_range, or the JSON library's own for missing keys and wrong types); no
// model is returned then. The only output is the partial-version warning line.

#include "model/nam/dsp.h"
#include "model/nam/registry.h"
#include "model/nam/version.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

namespace nam
{
struct ModelData
{
    std::string version;
    std::string architecture;
    nlohmann::json config;
    nlohmann::json metadata; ///< null when the file has none
    std::vector<float> weights;
    double expected_sample_rate = -1.0; ///< "sample_rate", -1 when absent
};

/** A document's "weights" as floats. A list of numbers is checked value by value; a JSON
    binary value (which no JSON text produces) is taken as the floats a loader has already
    read and checked, packed in the machine's byte order. Throws std::runtime_error
    "Corrupted model file: weight <i> is not a finite float (<value>)." for a weight that
    does not convert to a finite float, and the JSON library's type error for anything
    that is not a list. */
std::vector<float> read_weights (const nlohmann::json& list);

/** Reads a model document into data, checking the version first. Throws
    std::runtime_error "Corrupted model file is missing weights." without "weights", and
    "Corrupted model file: weight <i> is not a finite float (<value>)." for a weight that
    does not convert to a finite float. */
void read_model_data (const nlohmann::json& document, ModelData& data);

/** The same, moving "config" and "metadata" out of the document instead of copying them. */
void read_model_data (nlohmann::json&& document, ModelData& data);

/** Checks the version, builds the configuration with the parser registered for the
    architecture, moves the weights into its create, and sets loudness and calibration
    levels from the metadata. The model comes back not yet reset. What the file may ask
    for is bounded (limits.h): beyond a bound the load fails with "Model file ...". */
std::unique_ptr<DSP> build_dsp_from_model_data (ModelData& data);

/** read_model_data then build_dsp_from_model_data, with the same errors, but reading the
    configuration in place: used for models nested in other models, which are never copied.
    Nesting deeper than limits::max_nesting_depth fails before the level is read. */
std::unique_ptr<DSP> create_dsp_from_json (const nlohmann::json& document);
} // namespace nam
