#include "model/nam/model_file.h"

#include "model/nam/json_util.h"

#include <optional>
#include <stdexcept>
#include <utility>

namespace nam
{
namespace
{
std::vector<float> read_weights (const nlohmann::json& list)
{
    std::vector<float> weights;
    weights.reserve (json_array (list).size());
    for (const auto& element : list)
    {
        const double value = json_number (element);
        // A double beyond the float range does not narrow safely, and a weight that is not
        // finite would silence or destroy everything the model produces.
        if (!is_finite_float (value))
            throw std::runtime_error ("Corrupted model file: weight " + std::to_string (weights.size()) +
                                      " is not a finite float (" + element.dump() + ").");
        weights.push_back (static_cast<float> (value));
    }
    return weights;
}

std::optional<double> metadata_number (const nlohmann::json& metadata, const char* key)
{
    const auto it = metadata.find (key);
    if (it == metadata.end() || it->is_null())
        return std::nullopt;
    return json_number (*it);
}
} // namespace

void read_model_data (const nlohmann::json& document, ModelData& data)
{
    const auto version = document.at ("version").get<std::string>();
    verify_config_version (version);

    auto config = document.at ("config");
    if (!document.contains ("weights"))
        throw std::runtime_error ("Corrupted model file is missing weights.");
    auto weights = read_weights (document.at ("weights"));

    data.version = version;
    data.architecture = document.at ("architecture").get<std::string>();
    data.config = std::move (config);
    data.metadata = document.contains ("metadata") ? document.at ("metadata") : nlohmann::json();
    data.weights = std::move (weights);
    data.expected_sample_rate = document.contains ("sample_rate") ? json_number (document.at ("sample_rate")) : -1.0;
}

std::unique_ptr<DSP> build_dsp_from_model_data (ModelData& data)
{
    verify_config_version (data.version);

    std::optional<double> loudness, input_level, output_level;
    if (data.metadata.is_object())
    {
        loudness = metadata_number (data.metadata, "loudness");
        input_level = metadata_number (data.metadata, "input_level_dbu");
        output_level = metadata_number (data.metadata, "output_level_dbu");
    }

    auto config = ConfigParserRegistry::instance().parse (data.architecture, data.config, data.expected_sample_rate);
    if (config == nullptr)
        throw std::runtime_error ("The config parser for " + data.architecture + " returned no configuration");

    auto model = config->create (std::move (data.weights), data.expected_sample_rate);
    if (model == nullptr)
        throw std::runtime_error ("The " + data.architecture + " configuration built no model");

    if (loudness)
        model->set_loudness (*loudness);
    if (input_level)
        model->set_input_level (*input_level);
    if (output_level)
        model->set_output_level (*output_level);
    return model;
}

std::unique_ptr<DSP> create_dsp_from_json (const nlohmann::json& document)
{
    ModelData data;
    read_model_data (document, data);
    return build_dsp_from_model_data (data);
}
} // namespace nam
