// A trained amplifier model file, loaded by the engine's model-file reader,
// against the training tools' forward pass of the same file (tests/data/models/README.md).

#include "A2Fixtures.h"

#include "model/nam/container.h"
#include "model/nam/model_file.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace
{
using json = nlohmann::json;

const std::string modelName = "AMP1-GAIN5.0";
const std::string dataDir = std::string (ZEL_TEST_DATA_DIR) + "/models/";

bool exists (const std::string& path)
{
    return std::ifstream (path).good();
}

/** The file read by the engine's own model-file reader. (The processor's loader runs the
    same comparison on its embedded slots: tests/processor/EmbeddedModelSlotsTest.cpp.) */
std::unique_ptr<nam::DSP> load_with_the_engine (const std::string& path)
{
    return nam::create_dsp_from_json (json::parse (zel::test::readFile (path)));
}

class EmbeddedModel : public testing::Test
{
protected:
    void SetUp() override
    {
        // The fixtures are committed: a missing one is a failure, not a reason to skip.
        for (const auto& file : {modelPath, inputPath, coldPath, warmPath})
            ASSERT_TRUE (exists (file)) << "model fixture missing: " << file;
    }

    /** The model's output for the fixture input, in blocks of block frames. */
    std::vector<double> run (nam::DSP& model, int block)
    {
        const auto x = zel::test::readLittleEndianFloats (inputPath);
        return zel::test::a2::run_in_blocks (model, std::vector<double> (x.begin(), x.end()), block);
    }

    static void expect_matches (const std::vector<double>& y, const std::vector<float>& expected, const char* what)
    {
        ASSERT_EQ (y.size(), expected.size());
        double sum = 0.0, worst = 0.0;
        for (size_t i = 0; i < y.size(); ++i)
        {
            sum += (double)expected[i] * expected[i];
            worst = std::max (worst, std::fabs (y[i] - (double)expected[i]));
        }
        const double rms = std::sqrt (sum / (double)expected.size());
        ASSERT_GT (rms, 1e-3) << "the fixture should hold a real signal";
        EXPECT_LE (worst, 1e-4 * rms) << what << ": largest difference " << worst << " at output rms " << rms;
    }

    const std::string modelPath = dataDir + modelName + ".wav.nam";
    const std::string inputPath = dataDir + "fixture_input.f32";
    const std::string coldPath = dataDir + "fixture_expected_" + modelName + ".f32";
    const std::string warmPath = dataDir + "fixture_expected_" + modelName + "_warm.f32";
};

TEST_F (EmbeddedModel, LoadsAsAContainerRunningTheEightChannelWaveNet)
{
    const auto model = load_with_the_engine (modelPath);
    zel::test::a2::expect_embedded_layout (*model);
    EXPECT_TRUE (model->has_loudness_value());
}

TEST_F (EmbeddedModel, ColdOutputEqualsTheTrainingToolsForwardPass)
{
    const auto model = load_with_the_engine (modelPath);
    model->set_warm_up_on_reset (false);
    model->reset (48000.0, 4096);
    expect_matches (run (*model, 4096), zel::test::readLittleEndianFloats (coldPath), "one block of 4096 from silent history");

    model->reset (48000.0, 128);
    expect_matches (run (*model, 128), zel::test::readLittleEndianFloats (coldPath), "blocks of 128 from silent history");
}

TEST_F (EmbeddedModel, WarmedUpOutputEqualsTheTrainingToolsForwardPass)
{
    const auto model = load_with_the_engine (modelPath);
    model->reset (48000.0, 4096); // warm-up: two blocks of 4096 zeros
    expect_matches (run (*model, 4096), zel::test::readLittleEndianFloats (warmPath), "after the warm-up");

    // Warmed up in blocks of 128 (6400 samples of silence): settled just the same.
    model->reset (48000.0, 128);
    expect_matches (run (*model, 128), zel::test::readLittleEndianFloats (warmPath), "after the warm-up in blocks of 128");
}
} // namespace
