// The parser registered under "WaveNet": which configuration record a "config" becomes.

#include "A2Fixtures.h"

#include "model/nam/model_file.h"
#include "model/nam/registry.h"
#include "model/nam/wavenet/a2_fast.h"
#include "model/nam/wavenet/wavenet_parser.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace
{
namespace a2 = zel::test::a2;
namespace a2f = nam::wavenet::a2_fast;
using json = nlohmann::json;

std::string what_of (const std::function<void()>& f)
{
    try
    {
        f();
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    return "";
}

int fast_channels (const json& config)
{
    const auto parsed = nam::wavenet::parse_wavenet_config (config, 48000.0);
    const auto* fast = dynamic_cast<const a2f::A2FastConfig*> (parsed.get());
    return fast == nullptr ? -1 : fast->channels;
}

TEST (WaveNetParser, AnA2ShapeWithSlimmableNullBecomesTheFastConfiguration)
{
    EXPECT_EQ (fast_channels (a2::config (3)), 3);
    EXPECT_EQ (fast_channels (a2::config (8)), 8);
}

TEST (WaveNetParser, SlimmableObjectsWithoutAMethodArePassedOver)
{
    // Such an array is not of the A2 shape (its "slimmable" is not null) and goes on to the
    // general WaveNet; one without any "slimmable" key stays fast.
    auto config = a2::config (8);
    config["layers"][0].erase ("slimmable");
    EXPECT_EQ (fast_channels (config), 8);

    config["layers"][0]["slimmable"] = { { "kwargs", json::object() } };
    EXPECT_NE (what_of ([&] { nam::wavenet::parse_wavenet_config (config, 48000.0); }).find ("general WaveNet"),
               std::string::npos);
}

TEST (WaveNetParser, AnUnknownSlimmingMethodIsRefused)
{
    auto config = a2::config (8);
    config["layers"][0]["slimmable"] = { { "method", "uniform" } };
    EXPECT_EQ (what_of ([&] { nam::wavenet::parse_wavenet_config (config, 48000.0); }),
               "SlimmableWavenet: unsupported slimmable method 'uniform'");
}

TEST (WaveNetParser, SlicedChannelsAreRecognisedBeforeTheShapeTest)
{
    // The slimmable WaveNet is not built in yet: such a file fails with a clear message
    // instead of running as the fast model without its slimming.
    auto config = a2::config (8);
    config["layers"][0]["slimmable"] = { { "method", "slice_channels_uniform" } };
    EXPECT_EQ (what_of ([&] { nam::wavenet::parse_wavenet_config (config, 48000.0); }),
               "WaveNet: the slimmable WaveNet (\"slice_channels_uniform\") is not built in");
}

TEST (WaveNetParser, OtherShapesFailClearlyUntilTheGeneralWaveNetIsBuiltIn)
{
    auto config = a2::config (8);
    config["layers"][0]["dilations"][0] = 2;
    const auto message = what_of ([&] { nam::wavenet::parse_wavenet_config (config, 48000.0); });
    EXPECT_EQ (message, "WaveNet: the general WaveNet is not built in; this build runs only the fixed A2 shape (one "
                        "array of 23 layers, 3 or 8 channels)");
}

TEST (WaveNetParser, IsRegisteredWithTheContainerAndLoadsA2ModelFiles)
{
    auto& registry = nam::ConfigParserRegistry::instance();
    EXPECT_TRUE (registry.has_parser ("WaveNet"));
    EXPECT_TRUE (registry.has_parser ("SlimmableContainer"));

    const auto model = nam::create_dsp_from_json (a2::model_file (8, a2::random_weights (8, 5), 44100.0));
    ASSERT_NE (model, nullptr);
    EXPECT_EQ (model->get_expected_sample_rate(), 44100.0);
    EXPECT_EQ (model->warm_up_samples(), 6346);

    EXPECT_EQ (what_of ([] { nam::create_dsp_from_json (a2::model_file (8, std::vector<float> (100, 0.0f))); }),
               "A2FastModel: weight stream exhausted");
}
} // namespace
