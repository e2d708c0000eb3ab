// The parser registered under "WaveNet": which configuration record a "config" becomes.

#include "A2Fixtures.h"

#include "model/nam/model_file.h"
#include "model/nam/registry.h"
#include "model/nam/slimmable_wavenet.h"
#include "model/nam/wavenet/a2_fast.h"
#include "model/nam/wavenet/config.h"
#include "model/nam/wavenet/wavenet_parser.h"

#include "support/ModelTestUtil.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace
{
namespace a2 = zel::test::a2;
namespace a2f = nam::wavenet::a2_fast;
using json = nlohmann::json;

using zel::test::what_of;

// Returns the channel count when parse_wavenet_config yields an A2FastConfig and -1 for any other
// record type, so one comparison tells a test both which path was taken and what the fast record
// read.
int fast_channels (const json& config)
{
    const auto parsed = nam::wavenet::parse_wavenet_config (config, 48000.0);
    const auto* fast = dynamic_cast<const a2f::A2FastConfig*> (parsed.get());
    return fast == nullptr ? -1 : fast->channels;
}

TEST (WaveNetParser, AnA2ShapeWithSlimmableNullBecomesTheFastConfiguration)
{
    // Two different channel counts show that the fast record carries the count from the config
    // rather than a fixed value.
    EXPECT_EQ (fast_channels (a2::config (3)), 3);
    EXPECT_EQ (fast_channels (a2::config (8)), 8);
}

TEST (WaveNetParser, SlimmableObjectsWithoutAMethodArePassedOver)
{
    // Such an array is not of the A2 shape (its "slimmable" is not null) and goes on to the
    // general WaveNet; one without any "slimmable" key stays fast.
    auto config = a2::config (8);
    // With the key removed entirely, the layer array still has the A2 shape, so the fast record
    // results with its 8 channels.
    config["layers"][0].erase ("slimmable");
    EXPECT_EQ (fast_channels (config), 8);

    // An object with only "kwargs" and no "method" is neither refused nor sliced; the parse
    // succeeds and gives the general WaveNetConfig.
    config["layers"][0]["slimmable"] = {{"kwargs", json::object()}};
    const auto parsed = nam::wavenet::parse_wavenet_config (config, 48000.0);
    EXPECT_NE (dynamic_cast<const nam::wavenet::WaveNetConfig*> (parsed.get()), nullptr);
}

TEST (WaveNetParser, AnUnknownSlimmingMethodIsRefused)
{
    auto config = a2::config (8);
    // A "method" string that is not a known slimming method makes the parse throw instead of
    // falling back to another record.
    config["layers"][0]["slimmable"] = {{"method", "uniform"}};
    EXPECT_EQ (what_of ([&] { nam::wavenet::parse_wavenet_config (config, 48000.0); }),
               "SlimmableWavenet: unsupported slimmable method 'uniform'");
}

TEST (WaveNetParser, SlicedChannelsAreRecognisedBeforeTheShapeTest)
{
    auto config = a2::config (8);
    // With this method the result is the slimmable record, even though the rest of the config
    // still has the A2 shape.
    config["layers"][0]["slimmable"] = {{"method", "slice_channels_uniform"}};
    const auto parsed = nam::wavenet::parse_wavenet_config (config, 48000.0);
    EXPECT_NE (dynamic_cast<const nam::slimmable_wavenet::SlimmableWavenetConfig*> (parsed.get()), nullptr);
}

TEST (WaveNetParser, OtherShapesBecomeTheGeneralWaveNet)
{
    auto config = a2::config (8);
    // Changing one dilation is enough to leave the A2 shape; the general record keeps the edited
    // value.
    config["layers"][0]["dilations"][0] = 2;
    const auto parsed = nam::wavenet::parse_wavenet_config (config, 48000.0);
    const auto* general = dynamic_cast<const nam::wavenet::WaveNetConfig*> (parsed.get());
    ASSERT_NE (general, nullptr);
    ASSERT_EQ (general->layers.size(), 1u);
    EXPECT_EQ (general->layers[0].dilations[0], 2);
}

TEST (WaveNetParser, IsRegisteredWithTheContainerAndLoadsA2ModelFiles)
{
    auto& registry = nam::ConfigParserRegistry::instance();
    EXPECT_TRUE (registry.has_parser ("WaveNet"));
    EXPECT_TRUE (registry.has_parser ("SlimmableContainer"));

    // Loading a whole model file reaches the WaveNet parser through the registry; the rate given
    // to model_file comes back from the model.
    const auto model = nam::create_dsp_from_json (a2::model_file (8, a2::random_weights (8, 5), 44100.0));
    ASSERT_NE (model, nullptr);
    EXPECT_EQ (model->get_expected_sample_rate(), 44100.0);
    EXPECT_EQ (model->warm_up_samples(), 6346);

    // A stream of 100 zeros is too short for an 8-channel model, so creation throws the fast
    // model's own message.
    EXPECT_EQ (what_of ([] { nam::create_dsp_from_json (a2::model_file (8, std::vector<float> (100, 0.0f))); }),
               "A2FastModel: weight stream exhausted");
}
} // namespace
