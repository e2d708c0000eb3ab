// The "output gain" parameter speaks in dB to the host, as "input gain" does: its stored
// value is the level it applies (10^(v / 20)), so the text is that value with its unit,
// and a text typed into the host sets the level it names.

#include "support/JuceEnvironment.h"
#include "processor/EqAudioProcessor.h"

#include <gtest/gtest.h>

TEST (OutputGainText, TheHostsTextCarriesTheUnitAndTypedTextSetsTheLevel)
{
    EqAudioProcessor p;
    auto& param = *p.apvts.getParameter ("output gain");
    const struct
    {
        float stored;
        const char* text;
    } shown[] = {
        { 0.0f, "0.0 dB" },   { 6.0f, "6.0 dB" },   { -24.0f, "-24.0 dB" }, { 24.0f, "24.0 dB" },
        { -3.5f, "-3.5 dB" }, { 1.2f, "1.2 dB" },   { 2.980232238769531e-7f, "0.0 dB" }, // a preset's stored 0
        { -0.04f, "0.0 dB" }, // never "-0.0 dB"
    };
    for (const auto& c : shown)
    {
        SCOPED_TRACE (c.stored);
        EXPECT_EQ (param.getText (param.convertTo0to1 (c.stored), 0), c.text);
        param.setValueNotifyingHost (param.convertTo0to1 (c.stored));
        EXPECT_EQ (param.getCurrentValueAsText(), c.text);
    }
    EXPECT_EQ (param.getText (param.convertTo0to1 (-12.0f), 5), "-12.0") << "a host's length limit";

    const struct
    {
        const char* text;
        float stored;
    } typed[] = {
        { "6.0 dB", 6.0f }, { "-12", -12.0f }, { " 3.5 dB", 3.5f }, { "+2 dB", 2.0f }, { "60 dB", 24.0f }, { "-99", -24.0f },
    };
    for (const auto& c : typed)
    {
        SCOPED_TRACE (c.text);
        EXPECT_NEAR (param.convertFrom0to1 (param.getValueForText (c.text)), c.stored, 1e-4f);
    }
}
