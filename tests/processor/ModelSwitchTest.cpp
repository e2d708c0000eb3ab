// A model switch without a crossfade, as a host's automation makes one (a gain step down or
// up between two gains off the model steps), and a return to a model used earlier: the
// switch lands within 50 ms of the change (the new model first catches up on the recent
// input while the old one plays on), and from then on the output is that of a processor
// that ran the new model all along, at the model's own rate and at host rates the
// converters serve, within what the new model's older history alone makes at 48 kHz
// (1.7 % of the peak). The embedded models, as a
// guitarist hears them: neighbouring gain steps, so what the chain after the model (the
// voicing filters) still rings of the old model stays small.

#include "support/JuceEnvironment.h"
#include "support/ProcessorHarness.h"
#include "support/ToneSignals.h"

#include <gtest/gtest.h>

using namespace zel::test;

namespace
{

struct Step
{
    double seconds; ///< when the host sets it
    float gain;
    bool amp1;
};

struct Case
{
    const char* name;
    std::vector<Step> steps; ///< the first at 0 s; the last is the switch under test
    Step reference;          ///< what the reference processor plays all along
};

std::unique_ptr<EqAudioProcessor> chain (double rate, int block, const Step& first)
{
    auto p = std::make_unique<EqAudioProcessor>();
    neutralise (*p);
    if (p->ampModels[12] == nullptr)
        ADD_FAILURE() << "the embedded models load";
    setParameter (*p, "amp smooth", 0.0f);
    setParameter (*p, "is amp 1", first.amp1 ? 1.0f : 0.0f);
    setParameter (*p, "amp gain", first.gain);
    p->prepareToPlay (rate, block);
    return p;
}
} // namespace

class ModelSwitch : public ::testing::TestWithParam<double>
{
};

TEST_P (ModelSwitch, FromTheSwitchOnSoundsAsTheNewModelThatRanAllAlong)
{
    const double rate = GetParam();
    const int block = 100; // divides no conversion ratio evenly
    // Gains off the model steps ask for no crossfade: the new model takes over at once.
    const Case cases[] = {
        { "a downward gain step, first use", { { 0.0, 3.2f, true }, { 0.6, 2.9f, true } }, { 0.0, 2.9f, true } },
        { "an upward gain step, first use", { { 0.0, 6.4f, true }, { 0.6, 6.6f, true } }, { 0.0, 6.6f, true } },
        { "back to a model used 0.5 s before",
          { { 0.0, 2.9f, true }, { 0.4, 3.2f, true }, { 0.9, 2.9f, true } },
          { 0.0, 2.9f, true } },
    };

    const auto input = ringingPluckPhrase (rate);
    for (const auto& c : cases)
    {
        // `p` takes every step; `before` the same but the last, so the two play alike, bit
        // for bit, until the switch lands; `reference` plays the new model all along.
        auto p = chain (rate, block, c.steps.front());
        auto before = chain (rate, block, c.steps.front());
        auto reference = chain (rate, block, c.reference);
        const int changeFrame = (int) (c.steps.back().seconds * rate);
        const int total = changeFrame + (int) (0.5 * rate);

        std::vector<float> out, old, expected;
        size_t nextStep = 1;
        for (int start = 0; start < total; start += block)
        {
            while (nextStep < c.steps.size() && (int) (c.steps[nextStep].seconds * rate) < start + block)
            {
                for (auto* q : { p.get(), before.get() })
                    if (q != before.get() || nextStep + 1 < c.steps.size())
                    {
                        setParameter (*q, "is amp 1", c.steps[nextStep].amp1 ? 1.0f : 0.0f);
                        setParameter (*q, "amp gain", c.steps[nextStep].gain);
                    }
                ++nextStep;
            }
            auto source = [&] (int ch, int i) { return input (ch, start + i); };
            const auto y = render (*p, block, block, source);
            const auto b = render (*before, block, block, source);
            const auto r = render (*reference, block, block, source);
            out.insert (out.end(), y[0].begin(), y[0].end());
            old.insert (old.end(), b[0].begin(), b[0].end());
            expected.insert (expected.end(), r[0].begin(), r[0].end());
        }

        size_t from = (size_t) ((changeFrame / block) * block);
        while (from < out.size() && out[from] == old[from])
            ++from;
        ASSERT_LT (from, out.size()) << c.name << ": the model switches";
        EXPECT_LE ((double) from - changeFrame, 0.05 * rate)
            << c.name << " at " << rate << " Hz: the switch lands " << ((double) from - changeFrame) / rate * 1000.0
            << " ms after the change";

        double worst = 0.0, top = 0.0;
        size_t at = from;
        for (size_t i = from; i < (size_t) total; ++i)
        {
            top = std::max (top, (double) std::abs (expected[i]));
            const double d = std::abs ((double) out[i] - (double) expected[i]);
            if (d > worst)
                worst = d, at = i;
        }
        ASSERT_GT (top, 0.05) << c.name << ": the reference plays";
        EXPECT_LT (worst / top, 0.017) << c.name << " at " << rate << " Hz: " << 100.0 * worst / top
                                       << " % of the peak, " << (double) (at - from) / rate * 1000.0
                                       << " ms after the switch";
    }
}

INSTANTIATE_TEST_SUITE_P (HostRates, ModelSwitch, ::testing::Values (44100.0, 48000.0, 96000.0),
                          [] (const auto& rateInfo) { return std::to_string ((int) rateInfo.param) + "Hz"; });
