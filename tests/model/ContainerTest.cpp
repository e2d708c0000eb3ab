// The "SlimmableContainer" model: construction checks, slim-value selection, what reset
// and warm-up reach, and an embedded-style container of two fixed-shape WaveNets.

#include "A2Fixtures.h"
#include "TestArchitectures.h"

#include "model/nam/container.h"
#include "model/nam/model_file.h"
#include "model/nam/wavenet/a2_fast.h"
#include "support/AudioThreadGuard.h"
#include "support/ModelFiles.h"
#include "support/ModelTestUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace
{
namespace a2 = zel::test::a2;
namespace mf = zel::test::model_files;
using json = nlohmann::json;
using nam::container::ContainerModel;
using nam::container::Submodel;

using zel::test::what_of;
// what_of is expected to give this text when the callable throws nothing, so accepted cases
// compare against it.
const std::string nothing = "(nothing thrown)";

/** Multiplies by its gain and records what reaches it. */
class Probe : public nam::DSP
{
public:
    // The default warm-up of 4 samples is what the warm-up test below relies on.
    Probe (double gain_, double rate, int channelsIn = 1, int channelsOut = 1, int warmUp = 4)
        : DSP (channelsIn, channelsOut, rate), gain (gain_), warmUpLength (warmUp)
    {
    }

    void process (double** input, double** output, int num_frames) noexcept override
    {
        // The running frame count shows which submodel the container sent audio to, and how much
        // audio a warm-up pushed through.
        framesProcessed += num_frames;
        for (int i = 0; i < num_frames; ++i)
            output[0][i] = gain * input[0][i];
    }
    int warm_up_samples() const override { return warmUpLength; }
    // It records the rate and block before forwarding to DSP::reset, so the base class still does
    // its own preparation.
    void reset (double rate, int block) override
    {
        ++resets;
        resetRate = rate;
        resetBlock = block;
        DSP::reset (rate, block);
    }
    void warm_up() override
    {
        ++warmUps;
        // The base warm_up processes audio, which is why framesProcessed grows during a warm-up.
        DSP::warm_up();
    }

    double gain;
    int warmUpLength;
    int resets = 0, warmUps = 0;
    long long framesProcessed = 0;
    double resetRate = 0.0;
    // -1 tells "never reset" apart from a reset with block 0, which a switch made before any reset
    // produces.
    int resetBlock = -1;
};

// The container owns the probes. The raw pointers stay valid only while container lives and let
// tests inspect each probe after ownership has moved.
struct Built
{
    std::unique_ptr<ContainerModel> container;
    std::vector<Probe*> probes;
};

/** A container of probes with these max values (gain of probe i: i + 1). */
Built container_of (const std::vector<double>& maxValues, double rate = 48000.0)
{
    Built b;
    std::vector<Submodel> entries;
    for (size_t i = 0; i < maxValues.size(); ++i)
    {
        // Probe i gets gain i + 1, so probe 0 has gain 1 and probe 1 has gain 2; run_one on 1.0
        // then returns the gain of whichever probe ran.
        auto probe = std::make_unique<Probe> ((double)i + 1.0, rate);
        b.probes.push_back (probe.get());
        entries.push_back ({maxValues[i], std::move (probe)});
    }
    b.container = std::make_unique<ContainerModel> (std::move (entries), rate);
    return b;
}

// Pushes one frame through a one-channel model and returns its output.
double run_one (nam::DSP& model, double x)
{
    double y = 0.0;
    double* in = &x;
    double* out = &y;
    model.process (&in, &out, 1);
    return y;
}

// ---- construction ------------------------------------------------------------------------------

TEST (ContainerConstruction, RefusesWhatCannotBeChosenFromOrRun)
{
    // A rate of -1 stands for a submodel or container without a known rate. The rows below accept
    // it on either side, while two different known rates are refused.
    struct Entry
    {
        double maxValue, rate;
        int in = 1, out = 1;
    };
    struct Case
    {
        const char* what;
        std::vector<Entry> entries;
        double containerRate;
        std::string error; // empty: accepted
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // These rows pin the rules: max values must rise strictly (equal values fail), and the last
    // must be at least 1.0, with NaN failing that test and 3.0 passing it. Each submodel must be
    // mono in and mono out, and known rates must match exactly, so 44100.5 against 48000 fails.
    const Case cases[] = {
        {"embedded layout", {{0.5, 48000}, {1.0, 48000}}, 48000, ""},
        {"one submodel at 1.0", {{1.0, 48000}}, 48000, ""},
        {"last above 1", {{0.2, 48000}, {3.0, 48000}}, 48000, ""},
        {"submodel without rate", {{0.5, -1}, {1.0, 48000}}, 48000, ""},
        {"container without rate", {{0.5, 44100}, {1.0, 96000}}, -1, ""},
        {"none", {}, 48000, "ContainerModel: no submodels provided"},
        {"equal max values",
         {{0.5, 48000}, {0.5, 48000}, {1.0, 48000}},
         48000,
         "ContainerModel: submodels must be sorted by ascending max_value"},
        {"descending",
         {{1.0, 48000}, {0.5, 48000}},
         48000,
         "ContainerModel: submodels must be sorted by ascending max_value"},
        {"last below 1", {{0.3, 48000}, {0.9, 48000}}, 48000, "ContainerModel: last submodel max_value must be >= 1.0"},
        {"last NaN", {{nan, 48000}}, 48000, "ContainerModel: last submodel max_value must be >= 1.0"},
        {"rate mismatch",
         {{0.5, 48000}, {1.0, 44100}},
         48000,
         "ContainerModel: submodel sample rate mismatch (expected 48000, got 44100)"},
        {"fractional rate",
         {{1.0, 44100.5}},
         48000,
         "ContainerModel: submodel sample rate mismatch (expected 48000, got 44100.5)"},
        {"two-channel submodel",
         {{0.5, 48000, 2, 2}, {1.0, 48000}},
         48000,
         "ContainerModel: submodel 0 must have one input and one output channel (has 2 in, 2 out)"},
        {"stereo output",
         {{0.5, 48000}, {1.0, 48000, 1, 2}},
         48000,
         "ContainerModel: submodel 1 must have one input and one output channel (has 1 in, 2 out)"},
    };
    for (const auto& c : cases)
    {
        std::vector<Submodel> entries;
        for (const auto& e : c.entries)
            entries.push_back ({e.maxValue, std::make_unique<Probe> (1.0, e.rate, e.in, e.out)});
        // A throwaway container is built inside what_of; entries is moved into it, so each case
        // uses its own list.
        EXPECT_EQ (what_of ([&] { ContainerModel (std::move (entries), c.containerRate); }),
                   c.error.empty() ? nothing : c.error)
            << c.what;
    }
}

TEST (ContainerConstruction, SubmodelsListMustBeANonEmptyArray)
{
    // The key is missing, null, an object, an empty array or a number. Parsing accepts all five,
    // and each one fails only at create.
    for (const json& config : {json::object(), json{{"submodels", nullptr}}, json{{"submodels", json::object()}},
                               json{{"submodels", json::array()}}, json{{"submodels", 3}}})
    {
        const auto parsed = nam::container::parse_container_config (config, 48000.0);
        EXPECT_EQ (what_of ([&] { parsed->create ({}, 48000.0); }),
                   "SlimmableContainer: 'submodels' must be a non-empty array")
            << config.dump();
    }
}

TEST (ContainerConstruction, BrokenEntriesFailWithTheJsonLibrarysOrTheSubmodelsOwnError)
{
    // Registers the "TestGain" architecture that mf::model_file names below.
    zel::test::register_test_architectures();
    const json gain = mf::model_file ("TestGain", json::object(), {0.5});
    const auto create = [] (json entries)
    {
        return nam::container::parse_container_config ({{"submodels", std::move (entries)}}, 48000.0)
            ->create ({}, 48000.0);
    };

    // Entries are read with the JSON library, so a non-object entry gives type_error, a missing
    // key gives out_of_range and a string max_value gives type_error.
    EXPECT_THROW (create (json::array ({1})), json::type_error);
    EXPECT_THROW (create (json::array ({{{"model", gain}}})), json::out_of_range) << "max_value missing";
    EXPECT_THROW (create (json::array ({{{"max_value", 1.0}}})), json::out_of_range) << "model missing";
    EXPECT_THROW (create (json::array ({{{"max_value", "1"}, {"model", gain}}})), json::type_error);
    EXPECT_EQ (what_of (
                   [&] {
                       // A submodel's own loading error passes through unchanged, here its version
                       // check.
                       create (json::array ({{{"max_value", 1}, {"model", mf::with (gain, "version", "0.9.0")}}}));
                   }),
               "Model config is an unsupported version 0.9.0.");
    EXPECT_EQ (what_of (
                   [&] {
                       create (json::array ({{{"max_value", 1}, {"model", gain}}}));
                   }),
               nothing)
        << "an integer max_value is read as a number";
}

TEST (ContainerConstruction, SubmodelChannelCountsAreCheckedWhenLoadedFromAFile)
{
    zel::test::register_test_architectures();
    // A two-channel TestGain with one weight per channel. It loads by itself but is refused as a
    // container entry.
    const auto stereo = mf::model_file ("TestGain", {{"channels", 2}}, {0.5, 0.5});
    const auto mono = mf::model_file ("TestGain", json::object(), {0.5});
    EXPECT_EQ (what_of (
                   [&] {
                       nam::create_dsp_from_json (mf::container ({{0.5, mono}, {1.0, stereo}}));
                   }),
               "ContainerModel: submodel 1 must have one input and one output channel (has 2 in, 2 out)");
    EXPECT_EQ (what_of ([&] { nam::create_dsp_from_json (mf::container ({{0.5, mono}, {1.0, mono}})); }), nothing);
}

TEST (ContainerConstruction, SubmodelRateIsComparedWithTheFilesRate)
{
    zel::test::register_test_architectures();
    // A TestGain file with its "sample_rate" overridden. The container file is expected at 48000,
    // which is the number the error quotes.
    const auto at = [] (double rate)
    { return mf::with (mf::model_file ("TestGain", json::object(), {0.5}), "sample_rate", rate); };
    EXPECT_EQ (what_of (
                   [&] {
                       nam::create_dsp_from_json (mf::container ({{1.0, at (44100)}}));
                   }),
               "ContainerModel: submodel sample rate mismatch (expected 48000, got 44100)");
    EXPECT_EQ (what_of ([&] { nam::create_dsp_from_json (mf::container ({{1.0, at (48000)}})); }), nothing);
}

// ---- choosing a submodel ----------------------------------------------------------------------

TEST (ContainerSelection, TheLastSubmodelRunsUntilASlimValueChoosesAnother)
{
    // With no slim value set, the last submodel is active, and the slim points are every max value
    // except the last one.
    auto b = container_of ({0.5, 1.0});
    EXPECT_EQ (b.container->get_active_index(), 1u);
    EXPECT_EQ (b.container->get_slim_points(), std::vector<double>{0.5});
    EXPECT_EQ (run_one (*b.container, 1.0), 2.0) << "the second probe (gain 2) runs";
    // The inactive probe never saw a frame.
    EXPECT_EQ (b.probes[0]->framesProcessed, 0);
}

TEST (ContainerSelection, SlimValuesChooseTheFirstSubmodelWhoseMaxValueExceedsThem)
{
    struct Case
    {
        double value;
        size_t index;
    };
    // The comparison is strict: with {0.5, 1.0}, 0.49 picks 0 but 0.5 itself picks 1. Values at or
    // above every threshold, and NaN, which beats no comparison, fall to the last submodel, while
    // -infinity picks the first.
    const Case cases[] = {{0.49, 0},
                          {0.5, 1},
                          {0.0, 0},
                          {-3.0, 0},
                          {0.99, 1},
                          {1.0, 1},
                          {7.0, 1},
                          {std::numeric_limits<double>::quiet_NaN(), 1},
                          {-std::numeric_limits<double>::infinity(), 0}};
    for (const auto& [value, index] : cases)
    {
        auto b = container_of ({0.5, 1.0});
        b.container->set_slim_value (value);
        EXPECT_EQ (b.container->get_active_index(), index) << "value " << value;
    }

    auto three = container_of ({0.25, 0.75, 1.0});
    EXPECT_EQ (three.container->get_slim_points(), (std::vector<double>{0.25, 0.75}));
    // With three submodels, 0.74 stays below 0.75 and picks 1, and 0.75 moves to 2.
    for (const auto& [value, index] : {Case{0.1, 0}, Case{0.25, 1}, Case{0.74, 1}, Case{0.75, 2}})
    {
        three.container->set_slim_value (value);
        EXPECT_EQ (three.container->get_active_index(), index) << "value " << value;
    }

    // A single submodel offers no slim points at all.
    EXPECT_TRUE (container_of ({1.0}).container->get_slim_points().empty());
}

TEST (ContainerSelection, ASwitchResetsTheNewSubmodelWithTheContainersRateAndBlockFirst)
{
    auto b = container_of ({0.5, 1.0});
    // Only the active probe is reset; the container stores 44100 and 256 for later switches.
    b.container->reset (44100.0, 256);
    EXPECT_EQ (b.probes[1]->resets, 1);
    EXPECT_EQ (b.probes[0]->resets, 0) << "reset prepares the active submodel only";
    EXPECT_EQ (b.probes[1]->resetRate, 44100.0);
    EXPECT_EQ (b.probes[1]->resetBlock, 256);
    EXPECT_EQ (b.container->get_max_buffer_size(), 256);
    EXPECT_EQ (b.container->get_sample_rate(), 44100.0);

    // 0.5 maps to index 1, which is already active, so no reset happens.
    b.container->set_slim_value (0.5);
    EXPECT_EQ (b.probes[1]->resets, 1) << "choosing the active submodel changes nothing";

    // The switch resets probe 0 with the container's stored 44100 and 256 before any audio reaches
    // it.
    b.container->set_slim_value (0.2);
    EXPECT_EQ (b.container->get_active_index(), 0u);
    EXPECT_EQ (b.probes[0]->resets, 1);
    EXPECT_EQ (b.probes[0]->resetRate, 44100.0);
    EXPECT_EQ (b.probes[0]->resetBlock, 256);
    EXPECT_EQ (run_one (*b.container, 1.0), 1.0) << "the first probe runs now";
    // warm_up_samples follows whichever submodel is active.
    EXPECT_EQ (b.container->warm_up_samples(), b.probes[0]->warm_up_samples());

    b.container->set_slim_value (7.0);
    EXPECT_EQ (b.container->get_active_index(), 1u);
    // Switching back resets probe 1 a second time.
    EXPECT_EQ (b.probes[1]->resets, 2);
}

TEST (ContainerSelection, BeforeAnyResetASwitchUsesTheExpectedRate)
{
    // With no reset yet, a switch uses the rate given at construction and block 0.
    auto b = container_of ({0.5, 1.0}, 48000.0);
    b.container->set_slim_value (0.1);
    EXPECT_EQ (b.probes[0]->resets, 1);
    EXPECT_EQ (b.probes[0]->resetRate, 48000.0);
    EXPECT_EQ (b.probes[0]->resetBlock, 0);
}

TEST (ContainerSelection, WarmUpOnResetReachesEverySubmodel)
{
    auto b = container_of ({0.5, 1.0});
    // set_warm_up_on_reset is passed to every submodel, including the inactive one, which the
    // later switch shows.
    b.container->set_warm_up_on_reset (false);
    b.container->reset (48000.0, 64);
    EXPECT_EQ (b.probes[1]->warmUps, 0);
    b.container->set_slim_value (0.1);
    EXPECT_EQ (b.probes[0]->warmUps, 0) << "the flag reached the inactive submodel";

    b.container->set_warm_up_on_reset (true);
    b.container->set_slim_value (0.9);
    EXPECT_EQ (b.probes[1]->warmUps, 1) << "a switch warms the new submodel up during its reset";
    // The frame count goes up by the whole block of 64, not just the 4 warm-up samples.
    EXPECT_EQ (b.probes[1]->framesProcessed, 64) << "4 samples of warm-up in one block of 64";
    b.container->reset (48000.0, 64);
    EXPECT_EQ (b.probes[1]->warmUps, 2);
    // Probe 0 was never warmed up because it was not active during either warm-up.
    EXPECT_EQ (b.probes[0]->warmUps, 0);

    b.container->warm_up();
    EXPECT_EQ (b.probes[1]->warmUps, 3) << "warm_up goes to the active submodel";
}

// ---- an embedded-style container ---------------------------------------------------------------

TEST (ContainerOfFastWaveNets, RunsTheEightChannelSubmodelExactlyAsOnItsOwn)
{
    // Random weights for a 3-channel and an 8-channel fast WaveNet, with seeds 201 and 202.
    const auto w3 = a2::random_weights (3, 201);
    const auto w8 = a2::random_weights (8, 202);
    auto file = mf::container ({{0.5, a2::model_file (3, w3)}, {1.0, a2::model_file (8, w8)}});
    // The container file's own metadata supplies the loudness read back by get_loudness.
    file["metadata"] = {{"loudness", -20.0}};

    // Loads through read_model_data and build_dsp_from_model_data rather than
    // create_dsp_from_json.
    nam::ModelData data;
    nam::read_model_data (file, data);
    const auto model = nam::build_dsp_from_model_data (data);
    a2::expect_embedded_layout (*model);
    auto* container = dynamic_cast<ContainerModel*> (model.get());
    ASSERT_NE (container, nullptr);
    EXPECT_EQ (container->get_loudness(), -20.0);

    // The same 8-channel weights are built on their own with KernelChoice::best, then reset
    // exactly like the container.
    auto alone =
        nam::wavenet::a2_fast::create_a2_fast_model (8, w8, 48000.0, nam::wavenet::a2_fast::KernelChoice::best);
    container->reset (48000.0, 128);
    alone->reset (48000.0, 128);

    std::vector<double> x (1000), a (1000), b (1000);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = 0.4 * std::sin (0.03 * (double)i);
    {
        zel::test::ScopedAudioThread guard;
        // 1000 samples in blocks of 125 make eight full blocks.
        a2::process_in_blocks (*container, x.data(), a.data(), x.size(), 125);
        // Counts are checked only when the guard's allocator hooks are linked in.
        if (zel::test::audioThreadGuardIsLinked())
        {
            EXPECT_EQ (guard.counts().total(), 0) << "the container adds nothing on the audio thread";
        }
    }
    a2::process_in_blocks (*alone, x.data(), b.data(), x.size(), 125);
    // Vector equality means every sample must match exactly, with no tolerance.
    EXPECT_EQ (a, b);

    // The three-channel submodel is built and can be chosen.
    container->set_slim_value (0.3);
    EXPECT_EQ (container->get_active_index(), 0u);
    // The switch reset submodel 0 with the container's block of 128.
    EXPECT_EQ (container->get_submodel (0).get_max_buffer_size(), 128);
}
} // namespace
