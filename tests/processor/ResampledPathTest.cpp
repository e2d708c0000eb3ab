// The models run at 48 kHz whatever the host rate: the resampled path must keep
// level, timing and spectrum, with no clicks at block boundaries and no drift.

#include "support/JuceEnvironment.h"
#include "support/ProcessorHarness.h"
#include "support/SineFit.h"
#include "support/ToneSignals.h"

#include <gtest/gtest.h>

using namespace zel::test;

namespace
{
struct LinearModel : nam::DSP
{
    LinearModel() : nam::DSP (1, 1, 48000.0) {}
    void process (double** in, double** out, int n) noexcept override
    {
        for (int i = 0; i < n; ++i)
            out[0][i] = 0.5 * in[0][i];
    }
};

std::unique_ptr<EqAudioProcessor> linearChain (double rate, int block)
{
    auto p = std::make_unique<EqAudioProcessor>();
    neutralise (*p);
    for (auto& m : p->ampModels)
        m = std::make_shared<ZelNamDsp> (std::make_unique<LinearModel>());
    p->prepareToPlay (rate, block);
    return p;
}

std::vector<double> toDouble (const std::vector<float>& x) { return std::vector<double> (x.begin(), x.end()); }
} // namespace

class ResampledPath : public ::testing::TestWithParam<double>
{
};

TEST_P (ResampledPath, KeepsLevelAndTimingWithoutClicksOrDrift)
{
    const double rate = GetParam();
    const double f = 1000.0;
    const int seconds = 4;
    const int total = (int) rate * seconds;

    // Reference: the same chain at the model's own rate.
    auto reference = linearChain (48000.0, 128);
    const auto ref = toDouble (render (*reference, 48000 * seconds, 128, [&] (int, int i) { return (float) (0.3 * std::sin (twoPi * f * i / 48000.0)); })[0]);
    const auto refFit = fitSine (ref, f, 48000.0, 48000, 48000 * seconds);

    // Blocks of 100 frames do not divide any conversion ratio evenly.
    auto p = linearChain (rate, 100);
    const auto out = toDouble (render (*p, total, 100, [&] (int, int i) { return (float) (0.3 * std::sin (twoPi * f * i / rate)); })[0]);

    const size_t second = (size_t) rate;
    const auto early = fitSine (out, f, rate, second, 2 * second);
    const auto late = fitSine (out, f, rate, (size_t) (seconds - 1) * second, (size_t) seconds * second);

    EXPECT_NEAR (early.gainDb (refFit.amplitude), 0.0, 0.05) << "level through the converters at " << rate;
    EXPECT_NEAR (late.delaySamples, early.delaySamples, 0.01) << "the latency must not drift";

    // Everything that is not the sine (clicks, glitches at block edges) stays far down; what is
    // left are the converters' images above 20 kHz, around -50 dB at 192 kHz.
    double residual = 0.0;
    const double w = twoPi * f / rate;
    for (size_t i = second; i < (size_t) total; ++i)
    {
        const double fitted = early.amplitude * std::sin (w * ((double) i - early.delaySamples));
        residual = std::max (residual, std::abs (out[i] - fitted));
    }
    EXPECT_LT (toDb (residual / early.amplitude), -45.0) << "largest deviation from a clean sine at " << rate;
}

INSTANTIATE_TEST_SUITE_P (HostRates, ResampledPath, ::testing::Values (44100.0, 88200.0, 96000.0, 22050.0, 192000.0),
                          [] (const auto& rateInfo) { return std::to_string ((int) rateInfo.param) + "Hz"; });
