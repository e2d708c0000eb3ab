#pragma once

// Four distinct amplifier models made from one fixed model file
// (tests/data/modelstage/reference_model.nam), for tests of the model stage that must not
// move when the embedded models are retrained.

#include "processor/EqAudioProcessor.h"
#include "processor/ModelLoader.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace zel::test
{
inline std::string modelStageDataDir() { return std::string (ZEL_TEST_DATA_DIR) + "/modelstage/"; }

/** Model-file texts of four distinct models: the reference model with its input drive
    (the 8-channel rechannel weights) scaled by 0.5, 1, 1.5, 2 and its head scale divided
    by the same factor, so the models differ in character, not only in level. */
inline const std::vector<std::string>& modelVariantTexts()
{
    static const std::vector<std::string> texts = []
    {
        const auto base = nlohmann::json::parse (readFile (modelStageDataDir() + "reference_model.nam"));
        std::vector<std::string> out;
        for (const double factor : { 0.5, 1.0, 1.5, 2.0 })
        {
            auto doc = base;
            auto& weights = doc["config"]["submodels"][1]["model"]["weights"];
            for (size_t c = 0; c < 8; ++c)
                weights[c] = (double) (float) (weights[c].get<double>() * factor);
            weights[weights.size() - 1] = (double) (float) (weights.back().get<double>() / factor);
            out.push_back (doc.dump());
        }
        return out;
    }();
    return texts;
}

/** Slot s gets variant s mod 4, each slot its own model object. */
inline void fillWithModelVariants (EqAudioProcessor& p)
{
    const auto& texts = modelVariantTexts();
    for (size_t s = 0; s < p.ampModels.size(); ++s)
    {
        const auto& text = texts[s % texts.size()];
        auto model = ModelLoader::loadModelText (text.data(), text.size());
        ASSERT_NE (model, nullptr) << "the reference model loads";
        p.ampModels[s] = std::make_shared<ZelNamDsp> (std::move (model));
    }
}
} // namespace zel::test
