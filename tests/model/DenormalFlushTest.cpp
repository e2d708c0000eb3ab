// The engine flushes subnormal floats to zero in its own entry points (reset, warm-up,
// process) whoever calls them, and gives the caller its floating-point mode back: a model
// file with tiny weights makes nearly every product subnormal, which costs the processor
// tens of times a normal one. Seen here by what flushing does, not by time: with it on, no
// float result is subnormal.

#include "support/ModelBoundFiles.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#if defined(__SSE__) || defined(_M_X64)
#include <xmmintrin.h>
#define ZEL_TEST_HAS_MXCSR 1
#else
#define ZEL_TEST_HAS_MXCSR 0
#endif

namespace
{
using namespace zel::test::model_bounds;

#if ZEL_TEST_HAS_MXCSR
constexpr unsigned int flushBits = 0x8040u; // FTZ | DAZ

bool flushing()
{
    return (_mm_getcsr() & flushBits) == flushBits;
}

/** For its lifetime the calling thread keeps subnormals, as a host's thread may. */
struct CallerKeepsSubnormals
{
    CallerKeepsSubnormals() : saved (_mm_getcsr()) { _mm_setcsr (saved & ~flushBits); }
    ~CallerKeepsSubnormals() { _mm_setcsr (saved); }
    unsigned int saved;
};

/** A model that records whether flushing was on when its process ran. */
class RecordingModel : public nam::DSP
{
public:
    RecordingModel() : DSP (1, 1, 48000.0) {}
    int warm_up_samples() const override { return 8192; }
    void process (double** input, double** output, int num_frames) noexcept override
    {
        ++calls;
        flushed_every_call = flushed_every_call && flushing();
        DSP::process (input, output, num_frames);
    }
    int calls = 0;
    bool flushed_every_call = true;
};
#endif

/** A float result that flushing would have made zero. */
bool subnormal_as_float (double y)
{
    const float f = static_cast<float> (y);
    return f != 0.0f && std::fabs (f) < FLT_MIN;
}
} // namespace

TEST (DenormalFlushing, ResetAndWarmUpRunTheModelWithSubnormalsFlushedAndGiveTheCallerItsModeBack)
{
#if ZEL_TEST_HAS_MXCSR
    const CallerKeepsSubnormals caller;
    RecordingModel model;
    model.reset (48000.0, 512);
    EXPECT_GT (model.calls, 0) << "the reset warmed the model up";
    EXPECT_TRUE (model.flushed_every_call) << "the warm-up inside the reset ran with subnormals flushed";
    EXPECT_FALSE (flushing()) << "the caller's mode is back after the reset";

    model.calls = 0;
    model.warm_up();
    EXPECT_GT (model.calls, 0);
    EXPECT_TRUE (model.flushed_every_call) << "a warm-up called on its own";
    EXPECT_FALSE (flushing()) << "the caller's mode is back after the warm-up";
#else
    GTEST_SKIP() << "no flush-to-zero control on this processor";
#endif
}

TEST (DenormalFlushing, EveryArchitectureOnWeightsNear1e20GivesNoSubnormalAndLeavesTheCallersModeAlone)
{
#if ZEL_TEST_HAS_MXCSR
    const std::pair<const char*, json> cases[] = {
        {"Linear, direct", linear (64, 1, 1, "direct")},
        {"Linear, partitioned", linear (4000, 1, 1, "fft")},
        {"LSTM", lstm (2, 8, 48000.0)},
        {"ConvNet", convnet (4, {1, 2, 4}, false)},
        {"ConvNet with batch normalisation", convnet (4, {1, 2, 4}, true)},
        {"WaveNet", wavenet (4, 6)},
        {"WaveNet with a condition model", wavenet (4, 4, mf::wavenet_small())},
        {"slimmable WaveNet", slimmable_with_condition (4, 4)},
        {"fixed-shape WaveNet", a2_wavenet()},
        {"container", container_of (2, wavenet (4, 4))},
    };
    const int block = 512;
    for (const auto& [what, doc] : cases)
    {
        SCOPED_TRACE (what);
        const CallerKeepsSubnormals caller;
        auto model = nam::create_dsp_from_json (with_weights (doc, Weights::subnormal));
        model->reset (48000.0, block);
        EXPECT_FALSE (flushing()) << "after the reset";

        // A quiet chord far below the noise floor, so that even one product falls below the
        // float range.
        std::vector<double> in (block), out (block);
        for (int t = 0; t < block; ++t)
            in[static_cast<size_t> (t)] = 1e-19 * (std::sin (0.0171 * t) + 0.5 * std::sin (0.0257 * t));
        double* ins[] = {in.data()};
        double* outs[] = {out.data()};
        int subnormal = 0;
        for (int b = 0; b < 4; ++b)
        {
            model->process (ins, outs, block);
            for (const double y : out)
                subnormal += subnormal_as_float (y) ? 1 : 0;
        }
        EXPECT_EQ (subnormal, 0) << "output samples below the float range";
        EXPECT_FALSE (flushing()) << "after process";
    }
#else
    GTEST_SKIP() << "no flush-to-zero control on this processor";
#endif
}
