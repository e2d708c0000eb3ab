#include "model/nam/model_file.h"

#include "model/nam/json_util.h"
#include "model/nam/limits.h"

#include <cmath>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <utility>

namespace nam
{
namespace
{
std::runtime_error not_a_finite_float (size_t index, const std::string& value)
{
    return std::runtime_error ("Corrupted model file: weight " + std::to_string (index) + " is not a finite float (" +
                               value + ").");
}

std::vector<float> packed_weights (const nlohmann::json::binary_t& bytes)
{
    if (bytes.size() % sizeof (float) != 0)
        throw std::runtime_error ("Corrupted model file: packed weights of " + std::to_string (bytes.size()) + " bytes.");
    std::vector<float> weights (bytes.size() / sizeof (float));
    if (!weights.empty())
        std::memcpy (weights.data(), bytes.data(), bytes.size());
    for (size_t i = 0; i < weights.size(); ++i)
        if (!std::isfinite (weights[i]))
            throw not_a_finite_float (i, std::to_string (weights[i]));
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

std::vector<float> read_weights (const nlohmann::json& list)
{
    if (list.is_binary())
        return packed_weights (list.get_binary());
    std::vector<float> weights;
    weights.reserve (json_array (list).size());
    for (const auto& element : list)
    {
        const double value = json_number (element);
        // A double beyond the float range does not narrow safely, and a weight that is not
        // finite would silence or destroy everything the model produces.
        if (!is_finite_float (value))
            throw not_a_finite_float (weights.size(), element.dump());
        weights.push_back (static_cast<float> (value));
    }
    return weights;
}

namespace
{
/** Everything of a model document but its configuration, which stays where it is. */
struct DocumentFields
{
    std::string version;
    std::string architecture;
    std::vector<float> weights;
    double expected_sample_rate = -1.0;
};

/** The steps of read_model_data that do not touch "config" (read in place by the callers). */
DocumentFields read_fields (const nlohmann::json& document)
{
    DocumentFields fields;
    fields.version = document.at ("version").get<std::string>();
    verify_config_version (fields.version);

    (void)document.at ("config");
    if (!document.contains ("weights"))
        throw std::runtime_error ("Corrupted model file is missing weights.");
    fields.weights = read_weights (document.at ("weights"));
    fields.architecture = document.at ("architecture").get<std::string>();
    fields.expected_sample_rate = document.contains ("sample_rate") ? json_number (document.at ("sample_rate")) : -1.0;
    return fields;
}

std::unique_ptr<DSP> build_model (const limits::LoadScope& level, const std::string& version,
                                  const std::string& architecture, const nlohmann::json& config,
                                  const nlohmann::json& metadata, std::vector<float> weights,
                                  double expected_sample_rate)
{
    verify_config_version (version);

    std::optional<double> loudness, input_level, output_level;
    if (metadata.is_object())
    {
        loudness = metadata_number (metadata, "loudness");
        input_level = metadata_number (metadata, "input_level_dbu");
        output_level = metadata_number (metadata, "output_level_dbu");
    }

    auto parsed = ConfigParserRegistry::instance().parse (architecture, config, expected_sample_rate);
    if (parsed == nullptr)
        throw std::runtime_error ("The config parser for " + architecture + " returned no configuration");

    auto model = parsed->create (std::move (weights), expected_sample_rate);
    if (model == nullptr)
        throw std::runtime_error ("The " + architecture + " configuration built no model");

    // A reset runs the warm-up through this model and the models it runs. A container resets
    // only the submodel it switches to, and each submodel has been held to the bound itself.
    if (architecture != "SlimmableContainer")
        limits::check_reset_work (model->warm_up_samples(), level.work_of_level());

    if (loudness)
        model->set_loudness (*loudness);
    if (input_level)
        model->set_input_level (*input_level);
    if (output_level)
        model->set_output_level (*output_level);
    return model;
}
} // namespace

void read_model_data (const nlohmann::json& document, ModelData& data)
{
    auto fields = read_fields (document);
    data.version = std::move (fields.version);
    data.architecture = std::move (fields.architecture);
    data.config = document.at ("config");
    data.metadata = document.contains ("metadata") ? document.at ("metadata") : nlohmann::json();
    data.weights = std::move (fields.weights);
    data.expected_sample_rate = fields.expected_sample_rate;
}

void read_model_data (nlohmann::json&& document, ModelData& data)
{
    auto fields = read_fields (document);
    data.version = std::move (fields.version);
    data.architecture = std::move (fields.architecture);
    data.config = std::move (document.at ("config"));
    data.metadata = document.contains ("metadata") ? std::move (document.at ("metadata")) : nlohmann::json();
    data.weights = std::move (fields.weights);
    data.expected_sample_rate = fields.expected_sample_rate;
}

std::unique_ptr<DSP> build_dsp_from_model_data (ModelData& data)
{
    const limits::LoadScope level;
    return build_model (level, data.version, data.architecture, data.config, data.metadata, std::move (data.weights),
                        data.expected_sample_rate);
}

std::unique_ptr<DSP> create_dsp_from_json (const nlohmann::json& document)
{
    // The depth is checked before anything of this level is read, so no file can recurse
    // deeper than the bound. The configuration is read where it lies in the document: a
    // nested model is never copied.
    const limits::LoadScope level;
    auto fields = read_fields (document);
    static const nlohmann::json none;
    const auto metadata = document.find ("metadata");
    return build_model (level, fields.version, fields.architecture, document.at ("config"),
                        metadata != document.end() ? *metadata : none, std::move (fields.weights),
                        fields.expected_sample_rate);
}
} // namespace nam
