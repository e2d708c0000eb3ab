/*
 * Checks the path that lets a model fixed at 48 kHz run at any host rate. GrowableHeapBuffer grows
 * in whole pages with headroom. LanczosRingResampler converts through a ring using a 12-lobe
 * kernel read from shared tables. ResamplingModelWrapper chains a host-to-model converter, the
 * model callable and a model-to-host converter; prepare(hostRate) must succeed first, priming the
 * model-to-host side and sizing buffers for host blocks of up to 8192 frames. Shortfalls in
 * process are counted, not printed, and collected through takeShortfallReport.
 */
#include "dsp/Resampler.h"

#include "support/AudioThreadGuard.h"
#include "support/SineFit.h"
#include "support/ToneSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <limits>
#include <random>
#include <sstream>
#include <vector>

namespace
{
// The model's rate; every wrapper here converts to it and back.
constexpr double kModelRate = 48000.0;

/** Host rates a host may run at, 22.05 to 192 kHz, plus a fractional one. */
const std::vector<double> kHostRates{22050.0, 24000.0, 32000.0, 44100.0,  44100.5,
                                     48000.0, 88200.0, 96000.0, 176400.0, 192000.0};

// Odd sizes, powers of two and their neighbours, from 1 up to the 8192-frame largest host block.
const std::vector<int> kBlockSizes{1,   2,   3,   16,   31,   32,   64,   100,  128, 256,
                                   441, 480, 512, 1000, 1024, 2048, 4096, 8191, 8192};

// A pass-through model, so the wrapper's output is just the two conversions and their delay.
void identity (double** in, double** out, int n)
{
    std::copy (in[0], in[0] + n, out[0]);
}

/** Runs a whole signal through the wrapper in blocks of the given size. */
template <typename Model>
std::vector<double> runWrapper (ResamplingModelWrapper& w, std::vector<double> x, int blockSize, Model&& model)
{
    // The last block is shorter when x is not a multiple of blockSize. Output pointers advance in
    // step, so y lines up sample for sample with x.
    std::vector<double> y (x.size());
    for (size_t start = 0; start < x.size(); start += static_cast<size_t> (blockSize))
    {
        const int n = static_cast<int> (std::min (static_cast<size_t> (blockSize), x.size() - start));
        double* in[1] = {x.data() + start};
        double* out[1] = {y.data() + start};
        w.process (in, out, n, model);
    }
    return y;
}

/** Prepares a wrapper, swallowing the fractional-rate warnings. */
void prepareQuietly (ResamplingModelWrapper& w, double rate)
{
    // prepare at a fractional rate writes a truncation warning to stderr; capturing and dropping
    // it keeps the output quiet, while ASSERT_TRUE still stops on a refused rate.
    testing::internal::CaptureStderr();
    ASSERT_TRUE (w.prepare (rate)) << rate;
    testing::internal::GetCapturedStderr();
}

double wrappedDistance (double a, double b, double period)
{
    // A fitted sine's delay is only known up to whole periods, so distances are taken modulo the
    // period. With a period of 44.1, delays of 28.9 and 73.0 are 0 apart.
    const double d = std::fmod (std::abs (a - b), period);
    return std::min (d, period - d);
}
} // namespace

//==============================================================================
TEST (GrowableHeapBuffer, GrowsWithHeadroomInWholePages)
{
    struct Case
    {
        int size;
        int capacity;
    };
    // capacity = ((n + 96 + h) rounded down to 4096) - 96, with h = max(n / 2, 4096) in whole pages.
    for (const auto c :
         {Case{8, 4000}, Case{4000, 8096}, Case{65536, 98208}, Case{71336, 102304}, Case{20000000, 24190880}})
    {
        // By that rule, 8 gives h = 4096; 8 + 96 + 4096 = 4200, down to 4096, less 96 is 4000.
        // 65536 gives h = 32768; 98400 rounds down to 98304, less 96 is 98208.
        GrowableHeapBuffer buffer (4096);
        // resize returns the block's address; here it is nullptr only for a size of 0 or less.
        ASSERT_NE (buffer.resize (c.size, false), nullptr);
        EXPECT_EQ (buffer.getSize(), c.size);
        EXPECT_EQ (buffer.getCapacity(), c.capacity) << "size " << c.size;
        EXPECT_GE (buffer.getCapacity(), c.size);
    }

    GrowableHeapBuffer fine (16);
    fine.resize (100, false);
    EXPECT_EQ (fine.getCapacity(), 150) << "a small granularity adds max(n / 2, granularity)";
}

TEST (GrowableHeapBuffer, KeepsItsBlockWithinCapacityAndItsContentWhenGrowing)
{
    GrowableHeapBuffer buffer (4096);
    auto* first = static_cast<unsigned char*> (buffer.resize (100, false));
    for (int i = 0; i < 100; ++i)
        first[i] = static_cast<unsigned char> (i);

    // 3000 fits within the 4000 already held, so the same block comes back.
    EXPECT_EQ (buffer.resize (3000, false), first) << "growth within the capacity reuses the block";
    EXPECT_EQ (buffer.getCapacity(), 4000);

    // 100000 is past the capacity, so a new block is taken, and the first 100 bytes written
    // earlier must have been carried over.
    auto* grown = static_cast<unsigned char*> (buffer.resize (100000, false));
    ASSERT_NE (grown, nullptr);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ (grown[i], i) << "content kept across reallocation";
}

TEST (GrowableHeapBuffer, ShrinksOnlyWhenAllowedAndFreesAtZero)
{
    GrowableHeapBuffer buffer (4096);
    buffer.resize (65536, false);
    ASSERT_EQ (buffer.getCapacity(), 98208);

    buffer.resize (8, false);
    EXPECT_EQ (buffer.getCapacity(), 98208) << "no shrinking unless asked";

    // Growing back to 65536 returns the capacity to 98208, so the shrink below starts from the
    // large block.
    buffer.resize (65536, false);
    // With shrinking allowed, 8 gets the capacity it would get fresh, 4000.
    buffer.resize (8, true);
    EXPECT_EQ (buffer.getCapacity(), 4000) << "far below half the capacity: shrunk";

    buffer.resize (3000, true);
    EXPECT_EQ (buffer.getCapacity(), 4000) << "inside the lower bound: kept";

    // Size 0 with shrinking allowed releases the block, and resize reports nullptr.
    EXPECT_EQ (buffer.resize (0, true), nullptr);
    EXPECT_EQ (buffer.getCapacity(), 0);
    EXPECT_EQ (buffer.getSize(), 0);

    EXPECT_EQ (buffer.resize (-5, false), nullptr) << "a negative size counts as 0";
    EXPECT_EQ (buffer.getSize(), 0);
}

//==============================================================================
TEST (LanczosRingResampler, KernelIsLanczosWithTwelveLobes)
{
    // The kernel is 1 at 0 and zero at every nonzero integer inside the 12-lobe window.
    EXPECT_DOUBLE_EQ (LanczosRingResampler::kernelValue (0.0), 1.0);
    for (const double x : {1.0, 2.0, 5.0, 11.0})
        EXPECT_NEAR (LanczosRingResampler::kernelValue (x), 0.0, 1e-15) << x;
    for (const double x : {0.3, 2.5, 7.7, 11.9})
        EXPECT_DOUBLE_EQ (LanczosRingResampler::kernelValue (x), LanczosRingResampler::kernelValue (-x));
    // sinc (0.5) x sinc (0.5 / 12) = 0.636620 x 0.997146
    EXPECT_NEAR (LanczosRingResampler::kernelValue (0.5), 0.63480327801902, 1e-12);
    EXPECT_NEAR (LanczosRingResampler::kernelValue (6.5), 0.0285314178, 1e-9);
}

TEST (LanczosRingResampler, StepsComeFromTheReducedRatio)
{
    // 44100 and 48000 share the factor 300, leaving 147 and 160. Each input moves the phase by 160
    // and each output by 147, and one input step is also the unit of 160.
    LanczosRingResampler up (44100.0f, 48000.0f); // g = 300
    EXPECT_EQ (up.getPhaseInStep(), 160);
    EXPECT_EQ (up.getPhaseUnit(), 160);
    EXPECT_EQ (up.getPhaseOutStep(), 147);

    LanczosRingResampler down (48000.0f, 44100.0f);
    EXPECT_EQ (down.getPhaseInStep(), 147);
    EXPECT_EQ (down.getPhaseOutStep(), 160);

    // Equal rates reduce to 1:1.
    LanczosRingResampler same (48000.0f, 48000.0f);
    EXPECT_EQ (same.getPhaseInStep(), 1);
    EXPECT_EQ (same.getPhaseOutStep(), 1);
}

TEST (LanczosRingResampler, ProducesOnlyWithMoreThanThirteenInputsAhead)
{
    LanczosRingResampler r (48000.0f, 48000.0f);
    EXPECT_EQ (r.inputsNeeded (1), 15u);

    std::vector<double> x (64, 1.0), y (64);
    double* in[1] = {x.data()};
    double* out[1] = {y.data()};
    // Reads yield nothing until more than 13 unread inputs lie ahead; after the 14th input, each
    // further input gives exactly one output at this ratio.
    r.write (in, 13);
    EXPECT_EQ (r.read (out, 64), 0u) << "13 inputs ahead are not enough";
    r.write (in, 1);
    EXPECT_EQ (r.read (out, 64), 1u);
    r.write (in, 10);
    EXPECT_EQ (r.read (out, 64), 10u) << "at ratio 1 every input gives one output";
}

TEST (LanczosRingResampler, FractionalRatesAreReportedThenTruncated)
{
    std::ostringstream messages;
    // The warning goes to the stream passed in, and the phase steps come from the truncated rate,
    // so it reduces by 300 just like 44100.
    LanczosRingResampler r (44100.5f, 48000.0f, messages);
    EXPECT_EQ (messages.str(), "Expected long-like sample rate; got 44100.5 instead! Truncating...\n");
    EXPECT_EQ (r.getPhaseInStep(), 160) << "converts as for 44100";
    EXPECT_EQ (r.getPhaseOutStep(), 147);
}

namespace
{
/** The Lanczos kernel written out as it stands in the converter's description:
    12 sin (pi x) sin (pi x / 12) / (pi^2 x^2), 1 near 0, at x = i + h / 8192 - 12. */
double referenceKernel (int row, int tap)
{
    // Row h shifts every tap by h/8192 of a sample: row 0 puts tap 12 at x = 0, and row 8192 puts
    // tap 11 there.
    const double x = tap + static_cast<double> (row) / 8192 - 12;
    // Near 0 the formula is 0/0, so the kernel's limit of 1 is used within 1e-7.
    if (std::abs (x) < 1.0e-7)
        return 1.0;
    const double pi = 3.141592653589793;
    // Built in this exact order and with these literals, because the tables are compared bit for
    // bit and a reordered expression could change the last bit.
    return 12 * std::sin (pi * x) * std::sin (pi * x / 12) / (9.869604401089358 * x * x);
}

bool sameBits (double a, double b)
{
    // Compares bytes rather than values, so 0.0 and -0.0 count as different.
    return std::memcmp (&a, &b, sizeof (double)) == 0;
}
} // namespace

TEST (LanczosRingResampler, SharedTablesHoldEveryKernelValueAndDifferenceToTheBit)
{
    // 8193 rows cover shifts from 0 to 1 inclusive, each with 24 taps, 12 on each side of the
    // centre.
    const auto tables = LanczosRingResampler::sharedKernelTables();
    constexpr int rows = 8193, taps = 24;
    int wrongKernel = 0, wrongDelta = 0;
    for (int h = 0; h < rows; ++h)
        for (int i = 0; i < taps; ++i)
        {
            wrongKernel += sameBits (tables.kernel[h * taps + i], referenceKernel (h, i)) ? 0 : 1;
            // Each difference steps to the next row; the last row has no next row, so it takes row
            // 1 minus row 0, the table's first step.
            const double delta = h < rows - 1 ? referenceKernel (h + 1, i) - referenceKernel (h, i)
                                              : referenceKernel (1, i) - referenceKernel (0, i);
            wrongDelta += sameBits (tables.delta[h * taps + i], delta) ? 0 : 1;
        }
    EXPECT_EQ (wrongKernel, 0) << "of " << rows * taps << " kernel values";
    EXPECT_EQ (wrongDelta, 0) << "of " << rows * taps << " differences";
}

TEST (LanczosRingResampler, PhaseTableRowsAreTheTableRowsInterpolated)
{
    // Each tabled row is the kernel row for its phase plus the fraction of the next
    // row's difference, exactly as the untabled read forms it from the shared tables.
    for (const auto& rates : {std::pair{44100.0f, 48000.0f}, std::pair{48000.0f, 44100.0f},
                             std::pair{96000.0f, 48000.0f}, std::pair{48000.0f, 22050.0f},
                             std::pair{1000.0f, 48000.0f}})
    {
        LanczosRingResampler r (rates.first, rates.second);
        ASSERT_NE (r.getPhaseTable(), nullptr);
        // The phase table holds one 24-tap row for each phase remainder below the unit.
        const int unit = r.getPhaseUnit();
        int wrong = 0;
        for (int remainder = 0; remainder < unit; ++remainder)
        {
            // For example, with unit 160 and remainder 40: frac = 120/160 = 0.75, t = 2048, row
            // 2048, weight 0. Remainder 0 gives t = 8192, the last row, which borrows the first
            // row's difference.
            const double frac = remainder == 0 ? 0.0 : static_cast<double> (unit - remainder) / unit;
            const double t = (1.0 - frac) * 8192;
            const int row = std::min (static_cast<int> (t), 8192);
            const double w = t - row;
            for (int i = 0; i < 24; ++i)
            {
                const double delta = row < 8192 ? referenceKernel (row + 1, i) - referenceKernel (row, i)
                                                : referenceKernel (1, i) - referenceKernel (0, i);
                wrong += sameBits (r.getPhaseTable()[remainder * 24 + i], referenceKernel (row, i) + w * delta) ? 0 : 1;
            }
        }
        EXPECT_EQ (wrong, 0) << rates.first << " -> " << rates.second;
    }
}

namespace
{
/** A stateful, non-linear stand-in for a model: its output depends on every sample
    it was given, in order, so a lost or repeated sample changes all that follows. */
struct DriveModel
{
    double state = 0.0;
    void operator() (double** in, double** out, int n)
    {
        for (int i = 0; i < n; ++i)
        {
            // A one-pole follower of tanh(3x): each step moves the state 20% of the way towards
            // the driven input.
            state += 0.2 * (std::tanh (3.0 * in[0][i]) - state);
            out[0][i] = state;
        }
    }
};

/** The wrapper's conversion as it runs, built from two converters with the full
    131072-position ring: the output the wrapper gave before its rings were sized. */
std::vector<double> fullRingRender (double hostRate, int sliceFrames, const std::vector<double>& x, int blockSize)
{
    // kRingSize gives both converters the 131072-position ring that the wrapper's sized rings are
    // compared against.
    LanczosRingResampler toModel (static_cast<float> (hostRate), 48000.0f, LanczosRingResampler::kRingSize);
    LanczosRingResampler fromModel (48000.0f, static_cast<float> (hostRate), LanczosRingResampler::kRingSize);
    EXPECT_EQ (toModel.getRingPositions(), 131072);
    std::vector<double> a (131072), b (131072), zeros (8192);
    double* pa[1] = {a.data()};
    double* pb[1] = {b.data()};
    double* pz[1] = {zeros.data()};
    // m is what fromModel needs before its first output. toModel is fed enough zeros to produce
    // exactly m model samples, which are moved straight across, so the output opens with silence.
    const auto m = fromModel.inputsNeeded (1);
    toModel.write (pz, toModel.inputsNeeded (m));
    EXPECT_EQ (toModel.read (pa, m), m);
    fromModel.write (pa, m);

    DriveModel model;
    std::vector<double> y (x.size());
    for (size_t block = 0; block < x.size(); block += static_cast<size_t> (blockSize))
    {
        const int n = static_cast<int> (std::min (x.size() - block, static_cast<size_t> (blockSize)));
        // Each host block is cut into slices of at most sliceFrames, the wrapper's own slice
        // length, so the converters see the same calls.
        for (int offset = 0; offset < n; offset += sliceFrames)
        {
            const int frames = std::min (sliceFrames, n - offset);
            double* in[1] = {const_cast<double*> (x.data()) + block + offset};
            double* out[1] = {y.data() + block + offset};
            toModel.write (in, static_cast<size_t> (frames));
            // A model read is capped at the slice's length at the model rate, rounded up: 480
            // frames at 44100 Hz give ceil(480 / 0.91875) = 523.
            const auto limit = static_cast<size_t> (std::ceil (frames / (hostRate / 48000.0)));
            // Model samples are pulled while toModel can give at least one; a read that still
            // yields nothing ends the loop.
            while (toModel.inputsNeeded (1) == 0)
            {
                const auto k = toModel.read (pa, limit);
                if (k == 0)
                    break;
                model (pa, pb, static_cast<int> (k));
                fromModel.write (pb, k);
            }
            // fromModel must cover the whole slice, so any shortfall fails here.
            EXPECT_EQ (fromModel.read (out, static_cast<size_t> (frames)), static_cast<size_t> (frames));
            // Both converters are rebased after every slice as part of the call sequence the
            // wrapper's output must match bit for bit.
            toModel.rebase();
            fromModel.rebase();
        }
    }
    return y;
}
} // namespace

TEST (ResamplingModelWrapper, SizedRingsRenderBitForBitAsTheFullRing)
{
    for (const double rate : {44100.0, 96000.0})
    {
        // Two seconds of chords, palm mutes, a burst of full-scale noise and plucks.
        const auto chords = zel::test::stringPhrase (zel::test::Playing::chords, rate, 0.5f);
        const auto mutes = zel::test::stringPhrase (zel::test::Playing::mutes, rate, 0.7f);
        const auto noise = zel::test::noise (static_cast<int> (rate / 4));
        const auto plucks = zel::test::stringPhrase (zel::test::Playing::singleNotes, rate, 0.9f);
        std::vector<double> x;
        for (const auto& [part, seconds] : {std::pair{&chords, 0.7}, std::pair{&mutes, 0.5},
                                            std::pair{&noise, 0.25}, std::pair{&plucks, 0.55}})
            x.insert (x.end(), part->begin(), part->begin() + static_cast<std::ptrdiff_t> (std::min<double> (seconds * rate, static_cast<double> (part->size()))));

        // Block sizes below, at and beyond a slice; sliceFrames comes from the prepared wrapper,
        // so both renders cut the same slices.
        for (const int blockSize : {32, 480, 8192})
        {
            ResamplingModelWrapper w (kModelRate);
            ASSERT_TRUE (w.prepare (rate));
            const auto expected = fullRingRender (rate, w.getHostSliceFrames(), x, blockSize);
            DriveModel model;
            const auto y = runWrapper (w, x, blockSize, model);
            // first stays at y.size() when nothing differs.
            size_t differing = 0, first = y.size();
            for (size_t i = 0; i < y.size(); ++i)
                if (! sameBits (y[i], expected[i]))
                {
                    ++differing;
                    first = std::min (first, i);
                }
            EXPECT_EQ (differing, 0u) << rate << " Hz, blocks of " << blockSize << ": first at " << first;
            // An all-zero render would also agree bit for bit, so the RMS shows that signal
            // actually passed.
            EXPECT_GT (zel::test::rms (y), 0.05) << "the render carries the signal";
        }
    }
}

TEST (ResamplingModelWrapper, EachRingHoldsOnlyWhatItsConversionNeeds)
{
    // Positions of the host-to-model and model-to-host rings, and the bytes of both
    // rings together (each position is stored twice).
    struct Case
    {
        double rate;
        int toModel;
        int fromModel;
    };
    // Ring positions are powers of two, and the model-to-host ring grows with the model block as
    // the host rate falls. A largest model block of 8917 at 44100 fits 16384 positions, while
    // about 17834 at 22050 needs 32768.
    for (const auto c : {Case{44100.0, 16384, 16384}, Case{96000.0, 16384, 8192}, Case{192000.0, 16384, 4096},
                         Case{22050.0, 16384, 32768}, Case{1000.0, 2048, 131072}, Case{1000000.0, 16384, 1024}})
    {
        ResamplingModelWrapper w (kModelRate);
        ASSERT_TRUE (w.prepare (c.rate));
        EXPECT_EQ (w.getToModel()->getRingPositions(), c.toModel) << c.rate;
        EXPECT_EQ (w.getFromModel()->getRingPositions(), c.fromModel) << c.rate;

        // What a read still needs stays inside each ring on every block size: after
        // each block, the unread inputs plus the largest write plus the 12 taps behind.
        for (const int blockSize : {1, 31, 480, 8191, 8192, 20000})
        {
            std::vector<double> x (40000, 0.25), y (x.size());
            double* in[1] = {x.data()};
            double* out[1] = {y.data()};
            std::int64_t mostUnread = 0;
            for (size_t done = 0; done + static_cast<size_t> (blockSize) <= x.size(); done += static_cast<size_t> (blockSize))
            {
                w.process (in, out, blockSize, identity);
                // The unread backlog is measured in whole input samples, as the phase gap divided
                // by the unit, and the largest seen after any block in either ring is kept.
                for (const auto* r : {w.getToModel(), w.getFromModel()})
                    mostUnread = std::max (mostUnread, (r->getPhaseIn() - r->getPhaseOut()) / r->getPhaseUnit());
            }
            EXPECT_EQ (w.getShortfallCount(), 0) << c.rate;
            const auto largestModelWrite = static_cast<std::int64_t> (w.getMaxModelBlock()) + 2;
            EXPECT_LE (mostUnread + w.getHostSliceFrames() + 13, w.getToModel()->getRingPositions()) << c.rate;
            EXPECT_LE (mostUnread + largestModelWrite + 13, w.getFromModel()->getRingPositions()) << c.rate;
        }
    }
}

//==============================================================================
TEST (ResamplingModelWrapper, PrimingCountsPerHostRate)
{
    struct Case
    {
        double rate;
        int modelSamples;
        int hostSamples;
    };
    for (const auto c : {Case{44100.0, 15, 27}, Case{48000.0, 15, 29}, Case{96000.0, 14, 42}, Case{22050.0, 16, 21},
                         Case{192000.0, 14, 70}})
    {
        ResamplingModelWrapper w (kModelRate);
        ASSERT_TRUE (w.prepare (c.rate));
        EXPECT_EQ (w.getPrimingModelSamples(), c.modelSamples) << c.rate;
        EXPECT_EQ (w.getPrimingHostSamples(), c.hostSamples) << c.rate;
        // After prepare, the model-to-host converter needs no more input before its first output.
        EXPECT_EQ (w.getFromModel()->inputsNeeded (1), 0u) << c.rate << ": the model-to-host converter is primed";
    }
}

TEST (ResamplingModelWrapper, SizesItsBuffersForTheLargestHostBlock)
{
    for (const double rate : kHostRates)
    {
        ResamplingModelWrapper w (kModelRate);
        prepareQuietly (w, rate);
        EXPECT_EQ (w.getMaxHostBlock(), 8192);
        EXPECT_EQ (w.getHostSliceFrames(), 8192) << rate;
        // For example, at 44100 Hz, ceil(8192 / 0.91875) = 8917 model samples per largest host
        // block; at 96000 Hz it is 4096.
        EXPECT_EQ (w.getMaxModelBlock(), static_cast<int> (std::ceil (8192.0 / (rate / kModelRate)))) << rate;
    }
}

TEST (ResamplingModelWrapper, UnityGainAndFixedLatencyAtOneKilohertz)
{
    // Priming host samples and the whole latency in host samples, per host rate: priming
    // delays by its host samples and each converter by one input sample.
    struct Latency
    {
        double rate;
        int priming;
        double latency;
    };
    // Latency is the priming host samples plus 1 host sample plus 1 model sample counted in host
    // samples. At 44100: 27 + 1 + 0.91875 = 28.91875. At 96000: 42 + 1 + 2 = 45.
    const Latency table[] = {
        {22050.0, 21, 22.459375}, {24000.0, 22, 23.5},     {32000.0, 24, 25.666666666666668},
        {44100.0, 27, 28.91875},  {44100.5, 27, 28.91875}, {48000.0, 29, 31.0},
        {88200.0, 39, 41.8375},   {96000.0, 42, 45.0},     {176400.0, 65, 69.675},
        {192000.0, 70, 75.0},
    };
    ASSERT_EQ (std::size (table), kHostRates.size());
    for (const auto& row : table)
    {
        const double rate = row.rate;
        ResamplingModelWrapper w (kModelRate);
        prepareQuietly (w, rate);
        EXPECT_EQ (w.getPrimingHostSamples(), row.priming) << rate << " Hz";
        // One second at the host rate; the fit uses only its second half, well after priming.
        const auto n = static_cast<size_t> (rate); // one second
        const auto y = runWrapper (w, zel::test::makeSine (n, 1000.0, rate), 512, identity);
        const auto fit = zel::test::fitSine (y, 1000.0, rate, n / 2, n);

        EXPECT_NEAR (fit.gainDb(), 0.0, 0.01) << rate << " Hz";
        // Compared modulo the 1 kHz period of rate/1000 samples, since the fit cannot tell apart
        // delays a whole period apart.
        EXPECT_LT (wrappedDistance (fit.delaySamples, row.latency, rate / 1000.0), 0.01)
            << rate << " Hz: delay " << fit.delaySamples << ", expected " << row.latency;
    }
}

TEST (ResamplingModelWrapper, AtEqualRatesTheOutputIsTheInputDelayed)
{
    ResamplingModelWrapper w (kModelRate);
    ASSERT_TRUE (w.prepare (48000.0));
    std::mt19937 rng (5);
    std::uniform_real_distribution<double> u (-1.0, 1.0);
    std::vector<double> x (4000);
    for (auto& v : x)
        v = u (rng);
    const auto y = runWrapper (w, x, 100, identity);
    // At 48000 the table's 31 is 29 priming samples + 1 + 1, a whole number, so the output is the
    // input exactly 31 samples late.
    const size_t latency = 31;
    for (size_t i = 0; i < latency; ++i)
        ASSERT_NEAR (y[i], 0.0, 1e-12);
    for (size_t i = latency; i < x.size(); ++i)
        ASSERT_NEAR (y[i], x[i - latency], 1e-12) << "sample " << i;
}

TEST (ResamplingModelWrapper, NoShortfallOverRatesAndBlockSizes)
{
    std::mt19937 rng (17);
    // Fixed sizes are run eight times each, then 400 random sizes up to 8192, all on one wrapper
    // so ring state carries across every change of size.
    std::uniform_int_distribution<int> anySize (1, 8192);
    std::vector<double> x (8192, 0.25), y (8192);
    double* in[1] = {x.data()};
    double* out[1] = {y.data()};

    for (const double rate : kHostRates)
    {
        ResamplingModelWrapper w (kModelRate);
        prepareQuietly (w, rate);
        int largestModelCall = 0;
        auto model = [&] (double** a, double** b, int n)
        {
            largestModelCall = std::max (largestModelCall, n);
            identity (a, b, n);
        };

        testing::internal::CaptureStderr();
        for (const int n : kBlockSizes)
            for (int repeat = 0; repeat < 8; ++repeat)
                w.process (in, out, n, model);
        for (int block = 0; block < 400; ++block)
            w.process (in, out, anySize (rng), model);
        EXPECT_EQ (testing::internal::GetCapturedStderr(), "") << "process never writes to stderr";

        EXPECT_EQ (w.getShortfallCount(), 0) << rate << " Hz";
        EXPECT_LE (largestModelCall, w.getMaxModelBlock()) << rate << " Hz";
        // The constant input comes out as the same constant: every frame produced, none padded.
        EXPECT_NEAR (y[8191], 0.25, 1e-4) << rate;
    }
}

TEST (ResamplingModelWrapper, OneFrameBlocksGiveOneFrameEach)
{
    ResamplingModelWrapper w (kModelRate);
    ASSERT_TRUE (w.prepare (44100.0));
    const auto x = zel::test::makeSine (4410, 1000.0, 44100.0);
    // 4410 frames at once stay within one 8192-frame slice; this is the reference for the
    // frame-by-frame run.
    const auto whole = runWrapper (w, x, 4410, identity);

    ResamplingModelWrapper single (kModelRate);
    ASSERT_TRUE (single.prepare (44100.0));
    const auto frames = runWrapper (single, x, 1, identity);
    EXPECT_EQ (single.getShortfallCount(), 0);
    for (size_t i = 0; i < x.size(); ++i)
        ASSERT_NEAR (frames[i], whole[i], 1e-12) << "sample " << i;
}

TEST (ResamplingModelWrapper, LowRatesAndLongBlocksAreHandledInSlices)
{
    // At 1000 Hz a 20000-frame block is over twice the 8192-frame host maximum, and each host
    // frame is 48 model samples. The wrapper must work through such blocks in slices within its
    // model block.
    for (const double rate : {1000.0, 4000.0, 8000.0, 44100.0})
    {
        ResamplingModelWrapper w (kModelRate);
        ASSERT_TRUE (w.prepare (rate));
        int largestModelCall = 0;
        auto model = [&] (double** a, double** b, int n)
        {
            largestModelCall = std::max (largestModelCall, n);
            identity (a, b, n);
        };
        std::vector<double> x (20000, 0.5), y (20000);
        double* in[1] = {x.data()};
        double* out[1] = {y.data()};
        for (int block = 0; block < 4; ++block)
            w.process (in, out, 20000, model);
        EXPECT_EQ (w.getShortfallCount(), 0) << rate;
        EXPECT_LE (largestModelCall, w.getMaxModelBlock()) << rate;
        // Within 2e-4 of the constant 0.5 after 80000 frames shows that no frame was dropped or
        // padded.
        EXPECT_NEAR (y.back(), 0.5, 2e-4) << rate;
    }
}

TEST (ResamplingModelWrapper, FractionalHostRateWarnsOncePerConverterAndConvertsAsTheWholeRate)
{
    ResamplingModelWrapper fractional (kModelRate);
    testing::internal::CaptureStderr();
    ASSERT_TRUE (fractional.prepare (44100.5));
    const auto messages = testing::internal::GetCapturedStderr();
    const std::string line = "Expected long-like sample rate; got 44100.5 instead! Truncating...\n";
    EXPECT_EQ (messages, line + line) << "one line from each converter";

    ResamplingModelWrapper whole (kModelRate);
    ASSERT_TRUE (whole.prepare (44100.0));
    const auto x = zel::test::makeSine (8000, 1000.0, 44100.0);
    // Exact equality: after truncation the converters match those for 44100.
    EXPECT_EQ (runWrapper (fractional, x, 256, identity), runWrapper (whole, x, 256, identity));
}

TEST (ResamplingModelWrapper, ModelRunsOnTheConvertedSignal)
{
    ResamplingModelWrapper plain (kModelRate), halved (kModelRate);
    ASSERT_TRUE (plain.prepare (44100.0));
    ASSERT_TRUE (halved.prepare (44100.0));
    const auto x = zel::test::makeSine (4000, 1000.0, 44100.0);
    const auto a = runWrapper (plain, x, 300, identity);
    // A linear model that halves its input must halve the final output, so nothing but the model
    // scales the signal between the two converters.
    const auto b = runWrapper (halved, x, 300,
                               [] (double** in, double** out, int n)
                               {
                                   for (int i = 0; i < n; ++i)
                                       out[0][i] = 0.5 * in[0][i];
                               });
    for (size_t i = 0; i < x.size(); ++i)
        ASSERT_NEAR (b[i], 0.5 * a[i], 1e-12);
}

TEST (ResamplingModelWrapper, AnEmptyCallableLeavesTheModelOutputAsItWas)
{
    ResamplingModelWrapper w (kModelRate);
    ASSERT_TRUE (w.prepare (44100.0));
    const auto x = zel::test::makeSine (2000, 1000.0, 44100.0);
    // A default-constructed ModelFunction is empty; the model side keeps what prepare left, zeros,
    // and still no shortfall is counted.
    const auto y = runWrapper (w, x, 512, ResamplingModelWrapper::ModelFunction());
    for (size_t i = 0; i < y.size(); ++i)
        ASSERT_EQ (y[i], 0.0) << "zeros right after prepare, sample " << i;
    EXPECT_EQ (w.getShortfallCount(), 0);
}

TEST (ResamplingModelWrapper, PreparingTheSameRateAgainOnlyClearsTheSignal)
{
    ResamplingModelWrapper w (kModelRate);
    ASSERT_TRUE (w.prepare (44100.0));
    const auto* converter = w.getToModel();
    runWrapper (w, zel::test::makeSine (5000, 1000.0, 44100.0), 512, identity);
    // The phase is taken before a second prepare at the same rate, to show that it keeps the
    // converters and their phases.
    const auto phaseIn = w.getToModel()->getPhaseIn();

    ASSERT_TRUE (w.prepare (44100.0));
    EXPECT_EQ (w.getToModel(), converter) << "same converters";
    EXPECT_EQ (w.getToModel()->getPhaseIn(), phaseIn) << "phases kept";
    // Silence in after the re-prepare must give silence out, so nothing of the earlier sine
    // remains in either ring.
    const auto y = runWrapper (w, std::vector<double> (512, 0.0), 512, identity);
    for (double v : y)
        ASSERT_EQ (v, 0.0) << "the rings were cleared";

    ASSERT_TRUE (w.prepare (96000.0));
    EXPECT_DOUBLE_EQ (w.getHostRate(), 96000.0);
    // 42 is the 96000 Hz priming count from the table above.
    EXPECT_EQ (w.getPrimingHostSamples(), 42) << "a new rate builds and primes new converters";
}

TEST (ResamplingModelWrapper, RefusesRatesItCannotConvert)
{
    // Zero, negative, below 1000 Hz, above 1e6 and non-finite rates are refused; 1000 and 1000000
    // themselves are accepted elsewhere.
    for (const double rate : {0.0, -44100.0, 999.0, 2.0e6, std::numeric_limits<double>::quiet_NaN(),
                              std::numeric_limits<double>::infinity()})
    {
        ResamplingModelWrapper w (kModelRate);
        EXPECT_FALSE (w.prepare (rate)) << rate;
        EXPECT_FALSE (w.isPrepared()) << rate;
    }

    ResamplingModelWrapper prepared (kModelRate);
    ASSERT_TRUE (prepared.prepare (44100.0));
    // A refused prepare changes nothing, so the earlier 44100 Hz state stays in use.
    EXPECT_FALSE (prepared.prepare (-1.0));
    EXPECT_TRUE (prepared.isPrepared()) << "a refused rate leaves the wrapper as it was";
    EXPECT_DOUBLE_EQ (prepared.getHostRate(), 44100.0);
}

TEST (ResamplingModelWrapper, ShortfallIsCountedForTheMessageThreadNotPrinted)
{
    // An unprepared wrapper produces nothing: the block is silence and counts as short.
    ResamplingModelWrapper w (kModelRate);
    // y starts at 1.0 so that the silence written by process is visible.
    std::vector<double> x (512, 0.5), y (512, 1.0);
    double* in[1] = {x.data()};
    double* out[1] = {y.data()};

    testing::internal::CaptureStderr();
    // After two short blocks, the report holds the last one's 0 produced against 256 expected, and
    // a block count of 2.
    w.process (in, out, 512, identity);
    w.process (in, out, 256, identity);
    EXPECT_EQ (testing::internal::GetCapturedStderr(), "");

    for (double v : y)
        ASSERT_EQ (v, 0.0);
    EXPECT_EQ (w.getShortfallCount(), 2);

    // Taking the report resets the count, so each shortfall is reported once.
    const auto report = w.takeShortfallReport();
    EXPECT_EQ (report.blocks, 2);
    EXPECT_EQ (ResamplingModelWrapper::shortfallMessage (report.lastProduced, report.lastExpected),
               "Did not yield enough samples (0) to provide the required output buffer (expected256)! Filling with "
               "last sample...");
    EXPECT_EQ (w.getShortfallCount(), 0) << "taking the report starts a new count";
    EXPECT_EQ (w.takeShortfallReport().blocks, 0);
}

TEST (ResamplingModelWrapper, PrimingFailureMessage)
{
    EXPECT_STREQ (ResamplingModelWrapper::primingFailureMessage(),
                  "Didn't get enough samples required for pre-population!");
}

//==============================================================================
namespace
{
// A model reached through a raw pointer, so each callable below captures one pointer and nothing
// else.
struct FakeModel
{
    double gain = 1.0;
    void process (double* in, double* out, int n) const
    {
        for (int i = 0; i < n; ++i)
            out[i] = gain * in[i];
    }
};

void fakeModelFunction (double** in, double** out, int n)
{
    identity (in, out, n);
}
} // namespace

TEST (ResamplingModelWrapperRealTime, ProcessAllocatesNothingWithAnyKindOfCallable)
{
    FakeModel model;
    FakeModel* raw = &model;
    ResamplingModelWrapper w (kModelRate);
    ASSERT_TRUE (w.prepare (44100.0));

    // Built off the audio thread: one raw pointer fits std::function's small-object buffer.
    const ResamplingModelWrapper::ModelFunction function = [raw] (double** in, double** out, int n)
    { raw->process (in[0], out[0], n); };
    auto lambda = [raw] (double** in, double** out, int n) { raw->process (in[0], out[0], n); };
    // Built outside the guarded scope, so anything it allocates is not counted.
    ModelCallback reference (lambda);

    std::vector<double> x = zel::test::makeSine (8192, 1000.0, 44100.0), y (8192);
    double* in[1] = {x.data()};
    double* out[1] = {y.data()};

    zel::test::AudioThreadCounts counts;
    {
        // Inside this scope every process call counts allocations, frees and file calls; the sizes
        // mix the largest block, one frame and odd lengths.
        zel::test::ScopedAudioThread guard;
        for (const int n : {8192, 1, 64, 441, 8192, 1000})
        {
            w.process (in, out, n, function); // std::function copied by value
            w.process (in, out, n, lambda);   // template: referenced, not copied
            w.process (in, out, n, reference);
            w.process (in, out, n, &fakeModelFunction);
            // A ModelCallback made inside the scope from the lambda must allocate nothing either.
            w.processWith (in, out, n, ModelCallback (lambda));
        }
        counts = guard.counts();
    }
    // Without the guard linked the counts say nothing, so the check is skipped after the calls
    // have still run.
    if (!zel::test::audioThreadGuardIsLinked())
        GTEST_SKIP() << "the audio-thread guard is off under sanitizers";
    EXPECT_EQ (counts.total(), 0) << counts.allocations << " allocations, " << counts.frees << " frees, "
                                  << counts.fileCalls << " file calls";
    EXPECT_EQ (w.getShortfallCount(), 0);
}
