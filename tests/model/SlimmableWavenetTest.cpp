// The slimmable WaveNet: widths from slim values, the narrower networks its weights are
// sliced to (against networks built directly from sub-blocks of the full weights, and
// against the full network with the dropped channels silenced), and switching without
// allocating or freeing on the audio thread.

#include "A2Fixtures.h"
#include "WavenetReference.h"

#include "model/nam/model_file.h"
#include "model/nam/slimmable_wavenet.h"
#include "model/nam/wavenet/config.h"
#include "model/nam/wavenet/wavenet.h"
#include "model/nam/wavenet/wavenet_parser.h"
#include "support/AudioThreadGuard.h"
#include "support/ModelFiles.h"
#include "support/ModelTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
namespace nw = nam::wavenet;
namespace a2 = zel::test::a2;
namespace sw = nam::slimmable_wavenet;
namespace ref = zel::test::wavenet_ref;
namespace mf = zel::test::model_files;
using json = nlohmann::json;
using zel::test::what_of;

// Builds the "slimmable" object with the slice_channels_uniform method. An empty list leaves out
// "kwargs", and then every width from 1 to the full channel count is allowed, as
// WithoutAllowedChannelsEveryWidthUpToTheFullOneIsAllowed shows.
json slimmable (std::vector<int> allowed = {})
{
    json s = {{"method", "slice_channels_uniform"}};
    if (!allowed.empty())
        s["kwargs"] = {{"allowed_channels", allowed}};
    return s;
}

/** One array of `channels` channels, plain Tanh, legacy head of 1. */
json single_array (int channels, json slim)
{
    // A single array with input, condition and head sizes of 1, so its width can change without
    // touching any neighbour. Only the channel count and the slimmable object vary between tests.
    json layer = {{"input_size", 1},        {"condition_size", 1},
                  {"channels", channels},   {"head_size", 1},
                  {"head_bias", true},      {"kernel_size", 3},
                  {"dilations", {1, 2}},    {"activation", "Tanh"},
                  {"gating_mode", "gated"}, {"slimmable", std::move (slim)}};
    return {{"layers", {layer}}, {"head_scale", 0.8}};
}

/** Two arrays with everything slicing has to get right: gated and blended layers, a
    bottleneck narrower than the channels, both 1x1s and every modulation with its shift. */
json rich_config()
{
    json film = json::object(); // active, with shift
    json a0 = {{"input_size", 1},
               {"condition_size", 1},
               {"channels", 6},
               {"bottleneck", 4},
               {"kernel_size", 2},
               {"dilations", {1, 2}},
               {"activation", "Tanh"},
               {"gating_mode", {"gated", "blended"}},
               {"head", {{"out_channels", 4}, {"kernel_size", 1}, {"bias", true}}},
               {"head1x1", {{"active", true}, {"out_channels", 3}, {"groups", 1}}},
               {"slimmable", slimmable ({3, 6})}};
    // The same FiLM object goes to seven modulation points. input_mixin_post_film gets one without
    // shift, so the eight FiLM slots of for_each_block include both a scale-and-shift block and a
    // scale-only one.
    for (const char* key : {"conv_pre_film", "conv_post_film", "input_mixin_pre_film", "activation_pre_film",
                            "activation_post_film", "layer1x1_post_film", "head1x1_post_film"})
        a0[key] = film;
    a0["input_mixin_post_film"] = {{"shift", false}};
    // input_size 6 equals a0's channels, and a0's head out_channels of 4 equals a1's channels.
    // narrow_params keeps both links when the widths shrink.
    json a1 = {{"input_size", 6},
               {"condition_size", 1},
               {"channels", 4},
               {"kernel_size", 3},
               {"dilations", {1}},
               {"activation", "Tanh"},
               {"head_size", 1},
               {"head_bias", true},
               {"conv_post_film", film},
               {"layer1x1_post_film", film},
               {"slimmable", slimmable ({2, 4})}};
    // The allowed lists are [3, 6] for a0 and [2, 4] for a1, so the only narrow choice is widths
    // {3, 2}.
    return {{"layers", {a0, a1}}, {"head_scale", 0.6}};
}

// The weight count comes from the layer shapes alone. A config without an allowed list therefore
// gives weights that also fit the same layers with a list, as the first widths test uses. The
// fixed seed makes each run draw the same values, scaled down by 0.6.
std::vector<float> weights_for (const json& config, unsigned seed)
{
    const auto record = nw::read_wavenet_config (config, 48000.0);
    auto w = zel::test::random_values<float> ((size_t)nw::WaveNet::count_weights (record.layers, record.head), seed);
    for (auto& v : w)
        v *= 0.6f;
    return w;
}

// release() hands the object from the base unique_ptr to a typed one. Nothing between the two
// steps can throw, and only the returned pointer deletes it. A model of any other type throws
// std::logic_error while the original pointer still owns it.
std::unique_ptr<sw::SlimmableWavenet> make (const json& config, std::vector<float> w, double rate = 48000.0)
{
    auto model = sw::SlimmableWavenetConfig (config, rate).create (std::move (w), rate);
    auto* slim = dynamic_cast<sw::SlimmableWavenet*> (model.get());
    if (slim == nullptr)
        throw std::logic_error ("not a slimmable WaveNet");
    model.release();
    return std::unique_ptr<sw::SlimmableWavenet> (slim);
}

// A seeded random signal shaped by a slow sine, so runs repeat exactly and the level moves over
// the block.
std::vector<double> signal (size_t frames)
{
    const auto v = zel::test::random_values<double> (frames, 31);
    std::vector<double> x (frames);
    for (size_t i = 0; i < frames; ++i)
        x[i] = 0.8 * v[i] * std::sin (0.003 * (double)i);
    return x;
}

// ---- widths and slim points --------------------------------------------------------------------

TEST (SlimmableWavenet, WidthsComeFromTheAllowedListBySlimValue)
{
    // Three allowed widths give slim points 1/3 and 2/3. Values below 1/3 pick 2, values in [1/3,
    // 2/3) pick 4, and anything from 2/3 up picks 8: 0.33 gives 2 and 0.34 gives 4. Out-of-range
    // values pick an end (-0.5 gives 2, 7 and 1e300 give 8), and NaN picks the full width.
    const auto model = make (single_array (8, slimmable ({2, 4, 8})), weights_for (single_array (8, slimmable()), 1));
    const std::vector<std::pair<double, int>> table{{0.0, 2},  {0.33, 2},  {0.34, 4},         {0.66, 4},
                                                    {0.67, 8}, {0.99, 8},  {1.0, 8},          {7.0, 8},
                                                    {-0.5, 2}, {1e300, 8}, {std::nan (""), 8}};
    for (const auto& [value, width] : table)
        EXPECT_EQ (model->channels_for_value (value), std::vector<int>{width}) << value;
    EXPECT_EQ (model->get_slim_points(), (std::vector<double>{1.0 / 3.0, 2.0 / 3.0}));
}

TEST (SlimmableWavenet, WithoutAllowedChannelsEveryWidthUpToTheFullOneIsAllowed)
{
    const auto config = single_array (8, slimmable());
    const auto model = make (config, weights_for (config, 1));
    std::vector<double> points;
    for (int i = 1; i < 8; ++i)
        points.push_back (i / 8.0);
    EXPECT_EQ (model->get_slim_points(), points);
    // The points are 1/8 to 7/8, and 0.3 lies in [0.25, 0.375), the third interval, so the width
    // is 3.
    EXPECT_EQ (model->channels_for_value (0.3), std::vector<int>{3});
    EXPECT_EQ (model->get_active_channels(), std::vector<int>{8}) << "built at full width";
}

TEST (SlimmableWavenet, SlimPointsOfSeveralArraysAreMergedAndKeptOnce)
{
    // Both lists have two entries and give the point 0.5, which is kept once. With [1, 2, 3, 4]
    // the points become 0.25, 0.5 and 0.75. Then 0.6 picks 6 from [3, 6], being at or above 0.5,
    // and 3 from [1, 2, 3, 4], lying in [0.5, 0.75).
    auto config = rich_config(); // lists [3, 6] and [2, 4]
    EXPECT_EQ (make (config, weights_for (config, 1))->get_slim_points(), (std::vector<double>{0.5}));
    config["layers"][1]["slimmable"] = slimmable ({1, 2, 3, 4});
    const auto model = make (config, weights_for (config, 1));
    EXPECT_EQ (model->get_slim_points(), (std::vector<double>{0.25, 0.5, 0.75}));
    EXPECT_EQ (model->channels_for_value (0.6), (std::vector<int>{6, 3}));
}

TEST (SlimmableWavenet, ConfigurationsItCannotRunAreRefused)
{
    // The weights depend only on the layer shapes, so one vector serves every refused list below;
    // the errors come from the allowed lists and the head, not from the weights.
    const auto w = weights_for (single_array (8, slimmable()), 1);
    EXPECT_EQ (what_of (
                   [&] {
                       make (single_array (8, slimmable ({4, 2, 8})), w);
                   }),
               "SlimmableWavenet: allowed_channels must be sorted ascending");
    EXPECT_EQ (what_of (
                   [&] {
                       make (single_array (8, slimmable ({2, 4})), w);
                   }),
               "SlimmableWavenet: last allowed_channels entry must equal the full channel count for that array");
    auto headed = single_array (8, slimmable());
    headed["head"] = {{"channels", 2}, {"out_channels", 1}, {"kernel_sizes", {1}}, {"activation", "Tanh"}};
    EXPECT_EQ (what_of ([&] { make (headed, w); }), "SlimmableWavenet: post-stack head is not supported");

    // The parser passes over a "slimmable" object without a method; creating the model does not.
    auto config = rich_config();
    // An empty "slimmable" object reaches creation with an empty method, which is named in quotes
    // in the message.
    config["layers"][1]["slimmable"] = json::object();
    EXPECT_EQ (what_of ([&] { make (config, weights_for (config, 1)); }),
               "SlimmableWavenet: unsupported slimmable method ''");

    const auto params = nw::read_wavenet_config (single_array (8, slimmable()), 48000.0).layers;
    // When the constructor is called directly, the per-array lists are checked first. An empty
    // vector for one array is a size mismatch, one empty list means no array can slim, and no
    // arrays at all is refused the same way.
    EXPECT_EQ (what_of ([&] { sw::SlimmableWavenet (params, {}, 1, 1.0f, false, nullptr, w, 48000.0); }),
               "SlimmableWavenet: per_array_allowed_channels size must match number of layer arrays");
    EXPECT_EQ (
        what_of (
            [&]
            { sw::SlimmableWavenet (params, std::vector<std::vector<int>> (1), 1, 1.0f, false, nullptr, w, 48000.0); }),
        "SlimmableWavenet: at least one layer array must have allowed_channels");
    EXPECT_EQ (what_of ([&] { sw::SlimmableWavenet ({}, {}, 1, 1.0f, false, nullptr, w, 48000.0); }),
               "SlimmableWavenet: at least one layer array must have allowed_channels");
}

// Each key adds a feature the slicer cannot handle. The model still builds and runs at full width,
// and only set_slim_value throws. It leaves nothing staged and the width at 4. FiLM with one group
// is the control case that slims.
TEST (SlimmableWavenet, ANetworkThatCannotBeSlicedRunsAtFullWidthAndRefusesToSlim)
{
    struct Case
    {
        const char* key;
        json value;
        const char* message;
    };
    const std::vector<Case> cases{
        {"head",
         {{"out_channels", 1}, {"kernel_size", 2}, {"bias", true}},
         "SlimmableWavenet: head rechannel kernel_size must be 1 (slimming with head kernel_size > 1 is not "
         "implemented)"},
        {"groups_input", 2, "SlimmableWavenet: groups_input > 1 not supported"},
        {"layer1x1", {{"active", true}, {"groups", 2}}, "SlimmableWavenet: layer1x1 groups > 1 not supported"},
        {"head1x1",
         {{"active", true}, {"out_channels", 2}, {"groups", 2}},
         "SlimmableWavenet: head1x1 groups > 1 not supported"},
        {"conv_post_film", {{"groups", 1}}, nullptr}, // one group slices fine
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.key);
        auto config = single_array (4, slimmable ({2, 4}));
        config["layers"][0][c.key] = c.value;
        const auto model = make (config, weights_for (config, 2));
        // The reset comes before set_slim_value, so a staged network would be sized. The checks
        // after a throw therefore test that nothing was staged, not just that nothing was sized.
        model->reset (48000.0, 32);
        const auto message = what_of ([&] { model->set_slim_value (0.0); });
        if (c.message == nullptr)
        {
            EXPECT_EQ (message, "(nothing thrown)");
            continue;
        }
        EXPECT_EQ (message, c.message);
        EXPECT_FALSE (model->has_staged_model()) << "nothing changes";
        EXPECT_EQ (model->get_active_channels(), std::vector<int>{4});
    }
}

// ---- slicing ---------------------------------------------------------------------------------

/** The narrow arrays for the widths: channels W, bottleneck scaled with W when the layer 1x1
    is active, input and head sizes following the neighbours. */
std::vector<nw::LayerArrayParams> narrow_params (std::vector<nw::LayerArrayParams> p, const std::vector<int>& widths)
{
    // Each array takes its width. With the layer 1x1 active, the bottleneck scales with it and is
    // floored at 1: channels 6, bottleneck 4 and width 3 give max (1, 4 * 3 / 6) = 2. Otherwise it
    // equals the width. The input size follows the previous array and the head size follows the
    // next.
    for (size_t i = 0; i < p.size(); ++i)
    {
        const int full = p[i].channels;
        p[i].channels = widths[i];
        p[i].bottleneck = p[i].layer1x1.active ? std::max (1, p[i].bottleneck * widths[i] / full) : widths[i];
        if (i > 0)
            p[i].input_size = widths[i - 1];
        if (i + 1 < p.size())
            p[i].head_size = widths[i + 1];
    }
    return p;
}

using Keep = std::function<bool (int)>;
// Keeps row r when r % full < narrow. For full 4 and narrow 2 in an 8-row block, rows 0, 1, 4 and
// 5 survive, the first two of each half. On a block of only full rows it keeps the first narrow
// rows.
Keep halves (int full, int narrow)
{
    return [full, narrow] (int r) { return r % full < narrow; };
}

/** Applies op to every block of the reference model with the rows and columns a narrow
    network keeps: the first channels of every channel dimension, taken from each half of a
    block that holds two (activation and gate, scale and shift). */
void for_each_block (ref::RefModel& m, const std::vector<nw::LayerArrayParams>& full,
                     const std::vector<nw::LayerArrayParams>& narrow,
                     const std::function<void (ref::Dense&, const Keep&, const Keep&)>& op)
{
    // U and V are the full channel and bottleneck counts, and W and B the narrow ones. Gated and
    // blended convolutions stack two halves of V rows, so their rows use halves (V, B). Columns
    // that read the channels use below (W), and the condition input (mixin columns) is kept whole.
    for (size_t i = 0; i < full.size(); ++i)
    {
        auto& a = m.arrays[i];
        const auto &f = full[i], &n = narrow[i];
        const int U = f.channels, V = f.bottleneck, W = n.channels, B = n.bottleneck;
        op (a.rechannel, ref::below (W), ref::below (n.input_size));
        for (auto& l : a.layers)
        {
            op (l.conv, halves (V, B), ref::below (W));
            op (l.mixin, halves (V, B), ref::every());
            if (l.layer1x1)
                op (*l.layer1x1, ref::below (W), ref::below (B));
            if (l.head1x1)
                op (*l.head1x1, ref::every(), ref::below (B));
            // Each FiLM block holds scale rows, plus shift rows when shift is on, sized by the
            // signal it modulates. Slots modulating channels use halves (U, W), those modulating
            // the bottleneck use halves (V, B), and two slots keep every row.
            const Keep filmRows[8] = {halves (U, W), halves (V, B), ref::every(),  halves (V, B),
                                      halves (V, B), halves (V, B), halves (U, W), ref::every()};
            for (int s = 0; s < 8; ++s)
                if (l.films[s])
                    op (l.films[s]->conv, filmRows[s], ref::every());
        }
        // With head1x1 active, the head reads its fixed output count, so every column stays;
        // otherwise it reads the B bottleneck rows.
        op (a.head, ref::below (n.head_size), f.head1x1.active ? ref::every() : ref::below (B));
    }
}

// Value 0.0 picks widths {3, 2}, and 0.5 reaches the shared slim point and picks the full {6, 4}.
// Both must match the directly built network bit for bit.
TEST (SlimmableWavenet, ASlicedNetworkEqualsOneBuiltFromTheSubBlocksOfTheFullWeights)
{
    const auto config = rich_config();
    const auto w = weights_for (config, 7);
    const auto model = make (config, w);
    const auto record = nw::read_wavenet_config (config, 48000.0);
    const auto x = signal (400);

    for (const double value : {0.0, 0.5})
    {
        const auto widths = model->channels_for_value (value);
        SCOPED_TRACE ("widths " + std::to_string (widths[0]) + ", " + std::to_string (widths[1]));
        const auto narrow = narrow_params (record.layers, widths);

        // RefModel splits the full weight vector into its blocks. After slicing, write() lays them
        // out again in the order a WaveNet of the narrow parameters reads.
        ref::RefModel sliced (record.layers, std::nullopt, w);
        for_each_block (sliced, record.layers, narrow,
                        [] (ref::Dense& d, const Keep& rows, const Keep& cols) { d = d.slice (rows, cols); });
        nw::WaveNet direct (1, narrow, 1.0f, false, std::nullopt, sliced.write(), nullptr, 48000.0);

        const auto slim = model->build_slim_wavenet (widths);
        for (auto* net : {static_cast<nam::DSP*> (&direct), slim.get()})
        {
            // With warm-up off, both networks start from silent history, so their outputs can be
            // compared from the first frame.
            net->set_warm_up_on_reset (false);
            net->reset (48000.0, 64);
        }
        const auto expected = a2::run_in_blocks (direct, x, 64);
        const auto actual = a2::run_in_blocks (*slim, x, 64);
        for (size_t t = 0; t < x.size(); ++t)
            ASSERT_EQ (actual[t], expected[t]) << "frame " << t;
    }
}

TEST (SlimmableWavenet, ASlicedNetworkIsTheFullNetworkWithTheDroppedChannelsSilenced)
{
    // Zero every weight of the full network that a narrow network drops: the full network
    // then computes exactly the narrow one (every dropped channel stays 0, as Tanh (0) = 0
    // and a gate or blend of 0 is 0). A slice that took a gated block's first 2B rows
    // instead of B rows from each half would mix activation rows into the gate.
    const auto config = rich_config();
    const auto w = weights_for (config, 9);
    const auto record = nw::read_wavenet_config (config, 48000.0);
    // {3, 2} is the narrowest pair the lists allow, so the most channels are silenced.
    const std::vector<int> widths{3, 2};
    const auto narrow = narrow_params (record.layers, widths);

    ref::RefModel silenced (record.layers, std::nullopt, w);
    for_each_block (silenced, record.layers, narrow,
                    [] (ref::Dense& d, const Keep& rows, const Keep& cols)
                    {
                        // A weight is zeroed when its row or its column is dropped. A bias is
                        // zeroed only for dropped rows, because a kept row's bias is part of the
                        // narrow network.
                        for (int o = 0; o < d.out; ++o)
                        {
                            for (int i = 0; i < d.in; ++i)
                                for (int k = 0; k < d.taps; ++k)
                                    if (!rows (o) || !cols (i))
                                        d.at (o, i, k) = 0.0;
                            if (d.has_bias && !rows (o))
                                d.b[(size_t)o] = 0.0;
                        }
                    });
    const auto model = make (config, silenced.write());
    const auto slim = model->build_slim_wavenet (widths);
    for (auto* net : {static_cast<nam::DSP*> (model.get()), slim.get()})
    {
        net->set_warm_up_on_reset (false);
        net->reset (48000.0, 50);
    }
    const auto x = signal (500);
    const auto full = a2::run_in_blocks (*model, x, 50);
    const auto sliced = a2::run_in_blocks (*slim, x, 50);
    // Without a peak check, two silent outputs would also pass the comparison.
    double peak = 0.0;
    for (size_t t = 0; t < x.size(); ++t)
    {
        // Here the comparison is near, not exact, because the full network sums over the zeroed
        // channels too, which can change rounding.
        ASSERT_NEAR (sliced[t], full[t], 1e-5) << "frame " << t;
        peak = std::max (peak, std::fabs (full[t]));
    }
    EXPECT_GT (peak, 1e-3) << "the narrow network passes a signal";
}

TEST (SlimmableWavenet, FullWidthsGiveAnExactCopyOfTheFullNetwork)
{
    const auto config = rich_config();
    const auto w = weights_for (config, 3);
    const auto model = make (config, w);
    const auto record = nw::read_wavenet_config (config, 48000.0);
    nw::WaveNet plain (1, record.layers, 1.0f, false, std::nullopt, w, nullptr, 48000.0);
    // {6, 4} are the full widths. Building at them copies every weight, so the copy, the plain
    // WaveNet and the slimmable model itself must all give identical output.
    const auto copy = model->build_slim_wavenet ({6, 4});
    for (auto* net : {static_cast<nam::DSP*> (&plain), copy.get(), static_cast<nam::DSP*> (model.get())})
    {
        net->set_warm_up_on_reset (false);
        net->reset (48000.0, 64);
    }
    const auto x = signal (300);
    const auto expected = a2::run_in_blocks (plain, x, 64);
    EXPECT_EQ (a2::run_in_blocks (*copy, x, 64), expected);
    EXPECT_EQ (a2::run_in_blocks (*model, x, 64), expected);
}

// ---- switching ---------------------------------------------------------------------------------

TEST (SlimmableWavenet, ASwitchIsPreparedOnTheCallerAndTakenByTheNextBlockWithoutAllocating)
{
    const auto config = single_array (8, slimmable());
    const auto model = make (config, weights_for (config, 4));
    model->set_warm_up_on_reset (false);
    model->reset (48000.0, 64);

    // Eight widths with points at k/8: 0.3 picks 3, and so does 0.32 two lines below. The network
    // is built here, on the calling thread, not in process.
    model->set_slim_value (0.3);
    ASSERT_TRUE (model->has_staged_model());
    const auto* staged = model->get_staged_model();
    EXPECT_EQ (staged->channels, std::vector<int>{3});
    EXPECT_EQ (staged->model->get_max_buffer_size(), 64) << "prepared with the last reset's size";
    model->set_slim_value (0.32);
    EXPECT_EQ (model->get_staged_model(), staged) << "the same widths again build nothing";
    EXPECT_EQ (model->get_active_channels(), std::vector<int>{8}) << "nothing switches before a block";

    // The reference: the 3-wide network, as prepared at the same time (silent history).
    const auto expected3 = model->build_slim_wavenet ({3});
    expected3->set_warm_up_on_reset (false);
    expected3->reset (48000.0, 64);

    const auto x = signal (64 * 6);
    std::vector<double> y (x.size());
    {
        zel::test::ScopedAudioThread guard;
        for (size_t start = 0; start < x.size(); start += 64)
        {
            double* i = const_cast<double*> (x.data()) + start;
            double* o = y.data() + start;
            model->process (&i, &o, 64);
        }
        // Allocation counts exist only when the guard's allocator hooks are linked, so the check
        // is skipped otherwise.
        if (zel::test::audioThreadGuardIsLinked())
        {
            EXPECT_EQ (guard.counts().total(), 0)
                << "allocations " << guard.counts().allocations << ", frees " << guard.counts().frees;
        }
    }
    EXPECT_EQ (model->get_active_channels(), std::vector<int>{3});
    EXPECT_FALSE (model->has_staged_model());
    // The replaced network is not freed in process. It waits until collect_retired is called from
    // a non-audio thread.
    EXPECT_TRUE (model->has_retired_model()) << "the 8-wide network waits to be freed off the audio thread";
    EXPECT_EQ (a2::run_in_blocks (*expected3, x, 64), y);
    model->collect_retired();
    EXPECT_FALSE (model->has_retired_model());
}

TEST (SlimmableWavenet, AskingForTheRunningWidthsDropsAPendingSwitch)
{
    const auto config = single_array (8, slimmable ({4, 8}));
    const auto model = make (config, weights_for (config, 4));
    model->reset (48000.0, 32);
    // With allowed list [4, 8], 0.1 stages width 4. 0.9 asks for 8, which is already running, so
    // the staged network is dropped and processing keeps 8.
    model->set_slim_value (0.1);
    ASSERT_TRUE (model->has_staged_model());
    model->set_slim_value (0.9);
    EXPECT_FALSE (model->has_staged_model());
    std::vector<double> in (32, 0.1), out (32);
    double* i = in.data();
    double* o = out.data();
    model->process (&i, &o, 32);
    EXPECT_EQ (model->get_active_channels(), std::vector<int>{8});
}

TEST (SlimmableWavenet, ResetAndTheWarmUpFlagReachTheActiveAndTheStagedNetwork)
{
    const auto config = single_array (4, slimmable());
    const auto model = make (config, weights_for (config, 4));
    model->set_warm_up_on_reset (false);
    // Staged before any reset, the network takes the model's warm-up flag (false) but has buffer
    // size 0 until a reset sizes it.
    model->set_slim_value (0.0); // before any reset: built, not yet sized
    ASSERT_TRUE (model->has_staged_model());
    EXPECT_EQ (model->get_staged_model()->model->get_max_buffer_size(), 0);
    EXPECT_FALSE (model->get_staged_model()->model->get_warm_up_on_reset());

    // A later flag change and reset reach both networks. The staged one is resized to 48 while it
    // waits.
    model->set_warm_up_on_reset (true);
    EXPECT_TRUE (model->get_staged_model()->model->get_warm_up_on_reset());
    EXPECT_TRUE (model->get_active_model().get_warm_up_on_reset());
    model->reset (44100.0, 48);
    EXPECT_EQ (model->get_staged_model()->model->get_max_buffer_size(), 48);
    EXPECT_EQ (model->get_active_model().get_max_buffer_size(), 48);
    EXPECT_EQ (model->get_active_model().get_sample_rate(), 44100.0);
    EXPECT_EQ (model->warm_up_samples(), 0);
}

TEST (SlimmableWavenet, SwitchingWhileTheAudioThreadRunsNeverAllocatesThere)
{
    const auto config = single_array (6, slimmable());
    const auto model = make (config, weights_for (config, 5));
    model->set_warm_up_on_reset (false);
    model->reset (48000.0, 32);

    // audioEvents starts at -1, so the check fails unless the audio thread stored its count before
    // exiting.
    std::atomic<bool> stop{false};
    std::atomic<long long> audioEvents{-1};
    std::thread audio (
        [&]
        {
            std::vector<double> in (32, 0.2), out (32);
            double* i = in.data();
            double* o = out.data();
            zel::test::ScopedAudioThread guard;
            // The audio thread runs at most 200000 blocks of 32, or until stop is set. The main
            // thread meanwhile cycles 30 values through 0, 1/6, ..., 5/6, 300 µs apart, so
            // switches land while blocks run.
            for (int block = 0; block < 200000 && !stop.load(); ++block)
                model->process (&i, &o, 32);
            audioEvents = guard.counts().total();
        });
    for (int k = 0; k < 30; ++k)
    {
        model->set_slim_value ((k % 6) / 6.0);
        std::this_thread::sleep_for (std::chrono::microseconds (300));
    }
    stop = true;
    audio.join();
    // After the join, retired networks are freed on the main thread, outside the audio thread's
    // count.
    model->collect_retired();
    if (zel::test::audioThreadGuardIsLinked())
    {
        EXPECT_EQ (audioEvents.load(), 0);
    }
    // Which switch was taken last depends on timing, so only the range of allowed widths, 1 to 6,
    // is checked.
    const auto active = model->get_active_channels();
    ASSERT_EQ (active.size(), 1u);
    EXPECT_GE (active[0], 1);
    EXPECT_LE (active[0], 6);
}

TEST (SlimmableWavenet, AModelFileWithASlicedArrayLoadsAsTheSlimmableWavenet)
{
    const auto config = single_array (4, slimmable ({2, 4}));
    // Version 0.7.0 is fully supported, so no warning is printed. An array carrying a slimmable
    // object makes the "WaveNet" architecture build a SlimmableWavenet.
    const auto document = json{{"version", "0.7.0"},
                               {"architecture", "WaveNet"},
                               {"config", config},
                               {"weights", weights_for (config, 6)},
                               {"sample_rate", 48000}};
    const auto model = nam::create_dsp_from_json (document);
    auto* slim = dynamic_cast<sw::SlimmableWavenet*> (model.get());
    ASSERT_NE (slim, nullptr);
    EXPECT_EQ (slim->get_expected_sample_rate(), 48000.0);
    EXPECT_EQ (slim->num_output_channels(), 1);

    // A configuration wrapped in a "model" member reads the member.
    const auto wrapped =
        sw::SlimmableWavenetConfig (json{{"model", config}}, 48000.0).create (weights_for (config, 6), 48000.0);
    EXPECT_NE (dynamic_cast<sw::SlimmableWavenet*> (wrapped.get()), nullptr);
}

TEST (SlimmableWavenet, OneConditionModelServesEveryWidthAndGivesThePlainWaveNetsOutput)
{
    auto config = single_array (4, slimmable ({2, 4}));
    config["condition_dsp"] = mf::wavenet_small();
    const auto w = weights_for (config, 6);
    const auto model = make (config, w);

    // Built once, from the file: the networks have none of their own.
    ASSERT_NE (model->get_condition_dsp(), nullptr);
    const auto narrow = model->build_slim_wavenet ({2});
    EXPECT_EQ (dynamic_cast<const nw::WaveNet&> (model->get_active_model()).get_condition_dsp(), nullptr);
    EXPECT_EQ (dynamic_cast<const nw::WaveNet&> (*narrow).get_condition_dsp(), nullptr);

    // At full width the model is the general WaveNet with that condition model, warmed up
    // or not, in blocks of any length.
    for (const bool warm : {false, true})
    {
        SCOPED_TRACE (warm ? "warm-up on" : "warm-up off");
        auto record = nw::read_wavenet_config (config, 48000.0);
        // The reference WaveNet takes the condition model the record built, moved out of the
        // record. At full width the slimmable model must match it exactly, with and without
        // warm-up.
        nw::WaveNet plain (1, record.layers, 1.0f, false, std::nullopt, w, std::move (record.condition_dsp), 48000.0);
        const auto slim = make (config, w);
        for (auto* net : {static_cast<nam::DSP*> (&plain), static_cast<nam::DSP*> (slim.get())})
        {
            net->set_warm_up_on_reset (warm);
            net->reset (48000.0, 64);
        }
        const auto x = signal (500);
        EXPECT_EQ (a2::run_in_blocks (*slim, x, 64), a2::run_in_blocks (plain, x, 64));
    }
}
} // namespace
