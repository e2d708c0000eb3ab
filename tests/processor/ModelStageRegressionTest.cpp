// The model stage as a host hears it: steady play, switches with and without the
// crossfade, a switch requested before the first block, a switch to a model that has
// not run since the host prepared, host automation of "amp gain" and "is amp 1", and a
// new rate in the middle. Every render is compared with one made by an earlier build of
// the processor (tests/data/modelstage/*.f32), so loading, preparing and running the
// models may change inside but never in what comes out.
//
// The models are variants of one fixed model file (tests/data/modelstage/reference_model.nam,
// tests/support/ModelVariants.h), not the embedded ones, which may be retrained. Set ZEL_WRITE_MODEL_STAGE_RENDERS=1 to
// write the renders again (only after a change that is meant to alter the sound).

#include "support/JuceEnvironment.h"
#include "support/ModelVariants.h"
#include "support/ProcessorHarness.h"
#include "support/StoredRenders.h"
#include "support/ToneSignals.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>

using namespace zel::test;

namespace
{
const std::string dataDir = modelStageDataDir();

/** Slot s gets variant s mod 4, each slot its own model object. */
void fillWithVariants (EqAudioProcessor& p) { fillWithModelVariants (p); }

bool writeMode() { return std::getenv ("ZEL_WRITE_MODEL_STAGE_RENDERS") != nullptr; }


void setGainAndVoice (EqAudioProcessor& p, float gain, bool amp1)
{
    setParameter (p, "is amp 1", amp1 ? 1.0f : 0.0f);
    setParameter (p, "amp gain", gain);
}

/** A switch by the knob's route: the parameters, then selectAmpModel. */
void selectModel (EqAudioProcessor& p, float gain, bool amp1)
{
    setGainAndVoice (p, gain, amp1);
    p.selectAmpModel();
}

/** Selects a model, then the host prepares. */
void startWith (EqAudioProcessor& p, float gain, bool amp1, double rate, int block)
{
    selectModel (p, gain, amp1);
    p.prepareToPlay (rate, block);
}

/** Host automation of one parameter: the processor follows at the next block. */
void automate (EqAudioProcessor& p, const char* id, float value) { setParameter (p, id, value); }

/** Appends channel 0 of `block` renders of `frames` frames to `out`. */
void renderInto (std::vector<float>& out, EqAudioProcessor& p, int frames, int block, double rate)
{
    const auto r = render (p, frames, block, ringingPluckPhrase (rate));
    out.insert (out.end(), r[0].begin(), r[0].end());
}

struct Scenario
{
    const char* name;
    double rate;
    int block;
    /** Plays the scenario and returns channel 0 of everything rendered. */
    std::vector<float> (*play) (EqAudioProcessor&, double rate, int block);
    /** Largest difference allowed, as a fraction of the stored render's peak. */
    double tolerance = 1.0e-5;
};

// Switches by the knob's route (parameter, then selectAmpModel), crossfades included.
std::vector<float> knobSwitches (EqAudioProcessor& p, double rate, int block)
{
    std::vector<float> out;
    startWith (p, 5.0f, true, rate, block); // slot 8
    renderInto (out, p, (int) (0.15 * rate), block, rate);
    selectModel (p, 7.0f, true); // slot 12, on a step: crossfade
    renderInto (out, p, (int) (0.3 * rate), block, rate);
    selectModel (p, 7.6f, false); // slot 32, never run since prepare; off a step: no crossfade
    renderInto (out, p, (int) (0.1 * rate), block, rate);
    selectModel (p, 5.0f, true); // back to slot 8, which starts from the recent input
    renderInto (out, p, (int) (0.3 * rate), block, rate);
    return out;
}

// A switch with its crossfade request made after prepare, before the first block.
std::vector<float> switchBeforeFirstBlock (EqAudioProcessor& p, double rate, int block)
{
    std::vector<float> out;
    startWith (p, 2.0f, true, rate, block); // slot 2
    selectModel (p, 9.0f, false);          // slot 35, crossfade asked for
    renderInto (out, p, (int) (0.3 * rate), block, rate);
    return out;
}

// Host automation: the parameters change and the processor follows on its own.
std::vector<float> hostAutomation (EqAudioProcessor& p, double rate, int block)
{
    std::vector<float> out;
    startWith (p, 3.0f, true, rate, block); // slot 4
    renderInto (out, p, (int) (0.1 * rate), block, rate);
    automate (p, "amp gain", 4.5f); // slot 7, on a step
    renderInto (out, p, (int) (0.3 * rate), block, rate);
    automate (p, "is amp 1", 0.0f); // slot 26
    renderInto (out, p, (int) (0.3 * rate), block, rate);
    return out;
}

// A new rate and block size in the middle, then a crossfade at the new rate.
std::vector<float> newRateInTheMiddle (EqAudioProcessor& p, double rate, int block)
{
    std::vector<float> out;
    startWith (p, 6.0f, true, 48000.0, 256); // slot 10
    renderInto (out, p, 4800, 256, 48000.0);
    p.prepareToPlay (rate, block);
    renderInto (out, p, (int) (0.1 * rate), block, rate);
    selectModel (p, 1.0f, false); // slot 19, crossfade
    renderInto (out, p, (int) (0.3 * rate), block, rate);
    return out;
}

/** Every stage on (gate, compressor, tone controls, cabinet, chorus, tempo delay, reverb)
    over the model, at two compressor amounts; both channels of each part in turn. This
    holds the effects to what an earlier build rendered while their inner loops change. */
std::vector<float> everyStageOn (EqAudioProcessor& p, double rate, int block)
{
    static TestPlayHead tempo;
    tempo.bpm = 120.0;
    p.setPlayHead (&tempo);
    const std::pair<const char*, float> settings[] = { { "noise gate", -70.0f }, { "compressor", 0.5f },
                                                        { "chorus mix", 0.5f },  { "delay mix", 0.4f },
                                                        { "reverb", 0.4f },      { "eq1", 3.0f },
                                                        { "eq2", -2.0f },        { "ir selection", 3.0f } };
    for (const auto& [id, value] : settings)
        setParameter (p, id, value);
    startWith (p, 7.0f, true, rate, block); // slot 12

    std::vector<float> out;
    auto play = [&] (double seconds)
    {
        const auto r = render (p, (int) (seconds * rate), block, ringingPluckPhrase (rate));
        for (const auto& channel : r)
            out.insert (out.end(), channel.begin(), channel.end());
    };
    play (0.25);
    setParameter (p, "compressor", 1.0f);
    play (0.25);
    p.setPlayHead (nullptr);
    return out;
}

const Scenario scenarios[] = {
    // The delay's and the reverb's feedback loops sum a float rounding difference in the
    // cabinet over their long memory (about a hundredfold here), so these allow 2e-4 of peak;
    // a wrong tap, gain or setting anywhere in the chain is hundreds of times larger.
    { "every_stage_48k_128", 48000.0, 128, everyStageOn, 2.0e-4 },
    { "every_stage_44k1_37", 44100.0, 37, everyStageOn, 2.0e-4 },
    { "every_stage_96k_1024", 96000.0, 1024, everyStageOn, 2.0e-4 },
    { "knob_switches_48k_128", 48000.0, 128, knobSwitches },
    { "knob_switches_44k1_100", 44100.0, 100, knobSwitches },
    { "knob_switches_96k_1024", 96000.0, 1024, knobSwitches },
    { "switch_before_first_block_48k_64", 48000.0, 64, switchBeforeFirstBlock },
    { "switch_before_first_block_22k05_512", 22050.0, 512, switchBeforeFirstBlock },
    { "host_automation_48k_480", 48000.0, 480, hostAutomation },
    { "new_rate_44k1_37", 44100.0, 37, newRateInTheMiddle },
    { "new_rate_8k_8192", 8000.0, 8192, newRateInTheMiddle },
};

} // namespace

class ModelStageRegression : public ::testing::TestWithParam<Scenario>
{
};

TEST_P (ModelStageRegression, SoundsAsTheEarlierBuildRenderedIt)
{
    const auto& s = GetParam();
    EqAudioProcessor p;
    neutralise (p);
    fillWithVariants (p);
    const auto out = s.play (p, s.rate, s.block);
    const auto path = dataDir + s.name + ".f32";

    if (writeMode())
    {
        writeFloats (path, out);
        GTEST_SKIP() << "wrote " << path;
    }

    const auto expected = readFloats (path);
    ASSERT_EQ (out.size(), expected.size()) << "same length as the stored render " << path;
    double peak = 0.0;
    for (const float x : expected)
        peak = std::max (peak, (double) std::abs (x));
    ASSERT_GT (peak, 0.01) << "the stored render is not silent";

    size_t worst = 0;
    double worstDiff = 0.0;
    for (size_t i = 0; i < out.size(); ++i)
    {
        const double d = std::abs ((double) out[i] - (double) expected[i]);
        if (! (d <= worstDiff))
            worstDiff = d, worst = i;
    }
    // Float rounding only: a different model, history or crossfade moment is orders larger.
    EXPECT_LE (worstDiff, s.tolerance * peak) << "at frame " << worst << " of " << out.size() << ": got " << out[worst]
                                         << ", stored " << expected[worst];
}

INSTANTIATE_TEST_SUITE_P (Scenarios, ModelStageRegression, ::testing::ValuesIn (scenarios),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });
