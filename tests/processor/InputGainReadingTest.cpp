// The "input gain" parameter reads the level it applies. Its stored value v is applied
// as 10^(v / 10), a level change of 2 v dB, and the presets rest on that law; the host's
// text and text entry speak of the level, and the level the amplifier gets follows what
// the text says.

#include "support/JuceEnvironment.h"
#include "support/ModelInputProbe.h"
#include "support/ProcessorHarness.h"
#include "support/ToneSignals.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace zel::test;

namespace
{
juce::RangedAudioParameter& inputGainOf (EqAudioProcessor& p)
{
    return *p.apvts.getParameter ("input gain");
}
} // namespace

TEST (InputGainReading, TheHostsTextIsTheLevelApplied)
{
    EqAudioProcessor p;
    auto& param = inputGainOf (p);
    const struct
    {
        float stored;
        const char* text;
    } cases[] = {
        { 6.0f, "12.0 dB" },    { -20.0f, "-40.0 dB" },         { 20.0f, "40.0 dB" },
        { 0.0f, "0.0 dB" },     { 0.1f, "0.2 dB" },             { -3.5f, "-7.0 dB" },
        { 7.3f, "14.6 dB" },    { 2.980232238769531e-7f, "0.0 dB" }, // factory presets' stored 0
        { -0.09999991f, "-0.2 dB" },                                 // and their -0.1
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.stored);
        EXPECT_EQ (param.getText (param.convertTo0to1 (c.stored), 0), c.text);

        // As a host shows the current value after setting it.
        param.setValueNotifyingHost (param.convertTo0to1 (c.stored));
        EXPECT_EQ (param.getCurrentValueAsText(), c.text);
    }
    EXPECT_EQ (param.getText (param.convertTo0to1 (6.0f), 4), "12.0") << "a host's length limit";
}

TEST (InputGainReading, TextTypedIntoTheHostSetsTheLevelItNames)
{
    EqAudioProcessor p;
    auto& param = inputGainOf (p);
    const struct
    {
        const char* text;
        float stored;
    } cases[] = {
        { "12.0 dB", 6.0f },  { "12", 6.0f },      { "-40 dB", -20.0f }, { "-7.0 dB", -3.5f }, { "+3 dB", 1.5f },
        { " 0.4 dB", 0.2f },  { "100 dB", 20.0f }, { "-100", -20.0f }, // beyond the range: its ends
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        EXPECT_NEAR (param.convertFrom0to1 (param.getValueForText (c.text)), c.stored, 1.0e-5f);
    }
}

TEST (InputGainReading, EveryStepRoundTripsThroughItsText)
{
    // Text to value to text gives the same text, and the same value, at every step of the range.
    EqAudioProcessor p;
    auto& param = inputGainOf (p);
    for (int step = -200; step <= 200; ++step)
    {
        const float stored = (float) step / 10.0f;
        const auto normalised = param.convertTo0to1 (stored);
        const auto text = param.getText (normalised, 0);
        const auto back = param.getValueForText (text);
        ASSERT_NEAR (param.convertFrom0to1 (back), stored, 1.0e-4f) << text;
        ASSERT_EQ (param.getText (back, 0), text) << "stored " << stored;
        ASSERT_EQ (text, juce::String (step * 0.2, 1).replace ("-0.0", "0.0") + " dB");
    }
}

TEST (InputGainReading, TheLevelMeasuredAtTheAmpsInputChangesByWhatTheTextSays)
{
    // A steady 1 kHz tone of 0.01 amplitude (RMS -43.01 dBFS) through the chain, the host
    // having set the input gain; the models record the level the amplifier gets.
    const double rmsDb = 20.0 * std::log10 (0.01 / std::sqrt (2.0));
    for (const float stored : { -20.0f, -10.0f, -3.5f, 0.0f, 2.5f, 6.0f, 14.0f, 20.0f })
    {
        SCOPED_TRACE (stored);
        EqAudioProcessor p;
        neutralise (p);
        const auto amp = probeModelInput (p);
        setParameter (p, "input gain", stored);
        p.prepareToPlay (48000.0, 480);
        auto tone = [] (int, int i) { return 0.01f * (float) std::sin (twoPi * 1000.0 * i / 48000.0); };
        render (p, 4800, 480, tone);
        amp->clear();
        render (p, 19200, 480, tone);

        const auto& param = inputGainOf (p);
        const float reading = param.getCurrentValueAsText().getFloatValue();
        EXPECT_NEAR (amp->rmsDb() - rmsDb, reading, 0.051) << "the text says " << param.getCurrentValueAsText();
    }
}
