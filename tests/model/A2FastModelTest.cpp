// The fixed-shape fast WaveNet: weight stream, output against a plain reference of the
// same network, block-size invariance, warm-up and reset, and the real-time rules.

#include "A2Fixtures.h"

#include "model/nam/dsp.h"
#include "model/nam/model_file.h"
#include "model/nam/wavenet/a2_fast.h"
#include "support/AudioThreadGuard.h"
#include "support/ModelTestUtil.h"
#include "support/ToneSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
namespace a2 = zel::test::a2;
namespace a2f = nam::wavenet::a2_fast;

// Both the receptive field the model must report and the warm-up length it must ask for; the tests
// also treat it as the number of frames after which every history holds only computed frames.
constexpr int receptiveField = 6346;

using zel::test::what_of;

/** A guitar-like test signal: a decaying chord on noise, then silence, as double. */
std::vector<double> test_signal (int frames, std::uint32_t seed = 7)
{
    const auto noise = zel::test::noise (frames, 0.2f, seed);
    const auto tone = zel::test::sine (196.0, 48000.0, frames, 0.5);
    const auto tone2 = zel::test::sine (293.7, 48000.0, frames, 0.3);
    std::vector<double> x ((size_t)frames);
    for (int i = 0; i < frames; ++i)
    {
        // Falls from 1 at the first frame towards exp(-2), about 0.135, at the last, so the chord
        // fades out across the signal.
        const double envelope = std::exp (-2.0 * i / frames);
        // Rounding each sample through float gives the double reference exactly the values a float
        // path would hold, so the two networks start from the same input.
        x[(size_t)i] = (double)(float)(envelope * (tone[(size_t)i] + tone2[(size_t)i]) + noise[(size_t)i]);
    }
    // The last sixteenth is silence; for 3000 frames that is the final 187, so each test also sees
    // the response decay into zeros.
    std::fill (x.end() - frames / 16, x.end(), 0.0);
    return x;
}

/** A model prepared for blocks of maxBlock frames with silent histories (no warm-up). */
std::unique_ptr<nam::DSP> cold_model (int n, const std::vector<float>& w, int maxBlock,
                                      a2f::KernelChoice kernels = a2f::KernelChoice::best)
{
    // Warm-up is switched off before reset so that reset leaves every history silent; reset also
    // prepares the model for blocks of up to maxBlock frames.
    auto model = a2f::create_a2_fast_model (n, w, 48000.0, kernels);
    model->set_warm_up_on_reset (false);
    model->reset (48000.0, maxBlock);
    return model;
}

// Expects b to be at least as long as a; frames before from are skipped, which lets a test ignore
// a start that has not settled yet.
double max_abs_difference (const std::vector<double>& a, const std::vector<double>& b, size_t from = 0)
{
    double worst = 0.0;
    for (size_t i = from; i < a.size(); ++i)
        worst = std::max (worst, std::fabs (a[i] - b[i]));
    return worst;
}

// ---- weight stream ---------------------------------------------------------------------------

TEST (A2FastWeights, StreamHoldsExactly1871ValuesForThreeChannelsAnd12146ForEight)
{
    EXPECT_EQ (a2f::weight_count (3), 1871);
    EXPECT_EQ (a2f::weight_count (8), 12146);
    EXPECT_EQ (a2f::receptive_field(), receptiveField);

    for (const int n : {3, 8})
    {
        const int count = n == 3 ? 1871 : 12146;
        SCOPED_TRACE ("N = " + std::to_string (n));
        a2f::A2FastConfig config (n);
        EXPECT_NO_THROW (config.create (std::vector<float> ((size_t)count, 0.01f), 48000.0));
        // One value short and an empty stream both fail with the same message, so construction
        // checks the length and does not read past the end.
        EXPECT_EQ (what_of ([&] { config.create (std::vector<float> ((size_t)count - 1, 0.01f), 48000.0); }),
                   "A2FastModel: weight stream exhausted");
        EXPECT_EQ (what_of ([&] { config.create ({}, 48000.0); }), "A2FastModel: weight stream exhausted");
        // One surplus value is reported as one trailing item; the message names the surplus and
        // does not simply say the stream is too long.
        EXPECT_EQ (what_of ([&] { config.create (std::vector<float> ((size_t)count + 1, 0.01f), 48000.0); }),
                   "A2FastModel: weight stream has 1 trailing bytes");
        EXPECT_EQ (what_of ([&] { config.create (std::vector<float> ((size_t)count + 37, 0.01f), 48000.0); }),
                   "A2FastModel: weight stream has 37 trailing bytes")
            << "the count is of values, not bytes";
    }
}

TEST (A2FastWeights, OnlyThreeAndEightChannelsCanBeBuilt)
{
    // 20000 values is more than either valid count, so the error can only come from the channel
    // check and not from the stream length.
    for (const int n : {0, 1, 4, 16, -3})
        EXPECT_EQ (what_of ([&] { a2f::A2FastConfig (n).create (std::vector<float> (20000, 0.0f), 48000.0); }),
                   "A2FastConfig: unsupported channel count " + std::to_string (n));
    // A default-built config has zero channels, which create rejects like any other unsupported
    // count.
    EXPECT_EQ (a2f::A2FastConfig().channels, 0);
}

TEST (A2FastWeights, ModelReportsOneChannelEachWayTheFileRateAndTheReceptiveField)
{
    for (const int n : {3, 8})
    {
        // 44100 is used on purpose so the reported rate is shown to be the one passed in, not the
        // 48000 used everywhere else.
        const auto model = a2f::A2FastConfig (n).create (a2::random_weights (n, 1), 44100.0);
        EXPECT_EQ (model->num_input_channels(), 1);
        EXPECT_EQ (model->num_output_channels(), 1);
        EXPECT_EQ (model->get_expected_sample_rate(), 44100.0);
        EXPECT_EQ (model->warm_up_samples(), receptiveField);
    }
}

TEST (A2FastWeights, HeadBiasAndScaleAreTheLastTwoValuesAndTheScaleComesFromTheStream)
{
    // Everything zero but the head bias and the head scale: the output is their product for
    // any input. Head bias at 1869 / 12144, scale at 1870 / 12145.
    for (const int n : {3, 8})
    {
        SCOPED_TRACE ("N = " + std::to_string (n));
        // With every other weight zero, each frame's output is bias times scale, 0.25 × 3 = 0.75,
        // exact in float, which allows the exact ASSERT_EQ below.
        std::vector<float> w ((size_t)a2f::weight_count (n), 0.0f);
        w[w.size() - 2] = 0.25f;
        w[w.size() - 1] = 3.0f;
        auto file = a2::model_file (n, w);
        // Had this value been used as the scale, every output would be 0.25 × 123 = 30.75 instead
        // of 0.75.
        file["config"]["head_scale"] = 123.0; // required to be a number, but not used
        auto model = nam::create_dsp_from_json (file);
        model->set_warm_up_on_reset (false);
        model->reset (48000.0, 32);
        const auto y = a2::run_in_blocks (*model, test_signal (100), 32);
        for (const double v : y)
            ASSERT_EQ (v, 0.75);
    }
}

TEST (A2FastWeights, RechannelTapOrderAndHeadTapsFollowTheStreamTable)
{
    // Rechannel 1 into channel 0 (value 0), one tap of the last layer (starts at 11544) from
    // channel 0 to channel 0, its conv bias 0.5, one head tap of channel 0 (head at 12016)
    // weight 2, scale 1: y[t] = 2 leaky(x[t - delay] + 0.5), delay = the tap's lookback.
    const int n = 8;
    // ASSERT_EQ on the next lines checks that this offset plus one layer's 472 values lands
    // exactly on the head.
    const int lastLayer = 8 + 14 * 472 + 2 * 1048 + 6 * 472;
    const int head = 12016;
    ASSERT_EQ (lastLayer + 472, head);

    // The pairs cover the newest and oldest conv taps and the oldest, newest and next-to-newest
    // head taps, so an off-by-one in either tap order shows up as a shifted output.
    for (const auto& [convTap, headTap] : {std::pair{5, 15}, {0, 15}, {5, 0}, {2, 14}})
    {
        SCOPED_TRACE ("conv tap " + std::to_string (convTap) + ", head tap " + std::to_string (headTap));
        // Tap 5 reads the current frame and tap 0 reads 5 × 239 = 1195 frames back.
        const size_t convDelay = (size_t)((5 - convTap) * 239); // tap 0 is the oldest
        // Head tap 15 is the current frame and tap 0 is 15 frames back.
        const size_t headDelay = (size_t)(15 - headTap);
        std::vector<float> w ((size_t)a2f::weight_count (n), 0.0f);
        w[0] = 1.0f;
        w[(size_t)(lastLayer + convTap)] = 1.0f; // output 0, input 0, tap innermost
        // The bias comes after the layer's 64 × 6 conv weights.
        w[(size_t)(lastLayer + 64 * 6)] = 0.5f;  // conv bias of output 0
        w[(size_t)(head + headTap)] = 2.0f;      // channel 0, tap innermost
        w[w.size() - 1] = 1.0f;
        auto model = cold_model (n, w, 64);
        const auto x = test_signal (3000, 3);
        const auto y = a2::run_in_blocks (*model, x, 64);
        for (size_t t = 0; t < x.size(); ++t)
        {
            // Until the head delay has passed, the head reads only its silent history. Until the
            // conv delay has passed, z is the bias alone: 0.5, so the expected output is 1.0.
            double expected = 0.0; // the head's history starts silent
            if (t >= headDelay)
            {
                const size_t s = t - headDelay;
                const double z = (s >= convDelay ? x[s - convDelay] : 0.0) + 0.5;
                // The leaky slope is 0.01. For example, a delayed x of -1 gives z = -0.5 and an
                // expected -0.01.
                expected = 2.0 * (z < 0.0 ? 0.01 * z : z);
            }
            ASSERT_NEAR (y[t], expected, 1e-6) << "frame " << t;
        }
    }
}

// ---- against the reference -----------------------------------------------------------------

struct ReferenceCase
{
    int channels;
    a2f::KernelChoice kernels;
    std::uint32_t seed;
};

// Empty fixture; each instance receives one ReferenceCase through GetParam.
class A2FastAgainstReference : public testing::TestWithParam<ReferenceCase>
{
};

TEST_P (A2FastAgainstReference, OutputMatchesAPlainImplementationOfTheSameNetwork)
{
    const auto [n, kernels, seed] = GetParam();
    SCOPED_TRACE (std::string ("kernels ") + a2f::kernel_name (kernels));
    const auto w = a2::random_weights (n, seed);
    // 3 × 6346 + 777 = 19815 frames, several receptive fields, so errors that build up across the
    // dilated histories have time to show.
    const auto x = test_signal (3 * receptiveField + 777, seed);
    // The plain reference computes in double, which is why the check below allows a small error
    // instead of exact equality.
    const auto expected = a2::reference_forward (n, w, x);

    auto model = cold_model (n, w, 512, kernels);
    const auto y = a2::run_in_blocks (*model, x, 512);

    const double level = zel::test::rms (expected);
    // An rms level of at least 0.05 and a spread wider than that level rule out a silent or
    // constant reference that any model could match.
    ASSERT_GT (level, 0.05) << "the random network should produce a signal";
    // The reference is not constant: the check below would be weak on a dead network.
    const auto [lo, hi] = std::minmax_element (expected.begin(), expected.end());
    ASSERT_GT (*hi - *lo, level);

    // The tolerance scales with the output level: at an rms of 0.5, up to 1e-5 difference is
    // allowed.
    EXPECT_LE (max_abs_difference (y, expected), 2e-5 * level)
        << "float kernels against the double reference, output rms " << level;
}

// Each width runs with both kernel builds on one seed, and the best build on a second seed.
INSTANTIATE_TEST_SUITE_P (
    BothWidthsBothKernelBuilds, A2FastAgainstReference,
    testing::Values (ReferenceCase{8, a2f::KernelChoice::best, 11}, ReferenceCase{8, a2f::KernelChoice::generic, 11},
                     ReferenceCase{8, a2f::KernelChoice::best, 12}, ReferenceCase{3, a2f::KernelChoice::best, 13},
                     ReferenceCase{3, a2f::KernelChoice::generic, 13}, ReferenceCase{3, a2f::KernelChoice::best, 14}),
    [] (const auto& testInfo)
    {
        // Builds names such as N8BestSeed11. These must be unique across the six cases and made
        // only of identifier characters.
        const auto& c = testInfo.param;
        return "N" + std::to_string (c.channels) + (c.kernels == a2f::KernelChoice::best ? "Best" : "Generic") +
               "Seed" + std::to_string (c.seed);
    });

// Unlike the widest-versus-AVX2 check further down, this comparison is not exact: it allows a
// difference of 1e-5 of the output rms.
TEST (A2FastKernels, GenericAndBestBuildsAgreeClosely)
{
    for (const int n : {3, 8})
    {
        const auto w = a2::random_weights (n, 21);
        const auto x = test_signal (8000, 21);
        auto best = cold_model (n, w, 128, a2f::KernelChoice::best);
        auto generic = cold_model (n, w, 128, a2f::KernelChoice::generic);
        const auto a = a2::run_in_blocks (*best, x, 128);
        const auto b = a2::run_in_blocks (*generic, x, 128);
        EXPECT_LE (max_abs_difference (a, b), 1e-5 * zel::test::rms (a))
            << a2f::kernel_name (a2f::KernelChoice::best) << " against generic, N = " << n;
    }
}

// The 37-frame blocks leave remainders that fill no vector, so lane tails are compared as well as
// full vectors.
TEST (A2FastKernels, WidestAndAvx2BuildsGiveIdenticalOutput)
{
    // Every lane does the same multiply-adds in the same order whatever the vector width,
    // so a wider build may only be faster, never sound different.
    for (const int n : {3, 8})
        for (const int block : {128, 37})
        {
            const auto w = a2::random_weights (n, 41);
            const auto x = test_signal (6000, 41);
            auto best = cold_model (n, w, block, a2f::KernelChoice::best);
            auto avx2 = cold_model (n, w, block, a2f::KernelChoice::avx2);
            EXPECT_EQ (max_abs_difference (a2::run_in_blocks (*best, x, block), a2::run_in_blocks (*avx2, x, block)), 0.0)
                << a2f::kernel_name (a2f::KernelChoice::best) << " against " << a2f::kernel_name (a2f::KernelChoice::avx2)
                << ", N = " << n << ", blocks of " << block;
        }
}

// ---- blocks --------------------------------------------------------------------------------

TEST (A2FastBlocks, AnyBlockSizeGivesTheSameOutputAsOneLongBlock)
{
    // Every kernel build must give the same output whether it runs one 16507-frame block or any of
    // the runs below.
    for (const int n : {3, 8})
        for (const auto kernels : {a2f::KernelChoice::best, a2f::KernelChoice::avx2, a2f::KernelChoice::generic})
        {
            SCOPED_TRACE ("N = " + std::to_string (n) + ", kernels " + a2f::kernel_name (kernels));
            const auto w = a2::random_weights (n, 31);
            const auto x = test_signal (2 * 8192 + 123, 31);

            auto whole = cold_model (n, w, (int)x.size(), kernels);
            const auto reference = a2::run_in_blocks (*whole, x, (int)x.size());

            struct Run
            {
                int maxBlock, block;
            };
            // The runs cover blocks smaller than, equal to and far smaller than the prepared size,
            // including single frames and sizes that are not powers of two.
            for (const auto [maxBlock, block] :
                 {Run{1, 1}, Run{4096, 1}, Run{64, 64}, Run{4096, 64}, Run{4096, 4096}, Run{100, 7}, Run{300, 300}})
            {
                auto model = cold_model (n, w, maxBlock, kernels);
                const auto y = a2::run_in_blocks (*model, x, block);
                // Exact equality: splitting the input into blocks may not change a single bit of
                // the output.
                EXPECT_EQ (max_abs_difference (y, reference), 0.0)
                    << "blocks of " << block << " (prepared for " << maxBlock << ")";
            }
        }
}

TEST (A2FastBlocks, IrregularBlocksWithinThePreparedSizeChangeNothing)
{
    const auto w = a2::random_weights (8, 41);
    const auto x = test_signal (20000, 41);
    auto whole = cold_model (8, w, (int)x.size());
    const auto reference = a2::run_in_blocks (*whole, x, (int)x.size());

    auto model = cold_model (8, w, 257);
    std::vector<double> in = x, out (x.size());
    // A fixed seed keeps the irregular block sizes the same from one run to the next.
    std::mt19937 rng (5);
    std::uniform_int_distribution<int> size (1, 257);
    for (size_t start = 0; start < x.size();)
    {
        // Clamps the last block to the frames that remain, so no block goes past the end or
        // exceeds the prepared 257.
        const int n = (int)std::min<size_t> ((size_t)size (rng), x.size() - start);
        double* i = in.data() + start;
        double* o = out.data() + start;
        // process takes an array of channel pointers; with one channel, the address of each single
        // pointer is enough.
        model->process (&i, &o, n);
        start += (size_t)n;
    }
    EXPECT_EQ (max_abs_difference (out, reference), 0.0);
}

TEST (A2FastBlocks, ABlockOfZeroFramesChangesNothing)
{
    const auto w = a2::random_weights (8, 51);
    const auto x = test_signal (1000, 51);
    auto plain = cold_model (8, w, 64);
    const auto reference = a2::run_in_blocks (*plain, x, 50);

    auto model = cold_model (8, w, 64);
    std::vector<double> in = x, out (x.size());
    // A sentinel. A zero-frame call that wrote any output would overwrite it.
    double untouched = 42.0;
    for (size_t start = 0; start < x.size(); start += 50)
    {
        double* i = in.data() + start;
        double* o = out.data() + start;
        double* u = &untouched;
        // The zero-frame call comes between every pair of 50-frame blocks, so any effect it had on
        // the histories would show in the comparison at the end.
        model->process (&i, &u, 0);
        model->process (&i, &o, 50);
    }
    EXPECT_EQ (untouched, 42.0) << "no output written for 0 frames";
    EXPECT_EQ (max_abs_difference (out, reference), 0.0);
}

TEST (A2FastBlocks, ABlockLongerThanPreparedResizesAndStartsFromSilentHistory)
{
    const auto w = a2::random_weights (8, 61);
    const auto x = test_signal (600, 61);
    auto model = cold_model (8, w, 64);
    // Only the history this run leaves behind matters, so its output is discarded.
    a2::run_in_blocks (*model, test_signal (5000, 62), 64); // some history that the long block must forget

    const auto y = a2::run_in_blocks (*model, x, 600);
    auto fresh = cold_model (8, w, 600);
    const auto expected = a2::run_in_blocks (*fresh, x, 600);
    EXPECT_EQ (max_abs_difference (y, expected), 0.0);
    // The oversized block becomes the new prepared size.
    EXPECT_EQ (model->get_max_buffer_size(), 600);

    // Afterwards the longer blocks are the new normal.
    const auto again = a2::run_in_blocks (*model, x, 600);
    const auto expectedAgain = a2::run_in_blocks (*fresh, x, 600);
    EXPECT_EQ (max_abs_difference (again, expectedAgain), 0.0);
}

// ---- warm-up and reset -----------------------------------------------------------------------

TEST (A2FastWarmUp, ResetWithWarmUpLeavesTheSettledResponseToSilence)
{
    for (const int n : {3, 8})
    {
        SCOPED_TRACE ("N = " + std::to_string (n));
        const auto w = a2::random_weights (n, 71);
        // The settled response: the reference after more than the receptive field of silence.
        const auto settled = a2::reference_forward (n, w, std::vector<double> (receptiveField + 10, 0.0)).back();

        // Warm-up is not switched off here, so reset is expected to run it before returning.
        auto model = a2f::create_a2_fast_model (n, w, 48000.0, a2f::KernelChoice::best);
        model->reset (48000.0, 64);
        const auto y = a2::run_in_blocks (*model, std::vector<double> (256, 0.0), 64);
        for (const double v : y)
            ASSERT_NEAR (v, settled, 1e-5 * std::max (1.0, std::fabs (settled)));

        // Cold, the response to silence moves until the receptive field has passed.
        auto cold = cold_model (n, w, 64);
        const auto c = a2::run_in_blocks (*cold, std::vector<double> (receptiveField + 64, 0.0), 64);
        // Without warm-up the first frames differ from the settled value, which shows that the
        // warmed run above did not match by chance.
        EXPECT_GT (std::fabs (c.front() - settled), 1e-3) << "the cold start should differ from the settled value";
        // Frame 6345 is the first whose inputs, through every history, are all computed frames.
        EXPECT_NEAR (c[(size_t)receptiveField - 1], settled, 1e-5 * std::max (1.0, std::fabs (settled)))
            << "settled once every history holds computed frames";
    }
}

TEST (A2FastWarmUp, WarmedUpOutputEqualsTheReferenceAfterTheSameSilence)
{
    // reset(…, 4096) warms up with ceil(6346 / 4096) = 2 blocks of 4096 zeros.
    const int n = 8;
    const auto w = a2::random_weights (n, 81);
    const auto x = test_signal (3000, 81);
    // 8192 zeros match the two 4096-frame warm-up blocks, so the reference has seen the same
    // silence before x.
    std::vector<double> padded (8192, 0.0);
    padded.insert (padded.end(), x.begin(), x.end());
    const auto reference = a2::reference_forward (n, w, padded);

    auto model = a2f::create_a2_fast_model (n, w, 48000.0, a2f::KernelChoice::best);
    model->reset (48000.0, 4096);
    const auto y = a2::run_in_blocks (*model, x, 4096);
    // Only the last 3000 reference outputs, those produced from x, are compared.
    const std::vector<double> expected (reference.end() - (std::ptrdiff_t)x.size(), reference.end());
    EXPECT_LE (max_abs_difference (y, expected), 2e-5 * zel::test::rms (expected));
}

TEST (A2FastWarmUp, ResetClearsTheHistory)
{
    const auto w = a2::random_weights (8, 91);
    const auto x = test_signal (2000, 91);
    auto model = cold_model (8, w, 128);
    const auto first = a2::run_in_blocks (*model, x, 128);
    a2::run_in_blocks (*model, test_signal (9000, 92), 128);
    model->reset (48000.0, 128);
    const auto second = a2::run_in_blocks (*model, x, 128);
    // Exact equality: reset must restore the silent histories, leaving nothing from the 9000
    // frames between the two runs.
    EXPECT_EQ (max_abs_difference (first, second), 0.0);
}

TEST (A2FastWarmUp, OnceSettledTheOutputDependsOnlyOnTheLastReceptiveField)
{
    // Two different pasts, the same last 6346 + 500 samples: the last 500 outputs agree.
    const auto w = a2::random_weights (8, 95);
    // 6346 + 500 = 6846 frames; only the final 500 come after a full receptive field of the shared
    // input.
    const auto common = test_signal (receptiveField + 500, 95);
    auto a = cold_model (8, w, 256);
    auto b = cold_model (8, w, 256);
    a2::run_in_blocks (*a, test_signal (7000, 96), 256);
    // The two models differ both in their past input and in the block size used, 256 against 100.
    a2::run_in_blocks (*b, test_signal (3000, 97), 100);
    const auto ya = a2::run_in_blocks (*a, common, 256);
    const auto yb = a2::run_in_blocks (*b, common, 256);
    // Starting at frame 6346 compares only the last 500 outputs.
    EXPECT_LE (max_abs_difference (ya, yb, (size_t)receptiveField), 1e-6 * zel::test::rms (ya));
    // The earlier frames must differ; otherwise the two pasts would not have been shown to matter.
    EXPECT_GT (max_abs_difference (ya, yb), 1e-4) << "before the receptive field has passed the pasts still show";
}

// ---- real time -----------------------------------------------------------------------------

TEST (A2FastRealTime, ProcessNeverAllocatesOrLocksWithinThePreparedBlockSize)
{
    // Without the guard there is nothing to count, so the test is skipped rather than passed.
    if (!zel::test::audioThreadGuardIsLinked())
        GTEST_SKIP() << "allocation guard not active in this build (sanitizers)";

    for (const int n : {3, 8})
    {
        auto model = a2f::create_a2_fast_model (n, a2::random_weights (n, 101), 48000.0, a2f::KernelChoice::best);
        model->reset (48000.0, 512);
        std::vector<double> in (512), out (512);
        const auto x = test_signal (512, 101);
        std::copy (x.begin(), x.end(), in.begin());
        double* i = in.data();
        double* o = out.data();

        zel::test::ScopedAudioThread guard;
        // Block sizes run 1, 38, 75 and so on, wrapping modulo 512, so every block stays within
        // the prepared 512 while starting at many different ring positions.
        for (int block = 0; block < 200; ++block) // many ring wraps
            model->process (&i, &o, 1 + (block * 37) % 512);
        // The guard records allocations and locks on this thread while it is in scope; any count
        // above zero fails the test.
        EXPECT_EQ (guard.counts().total(), 0) << "N = " << n;
    }
}
} // namespace
