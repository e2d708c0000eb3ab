// The convolution layers: weight order, tap order, the two forms, refusals of
// nonsense shapes, history across blocks, and no allocation while processing.

#include "model/nam/conv.h"
#include "support/AudioThreadGuard.h"
#include "support/ModelTestUtil.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
using zel::test::what_of;

// One layer configuration, given to the reference and to the layer constructors; tables of shapes
// fill it in field order: in and out channels, taps, dilation, groups, then the bias flag.
struct Shape
{
    int in, out, kernel, dilation, groups;
    bool bias;
};

std::string describe (const Shape& s)
{
    return "in " + std::to_string (s.in) + " out " + std::to_string (s.out) + " K " + std::to_string (s.kernel) +
           " d " + std::to_string (s.dilation) + " groups " + std::to_string (s.groups) + (s.bias ? " bias" : "");
}

std::vector<float> random_floats (size_t n, unsigned seed)
{
    return zel::test::random_values<float> (n, seed);
}

Eigen::MatrixXf random_signal (int rows, int frames, unsigned seed)
{
    // The product is taken in size_t so that rows times frames cannot overflow an int.
    const auto v = random_floats (static_cast<size_t> (rows) * static_cast<size_t> (frames), seed);
    // The Map views v in Eigen's default column-major order, so consecutive values run down a
    // frame's channels; the return builds an owning matrix before v goes away.
    return Eigen::Map<const Eigen::MatrixXf> (v.data(), rows, frames);
}

// The layer's output written straight from the model-file layout: weights indexed in the
// flat list, tap k looking (K - 1 - k) x dilation frames back, silence before frame 0.
Eigen::MatrixXf reference_output (const Shape& s, const std::vector<float>& w, const Eigen::MatrixXf& x)
{
    const int frames = static_cast<int> (x.cols());
    // Accumulates in double so that the reference's own rounding stays well below the 1e-5
    // tolerance the float layers are held to.
    Eigen::MatrixXd y = Eigen::MatrixXd::Zero (s.out, frames);
    // The depthwise form is chosen only when groups equal both channel counts, as in {4, 4, 3, 3,
    // 4}; {4, 4, 3, 3, 2} and {8, 16, 15, 1, 8} take the grouped form.
    const bool depthwise = s.in == s.groups && s.in == s.out;
    // Times before frame 0 read as zero, so the first outputs see silence in place of missing
    // history.
    const auto input = [&] (int c, int t) { return t < 0 ? 0.0 : static_cast<double> (x (c, t)); };
    size_t used = 0;
    if (depthwise)
    {
        // One weight per channel per tap at c x K + k: channel by channel, oldest tap first. With
        // K 3 and dilation 2, tap 0 reads 4 frames back and tap 2 the current frame.
        for (int c = 0; c < s.in; ++c)
            for (int k = 0; k < s.kernel; ++k)
                for (int t = 0; t < frames; ++t)
                    y (c, t) +=
                        w[static_cast<size_t> (c * s.kernel + k)] * input (c, t - (s.kernel - 1 - k) * s.dilation);
        // The count of weights ahead of the biases; for {4, 4, 3, 3, 4} it is 12.
        used = static_cast<size_t> (s.in * s.kernel);
    }
    else
    {
        // Each group maps q inputs to p outputs; output g x p + i only ever reads inputs g x q + j
        // of its own group.
        const int p = s.out / s.groups, q = s.in / s.groups;
        for (int g = 0; g < s.groups; ++g)
            for (int i = 0; i < p; ++i)
                for (int j = 0; j < q; ++j)
                    for (int k = 0; k < s.kernel; ++k)
                    {
                        // Output row by row, then input within the group, with the tap innermost.
                        // For {6, 4, 2, 3, 2}, p is 2 and q is 3, so output 1, input 2, tap 1 is
                        // weight ((0 x 2 + 1) x 3 + 2) x 2 + 1 = 11.
                        const float weight = w[static_cast<size_t> (((g * p + i) * q + j) * s.kernel + k)];
                        for (int t = 0; t < frames; ++t)
                            y (g * p + i, t) += weight * input (g * q + j, t - (s.kernel - 1 - k) * s.dilation);
                    }
        // out x q x K weights come before the biases, e.g. 6 x 2 x 3 = 36 for {4, 6, 3, 5, 2}.
        used = static_cast<size_t> (s.out * q * s.kernel);
    }
    // One bias per output channel, stored right after the weights and added to every frame.
    if (s.bias)
        for (int o = 0; o < s.out; ++o)
            y.row (o).array() += w[used + static_cast<size_t> (o)];
    return y.cast<float>();
}

// Runs the layer over x in blocks of the given sizes (cycled), collecting the output stream.
template <typename Layer>
Eigen::MatrixXf run_in_blocks (Layer& layer, const Eigen::MatrixXf& x, const std::vector<int>& blocks)
{
    Eigen::MatrixXf y (layer.get_out_channels(), x.cols());
    Eigen::Index pos = 0;
    size_t b = 0;
    while (pos < x.cols())
    {
        // The next block size in the cycle, cut to the frames left; {256, 1, 100, 37, 256, 3} over
        // 1024 frames ends with a short block.
        const int n = static_cast<int> (std::min<Eigen::Index> (blocks[b++ % blocks.size()], x.cols() - pos));
        layer.process (x.middleCols (pos, n), n);
        // Only the first n output columns belong to this block, so the rest of the output matrix
        // is never read.
        y.middleCols (pos, n) = layer.get_output().leftCols (n);
        pos += n;
    }
    return y;
}

// set_weights advances the cursor past what the layer takes, so the difference is the number of
// floats consumed; a trailing value left over shows the layer stopped at its own count.
template <typename Layer> long long load (Layer& layer, const std::vector<float>& weights)
{
    const float* cursor = weights.data();
    layer.set_weights (cursor);
    return cursor - weights.data();
}
} // namespace

// ---- PointwiseConv ----------------------------------------------------------------------------

TEST (PointwiseConv, GroupedWeightsFillTheDiagonalBlocksRowByRow)
{
    // Six inputs, four outputs, with bias, in two groups: each group maps three inputs to two
    // outputs.
    nam::PointwiseConv conv (6, 4, true, 2);
    ASSERT_FALSE (conv.is_depthwise_form());
    std::vector<float> weights;
    for (int i = 1; i <= 12; ++i)
        weights.push_back (static_cast<float> (i));
    for (int b = 101; b <= 104; ++b)
        weights.push_back (static_cast<float> (b));
    weights.push_back (999.0f); // belongs to the next layer

    // Twelve weights (4 x 6 / 2) then four biases; the 999 past them must stay unread.
    EXPECT_EQ (load (conv, weights), 16) << "4 x 6 / 2 weights, then 4 biases";
    Eigen::MatrixXf expected (4, 6);
    // The two groups fill the diagonal blocks row by row: group 0 maps inputs 0 to 2 onto outputs
    // 0 and 1, and group 1 maps inputs 3 to 5 onto outputs 2 and 3, with zeros elsewhere.
    expected << 1, 2, 3, 0, 0, 0, //
        4, 5, 6, 0, 0, 0,         //
        0, 0, 0, 7, 8, 9,         //
        0, 0, 0, 10, 11, 12;
    EXPECT_EQ (conv.get_weight(), expected);
    EXPECT_EQ (conv.get_weight() (0, 0), 1.0f);
    EXPECT_EQ (conv.get_weight() (0, 2), 3.0f);
    EXPECT_EQ (conv.get_weight() (2, 3), 7.0f);
    EXPECT_EQ (conv.get_weight() (0, 3), 0.0f);

    // Each unit input picks one weight column, plus the bias.
    conv.set_max_buffer_size (6);
    // The identity input makes output column c equal weight column c plus the biases.
    conv.process (Eigen::MatrixXf::Identity (6, 6), 6);
    Eigen::MatrixXf withBias = expected;
    withBias.colwise() += Eigen::Vector4f (101, 102, 103, 104);
    EXPECT_EQ (conv.get_output().leftCols (6), withBias);
}

TEST (PointwiseConv, EqualChannelsAndGroupsSelectTheDepthwiseForm)
{
    nam::PointwiseConv depthwise (4, 4, true, 4);
    EXPECT_TRUE (depthwise.is_depthwise_form());
    // One weight and one bias per channel: eight floats, with the ninth left over.
    EXPECT_EQ (load (depthwise, {1, 2, 3, 4, 10, 20, 30, 40, 999}), 8);
    depthwise.set_max_buffer_size (2);
    Eigen::MatrixXf x (4, 2);
    // Each row is 1 then -1 in comma order, so frame 0 is all ones and frame 1 all minus ones;
    // channel 1 gives 2 + 20 = 22, then -2 + 20 = 18.
    x << 1, -1, 1, -1, 1, -1, 1, -1;
    depthwise.process (x, 2);
    Eigen::MatrixXf expected (4, 2);
    expected << 11, 9, 22, 18, 33, 27, 44, 36;
    EXPECT_EQ (depthwise.get_output().leftCols (2), expected);
    EXPECT_EQ (depthwise.get_in_channels(), 4);
    EXPECT_EQ (depthwise.get_out_channels(), 4);

    nam::PointwiseConv grouped (4, 4, true, 2);
    EXPECT_FALSE (grouped.is_depthwise_form());
    // Two groups of four channels take the full grouped form: 4 x 4 / 2 = 8 weights plus 4 biases.
    EXPECT_EQ (load (grouped, std::vector<float> (13, 1.0f)), 12) << "4 x 4 / 2 + 4";
}

// ---- DilatedConv: hand-computed fixtures --------------------------------------------------------

TEST (DilatedConv, TheLastTapSeesTheCurrentFrameAndTheFirstTheOldest)
{
    // One channel, three taps, with bias, dilation 2: the receptive field is (3 - 1) x 2 + 1 = 5.
    nam::DilatedConv conv (1, 1, 3, true, 2, 1);
    EXPECT_EQ (load (conv, {2.0f, 3.0f, 5.0f, 0.5f}), 4);
    EXPECT_EQ (conv.get_receptive_field(), 5);
    conv.set_max_buffer_size (8);
    Eigen::MatrixXf impulse = Eigen::MatrixXf::Zero (1, 8);
    impulse (0, 0) = 1.0f;
    conv.process (impulse, 8);
    Eigen::RowVectorXf expected (8);
    expected << 5.5f, 0.5f, 3.5f, 0.5f, 2.5f, 0.5f, 0.5f, 0.5f; // w2 at 0, w1 at 2, w0 at 4, bias everywhere
    EXPECT_EQ (conv.get_output().leftCols (8), expected);
}

TEST (DilatedConv, DepthwiseWeightsAreChannelByChannelOldestTapFirst)
{
    // Two channels in two groups take the depthwise form, with three weights per channel and no
    // bias.
    nam::DilatedConv conv (2, 2, 3, false, 1, 2);
    ASSERT_TRUE (conv.is_depthwise_form());
    EXPECT_EQ (load (conv, {1, 2, 3, 10, 20, 30}), 6);
    conv.set_max_buffer_size (4);
    Eigen::MatrixXf impulse = Eigen::MatrixXf::Zero (2, 4);
    impulse.col (0).setOnes();
    conv.process (impulse, 4);
    Eigen::MatrixXf expected (2, 4);
    // The impulse meets the newest tap at frame 0 (3, then 30) and the oldest tap at frame 2 (1,
    // then 10); by frame 3 it has left the history.
    expected << 3, 2, 1, 0, 30, 20, 10, 0;
    EXPECT_EQ (conv.get_output().leftCols (4), expected);
}

TEST (DilatedConv, GroupedWeightsHaveTheTapInnermost)
{
    // Weights 1 .. 8 are w(0,0) taps 0,1; w(0,1) taps 0,1; w(1,0) taps 0,1; w(1,1) taps 0,1.
    nam::DilatedConv conv (2, 2, 2, false, 1, 1);
    // One group with equal channels stays in the grouped form, so all four channel pairs have
    // their own taps.
    ASSERT_FALSE (conv.is_depthwise_form());
    EXPECT_EQ (load (conv, {1, 2, 3, 4, 5, 6, 7, 8}), 8);
    conv.set_max_buffer_size (3);
    Eigen::MatrixXf impulse = Eigen::MatrixXf::Zero (2, 3);
    impulse (1, 0) = 1.0f; // on input channel 1 only
    conv.process (impulse, 3);
    Eigen::MatrixXf expected (2, 3);
    expected << 4, 3, 0, // w(0,1): tap 1 now, tap 0 one frame later
        8, 7, 0;         // w(1,1)
    EXPECT_EQ (conv.get_output().leftCols (3), expected);
}

TEST (DilatedConv, OneTapKeepsNoHistoryAndActsAsAPointwiseLayer)
{
    // A single tap reaches no earlier frames, so dilation 7 changes nothing and the receptive
    // field is 1.
    nam::DilatedConv dilated (3, 2, 1, true, 7, 1);
    nam::PointwiseConv pointwise (3, 2, true, 1);
    const auto weights = random_floats (8, 11);
    // Both layers take 3 x 2 weights plus 2 biases from the same list.
    EXPECT_EQ (load (dilated, weights), 8);
    EXPECT_EQ (load (pointwise, weights), 8);
    EXPECT_EQ (dilated.get_receptive_field(), 1);

    dilated.set_max_buffer_size (16);
    pointwise.set_max_buffer_size (16);
    const auto x = random_signal (3, 64, 5);
    EXPECT_TRUE (run_in_blocks (dilated, x, {16, 5}).isApprox (run_in_blocks (pointwise, x, {16, 5}), 1e-6f));
}

// ---- every shape against the layout, across block sizes -----------------------------------------

TEST (ConvolutionLayers, MatchTheWeightLayoutWhateverTheBlockSizes)
{
    // The shapes cover bias and none, the depthwise form, grouped shapes that are not depthwise, a
    // one-tap depthwise layer, dilation 41 with six taps (receptive field 206), and eight groups
    // with unequal channels.
    const Shape shapes[] = {
        {1, 1, 3, 2, 1, true}, {2, 3, 2, 1, 1, false}, {4, 6, 3, 5, 2, true},
        {6, 4, 2, 3, 2, true}, {4, 4, 3, 3, 4, true},  {4, 4, 3, 3, 2, false},
        {3, 3, 1, 1, 3, true}, {8, 8, 6, 41, 1, true}, {8, 16, 15, 1, 8, false},
    };
    // The blockings are one block at the prepared size, a steady 64, single frames, and a mix in
    // which no block exceeds 256.
    const std::vector<std::vector<int>> blockings{{256}, {64}, {1}, {256, 1, 100, 37, 256, 3}};

    for (const auto& s : shapes)
    {
        const auto count = nam::DilatedConv::weight_count (s.in, s.out, s.kernel, s.bias, s.groups);
        // The seed depends on in x kernel, so shapes sharing that product draw from the same seed.
        const auto weights = random_floats (static_cast<size_t> (count), 1 + static_cast<unsigned> (s.in * s.kernel));
        // 1024 frames, well past the largest receptive field of 206, so history both fills and
        // runs out across blocks.
        const auto x = random_signal (s.in, 1024, 99);
        const auto expected = reference_output (s, weights, x);

        std::vector<Eigen::MatrixXf> outputs;
        for (const auto& blocks : blockings)
        {
            // A fresh layer for each blocking, so no history carries over from an earlier run.
            nam::DilatedConv conv (s.in, s.out, s.kernel, s.bias, s.dilation, s.groups);
            ASSERT_EQ (load (conv, weights), count) << describe (s);
            ASSERT_EQ (conv.get_weight_count(), count) << describe (s);
            conv.set_max_buffer_size (256);
            outputs.push_back (run_in_blocks (conv, x, blocks));
            const float err = (outputs.back() - expected).cwiseAbs().maxCoeff();
            EXPECT_LT (err, 1e-5f) << describe (s) << ", blocks starting " << blocks[0];
        }
        // The blockings must also agree with one another, more tightly than with the reference.
        for (size_t i = 1; i < outputs.size(); ++i)
            EXPECT_LT ((outputs[i] - outputs[0]).cwiseAbs().maxCoeff(), 1e-6f)
                << describe (s) << ": one block of 256 vs blocking " << i;

        // With one tap the pointwise layer must read the very same flat weight list and give the
        // same output.
        if (s.kernel == 1)
        {
            nam::PointwiseConv pointwise (s.in, s.out, s.bias, s.groups);
            ASSERT_EQ (load (pointwise, weights), count) << describe (s);
            EXPECT_EQ (nam::PointwiseConv::weight_count (s.in, s.out, s.bias, s.groups), count);
            pointwise.set_max_buffer_size (256);
            EXPECT_LT ((run_in_blocks (pointwise, x, {256, 7}) - expected).cwiseAbs().maxCoeff(), 1e-5f)
                << describe (s);
        }
    }
}

TEST (ConvolutionLayers, PointwiseMatchesTheLayoutForEveryShape)
{
    const Shape shapes[] = {
        {6, 4, 1, 1, 2, true}, {4, 4, 1, 1, 4, false}, {3, 5, 1, 1, 1, true}, {8, 8, 1, 1, 2, true}};
    for (const auto& s : shapes)
    {
        const auto count = nam::PointwiseConv::weight_count (s.in, s.out, s.bias, s.groups);
        const auto weights = random_floats (static_cast<size_t> (count), 3);
        nam::PointwiseConv conv (s.in, s.out, s.bias, s.groups);
        ASSERT_EQ (load (conv, weights), count) << describe (s);
        EXPECT_EQ (conv.get_weight_count(), count);
        conv.set_max_buffer_size (64);
        const auto x = random_signal (s.in, 200, 4);
        // Blocks of 64 and 3 cycled over 200 frames end on a partial block.
        EXPECT_LT ((run_in_blocks (conv, x, {64, 3}) - reference_output (s, weights, x)).cwiseAbs().maxCoeff(), 1e-5f)
            << describe (s);
    }
}

TEST (DilatedConv, ResizingClearsTheHistory)
{
    // Four taps at dilation 3 reach back 9 frames, so without clearing, the first 9 frames of
    // silence would still see the ones.
    nam::DilatedConv conv (1, 1, 4, false, 3, 1);
    load (conv, {1, 1, 1, 1});
    conv.set_max_buffer_size (32);
    conv.process (Eigen::MatrixXf::Ones (1, 32), 32);

    // Preparing again at the same size must still clear what was stored.
    conv.set_max_buffer_size (32);
    conv.process (Eigen::MatrixXf::Zero (1, 32), 32);
    EXPECT_TRUE (conv.get_output().leftCols (32).isZero()) << "the earlier input must be forgotten";
}

// ---- refusals -------------------------------------------------------------------------------------

TEST (ConvolutionLayers, ChannelsThatDoNotSplitIntoTheGroupsAreRefusedWithTheirNumbers)
{
    // what_of yields the thrown message, and the wording is compared in full, numbers included.
    EXPECT_EQ (what_of ([] { nam::PointwiseConv (3, 4, false, 2); }),
               "in_channels (3) must be divisible by numGroups (2)");
    EXPECT_EQ (what_of ([] { nam::PointwiseConv (4, 3, false, 2); }),
               "out_channels (3) must be divisible by numGroups (2)");
    EXPECT_EQ (what_of ([] { nam::DilatedConv (3, 4, 2, false, 1, 2); }),
               "in_channels (3) must be divisible by numGroups (2)");
    EXPECT_EQ (what_of ([] { nam::DilatedConv (4, 3, 2, false, 1, 2); }),
               "out_channels (3) must be divisible by numGroups (2)");
    // The divisibility refusal is caught as std::runtime_error.
    EXPECT_THROW (nam::PointwiseConv (3, 4, false, 2), std::runtime_error);
}

TEST (ConvolutionLayers, NonsenseCountsAreRefusedWithInvalidArgument)
{
    // The last shape gives (3 - 1) x 2000000000 = 4000000000 frames of reach, beyond INT_MAX.
    const Shape bad[] = {
        {4, 4, 2, 1, 0, false},  // no groups: would divide by zero
        {4, 4, 2, 1, -2, false}, // negative groups
        {0, 4, 2, 1, 1, false},   {4, 0, 2, 1, 1, false},          {-4, 4, 2, 1, 1, false},
        {4, -4, 2, 1, -1, false}, {4, 4, 0, 1, 1, false},          // no taps
        {4, 4, -1, 1, 1, false},  {4, 4, 2, 0, 1, false},          // dilation 0
        {4, 4, 2, -3, 1, false},  {1, 1, 3, 2000000000, 1, false}, // receptive field beyond an int
    };
    for (const auto& s : bad)
    {
        EXPECT_THROW (nam::DilatedConv (s.in, s.out, s.kernel, s.bias, s.dilation, s.groups), std::invalid_argument)
            << describe (s);
        // weight_count takes no dilation, so it is expected to refuse only bad channels, groups or
        // taps.
        const bool badChannelsOrTaps = s.groups < 1 || s.in < 1 || s.out < 1 || s.kernel < 1;
        if (badChannelsOrTaps)
        {
            EXPECT_THROW (nam::DilatedConv::weight_count (s.in, s.out, s.kernel, s.bias, s.groups),
                          std::invalid_argument)
                << describe (s);
        }
        // The pointwise layer has no taps or dilation, so only channels and groups are checked
        // there.
        if (s.groups < 1 || s.in < 1 || s.out < 1)
        {
            EXPECT_THROW (nam::PointwiseConv (s.in, s.out, s.bias, s.groups), std::invalid_argument) << describe (s);
        }
    }
    // A default layer takes set_size with the constructor's argument order and refuses zero groups
    // the same way.
    nam::DilatedConv conv;
    EXPECT_THROW (conv.set_size (2, 2, 2, true, 1, 0), std::invalid_argument);
    EXPECT_THROW (conv.set_max_buffer_size (-1), std::invalid_argument);
    nam::PointwiseConv pointwise (2, 2, false, 1);
    EXPECT_THROW (pointwise.set_max_buffer_size (-1), std::invalid_argument);
}

TEST (DilatedConv, AnEmptyLayerCanBeSizedAndGivenAShapeLater)
{
    nam::DilatedConv conv;
    // An empty layer has no taps and no receptive field until set_size gives it a shape.
    EXPECT_EQ (conv.get_kernel_size(), 0);
    EXPECT_EQ (conv.get_receptive_field(), 0);
    conv.set_max_buffer_size (16);
    conv.set_size (1, 1, 2, false, 1, 1);
    EXPECT_EQ (load (conv, {1.0f, 2.0f}), 2);
    // Prepared again once the shape is known, before any processing.
    conv.set_max_buffer_size (16);
    Eigen::MatrixXf x = Eigen::MatrixXf::Ones (1, 4);
    conv.process (x, 4);
    // Weight 1 is the older tap and 2 the current one: frame 0 sees 2 x 1 + 1 x 0 = 2, and frame 1
    // sees 2 + 1 = 3.
    EXPECT_EQ (conv.get_output() (0, 0), 2.0f);
    EXPECT_EQ (conv.get_output() (0, 1), 3.0f);
}

// ---- real time ------------------------------------------------------------------------------------

TEST (ConvolutionLayers, ProcessAllocatesNothingWithinThePreparedBlockSize)
{
    constexpr int maxBlock = 4096;
    nam::PointwiseConv pointwise (16, 32, true, 1);
    nam::PointwiseConv grouped (16, 16, true, 4);
    nam::PointwiseConv depthwise (16, 16, true, 16);
    nam::DilatedConv dilated (16, 32, 6, true, 101, 1);
    // Depthwise, with receptive field (15 - 1) x 13 + 1 = 183.
    nam::DilatedConv dilatedDepthwise (8, 8, 15, true, 13, 8);
    nam::DilatedConv wide (64, 64, 3, true, 7, 1);
    nam::PointwiseConv huge (256, 200, true, 1); // products beyond Eigen's stack buffers
    nam::DilatedConv hugeDilated (256, 256, 2, false, 1, 2);
    for (auto* c : {&pointwise, &grouped, &depthwise, &huge})
    {
        load (*c, random_floats (static_cast<size_t> (c->get_weight_count()), 1));
        c->set_max_buffer_size (maxBlock);
    }
    for (auto* c : {&dilated, &dilatedDepthwise, &wide, &hugeDilated})
    {
        load (*c, random_floats (static_cast<size_t> (c->get_weight_count()), 2));
        c->set_max_buffer_size (maxBlock);
    }
    const Eigen::MatrixXf x16 = random_signal (16, maxBlock, 3), x8 = random_signal (8, maxBlock, 4),
                          x64 = random_signal (64, maxBlock, 5), x256 = random_signal (256, maxBlock, 6);

    // Allocations on this thread are counted from here until counts() is called.
    zel::test::ScopedAudioThread guard;
    // Block sizes vary up to the prepared maximum, from single frames to full blocks; some layers
    // get the whole matrix and others a view of n columns.
    for (int n : {maxBlock, 1, 64, 1000, maxBlock, 3, maxBlock})
    {
        pointwise.process (x16, n);
        grouped.process (x16, n);
        depthwise.process (x16.leftCols (n), n);
        dilated.process (x16, n);
        dilatedDepthwise.process (x8.middleCols (0, n), n);
        wide.process (x64, n);
        huge.process (x256, n);
        hugeDilated.process (x256, n);
    }
    const auto counts = guard.counts();

    // The tiled products give the plain product's result.
    const Eigen::MatrixXf expected = huge.get_weight() * x256.leftCols (maxBlock);
    Eigen::MatrixXf withBias = expected;
    withBias.colwise() += huge.get_bias();
    EXPECT_LT ((huge.get_output() - withBias).cwiseAbs().maxCoeff(), 1e-3f);

    // Without the guard the counts cannot be trusted, so the check is skipped rather than passed.
    if (!zel::test::audioThreadGuardIsLinked())
        GTEST_SKIP() << "allocation guard inactive under sanitizers";
    EXPECT_EQ (counts.total(), 0) << counts.allocations << " allocations";
}
