#include "processor/ModelLoader.h"

#include "model/nam/model_file.h"

#include <nlohmann/json.hpp>

namespace ModelLoader
{
std::unique_ptr<nam::DSP> loadModelText (const char* data, size_t size) noexcept
{
    if (data == nullptr || size == 0)
        return nullptr;

    try
    {
        // nlohmann reads the embedded text straight into the record the engine builds from.
        const auto document = nlohmann::json::parse (data, data + size);
        if (! document.is_object())
            return nullptr;

        nam::ModelData record;
        for (const auto& [key, value] : document.items())
        {
            if (key == "version")
                record.version = value.get<std::string>();
            else if (key == "architecture")
                record.architecture = value.get<std::string>();
            else if (key == "config")
                record.config = value;
            else if (key == "metadata")
                record.metadata = value;
            else if (key == "weights" && value.is_array())
                for (const auto& w : value)
                    record.weights.push_back (w.get<float>());
            else if (key == "sample_rate")
                record.expected_sample_rate = value.get<double>();
        }

        return nam::build_dsp_from_model_data (record);
    }
    catch (const std::exception&)
    {
        return nullptr;
    }
}
} // namespace ModelLoader
