// The "Linear" model: a plain FIR filter computed directly or by partitioned FFT
// convolution, checked against a convolution written out here.

#include "model/nam/linear.h"
#include "model/nam/model_file.h"
#include "support/AudioThreadGuard.h"
#include "support/ModelFiles.h"
#include "support/ModelTestUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace
{
using json = nlohmann::json;
using nam::LinearImplementation;
using zel::test::what_of;
namespace mf = zel::test::model_files;

// Weights are the taps, followed by one bias value only when bias is set; biasValue is ignored
// otherwise. receptive_field is the tap count, so an empty taps vector gives a zero-length filter.
json linear_file (const std::vector<float>& taps, bool bias, float biasValue, const std::string& implementation,
                  int in = 1, int out = 1)
{
    std::vector<double> weights (taps.begin(), taps.end());
    if (bias)
        weights.push_back (biasValue);
    json config{{"receptive_field", static_cast<int> (taps.size())},
                {"bias", bias},
                {"in_channels", in},
                {"out_channels", out},
                {"implementation", implementation}};
    return mf::model_file ("Linear", config, weights);
}

std::unique_ptr<nam::DSP> load (const json& file)
{
    return nam::create_dsp_from_json (file);
}

/** y[t] = sum over d of taps[d] x[t - d] (x silent before 0) + bias, in double. */
std::vector<double> convolve (const std::vector<float>& taps, double bias, const std::vector<double>& x)
{
    // Every frame starts at the bias. The d <= t bound is what makes the input silent before frame
    // 0. Each input sample is passed through float before it is weighted, so only the accumulation
    // rounding is left for tolerance() to cover.
    std::vector<double> y (x.size(), bias);
    for (size_t t = 0; t < x.size(); ++t)
        for (size_t d = 0; d < taps.size() && d <= t; ++d)
            y[t] += static_cast<double> (taps[d]) * static_cast<double> (static_cast<float> (x[t - d]));
    return y;
}

/** Float rounding of a sum of |taps| terms of input at most 1. */
double tolerance (const std::vector<float>& taps)
{
    double sum = 0.0;
    for (const float w : taps)
        sum += std::fabs (w);
    // The error bound grows with the total tap weight. For taps {1, 0.5, 0.25} the sum is 1.75,
    // giving 1e-6 + 7e-6 = 8e-6.
    return 1e-6 + 4e-6 * sum;
}

void expect_near_all (const std::vector<double>& got, const std::vector<double>& want, double tol,
                      const std::string& what)
{
    // The negated <= also flags NaN. Only the first three bad frames are reported, so a wholly
    // wrong output does not flood the log; any bad frame still fails the test.
    ASSERT_EQ (got.size(), want.size()) << what;
    size_t bad = 0;
    for (size_t t = 0; t < got.size(); ++t)
        if (!(std::fabs (got[t] - want[t]) <= tol) && bad++ < 3)
            ADD_FAILURE() << what << ": frame " << t << " gives " << got[t] << ", the convolution " << want[t];
}
} // namespace

TEST (LinearModel, WorkedExamplesOfItsConfiguration)
{
    struct Case
    {
        int receptive_field;
        const char* implementation;
        LinearImplementation active;
        int block_size;     // B, 0 for direct
        int head_size;      // taps computed directly in partitioned mode
        // num_partitions counts the blocks after the head, rounded up: (taps - head_size) /
        // block_size. For example, 2049 taps give (2049 - 512) / 512 = 3.0..., so 4.
        int num_partitions; //
    };
    // "auto" is direct up to 256 taps. Above that it uses blocks of 256 up to 2048 taps, 512 up to
    // 8192 and 1024 beyond. 3000 taps take blocks of 512: a head of 512, then (3000 - 512) / 512 =
    // 4.86, so 5 partitions. A short explicit FFT filter keeps all its taps in the head: 3 taps,
    // head 3, no partitions. Spellings are matched loosely ("FFT", "Partitioned-FFT",
    // "partitioned_fft"), and "Legacy" and "OLD" select the direct method.
    const Case cases[] = {
        {256, "auto", LinearImplementation::Direct, 0, 0, 0},
        {257, "auto", LinearImplementation::PartitionedFft, 256, 256, 1},
        {2048, "auto", LinearImplementation::PartitionedFft, 256, 256, 7},
        {2049, "auto", LinearImplementation::PartitionedFft, 512, 512, 4},
        {8192, "auto", LinearImplementation::PartitionedFft, 512, 512, 15},
        {8193, "auto", LinearImplementation::PartitionedFft, 1024, 1024, 8},
        {3, "FFT", LinearImplementation::PartitionedFft, 256, 3, 0},
        {3000, "Partitioned-FFT", LinearImplementation::PartitionedFft, 512, 512, 5},
        {3000, "partitioned_fft", LinearImplementation::PartitionedFft, 512, 512, 5},
        {3000, "direct", LinearImplementation::Direct, 0, 0, 0},
        {3000, "Legacy", LinearImplementation::Direct, 0, 0, 0},
        {3000, "OLD", LinearImplementation::Direct, 0, 0, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.receptive_field) + " taps, " + c.implementation);
        auto model = load (linear_file (std::vector<float> (static_cast<size_t> (c.receptive_field), 0.01f), false,
                                        0.0f, c.implementation));
        // A reference dynamic_cast throws std::bad_cast if the loader built anything other than a
        // Linear model.
        auto& linear = dynamic_cast<nam::Linear&> (*model);
        EXPECT_EQ (linear.get_active_implementation(), c.active);
        EXPECT_EQ (linear.warm_up_samples(), 0) << "a Linear model never warms up";
        const auto* state = linear.get_fft_state();
        if (c.active == LinearImplementation::Direct)
        {
            EXPECT_EQ (state, nullptr);
            continue;
        }
        ASSERT_NE (state, nullptr);
        EXPECT_EQ (state->block_size, c.block_size);
        // The transform spans two blocks and the ring four, in every partitioned case listed.
        EXPECT_EQ (state->fft_size, 2 * c.block_size);
        EXPECT_EQ (state->head_size, c.head_size);
        EXPECT_EQ (state->num_partitions, c.num_partitions);
        EXPECT_EQ (state->ring_size, 4 * c.block_size);
    }
}

TEST (LinearModel, TapsWeighThePastSamplesFromTheCurrentOneBackwards)
{
    // Weights [1, 0.5, 0.25] without bias: the impulse 1, 0, 0, 0 becomes 1, 0.5, 0.25, 0;
    // with a bias of 0.125 every output moves up by it. The same in both methods.
    for (const char* implementation : {"direct", "fft"})
        for (const bool bias : {false, true})
        {
            SCOPED_TRACE (std::string (implementation) + (bias ? " with bias" : " without bias"));
            auto model = load (linear_file ({1.0f, 0.5f, 0.25f}, bias, 0.125f, implementation));
            // With a 3-tap filter the FFT method also keeps every tap in its head, which is why
            // exact equality holds for both methods.
            model->reset (48000.0, 4);
            std::vector<double> x{1.0, 0.0, 0.0, 0.0}, y (4);
            double* in = x.data();
            double* out = y.data();
            model->process (&in, &out, 4);
            const double b = bias ? 0.125 : 0.0;
            EXPECT_EQ (y, (std::vector<double>{1.0 + b, 0.5 + b, 0.25 + b, b}));
        }
}

TEST (LinearModel, BothMethodsEqualAPlainConvolutionEitherSideOfTheSwitch)
{
    // Receptive fields either side of each switch of method and block size, full and
    // partly filled last partitions, with and without bias, in blocks of changing length
    // that cross the transform blocks' boundaries.
    const std::vector<int> pattern{1, 7, 128, 300, 4096, 255, 513, 2};
    // The tap counts sit on both sides of each switch in the worked-examples table: direct/FFT at
    // 256, and block size at 2048 and 8192.
    for (const int taps : {1, 3, 255, 256, 257, 300, 2048, 2049, 5000, 8192, 8193})
    {
        const auto weights = zel::test::random_values<float> (static_cast<size_t> (taps), 100u + taps);
        // The input is more than twice as long as the filter plus 5000 frames, so the output runs
        // well past the point where every partition has been filled.
        const auto x = zel::test::random_values<double> (static_cast<size_t> (2 * taps + 5000), 7u);
        for (const bool bias : {false, true})
        {
            const double b = bias ? 0.3 : 0.0;
            // One reference per bias setting serves all three methods.
            const auto want = convolve (weights, b, x);
            for (const char* implementation : {"auto", "direct", "fft"})
            {
                const std::string what = std::to_string (taps) + " taps, " + implementation + (bias ? ", bias" : "");
                auto model = load (linear_file (weights, bias, 0.3f, implementation));
                // The reset is sized for 4096 frames, the longest block in the pattern.
                model->reset (48000.0, 4096);
                const auto got = zel::test::run_channels_in_blocks (*model, {x}, pattern);
                expect_near_all (got[0], want, tolerance (weights), what);
            }
        }
    }
}

TEST (LinearModel, EveryChannelBelowTheSmallerCountRunsTheSameTapsOnItsOwnInput)
{
    const auto weights = zel::test::random_values<float> (600, 3u);
    const auto a = zel::test::random_values<double> (3000, 4u);
    const auto b = zel::test::random_values<double> (3000, 5u);
    const std::vector<double> silence (3000, 0.0);
    struct Case
    {
        int in, out;
    };
    for (const Case c : {Case{2, 2}, Case{1, 2}, Case{2, 1}, Case{3, 2}})
        for (const char* implementation : {"direct", "fft"})
        {
            SCOPED_TRACE (std::to_string (c.in) + " in, " + std::to_string (c.out) + " out, " + implementation);
            auto model = load (linear_file (weights, true, -0.2f, implementation, c.in, c.out));
            model->reset (48000.0, 512);
            std::vector<std::vector<double>> inputs{a, b, silence};
            // Trimming to c.in keeps a, then b, then silence, so the three-input case gets a
            // silent third input.
            inputs.resize (static_cast<size_t> (c.in));
            const auto got = zel::test::run_channels_in_blocks (*model, inputs, {512, 100});
            ASSERT_EQ (got.size(), static_cast<size_t> (c.out));
            // Only the first min(in, out) channels are filtered. Extra outputs must stay silent,
            // without even the bias, and extra inputs go unheard; with 3 in and 2 out the silent
            // third input is dropped.
            const int passed = std::min (c.in, c.out);
            for (int ch = 0; ch < c.out; ++ch)
            {
                const auto want = ch < passed ? convolve (weights, -0.2, inputs[static_cast<size_t> (ch)]) : silence;
                expect_near_all (got[static_cast<size_t> (ch)], want, tolerance (weights),
                                 "output " + std::to_string (ch));
            }
        }
}

TEST (LinearModel, AResetRestartsThePartitionedTailFromSilenceButKeepsTheHead)
{
    // 257 taps: a head of 256 and one partition holding the last tap alone.
    std::vector<float> taps (257, 0.0f);
    taps[0] = 1.0f;
    taps[50] = 0.25f;
    taps[256] = 0.5f;
    std::vector<double> impulse (256, 0.0), silence (256, 0.0);
    // With no later input, tap d reaches the output at frame 255 + d. Tap 50 lands at frame 49 of
    // the next 256, and tap 256 at frame 255.
    impulse[255] = 1.0; // the last frame of the first transform block

    // Each call builds a fresh model, so the two runs differ only in the reset between them.
    const auto run = [&] (bool resetBetween)
    {
        auto model = load (linear_file (taps, false, 0.0f, "fft"));
        model->reset (48000.0, 64);
        const auto first = zel::test::run_channels_in_blocks (*model, {impulse}, {64});
        // Tap 0 of the impulse, through the head, in the same frame.
        EXPECT_DOUBLE_EQ (first[0][255], 1.0);
        if (resetBetween)
            model->reset (48000.0, 64);
        // The second run's frame k is absolute frame 256 + k after the impulse.
        return zel::test::run_channels_in_blocks (*model, {silence}, {64})[0];
    };

    const auto kept = run (false);
    EXPECT_NEAR (kept[49], 0.25, 1e-6) << "tap 50 through the head";
    EXPECT_NEAR (kept[255], 0.5, 1e-6) << "tap 256 through the tail";

    const auto afterReset = run (true);
    EXPECT_NEAR (afterReset[49], 0.25, 1e-6) << "the head's history survives a reset";
    // The tap-256 contribution is lost across the reset, while the tap-50 one at frame 49 still
    // arrives.
    EXPECT_NEAR (afterReset[255], 0.0, 1e-6) << "the tail restarts from silence";
}

TEST (LinearModel, ProcessAllocatesNothingInEitherMethod)
{
    // Without the linked guard no allocation would be counted, so the test is skipped rather than
    // passing vacuously.
    if (!zel::test::audioThreadGuardIsLinked())
        GTEST_SKIP() << "allocation guard inactive under sanitizers";
    for (const char* implementation : {"direct", "fft"})
        for (const int taps : {100, 3000})
        {
            SCOPED_TRACE (std::to_string (taps) + " taps, " + implementation);
            auto model = load (linear_file (zel::test::random_values<float> (static_cast<size_t> (taps), 9u), true,
                                            0.1f, implementation, 2, 2));
            model->reset (48000.0, 4096);
            std::vector<double> a (4096, 0.25), b (4096, -0.5), ya (4096), yb (4096);
            double* in[] = {a.data(), b.data()};
            double* out[] = {ya.data(), yb.data()};
            // The guard starts after the model is reset and every buffer exists, so only process
            // calls are counted.
            zel::test::ScopedAudioThread guard;
            // Block lengths from 1 to 4096, repeated 40 times, cross the transform block edges at
            // many offsets.
            for (int round = 0; round < 40; ++round)
                for (const int n : {1, 7, 128, 4096, 1000})
                    model->process (in, out, n);
            EXPECT_EQ (guard.counts().total(), 0) << "allocations " << guard.counts().allocations;
        }
}

TEST (LinearModel, FilesThatDoNotDescribeALinearModelAreRefusedWithTheirMessage)
{
    const std::string sizeMessage = "Params vector does not match expected size based on architecture parameters";
    struct Case
    {
        const char* what;
        json file;
        std::string message;
    };
    const Case cases[] = {
        {"3 taps and a bias need 4 weights, not 3", mf::with (mf::linear (3, true), "weights", mf::ramp_weights (3)),
         sizeMessage},
        {"nor 5", mf::with (mf::linear (3, true), "weights", mf::ramp_weights (5)), sizeMessage},
        {"3 taps without bias need 3", mf::with (mf::linear (3, false), "weights", mf::ramp_weights (4)), sizeMessage},
        {"an implementation with a blank", linear_file ({1.0f}, false, 0.0f, "partitioned fft"),
         "Unsupported Linear implementation: partitioned fft"},
        {"the text as written", linear_file ({1.0f}, false, 0.0f, "Overlap-Save"),
         "Unsupported Linear implementation: Overlap-Save"},
    };
    for (const auto& c : cases)
        EXPECT_EQ (what_of ([&] { load (c.file); }), c.message) << c.what;

    // Missing keys and wrong types are the JSON library's errors.
    for (const auto& bad : {mf::without (mf::linear(), "config"), mf::with (mf::linear(), "config", {{"bias", true}}),
                            mf::with (mf::linear(), "config", {{"receptive_field", 4}}),
                            mf::with (mf::linear(), "config", {{"receptive_field", 4}, {"bias", 1}}),
                            mf::with (mf::linear(), "config", {{"receptive_field", "4"}, {"bias", true}})})
        EXPECT_THROW (load (bad), nlohmann::json::exception) << bad.dump();
}

TEST (LinearModel, AFilterOfNoTapsPlaysItsBias)
{
    // receptive_field 0: no tap weighs any input, so every output frame is the bias, with
    // either method and on every channel the filter runs.
    for (const char* implementation : {"auto", "direct", "fft"})
    {
        SCOPED_TRACE (implementation);
        // The model has two inputs and three outputs, so the filter runs on outputs 0 and 1 only.
        auto model = load (linear_file ({}, true, 0.375f, implementation, 2, 3));
        model->reset (48000.0, 64);
        // Outputs start at 9.0, so any frame the model does not write stays visibly wrong.
        std::vector<double> a (64, 0.8), b (64, -0.6), y0 (64, 9.0), y1 (64, 9.0), y2 (64, 9.0);
        double* in[] = {a.data(), b.data()};
        double* out[] = {y0.data(), y1.data(), y2.data()};
        for (int block = 0; block < 3; ++block)
            model->process (in, out, block == 1 ? 7 : 64);
        EXPECT_EQ (y0, std::vector<double> (64, 0.375));
        EXPECT_EQ (y1, std::vector<double> (64, 0.375));
        EXPECT_EQ (y2, std::vector<double> (64, 0.0)) << "outputs beyond the inputs stay silent";
    }
    // A zero-tap filter without bias needs zero weights and loads without complaint.
    EXPECT_EQ (what_of ([] { load (linear_file ({}, false, 0.0f, "auto")); }), "(nothing thrown)");
}
