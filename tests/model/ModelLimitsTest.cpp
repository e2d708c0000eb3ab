// What a model file may ask for is bounded; files beyond a bound are refused with the
// bound's message, which each check raises before the part it guards is allocated.

#include "model/nam/container.h"
#include "model/nam/limits.h"
#include "model/nam/model_file.h"
#include "model/nam/slimmable_wavenet.h"
#include "model/nam/wavenet/wavenet.h"
#include "support/AudioThreadGuard.h"
#include "support/ModelFiles.h"
#include "support/ModelTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace
{
using json = nlohmann::json;
using zel::test::what_of;
namespace mf = zel::test::model_files;
namespace limits = nam::limits;

const std::string nothing = "(nothing thrown)";

std::string too_large (const std::string& what, long long value, long long limit)
{
    return "Model file: " + what + " of " + std::to_string (value) + " is too large (the limit is " +
           std::to_string (limit) + ").";
}

const std::string too_deep = "Model file: models nested more than 16 deep are refused.";

std::string load_message (const json& doc)
{
    return what_of ([&] { nam::create_dsp_from_json (doc); });
}

/** A ConvNet of one channel with these dilations and exactly the weights it needs. */
json convnet_of (const std::vector<int>& dilations)
{
    json config{{"channels", 1}, {"dilations", dilations}, {"batchnorm", false}, {"activation", "Tanh"}};
    return mf::model_file ("ConvNet", config, mf::ramp_weights (mf::convnet_weight_count (1, dilations, false)));
}

/** wavenet_small with kernel size 6 and two layers of this dilation. */
json wavenet_reaching_back (int dilation)
{
    auto doc = mf::wavenet_small();
    doc["config"]["layers"][0]["kernel_size"] = 6;
    doc["config"]["layers"][0]["dilations"] = {dilation, dilation};
    doc["weights"] = mf::ramp_weights (73); // rechannel 2 + 2 x (conv 26 + mixin 2 + 1x1 6) + head 2 + scale 1
    return doc;
}

json linear_of (int taps, int in = 1, int out = 1)
{
    auto doc = mf::linear (taps, false);
    doc["config"]["in_channels"] = in;
    doc["config"]["out_channels"] = out;
    return doc;
}
} // namespace

TEST (ModelFileLimits, TheHostileFilesAreRefusedByTheirBound)
{
    // The files found to take the loader minutes and gigabytes or to crash it. Each is now
    // refused with the message of the bound it breaks, raised before the large part.
    struct Case
    {
        const char* what;
        json doc;
        std::string message;
    };
    const Case cases[] = {
        {"containers nested 20000 deep", mf::nested_containers (20000), too_deep},
        {"condition models nested 20000 deep", mf::nested_condition_models (20000), too_deep},
        {"a dilation near the convolution's own limit", mf::wavenet_far_dilation (536870911),
         too_large ("a dilation", 536870911, limits::max_dilation)},
        {"a slimmable WaveNet of INT_MAX channels without a width list", mf::slimmable_default_widths (2147483647),
         too_large ("a channel count", 2147483647, limits::max_channels)},
        {"a slimmable WaveNet of a billion channels without a width list", mf::slimmable_default_widths (1 << 30),
         too_large ("a channel count", 1 << 30, limits::max_channels)},
        {"200000 layers", mf::wavenet_many_layers (200000), too_large ("a total layer count", 200000, 1024)},
    };
    for (const auto& c : cases)
        EXPECT_EQ (load_message (c.doc), c.message) << c.what;
}

TEST (ModelFileLimits, EachBoundAdmitsItsLimitAndRefusesOneMore)
{
    struct Case
    {
        const char* what;
        json doc;
        std::string message; // nothing when the file loads
    };
    const Case cases[] = {
        {"16 nested containers", mf::nested_containers (15), nothing},
        {"17 nested containers", mf::nested_containers (16), too_deep},
        {"16 nested condition models", mf::nested_condition_models (16), nothing},
        {"17 nested condition models", mf::nested_condition_models (17), too_deep},
        {"1024 layers", convnet_of (std::vector<int> (1024, 1)), nothing},
        {"1025 layers", convnet_of (std::vector<int> (1025, 1)), too_large ("a total layer count", 1025, 1024)},
        {"1000 layers and a container of two more",
         mf::container ({{0.5, convnet_of (std::vector<int> (1000, 1))}, {1.0, convnet_of (std::vector<int> (30, 1))}}),
         too_large ("a total layer count", 1032, 1024)},
        {"dilation 65536", convnet_of ({65536}), nothing},
        {"dilation 65537", convnet_of ({65537}), too_large ("a dilation", 65537, 65536)},
        {"a ConvNet reaching back 2^18 samples", convnet_of ({65536, 65536, 65536, 65535}), nothing},
        {"a ConvNet reaching back one more", convnet_of ({65536, 65536, 65536, 65536}),
         too_large ("a receptive field", 262145, limits::max_history_length)},
        {"a Linear model of 2^18 taps", linear_of (262144), nothing},
        {"a Linear model of 2^18 + 1 taps", linear_of (262145),
         too_large ("a receptive field", 262145, limits::max_history_length)},
        {"a WaveNet reaching back more than 2^18 samples", wavenet_reaching_back (60000),
         too_large ("a convolution history length", 300000, limits::max_history_length)},
        {"1025 input channels", linear_of (1, 1025, 1), too_large ("a channel count", 1025, 1024)},
        {"an LSTM of 1025 units",
         mf::with (mf::lstm(), "config", {{"num_layers", 1}, {"input_size", 1}, {"hidden_size", 1025}}),
         too_large ("a channel count", 1025, 1024)},
        {"an LSTM of 1025 layers",
         mf::with (mf::lstm(), "config", {{"num_layers", 1025}, {"input_size", 1}, {"hidden_size", 1}}),
         too_large ("a total layer count", 1025, 1024)},
    };
    for (const auto& c : cases)
    {
        testing::internal::CaptureStderr();
        EXPECT_EQ (load_message (c.doc), c.message) << c.what;
        testing::internal::GetCapturedStderr();
    }
    // What a file holds is measured against the memory bound in ModelMemoryTest; here only
    // that the bound, not another, refuses a file of a thousand channels of history.
    EXPECT_EQ (load_message (linear_of (1, 1000, 1000)).rfind ("Model file: memory in bytes (input history) of ", 0), 0u);
}

TEST (ModelFileLimits, CountersStartAfreshForEveryFileAndRunOnlyWithinALoad)
{
    // Twenty files of 1000 layers each: every one loads, the counts are per file.
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ (load_message (convnet_of (std::vector<int> (1000, 1))), nothing) << "file " << i;
    EXPECT_EQ (limits::LoadScope::depth(), 0);

    // A refused file leaves no level open behind it.
    EXPECT_EQ (load_message (mf::nested_containers (40)), too_deep);
    EXPECT_EQ (limits::LoadScope::depth(), 0);
    EXPECT_EQ (load_message (mf::nested_containers (15)), nothing);

    // Outside a load each request is checked on its own.
    EXPECT_NO_THROW (limits::charge_layers (1024));
    EXPECT_NO_THROW (limits::charge_layers (1024));
    EXPECT_THROW (limits::charge_layers (1025), std::runtime_error);
    EXPECT_NO_THROW (nam::DSP (1024, 1, -1.0));
    EXPECT_EQ (what_of ([] { nam::DSP (1, 1025, -1.0); }), too_large ("a channel count", 1025, 1024));
}

TEST (ModelFileLimits, ANestedDocumentIsReadWhereItLies)
{
    // The loader reads nested models in place: a container refers to its own configuration
    // and builds the submodels from there, so nesting costs no copies of the subtrees.
    const auto doc = mf::container ({{0.5, mf::linear()}, {1.0, mf::linear (6, false)}});
    const auto parsed = nam::container::parse_container_config (doc.at ("config"), 48000.0);
    const auto& config = dynamic_cast<const nam::container::ContainerConfig&> (*parsed);
    EXPECT_EQ (config.config, &doc.at ("config"));

    nam::ModelData data;
    auto moved = doc;
    nam::read_model_data (std::move (moved), data);
    EXPECT_EQ (data.config, doc.at ("config"));
    EXPECT_TRUE (moved.at ("config").is_null()) << "the rvalue reader moves the configuration out";
    EXPECT_NE (nam::build_dsp_from_model_data (data), nullptr);
}

// ---- condition models of every type are prepared with their WaveNet ------------------------------

namespace
{
json wavenet_conditioned_by (json condition)
{
    auto doc = mf::wavenet_small();
    doc["config"]["condition_dsp"] = std::move (condition);
    return doc;
}
} // namespace

TEST (ModelFileLimits, AConditionModelOfAnyTypeIsSizedWithItsWaveNetAndRunsWithoutAllocating)
{
    const auto lstmAt48k = mf::with (mf::lstm (1, 1, 3), "sample_rate", 48000);
    const auto convnetAt48k = mf::with (mf::convnet(), "sample_rate", 48000);
    const auto linearAt48k = mf::with (mf::linear (300, true), "sample_rate", 48000);
    struct Case
    {
        const char* what;
        json condition;
        json plain; // the model the condition runs, on its own
    };
    const Case cases[] = {
        {"a container", mf::container ({{0.5, mf::linear()}, {1.0, mf::wavenet_small()}}), mf::wavenet_small()},
        {"a container of a Linear model", mf::container ({{1.0, linearAt48k}}), linearAt48k},
        {"a slimmable WaveNet", mf::wavenet_slimmable(), mf::wavenet_small()},
        {"an LSTM", lstmAt48k, lstmAt48k},
        {"a ConvNet", convnetAt48k, convnetAt48k},
        {"a Linear model", linearAt48k, linearAt48k},
        {"a WaveNet conditioned by a container", wavenet_conditioned_by (mf::container ({{1.0, mf::wavenet_small()}})),
         wavenet_conditioned_by (mf::wavenet_small())},
    };
    const auto x = zel::test::random_values<double> (3000, 12u);
    for (const bool warmUp : {false, true})
        for (const auto& c : cases)
        {
            SCOPED_TRACE (std::string (c.what) + (warmUp ? ", warmed up" : ", cold"));
            auto model = nam::create_dsp_from_json (wavenet_conditioned_by (c.condition));
            auto reference = nam::create_dsp_from_json (wavenet_conditioned_by (c.plain));
            for (auto* m : {model.get(), reference.get()})
            {
                m->set_warm_up_on_reset (warmUp);
                m->reset (48000.0, 512);
            }
            std::vector<double> got (x.size());
            {
                zel::test::ScopedAudioThread guard;
                size_t start = 0;
                for (size_t b = 0; start < x.size(); ++b)
                {
                    constexpr int pattern[] = {512, 1, 7, 128};
                    const int n = std::min (pattern[b % 4], static_cast<int> (x.size() - start));
                    double* in = const_cast<double*> (x.data()) + start;
                    double* out = got.data() + start;
                    model->process (&in, &out, n);
                    start += static_cast<size_t> (n);
                }
                // (The guard counts nothing in sanitizer builds, whose allocator it cannot replace.)
                EXPECT_EQ (guard.counts().total(), 0) << "allocations " << guard.counts().allocations;
            }
            const auto want = zel::test::run_channels_in_blocks (*reference, {x}, {512});
            double worst = 0.0;
            for (size_t t = 0; t < x.size(); ++t)
                worst = std::max (worst, std::fabs (got[t] - want[0][t]));
            EXPECT_LT (worst, 1e-5) << "the condition model ran as it would on its own";
        }
}

TEST (ModelFileLimits, NestedSlimmableConditionModelsAreEachBuiltOnceAndCountedOnce)
{
    // Ten slimmable WaveNets of two layers, each the condition model of the one outside it:
    // 20 layers, each condition model built once (not twice per level, 2^10 times in all).
    json doc = mf::wavenet_slimmable();
    for (int level = 1; level < 10; ++level)
    {
        auto outer = mf::wavenet_slimmable();
        outer["config"]["condition_dsp"] = std::move (doc);
        doc = std::move (outer);
    }
    EXPECT_EQ (load_message (doc), nothing);
    auto model = nam::create_dsp_from_json (doc);
    model->reset (48000.0, 256);
    std::vector<double> x (256), y (256);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = 0.5 * std::sin (0.05 * static_cast<double> (i));
    double* in = x.data();
    double* out = y.data();
    model->process (&in, &out, 256);
    EXPECT_TRUE (std::all_of (y.begin(), y.end(), [] (double v) { return std::isfinite (v); }));
}
