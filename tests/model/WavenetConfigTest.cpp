// The WaveNet configuration reader: defaults, legacy keys and the exact messages, as one
// table of configurations and what each must give.

#include "model/nam/wavenet/config.h"
#include "model/nam/wavenet/wavenet.h"
#include "support/ModelFiles.h"
#include "support/ModelTestUtil.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace
{
namespace nw = nam::wavenet;
namespace mf = zel::test::model_files;
using json = nlohmann::json;
using nam::activations::ActivationType;
using zel::test::what_of;

// One layer array with every key the reader needs, in the legacy forms: a single kernel_size, and
// head_size with head_bias instead of a head object. The two dilations make two layers, which sets
// the length that every per-layer list must match.
json base_layer()
{
    return {{"input_size", 1},   {"condition_size", 1}, {"channels", 4},       {"head_size", 2},
            {"head_bias", true}, {"kernel_size", 3},    {"dilations", {1, 2}}, {"activation", "Tanh"}};
}

// Applies change to a fresh base layer and wraps it as the only layer array, with head_scale 0.5,
// so each case differs from the base only in the keys its lambda touches.
json config_with (const std::function<void (json& layer)>& change)
{
    auto layer = base_layer();
    change (layer);
    return {{"layers", json::array ({layer})}, {"head_scale", 0.5}};
}

// A post-stack head for the top-level "head" key; each case that uses it sets in_channels itself.
json post_head()
{
    return {{"channels", 3}, {"out_channels", 1}, {"kernel_sizes", {1, 2}}, {"activation", "ReLU"}};
}

using Check = std::function<void (const nw::WaveNetConfig&)>;

// One row of the table: a config, plus either the exact message it must throw or a check on the
// record it must give.
struct ConfigCase
{
    const char* name;
    json config;
    std::string message; ///< empty: the read succeeds and check runs
    // Called only when message is empty, so the failing rows leave it null.
    Check check = nullptr;
    // Passed to the reader as the expected sample rate; every row keeps the default.
    double rate = 48000.0;
};

// Compares only the activation type, so parameters such as a negative slope need their own checks.
bool is (const nam::activations::ActivationConfig& a, ActivationType type)
{
    return a.type == type;
}

std::vector<ConfigCase> cases()
{
    // Uses at, so a record with no layer arrays throws std::out_of_range instead of reading past
    // the end.
    const auto layer0 = [] (const nw::WaveNetConfig& c) -> const nw::LayerArrayParams& { return c.layers.at (0); };
    // Per-array messages begin with the array's index; every config in the table has a single
    // array, so the index is 0.
    const std::string prefix = "Layer array 0: ";
    std::vector<ConfigCase> t;

    // ---- what is read, and the defaults -------------------------------------------------------
    t.push_back ({"defaults", config_with ([] (json&) {}), "",
                  [=] (const nw::WaveNetConfig& c)
                  {
                      const auto& p = layer0 (c);
                      EXPECT_EQ (c.in_channels, 1);
                      EXPECT_FLOAT_EQ (c.head_scale, 0.5f);
                      // With no top-level "head" key, there is no post-stack head and with_head is
                      // false.
                      EXPECT_FALSE (c.with_head);
                      EXPECT_FALSE (c.head.has_value());
                      // Without a "condition_dsp" key, no condition model is built.
                      EXPECT_EQ (c.condition_dsp, nullptr);
                      EXPECT_EQ (p.groups_input, 1);
                      EXPECT_EQ (p.groups_input_mixin, 1);
                      EXPECT_EQ (p.bottleneck, 4) << "bottleneck defaults to channels";
                      // An absent layer1x1 reads as active with one group, while an absent head1x1
                      // reads as inactive with out_channels equal to channels (4).
                      EXPECT_TRUE (p.layer1x1.active);
                      EXPECT_EQ (p.layer1x1.groups, 1);
                      EXPECT_FALSE (p.head1x1.active);
                      EXPECT_EQ (p.head1x1.out_channels, 4);
                      EXPECT_EQ (p.head1x1.groups, 1);
                      EXPECT_EQ (p.head_size, 2);
                      EXPECT_EQ (p.head_kernel_size, 1) << "legacy head: one tap";
                      EXPECT_TRUE (p.head_bias);
                      // The single kernel_size 3 is repeated once per dilation, giving {3, 3}.
                      EXPECT_EQ (p.kernel_sizes, (std::vector<int>{3, 3}));
                      EXPECT_EQ (p.dilations, (std::vector<int>{1, 2}));
                      // With no gating keys, every layer is ungated.
                      EXPECT_EQ (p.gating_modes, (std::vector<nw::GatingMode> (2, nw::GatingMode::none)));
                      ASSERT_EQ (p.activation_configs.size(), 2u);
                      EXPECT_TRUE (is (p.activation_configs[1], ActivationType::Tanh));
                      // The secondary list has one entry per layer even when no layer is gated.
                      EXPECT_EQ (p.secondary_activation_configs.size(), 2u);
                      // All eight FiLM slots are inactive when their keys are absent.
                      for (auto film :
                           {p.conv_pre_film, p.conv_post_film, p.input_mixin_pre_film, p.input_mixin_post_film,
                            p.activation_pre_film, p.activation_post_film, p.layer1x1_post_film, p.head1x1_post_film})
                          EXPECT_FALSE (film.active);
                  }});
    t.push_back ({"head_object_and_explicit_values",
                  []
                  {
                      auto c = config_with (
                          [] (json& l)
                          {
                              // The head object replaces the legacy keys: out_channels becomes
                              // head_size (3), kernel_size becomes head_kernel_size (4), and bias
                              // becomes head_bias.
                              l.erase ("head_size");
                              l.erase ("head_bias");
                              l["head"] = {{"out_channels", 3}, {"kernel_size", 4}, {"bias", false}};
                              l["bottleneck"] = 2;
                              l["groups_input"] = 2;
                              l["groups_input_mixin"] = 1;
                              l["layer1x1"] = {{"active", true}, {"groups", 2}};
                              l["head1x1"] = {{"active", true}, {"out_channels", 5}, {"groups", 1}};
                              // The reader accepts a slimmable object whatever its method, and the
                              // fields checked below are read as usual.
                              l["slimmable"] = {{"method", "ignored here"}};
                          });
                      // An explicit in_channels equal to the default of 1 is accepted.
                      c["in_channels"] = 1;
                      return c;
                  }(),
                  "",
                  [=] (const nw::WaveNetConfig& c)
                  {
                      const auto& p = layer0 (c);
                      EXPECT_EQ (p.head_size, 3);
                      EXPECT_EQ (p.head_kernel_size, 4);
                      EXPECT_FALSE (p.head_bias);
                      EXPECT_EQ (p.bottleneck, 2);
                      EXPECT_EQ (p.groups_input, 2);
                      EXPECT_EQ (p.layer1x1.groups, 2);
                      EXPECT_TRUE (p.head1x1.active);
                      EXPECT_EQ (p.head1x1.out_channels, 5);
                      // With head1x1 active, the head is fed by head1x1.out_channels (5) rather
                      // than by channels (4).
                      EXPECT_EQ (p.head_input_channels(), 5);
                  }});
    t.push_back ({"legacy_head_without_bias",
                  config_with ([] (json& l) { l["head_size"] = 8, l["head_bias"] = false; }), "",
                  [=] (const nw::WaveNetConfig& c)
                  {
                      EXPECT_EQ (layer0 (c).head_size, 8);
                      EXPECT_EQ (layer0 (c).head_kernel_size, 1);
                      EXPECT_FALSE (layer0 (c).head_bias);
                  }});
    // A null head is treated like a missing one, so the legacy head_size of 2 is used.
    t.push_back ({"a_null_head_counts_as_absent", config_with ([] (json& l) { l["head"] = nullptr; }), "",
                  [=] (const nw::WaveNetConfig& c) { EXPECT_EQ (layer0 (c).head_size, 2); }});
    t.push_back ({"kernel_sizes_and_activation_lists",
                  config_with (
                      [] (json& l)
                      {
                          l.erase ("kernel_size");
                          l["kernel_sizes"] = {2, 5};
                          // A list gives one activation per layer and may mix a bare name with an
                          // object that carries parameters.
                          l["activation"] = {"ReLU", {{"type", "LeakyReLU"}, {"negative_slope", 0.2}}};
                      }),
                  "",
                  [=] (const nw::WaveNetConfig& c)
                  {
                      EXPECT_EQ (layer0 (c).kernel_sizes, (std::vector<int>{2, 5}));
                      EXPECT_TRUE (is (layer0 (c).activation_configs[0], ActivationType::ReLU));
                      EXPECT_FLOAT_EQ (*layer0 (c).activation_configs[1].negative_slope, 0.2f);
                  }});
    // One gating string applies to every layer; with no secondary_activation key, each gated layer
    // gets Sigmoid as its secondary.
    t.push_back ({"gating_mode_string_takes_sigmoid_gates",
                  config_with ([] (json& l) { l["gating_mode"] = "blended"; }), "",
                  [=] (const nw::WaveNetConfig& c)
                  {
                      EXPECT_EQ (layer0 (c).gating_modes, (std::vector<nw::GatingMode> (2, nw::GatingMode::blended)));
                      EXPECT_TRUE (is (layer0 (c).secondary_activation_configs[0], ActivationType::Sigmoid));
                      EXPECT_TRUE (is (layer0 (c).secondary_activation_configs[1], ActivationType::Sigmoid));
                  }});
    t.push_back ({"gating_mode_string_with_one_secondary",
                  config_with ([] (json& l) { l["gating_mode"] = "gated", l["secondary_activation"] = "Softsign"; }),
                  "", [=] (const nw::WaveNetConfig& c) {
                      EXPECT_TRUE (is (layer0 (c).secondary_activation_configs[1], ActivationType::Softsign));
                  }});
    t.push_back ({"gating_mode_array_reads_only_the_gated_entries",
                  config_with (
                      [] (json& l)
                      {
                          l["gating_mode"] = {"none", "gated"};
                          // Entries for ungated layers may be null, because only the entry at
                          // index 1, the gated one, is read.
                          l["secondary_activation"] = {nullptr, "Tanh"};
                      }),
                  "",
                  [=] (const nw::WaveNetConfig& c)
                  {
                      EXPECT_EQ (layer0 (c).gating_modes,
                                 (std::vector<nw::GatingMode>{nw::GatingMode::none, nw::GatingMode::gated}));
                      EXPECT_TRUE (is (layer0 (c).secondary_activation_configs[1], ActivationType::Tanh));
                  }});
    t.push_back ({"legacy_gated_switch_ignores_secondary_activation",
                  config_with ([] (json& l) { l["gated"] = true, l["secondary_activation"] = "Tanh"; }), "",
                  [=] (const nw::WaveNetConfig& c)
                  {
                      EXPECT_EQ (layer0 (c).gating_modes, (std::vector<nw::GatingMode> (2, nw::GatingMode::gated)));
                      EXPECT_TRUE (is (layer0 (c).secondary_activation_configs[0], ActivationType::Sigmoid));
                  }});
    t.push_back ({"legacy_gated_false", config_with ([] (json& l) { l["gated"] = false; }), "",
                  [=] (const nw::WaveNetConfig& c)
                  { EXPECT_EQ (layer0 (c).gating_modes, (std::vector<nw::GatingMode> (2, nw::GatingMode::none))); }});
    t.push_back ({"film_forms",
                  config_with (
                      [] (json& l)
                      {
                          // An empty object is active with shift on and one group; an explicit
                          // active false is kept along with its groups; an object without "active"
                          // counts as active; false alone is inactive.
                          l["conv_pre_film"] = json::object();
                          l["conv_post_film"] = {{"active", false}, {"shift", false}, {"groups", 2}};
                          l["activation_post_film"] = {{"shift", false}};
                          l["head1x1_post_film"] = false;
                      }),
                  "",
                  [=] (const nw::WaveNetConfig& c)
                  {
                      const auto& p = layer0 (c);
                      EXPECT_TRUE (p.conv_pre_film.active && p.conv_pre_film.shift && p.conv_pre_film.groups == 1);
                      EXPECT_FALSE (p.conv_post_film.active);
                      EXPECT_EQ (p.conv_post_film.groups, 2);
                      EXPECT_TRUE (p.activation_post_film.active && !p.activation_post_film.shift);
                      EXPECT_FALSE (p.head1x1_post_film.active);
                  }});
    t.push_back ({"post_stack_head",
                  []
                  {
                      auto c = config_with ([] (json&) {});
                      // The top-level head becomes the post-stack head; its in_channels (2) must
                      // equal the last array's head_size (2).
                      c["head"] = post_head();
                      c["head"]["in_channels"] = 2;
                      return c;
                  }(),
                  "",
                  [] (const nw::WaveNetConfig& c)
                  {
                      ASSERT_TRUE (c.with_head && c.head.has_value());
                      EXPECT_EQ (c.head->in_channels, 2) << "the last array's head_size";
                      EXPECT_EQ (c.head->channels, 3);
                      EXPECT_EQ (c.head->out_channels, 1);
                      EXPECT_EQ (c.head->kernel_sizes, (std::vector<int>{1, 2}));
                      EXPECT_TRUE (is (c.head->activation, ActivationType::ReLU));
                  }});
    t.push_back ({"post_stack_head_in_channels_null_is_not_compared",
                  []
                  {
                      auto c = config_with ([] (json&) {});
                      c["head"] = post_head();
                      // A null in_channels is skipped, and the record takes the last array's
                      // head_size (2).
                      c["head"]["in_channels"] = nullptr;
                      return c;
                  }(),
                  "", [] (const nw::WaveNetConfig& c) { EXPECT_EQ (c.head->in_channels, 2); }});

    // ---- messages ---------------------------------------------------------------------------------
    const auto fails = [&t] (const char* name, json config, std::string message) {
        // Failing rows carry only a message and keep the check null.
        t.push_back ({name, std::move (config), std::move (message)});
    };
    // While kernel_size is present, any kernel_sizes key is a conflict, refused before its value's
    // type is looked at.
    fails ("both_kernel_keys", config_with ([] (json& l) { l["kernel_sizes"] = "not even looked at"; }),
           prefix + "only one of kernel_size (int) or kernel_sizes (array) may be provided");
    fails ("no_kernel_key", config_with ([] (json& l) { l.erase ("kernel_size"); }),
           prefix + "either kernel_size (int) or kernel_sizes (array) must be provided");
    fails ("kernel_sizes_not_an_array", config_with ([] (json& l) { l.erase ("kernel_size"), l["kernel_sizes"] = 3; }),
           prefix + "kernel_sizes must be an array");
    // One kernel size against two dilations.
    fails ("kernel_sizes_length", config_with ([] (json& l) { l.erase ("kernel_size"), l["kernel_sizes"] = {3}; }),
           prefix + "kernel_sizes array size (1) must match dilations size (2)");
    fails ("activation_length",
           config_with (
               [] (json& l) {
                   // Three activations against two dilations.
                   l["activation"] = {"Tanh", "Tanh", "Tanh"};
               }),
           prefix + "activation array size (3) must match dilations size (2)");
    // Gating strings are case-sensitive; this message comes without the array prefix.
    fails ("gating_mode_case", config_with ([] (json& l) { l["gating_mode"] = "Gated"; }),
           "Invalid gating_mode: Gated");
    fails ("gating_mode_length", config_with ([] (json& l) { l["gating_mode"] = {"none"}; }),
           prefix + "gating_mode array size (1) must match dilations size (2)");
    fails ("secondary_shorter_than_the_gated_entry",
           config_with (
               [] (json& l) {
                   // Index 1 is gated, so the secondary array needs at least 2 entries; one entry
                   // fails before the length check against dilations.
                   l["gating_mode"] = {"none", "gated"}, l["secondary_activation"] = {"Tanh"};
               }),
           prefix + "secondary_activation array size must be at least 2");
    fails ("secondary_length",
           config_with (
               [] (json& l) {
                   // The array is long enough to reach the gated entry, yet three entries still
                   // fail to match the two dilations.
                   l["gating_mode"] = {"gated", "none"}, l["secondary_activation"] = {"Tanh", nullptr, "ReLU"};
               }),
           prefix + "secondary_activation array size (3) must match dilations size (2)");
    // A head that is present but not an object is refused rather than treated as absent, unlike
    // null.
    fails ("head_not_an_object", config_with ([] (json& l) { l["head"] = 3; }),
           prefix + "'head' must be a JSON object");
    fails ("head_kernel_size_zero",
           config_with (
               [] (json& l) {
                   // Head kernel sizes start at 1.
                   l["head"] = {{"out_channels", 1}, {"kernel_size", 0}, {"bias", true}};
               }),
           prefix + "head.kernel_size must be >= 1");
    fails (
        "no_head_at_all", config_with ([] (json& l) { l.erase ("head_size"); }),
        prefix +
            "expected 'head' object with out_channels, kernel_size, and bias, or legacy 'head_size' and 'head_bias'");
    fails ("layer1x1_film_without_layer1x1",
           config_with (
               [] (json& l) {
                   // A FiLM on layer1x1 is refused when layer1x1 itself is off.
                   l["layer1x1"] = {{"active", false}, {"groups", 1}}, l["layer1x1_post_film"] = json::object();
               }),
           prefix + "layer1x1_post_film cannot be active when layer1x1.active is false");
    fails ("empty_dilations_pass_the_reader_and_fail_in_the_record",
           config_with ([] (json& l) { l["dilations"] = json::array(); }),
           "LayerArrayParams: kernel_sizes must not be empty");
    fails ("no_layer_arrays", json{{"layers", json::array()}, {"head_scale", 1.0}},
           "WaveNet config requires at least one layer array");
    // Null layers give the same message as an empty array.
    fails ("null_layers", json{{"layers", nullptr}, {"head_scale", 1.0}},
           "WaveNet config requires at least one layer array");
    fails (
        "post_stack_head_in_channels",
        []
        {
            auto c = config_with ([] (json&) {});
            c["head"] = post_head();
            // 3 does not equal the last array's head_size of 2.
            c["head"]["in_channels"] = 3;
            return c;
        }(),
        "WaveNet config: head.in_channels (3) must equal last layer's head_size (2)");
    fails (
        "post_stack_head_kernel_sizes_empty",
        []
        {
            auto c = config_with ([] (json&) {});
            // A post-stack head needs at least one kernel size.
            c["head"] = post_head();
            c["head"]["kernel_sizes"] = json::array();
            return c;
        }(),
        "WaveNet config: head.kernel_sizes must be non-empty");

    // The JSON library's own errors pass through.
    fails ("film_true", config_with ([] (json& l) { l["conv_pre_film"] = true; }),
           "[json.exception.type_error.306] cannot use value() with boolean");
    // Unlike a null head, a null FiLM key is not read as absent; the library's value() throws on
    // it.
    fails ("film_null", config_with ([] (json& l) { l["activation_pre_film"] = nullptr; }),
           "[json.exception.type_error.306] cannot use value() with null");
    // A missing channels key reaches the integer conversion as null, and the conversion throws.
    fails ("missing_channels", config_with ([] (json& l) { l.erase ("channels"); }),
           "[json.exception.type_error.302] type must be number, but is null");
    // Dilations are required, and the lookup throws out_of_range.
    fails ("missing_dilations", config_with ([] (json& l) { l.erase ("dilations"); }),
           "[json.exception.out_of_range.403] key 'dilations' not found");
    fails ("layer1x1_without_groups",
           config_with (
               [] (json& l) {
                   // A layer1x1 object needs "groups" even when "active" is given.
                   l["layer1x1"] = {{"active", true}};
               }),
           "[json.exception.out_of_range.403] key 'groups' not found");
    // head_scale has no default.
    fails ("missing_head_scale", json{{"layers", json::array ({base_layer()})}},
           "[json.exception.out_of_range.403] key 'head_scale' not found");
    return t;
}

// SCOPED_TRACE names each row in any failure it reports.
TEST (WavenetConfig, EveryConfigurationOfTheTableGivesItsRecordOrItsMessage)
{
    for (auto& c : cases())
    {
        SCOPED_TRACE (c.name);
        if (c.message.empty())
        {
            nw::WaveNetConfig read;
            // what_of gives "(nothing thrown)" when the call completes. An ASSERT failure returns
            // from the whole test, so later rows do not run and a check never sees a default
            // record.
            const auto message = what_of ([&] { read = nw::read_wavenet_config (c.config, c.rate); });
            ASSERT_EQ (message, "(nothing thrown)");
            c.check (read);
        }
        else
            EXPECT_EQ (what_of ([&] { nw::read_wavenet_config (c.config, c.rate); }), c.message);
    }
}

TEST (WavenetConfig, ParseGatingModeIsExactAndCaseSensitive)
{
    EXPECT_EQ (nw::parse_gating_mode ("none"), nw::GatingMode::none);
    EXPECT_EQ (nw::parse_gating_mode ("gated"), nw::GatingMode::gated);
    EXPECT_EQ (nw::parse_gating_mode ("blended"), nw::GatingMode::blended);
    EXPECT_EQ (static_cast<int> (nw::GatingMode::blended), 2);
    // A trailing space is refused, so the match is exact; the message repeats the string as given.
    EXPECT_EQ (what_of ([] { nw::parse_gating_mode ("gated "); }), "Invalid gating_mode: gated ");
}

TEST (WavenetConfig, LayerArrayParamsRefuseListsThatDisagree)
{
    const std::vector<nam::activations::ActivationConfig> two (2), one (1);
    const std::vector<nw::GatingMode> modes2 (2), modes1 (1);
    // Each call below breaks exactly one agreement between the lists or the head kernel size; the
    // last call keeps them all and must not throw.
    const auto make = [&] (int headKernel, std::vector<int> kernels, std::vector<int> dilations,
                           const std::vector<nam::activations::ActivationConfig>& acts,
                           const std::vector<nw::GatingMode>& modes,
                           const std::vector<nam::activations::ActivationConfig>& secondaries)
    {
        return what_of (
            [&]
            {
                nw::LayerArrayParams (1, 1, 1, headKernel, 2, 2, kernels, dilations, acts, modes, false, 1, 1, {}, {},
                                      secondaries, {}, {}, {}, {}, {}, {}, {}, {});
            });
    };
    EXPECT_EQ (make (0, {3, 3}, {1, 2}, two, modes2, two), "LayerArrayParams: head_kernel_size must be >= 1");
    // Empty kernel lists are refused before any lengths are compared.
    EXPECT_EQ (make (1, {}, {}, {}, {}, {}), "LayerArrayParams: kernel_sizes must not be empty");
    EXPECT_EQ (make (1, {3}, {1, 2}, two, modes2, two),
               "LayerArrayParams: dilations size (2) must match kernel_sizes size (1)");
    EXPECT_EQ (make (1, {3, 3}, {1, 2}, one, modes2, two),
               "LayerArrayParams: dilations size (2) must match activation_configs size (1)");
    EXPECT_EQ (make (1, {3, 3}, {1, 2}, two, modes1, two),
               "LayerArrayParams: dilations size (2) must match gating_modes size (1)");
    EXPECT_EQ (make (1, {3, 3}, {1, 2}, two, modes2, one),
               "LayerArrayParams: dilations size (2) must match secondary_activation_configs size (1)");
    EXPECT_EQ (make (1, {3, 3}, {1, 2}, two, modes2, two), "(nothing thrown)");
}

TEST (WavenetConfig, AConditionModelMustExpectTheSameRate)
{
    auto config = config_with ([] (json&) {});
    config["condition_dsp"] = mf::wavenet_small(); // a nested model file at 48000 Hz
    // The nested model expects 48000, but the WaveNet is read at 44100.
    EXPECT_EQ (what_of ([&] { nw::read_wavenet_config (config, 44100.0); }),
               "Condition DSP expected sample rate (48000) doesn't match WaveNet expected sample rate (44100!\n");

    // With equal rates the nested model is built and kept in the record.
    const auto read = nw::read_wavenet_config (config, 48000.0);
    ASSERT_NE (read.condition_dsp, nullptr);
    EXPECT_EQ (read.condition_dsp->num_output_channels(), 1);

    // Two unknown rates (-1) are equal; NaN never is.
    config["condition_dsp"].erase ("sample_rate");
    // Without a sample_rate key the nested model's rate is unknown, and a reader rate of -1
    // matches it.
    EXPECT_NO_THROW (nw::read_wavenet_config (config, -1.0));
    // A NaN rate compares unequal to anything, so the mismatch message is raised.
    EXPECT_NE (what_of ([&] { nw::read_wavenet_config (config, std::nan ("")); }).find ("doesn't match"),
               std::string::npos);
}

TEST (WavenetConfig, ACreatedConfigurationHandsItsConditionModelOnOnce)
{
    auto document = config_with ([] (json&) {});
    document["condition_dsp"] = mf::wavenet_small();
    auto config = nw::read_wavenet_config (document, 48000.0);
    // The weight count comes from count_weights for these layers and head; every weight is 0.1.
    const auto weights =
        std::vector<float> (static_cast<size_t> (nw::WaveNet::count_weights (config.layers, config.head)), 0.1f);
    const auto model = config.create (weights, 48000.0);
    ASSERT_NE (model, nullptr);
    // create moves the condition model out of the record, leaving it null.
    EXPECT_EQ (config.condition_dsp, nullptr);
    // A second create has no condition model left and throws std::logic_error.
    EXPECT_THROW (config.create (weights, 48000.0), std::logic_error);
}
} // namespace
