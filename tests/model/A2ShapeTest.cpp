// Which WaveNet configurations the fixed-shape fast model runs, and which go elsewhere.

#include "A2Fixtures.h"

#include "model/nam/wavenet/a2_fast.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace
{
namespace a2 = zel::test::a2;
namespace a2f = nam::wavenet::a2_fast;
using json = nlohmann::json;

/** A change to the 8-channel A2 configuration; layer is the single layer array. */
struct ShapeCase
{
    // Printed with every failed expectation so the case and channel count can be told apart.
    const char* what;
    // Edits the configuration in place; the second argument refers into the first argument's
    // single layer array, so edits made through either one end up in the configuration that is
    // checked.
    std::function<void (json& config, json& layer)> change;
    // The result matches_a2_shape must give, the same for N = 3 and N = 8.
    bool passes;
};

// Builds a fresh configuration for each call, so no case's edits carry into the next case or the
// other channel count.
json changed (int n, const ShapeCase& c)
{
    auto config = a2::config (n);
    // The layer is looked up before the change runs, so cases that replace or erase "layers" still
    // hold a reference to the original layer object.
    c.change (config, config["layers"][0]);
    return config;
}

// Built once on first use and shared by both channel counts; the first group must still match, the
// second must not.
const std::vector<ShapeCase>& shape_cases()
{
    static const std::vector<ShapeCase> cases{
        // still the A2 shape
        {"as embedded", [] (json&, json&) {}, true},
        {"top-level head absent", [] (json& c, json&) { c.erase ("head"); }, true},
        {"in_channels absent", [] (json& c, json&) { c.erase ("in_channels"); }, true},
        {"head_scale an integer", [] (json& c, json&) { c["head_scale"] = 2; }, true},
        {"condition_dsp null", [] (json& c, json&) { c["condition_dsp"] = nullptr; }, true},
        {"unknown keys",
         [] (json& c, json& l)
         {
             // Keys the matcher does not know are ignored at both the top level and the layer
             // level.
             c["foo"] = 1;
             l["bar"] = "x";
         },
         true},
        {"gating_mode absent", [] (json&, json& l) { l.erase ("gating_mode"); }, true},
        {"gating_mode null", [] (json&, json& l) { l["gating_mode"] = nullptr; }, true},
        {"secondary_activation absent", [] (json&, json& l) { l.erase ("secondary_activation"); }, true},
        {"gated false", [] (json&, json& l) { l["gated"] = false; }, true},
        {"head1x1 absent", [] (json&, json& l) { l.erase ("head1x1"); }, true},
        {"head1x1 true (not an object, not examined)", [] (json&, json& l) { l["head1x1"] = true; }, true},
        {"head1x1 object without active", [] (json&, json& l) { l["head1x1"] = json::object(); }, true},
        {"layer1x1 without groups", [] (json&, json& l) { l["layer1x1"].erase ("groups"); }, true},
        {"groups keys absent",
         [] (json&, json& l)
         {
             // Absent group counts pass, but groups_input 2 fails below, so an absent group count
             // is read as a single group.
             l.erase ("groups_input");
             l.erase ("groups_input_mixin");
         },
         true},
        {"slimmable absent", [] (json&, json& l) { l.erase ("slimmable"); }, true},
        {"conv_pre_film false", [] (json&, json& l) { l["conv_pre_film"] = false; }, true},
        {"conv_pre_film null", [] (json&, json& l) { l["conv_pre_film"] = nullptr; }, true},
        {"conv_pre_film inactive object",
         [] (json&, json& l) {
             // An object counts as off when "active" is false, whatever other keys it carries.
             l["conv_pre_film"] = {{"active", false}, {"shift", true}};
         },
         true},
        {"slope within 1e-7 of 0.01", [] (json&, json& l) { l["activation"][3]["negative_slope"] = 0.01000005; }, true},
        {"kernel sizes as unsigned numbers", [] (json&, json& l) { l["kernel_sizes"][0] = 6u; }, true},

        // not the A2 shape
        {"channels 4 with bottleneck 4",
         [] (json&, json& l)
         {
             // Equal channels and bottleneck are not enough: 4 is refused even though 3 and 8 pass
             // the same table.
             l["channels"] = 4;
             l["bottleneck"] = 4;
         },
         false},
        {"bottleneck absent", [] (json&, json& l) { l.erase ("bottleneck"); }, false},
        {"bottleneck differs from channels", [] (json&, json& l) { l["bottleneck"] = l["channels"] == 8 ? 3 : 8; },
         false},
        {"one dilation changed", [] (json&, json& l) { l["dilations"][5] = 100; }, false},
        {"22 dilations", [] (json&, json& l) { l["dilations"].erase (22); }, false},
        {"kernel size 6.0", [] (json&, json& l) { l["kernel_sizes"][0] = 6.0; }, false},
        {"single kernel_size",
         [] (json&, json& l)
         {
             // A single kernel_size in place of the per-layer list is refused, not expanded.
             l.erase ("kernel_sizes");
             l["kernel_size"] = 6;
         },
         false},
        {"kernel sizes swapped",
         [] (json&, json& l)
         {
             // Writing 15 and 6 into positions 13 and 14 must change the sequence for this case to
             // fail, so kernel sizes are compared layer by layer in order.
             l["kernel_sizes"][13] = 15;
             l["kernel_sizes"][14] = 6;
         },
         false},
        {"22 activations", [] (json&, json& l) { l["activation"].erase (0); }, false},
        {"activation a single object", [] (json&, json& l) { l["activation"] = l["activation"][0]; }, false},
        {"activation names as strings", [] (json&, json& l) { l["activation"][7] = "LeakyReLU"; }, false},
        {"negative_slope 0.02", [] (json&, json& l) { l["activation"][22]["negative_slope"] = 0.02; }, false},
        {"negative_slope absent (0)", [] (json&, json& l) { l["activation"][0].erase ("negative_slope"); }, false},
        {"activation ReLU", [] (json&, json& l) { l["activation"][1]["type"] = "ReLU"; }, false},
        {"activation type absent", [] (json&, json& l) { l["activation"][1].erase ("type"); }, false},
        {"gating_mode the single string none", [] (json&, json& l) { l["gating_mode"] = "none"; }, false},
        {"one layer gated", [] (json&, json& l) { l["gating_mode"][4] = "gated"; }, false},
        {"22 gating modes", [] (json&, json& l) { l["gating_mode"].erase (0); }, false},
        {"a secondary activation", [] (json&, json& l) { l["secondary_activation"][0] = "Sigmoid"; }, false},
        {"legacy gated true",
         [] (json&, json& l)
         {
             // With gating_mode gone, the legacy flag decides: false passes above, true fails
             // here, and null fails in the next case.
             l.erase ("gating_mode");
             l["gated"] = true;
         },
         false},
        {"legacy gated null", [] (json&, json& l) { l["gated"] = nullptr; }, false},
        {"head1x1 active", [] (json&, json& l) { l["head1x1"]["active"] = true; }, false},
        {"layer1x1 inactive", [] (json&, json& l) { l["layer1x1"]["active"] = false; }, false},
        {"layer1x1 absent", [] (json&, json& l) { l.erase ("layer1x1"); }, false},
        {"layer1x1 without active", [] (json&, json& l) { l["layer1x1"].erase ("active"); }, false},
        {"layer1x1 in 2 groups", [] (json&, json& l) { l["layer1x1"]["groups"] = 2; }, false},
        {"head kernel_size 8", [] (json&, json& l) { l["head"]["kernel_size"] = 8; }, false},
        {"head out_channels 2", [] (json&, json& l) { l["head"]["out_channels"] = 2; }, false},
        {"head without bias", [] (json&, json& l) { l["head"]["bias"] = false; }, false},
        {"head bias absent", [] (json&, json& l) { l["head"].erase ("bias"); }, false},
        {"layer head absent", [] (json&, json& l) { l.erase ("head"); }, false},
        {"layer head null", [] (json&, json& l) { l["head"] = nullptr; }, false},
        {"groups_input 2", [] (json&, json& l) { l["groups_input"] = 2; }, false},
        {"groups_input_mixin 2", [] (json&, json& l) { l["groups_input_mixin"] = 2; }, false},
        {"a slimmable object",
         [] (json&, json& l) {
             // Any slimmable object refuses the shape, even an empty one; only absent or null
             // passes.
             l["slimmable"] = {{"method", "slice_channels_uniform"}};
         },
         false},
        {"an empty slimmable object", [] (json&, json& l) { l["slimmable"] = json::object(); }, false},
        {"input_size 2", [] (json&, json& l) { l["input_size"] = 2; }, false},
        {"input_size absent (0)", [] (json&, json& l) { l.erase ("input_size"); }, false},
        {"condition_size 2", [] (json&, json& l) { l["condition_size"] = 2; }, false},
        {"condition_size absent", [] (json&, json& l) { l.erase ("condition_size"); }, false},
        {"top-level head object", [] (json& c, json&) { c["head"] = json::object(); }, false},
        {"condition_dsp a model",
         [] (json& c, json&) {
             // A condition model refuses the shape, while condition_dsp null passes.
             c["condition_dsp"] = {{"version", "0.5.0"}};
         },
         false},
        {"head_scale absent", [] (json& c, json&) { c.erase ("head_scale"); }, false},
        {"head_scale a string", [] (json& c, json&) { c["head_scale"] = "0.1"; }, false},
        {"in_channels 2", [] (json& c, json&) { c["in_channels"] = 2; }, false},
        {"two layer arrays", [] (json& c, json& l) { c["layers"].push_back (l); }, false},
        {"layers not an array", [] (json& c, json& l) { c["layers"] = l; }, false},
        {"layers absent", [] (json& c, json&) { c.erase ("layers"); }, false},
        {"layer array not an object", [] (json& c, json&) { c["layers"] = json::array ({1}); }, false},
    };
    return cases;
}

// Runs every case at both accepted channel counts and also checks the out parameter.
TEST (A2Shape, TableOfConfigurationsThatPassAndFail)
{
    for (const int n : {3, 8})
        for (const auto& c : shape_cases())
        {
            // The sentinel -1 shows whether matches_a2_shape wrote the channel count at all.
            int channels = -1;
            const bool passed = a2f::matches_a2_shape (changed (n, c), &channels);
            EXPECT_EQ (passed, c.passes) << c.what << ", N = " << n;
            // On success the count must equal the n the configuration was built with; on failure
            // the sentinel must survive.
            EXPECT_EQ (channels, passed ? n : -1) << c.what << ": N is written only on success";
        }
}

// Crosses all eight modulation switches with all nine values, giving 72 checks on the 8-channel
// configuration.
TEST (A2Shape, EveryModulationSwitchMustBeAbsentNullFalseOrExplicitlyInactive)
{
    const char* switches[] = {"conv_pre_film",         "conv_post_film",      "input_mixin_pre_film",
                              "input_mixin_post_film", "activation_pre_film", "activation_post_film",
                              "layer1x1_post_film",    "head1x1_post_film"};
    struct Value
    {
        json value;
        bool passes;
    };
    // {} and {"shift": false} are active modulations to the general reader ("active" defaults
    // to true there), so only an explicit "active": false counts as off.
    const Value values[] = {{false, true},
                            {nullptr, true},
                            {{{"active", false}}, true},
                            {true, false},
                            {{{"active", true}}, false},
                            {json::object(), false},
                            {{{"shift", false}}, false},
                            {0, false},
                            {"off", false}};
    // The configuration is rebuilt for every pair, so exactly one switch differs from the embedded
    // shape each time.
    for (const char* key : switches)
        for (const auto& [value, passes] : values)
        {
            auto config = a2::config (8);
            config["layers"][0][key] = value;
            // The one-argument form, which reports the match without writing a channel count.
            EXPECT_EQ (a2f::matches_a2_shape (config), passes) << key << " = " << value.dump();
        }
}

// Null, a number, a string, an array and an empty object all give false rather than an exception;
// the empty object has no "layers" to read.
TEST (A2Shape, ConfigurationsThatAreNotObjectsFailQuietly)
{
    for (const json& config : {json(), json (1), json ("WaveNet"), json::array(), json::object()})
        EXPECT_FALSE (a2f::matches_a2_shape (config)) << config.dump();
}

// Unlike the table's refusals, these values sit in keys the matcher reads, and the JSON library's
// type_error escapes instead of a false result. For example, in_channels absent passes in the
// table, but in_channels null throws here, so the key is read whenever it is present.
TEST (A2Shape, ValuesOfTheWrongTypeInKeysItReadsRaiseTheJsonLibrarysTypeError)
{
    const ShapeCase cases[] = {
        {"channels a string", [] (json&, json& l) { l["channels"] = "8"; }, false},
        {"head bias a string", [] (json&, json& l) { l["head"]["bias"] = "yes"; }, false},
        {"activation type a number", [] (json&, json& l) { l["activation"][0]["type"] = 5; }, false},
        {"negative_slope a string", [] (json&, json& l) { l["activation"][0]["negative_slope"] = "0.01"; }, false},
        {"layer1x1 active a number", [] (json&, json& l) { l["layer1x1"]["active"] = 1; }, false},
        {"in_channels null", [] (json& c, json&) { c["in_channels"] = nullptr; }, false},
    };
    for (const auto& c : cases)
        EXPECT_THROW (a2f::matches_a2_shape (changed (8, c)), json::type_error) << c.what;
}

TEST (A2Shape, CreateFastConfigGivesTheChannelCountOrRefusesOtherShapes)
{
    for (const int n : {3, 8})
    {
        // The factory returns a base-class pointer; the cast confirms that the concrete type is
        // A2FastConfig.
        const auto config = a2f::create_a2_fast_config (a2::config (n), 48000.0);
        const auto* fast = dynamic_cast<const a2f::A2FastConfig*> (config.get());
        ASSERT_NE (fast, nullptr);
        EXPECT_EQ (fast->channels, n);
    }
    // Changing one dilation is enough to leave the A2 shape.
    auto other = a2::config (8);
    other["layers"][0]["dilations"][0] = 2;
    try
    {
        a2f::create_a2_fast_config (other, 48000.0);
        // Reached only if the factory returns instead of throwing.
        FAIL() << "expected an error";
    }
    catch (const std::runtime_error& e)
    {
        // The exact message is pinned, not just the exception type.
        EXPECT_STREQ (e.what(), "create_a2_fast_config: config does not match A2 shape");
    }
}
} // namespace
