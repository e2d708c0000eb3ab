// The model interface: channel checks, pass-through, reset and warm-up, the per-channel
// input history of nam::Buffer and the frame history of FrameRingBuffer.

#include "model/nam/dsp.h"
#include "model/nam/ring_buffer.h"
#include "support/AudioThreadGuard.h"
#include "support/ModelTestUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

namespace
{
// Records every process call it receives.
class CountingModel : public nam::DSP
{
public:
    // One input, one output, at 48 kHz, reporting whatever warm-up length it was given.
    CountingModel (int warmUp) : DSP (1, 1, 48000.0), warmUpSamples (warmUp) {}

    int warm_up_samples() const override { return warmUpSamples; }

    // Records each block's length and whether any input sample was nonzero, then passes the block
    // through the base class.
    void process (double** input, double** output, int num_frames) noexcept override
    {
        frameCounts.push_back (num_frames);
        for (int i = 0; i < num_frames; ++i)
            if (input[0][i] != 0.0)
                sawSound = true;
        DSP::process (input, output, num_frames);
    }

    int warmUpSamples;
    std::vector<int> frameCounts;
    bool sawSound = false;
};

// A finite-impulse-response model on nam::Buffer: y[t] = sum_d taps[d] x[t - d].
class FirModel : public nam::Buffer
{
public:
    // The receptive field equals the number of taps, so taps d = 0 .. size - 1 read from the
    // current frame back to the oldest one kept.
    explicit FirModel (std::vector<float> taps_)
        : Buffer (1, 1, static_cast<int> (taps_.size()), 48000.0), taps (std::move (taps_))
    {
    }

    void process (double** input, double** output, int num_frames) noexcept override
    {
        // update_buffers stores the block from input_buffer_offset on, and the receptive_field - 1
        // samples before that offset hold the previous history.
        update_buffers (input, num_frames);
        const auto& history = input_buffers[0];
        for (int i = 0; i < num_frames; ++i)
        {
            float sum = 0.0f;
            // history holds floats, so the sum is float and the exact results depend on that
            // rounding.
            for (int d = 0; d < receptive_field; ++d)
                sum += taps[static_cast<size_t> (d)] * history[static_cast<size_t> (input_buffer_offset + i - d)];
            output_buffers[0][static_cast<size_t> (i)] = sum;
            output[0][i] = sum;
        }
        // Advancing only after the reads keeps offset + i pointing at the current frame during the
        // loop.
        advance_input_buffer (num_frames);
    }

    size_t history_length() const { return input_buffers[0].size(); }
    int offset() const { return input_buffer_offset; }
    const std::vector<float>& history() const { return input_buffers[0]; }
    // Stores and advances with no output, for tests that watch only the history layout.
    void write_only (double** input, int n)
    {
        update_buffers (input, n);
        advance_input_buffer (n);
    }

    std::vector<float> taps;
};

// Runs a one-channel model over the signal in blocks of the given sizes (cycled).
std::vector<double> run_in_blocks (nam::DSP& model, const std::vector<double>& signal, const std::vector<int>& blocks)
{
    std::vector<double> out (signal.size());
    size_t pos = 0, b = 0;
    while (pos < signal.size())
    {
        // The next block size in the cycle, cut to the samples left.
        const int n = std::min<int> (blocks[b++ % blocks.size()], static_cast<int> (signal.size() - pos));
        // process takes non-const pointers, hence the const_cast on the signal.
        double* in = const_cast<double*> (signal.data() + pos);
        double* o = out.data() + pos;
        model.process (&in, &o, n);
        pos += static_cast<size_t> (n);
    }
    return out;
}
} // namespace

// ---- nam::DSP ---------------------------------------------------------------------------------

TEST (ModelInterface, RefusesNonPositiveChannelCounts)
{
    // Zero or negative on either side, and on both.
    for (auto [in, out] : {std::pair{0, 1}, {1, 0}, {-1, 1}, {1, -3}, {0, 0}})
    {
        try
        {
            nam::DSP model (in, out, 48000.0);
            ADD_FAILURE() << "channels " << in << " -> " << out << " were accepted";
        }
        catch (const std::runtime_error& e)
        {
            // The refusal is expected as this exact message.
            EXPECT_STREQ (e.what(), "Channel counts must be positive");
        }
    }
}

TEST (ModelInterface, StartsUnpreparedWithTheGivenRate)
{
    nam::DSP model (1, 2, 44100.0);
    EXPECT_EQ (model.num_input_channels(), 1);
    EXPECT_EQ (model.num_output_channels(), 2);
    EXPECT_EQ (model.get_expected_sample_rate(), 44100.0);
    // -1 marks that no host rate has been given yet.
    EXPECT_EQ (model.get_sample_rate(), -1.0);
    EXPECT_FALSE (model.has_host_sample_rate());
    EXPECT_EQ (model.get_max_buffer_size(), 0);
    EXPECT_TRUE (model.get_warm_up_on_reset());
    EXPECT_FALSE (model.has_loudness_value() || model.has_input_level_value() || model.has_output_level_value());
}

TEST (ModelInterface, BasePassesChannelsThroughAndSilencesSurplusOutputs)
{
    // The outputs start at 9 so that any zeroing or copying shows.
    std::vector<double> a{1, 2, 3}, b{4, 5, 6}, out0 (3, 9.0), out1 (3, 9.0);

    nam::DSP oneToTwo (1, 2, -1.0);
    double* in1[] = {a.data()};
    double* out2[] = {out0.data(), out1.data()};
    oneToTwo.process (in1, out2, 3);
    EXPECT_EQ (out0, a);
    // An output with no matching input is filled with zeros.
    EXPECT_EQ (out1, std::vector<double> (3, 0.0));

    nam::DSP twoToOne (2, 1, -1.0);
    double* in2[] = {a.data(), b.data()};
    double* outOne[] = {out1.data()};
    twoToOne.process (in2, outOne, 3);
    EXPECT_EQ (out1, a) << "the second input is ignored";

    // In place: input and output are the same buffers.
    twoToOne.process (in2, in2, 3);
    EXPECT_EQ (a, (std::vector<double>{1, 2, 3}));
}

TEST (ModelInterface, ResetStoresRateAndSizeAndWarmsUpInWholeBlocksOfSilence)
{
    struct Case
    {
        int warmUp, maxBuffer;
        bool warmUpOnReset;
        int expectedMax;
        std::vector<int> expectedCalls;
    };
    // With no block size the reset uses 4096; otherwise warm-up runs in whole blocks, so 10
    // samples in blocks of 4 take three calls (12 frames) and 8 take two.
    const Case cases[] = {
        {10, 0, true, 4096, {4096}},                        // no block size yet: 4096
        {10, 4, true, 4, {4, 4, 4}},                        // ceil(10 / 4) whole blocks
        {8, 4, true, 4, {4, 4}},     {0, 64, true, 64, {}}, // nothing to warm up
        {10, 4, false, 4, {}},                              // warm-up switched off
    };
    for (const auto& c : cases)
    {
        CountingModel model (c.warmUp);
        model.set_warm_up_on_reset (c.warmUpOnReset);
        model.reset (48000.0, c.maxBuffer);
        EXPECT_EQ (model.get_sample_rate(), 48000.0);
        EXPECT_TRUE (model.has_host_sample_rate());
        EXPECT_EQ (model.get_max_buffer_size(), c.expectedMax) << "warm-up " << c.warmUp << ", max " << c.maxBuffer;
        EXPECT_EQ (model.frameCounts, c.expectedCalls) << "warm-up " << c.warmUp << ", max " << c.maxBuffer;
        // Every warm-up call must have received only zeros.
        EXPECT_FALSE (model.sawSound) << "warm-up feeds silence";
    }
}

TEST (ModelInterface, CalibrationLevelsAreStoredAsFloatWithoutOverflow)
{
    nam::DSP model (1, 1, -1.0);
    model.set_loudness (-18.25);
    model.set_input_level (12.5);
    model.set_output_level (1e300); // beyond float: saturates instead of undefined narrowing
    EXPECT_TRUE (model.has_loudness_value());
    EXPECT_EQ (model.get_loudness(), -18.25);
    EXPECT_TRUE (model.has_input_level_value());
    EXPECT_EQ (model.get_input_level(), 12.5f);
    EXPECT_TRUE (model.has_output_level_value());
    // 1e300 exceeds the float range and is stored as infinity.
    EXPECT_EQ (model.get_output_level(), std::numeric_limits<float>::infinity());
}

// ---- nam::Buffer ------------------------------------------------------------------------------

TEST (InputHistory, StartsAt32TimesTheReceptiveFieldAndGrowsToAPowerOfTwoWhenUnprepared)
{
    // One tap gives receptive field 1: history of 32 x 1 samples, with writing starting at offset
    // 1.
    FirModel model ({1.0f});
    EXPECT_EQ (model.history_length(), 32u);
    EXPECT_EQ (model.offset(), 1);

    std::vector<double> block{0.5, 0.25};
    double* in = block.data();
    model.write_only (&in, 2); // needs 32 x 2 + 1 = 65 samples
    EXPECT_EQ (model.history_length(), 128u);
    EXPECT_EQ (model.offset(), 3);
    // The block lands from the old offset 1, so the sample at index 0 is the kept history.
    EXPECT_EQ (model.history()[1], 0.5f);
    EXPECT_EQ (model.history()[2], 0.25f);
}

TEST (InputHistory, RefusesANonPositiveReceptiveField)
{
    EXPECT_THROW (FirModel (std::vector<float>{}), std::invalid_argument);
}

TEST (InputHistory, RewindKeepsTheLastReceptiveFieldSamplesRightBeforeTheNextBlock)
{
    FirModel model ({1.0f, 0.0f, 0.0f}); // receptive field 3
    model.set_max_buffer_size (2);       // needs 32 x 2 + 3 = 67: the initial 96 suffice
    ASSERT_EQ (model.history_length(), 96u);

    // 46 blocks of two frames (values 1 .. 92) bring the offset to 95: the next block does not fit.
    std::vector<double> block (2);
    double* in = block.data();
    // Offset 3 plus 46 x 2 frames gives 95, and another two frames would pass the end of 96.
    for (int k = 0; k < 46; ++k)
    {
        block = {2.0 * k + 1.0, 2.0 * k + 2.0};
        model.write_only (&in, 2);
    }
    ASSERT_EQ (model.offset(), 95);

    // The rewind copies the last three samples (90, 91, 92) to the start, writes the block at 3
    // and 4, then advances to 5.
    block = {1000.0, 2000.0};
    model.write_only (&in, 2);
    EXPECT_EQ (model.history_length(), 96u) << "a rewind, not a growth";
    EXPECT_EQ (model.offset(), 5);
    const std::vector<float> start (model.history().begin(), model.history().begin() + 5);
    EXPECT_EQ (start, (std::vector<float>{90.0f, 91.0f, 92.0f, 1000.0f, 2000.0f}));
}

TEST (InputHistory, OutputDoesNotDependOnHowTheSignalIsCutIntoBlocks)
{
    const std::vector<float> taps{0.5f, -0.25f, 0.125f, 0.75f, -0.5f};
    const auto signal = zel::test::random_values<double> (4096, 7);

    FirModel reference (taps);
    reference.reset (48000.0, 256);
    const auto oneBlock = run_in_blocks (reference, signal, {256});

    // ASSERT_EQ demands bit-identical output whatever the block sizes.
    for (const auto& blocks : std::vector<std::vector<int>>{{64}, {1}, {255, 1, 17, 256, 3}})
    {
        FirModel model (taps);
        model.reset (48000.0, 256);
        const auto out = run_in_blocks (model, signal, blocks);
        for (size_t i = 0; i < signal.size(); ++i)
            ASSERT_EQ (out[i], oneBlock[i]) << "frame " << i << " with blocks starting " << blocks[0];
    }

    // And against the direct sum.
    for (size_t t = 0; t < signal.size(); ++t)
    {
        double expected = 0.0;
        // d <= t stands for silence before the start, and the float cast matches the float
        // history.
        for (size_t d = 0; d < taps.size() && d <= t; ++d)
            expected += taps[d] * static_cast<float> (signal[t - d]);
        ASSERT_NEAR (oneBlock[t], expected, 1e-5) << "frame " << t;
    }
}

TEST (InputHistory, ProcessAllocatesNothingWithinThePreparedBlockSize)
{
    FirModel model ({0.5f, 0.25f, 0.125f});
    model.reset (48000.0, 512);
    // 20480 samples, so the history must rewind several times while being measured.
    const auto signal = zel::test::random_values<double> (512 * 40, 3); // long enough for several rewinds
    std::vector<double> out (512);

    zel::test::ScopedAudioThread guard;
    size_t pos = 0;
    // Up to eight blocks of each size, stopping before the signal would run out.
    for (int n : {512, 1, 300, 512, 7})
        for (int rep = 0; rep < 8 && pos + static_cast<size_t> (n) <= signal.size();
             ++rep, pos += static_cast<size_t> (n))
        {
            double* in = const_cast<double*> (signal.data() + pos);
            double* o = out.data();
            model.process (&in, &o, n);
        }
    const auto counts = guard.counts();
    if (!zel::test::audioThreadGuardIsLinked())
        GTEST_SKIP() << "allocation guard inactive under sanitizers";
    EXPECT_EQ (counts.total(), 0) << counts.allocations << " allocations, " << counts.frees << " frees";
}

// ---- FrameRingBuffer --------------------------------------------------------------------------

TEST (FrameHistory, ResetSizesStorageForTheBlockPlusTwiceTheLookback)
{
    nam::FrameRingBuffer ring;
    // A lookback of 5 with a block of 16 gives 16 + 2 x 5 = 26 columns, and writing starts at
    // column 5.
    ring.set_max_lookback (5);
    ring.reset (3, 16);
    EXPECT_EQ (ring.get_storage().rows(), 3);
    EXPECT_EQ (ring.get_storage().cols(), 16 + 10);
    EXPECT_EQ (ring.get_write_pos(), 5);
    EXPECT_TRUE (ring.get_storage().isZero());
}

TEST (FrameHistory, ReadsTheBlockDelayedByTheLookbackAcrossRewinds)
{
    // Frame t holds the value t + 1 in row 0 and -(t + 1) in row 1.
    constexpr int lookback = 7, maxBlock = 8;
    nam::FrameRingBuffer ring;
    ring.set_max_lookback (lookback);
    ring.reset (2, maxBlock);

    int frame = 0;
    int rewinds = 0;
    for (int n : {8, 3, 8, 1, 8, 8, 5, 8, 2, 8, 8})
    {
        // Only the first n columns are filled; the rest are never written into the ring.
        Eigen::MatrixXf block (2, maxBlock);
        for (int i = 0; i < n; ++i)
        {
            block (0, i) = static_cast<float> (frame + i + 1);
            block (1, i) = -static_cast<float> (frame + i + 1);
        }
        // Checked before the write, since the write itself may rewind.
        rewinds += ring.needs_rewind (n) ? 1 : 0;
        ring.write (block, n);
        // read(n, L) gives the block delayed by L frames, with zeros before the first frame.
        for (int L : {0, 1, lookback})
        {
            const auto view = ring.read (n, L);
            for (int i = 0; i < n; ++i)
            {
                const int t = frame + i - L;
                const float expected = t < 0 ? 0.0f : static_cast<float> (t + 1);
                ASSERT_EQ (view (0, i), expected) << "frame " << frame + i << " lookback " << L;
                ASSERT_EQ (view (1, i), -expected);
            }
        }
        // Advancing only after every read keeps all three lookbacks relative to the same block.
        ring.advance (n);
        frame += n;
    }
    EXPECT_GE (rewinds, 2) << "the test must cross rewinds";
}

TEST (FrameHistory, WithoutLookbackRewindsToColumnZero)
{
    nam::FrameRingBuffer ring;
    // With no lookback, writing starts at column 0 and storage holds just the block of 4.
    ring.reset (1, 4);
    EXPECT_EQ (ring.get_write_pos(), 0);
    ring.advance (3);
    // After 3 frames, 2 more would pass the 4 columns.
    EXPECT_TRUE (ring.needs_rewind (2));
    ring.rewind();
    EXPECT_EQ (ring.get_write_pos(), 0);
}

TEST (FrameHistory, RefusesNegativeSizes)
{
    nam::FrameRingBuffer ring;
    // A negative block size or channel count is refused.
    EXPECT_THROW (ring.reset (1, -1), std::invalid_argument);
    EXPECT_THROW (ring.reset (-1, 4), std::invalid_argument);
}
