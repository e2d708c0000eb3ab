// The thirty-eight amplifier models a new processor loads from its embedded resources:
// every slot filled, each a different capture, and a loaded slot playing exactly what the
// training tools' forward pass of the same file gives (tests/data/models/README.md).

#include "support/JuceEnvironment.h"
#include "support/ProcessorHarness.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace zel::test;

namespace
{
const std::string dataDir = std::string (ZEL_TEST_DATA_DIR) + "/models/";

/** Runs a holder's model over the whole input in blocks of `block` frames. */
std::vector<double> runSlot (ZelNamDsp& holder, const std::vector<float>& input, int block)
{
    std::vector<double> x (input.begin(), input.end()), y (x.size(), 0.0);
    for (size_t start = 0; start < x.size(); start += (size_t) block)
        holder.process (x.data() + start, y.data() + start, (int) std::min<size_t> ((size_t) block, x.size() - start));
    return y;
}
} // namespace

TEST (EmbeddedModelSlots, ANewProcessorHoldsAllThirtyEightModelsEachADifferentCapture)
{
    EqAudioProcessor p;
    p.prepareToPlay (48000.0, 512);
    ASSERT_EQ (p.ampModels.size(), 38u);

    // A plucked-string-like input: enough level for every gain step to show its character.
    std::vector<float> input (4096);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = (float) (0.3 * std::exp (-(double) i / 1500.0) * std::sin (2.0 * juce::MathConstants<double>::pi * 146.83 * (double) i / 48000.0));

    std::vector<std::vector<double>> outputs;
    for (size_t slot = 0; slot < 38; ++slot)
    {
        ASSERT_NE (p.ampModels[slot], nullptr) << "slot " << slot << " is empty";
        ASSERT_NE (p.ampModels[slot]->model, nullptr) << "slot " << slot << " holds no model";
        // Only the models that can play are prepared with the processor; any other one is
        // prepared when it is selected, as here.
        p.ampModels[slot]->prepare (48000.0, 512);
        EXPECT_EQ (p.ampModels[slot]->sampleRate, 48000.0) << slot;
        outputs.push_back (runSlot (*p.ampModels[slot], input, 512));
        double sum = 0.0;
        for (double y : outputs.back())
        {
            ASSERT_TRUE (std::isfinite (y)) << "slot " << slot;
            sum += y * y;
        }
        EXPECT_GT (std::sqrt (sum / 4096.0), 1.0e-3) << "slot " << slot << " plays";
    }
    for (size_t a = 0; a < 38; ++a)
        for (size_t b = a + 1; b < 38; ++b)
            EXPECT_NE (outputs[a], outputs[b]) << "slots " << a << " and " << b << " hold the same model";
}

TEST (EmbeddedModelSlots, ALoadedSlotPlaysWhatTheTrainingToolsComputeForItsFile)
{
    const std::string inputPath = dataDir + "fixture_input.f32";
    const struct
    {
        int slot;
        const char* name;
    } cases[] = { { 8, "AMP1-GAIN5.0" }, { 37, "AMP2-GAIN10.0" } }; // voice 1 gain 5, voice 2 gain 10

    EqAudioProcessor p;
    p.prepareToPlay (48000.0, 4096);
    const auto input = readLittleEndianFloats (inputPath);
    ASSERT_EQ (input.size(), 4096u) << inputPath;
    for (const auto& c : cases)
    {
        const auto expected = readLittleEndianFloats (dataDir + "fixture_expected_" + c.name + "_warm.f32");
        ASSERT_EQ (expected.size(), 4096u) << c.name;
        const int slot = c.slot;
        ASSERT_NE (p.ampModels[(size_t) slot], nullptr) << c.name;
        p.ampModels[(size_t) slot]->prepare (48000.0, 4096); // as on selection: with the warm-up on silence

        const auto y = runSlot (*p.ampModels[(size_t) slot], input, 4096);
        double sum = 0.0, worst = 0.0;
        for (size_t i = 0; i < y.size(); ++i)
        {
            sum += (double) expected[i] * expected[i];
            worst = std::max (worst, std::abs (y[i] - (double) expected[i]));
        }
        const double level = std::sqrt (sum / (double) expected.size());
        ASSERT_GT (level, 1.0e-3) << c.name << ": the fixture holds a real signal";
        EXPECT_LE (worst, 1.0e-4 * level) << c.name << " in slot " << slot << ": largest difference " << worst;
    }
}
