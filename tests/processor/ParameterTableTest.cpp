// The 34 parameters and the state vocabulary, checked against the live
// AudioProcessorValueTreeState: saved states and presets depend on every field.

#include "processor/EqAudioProcessor.h"
#include "support/JuceEnvironment.h"
#include "support/LayoutOnlyProcessor.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
// One row of the expected parameter table; index is the position in getParameters() and in the
// host's view, and kind picks the JUCE parameter class the row must have.
struct Row
{
    int index;
    const char* id;
    const char* name;
    char kind; // 'f' float, 'i' int, 'b' bool
    // Minimum, maximum and step are in the parameter's own units; defaultValue is raw, not
    // normalised, and is converted through the live range before it is compared (see the default
    // check in the first test).
    float minimum, maximum, step, defaultValue;
};

// The host-visible vocabulary, written out independently of the code that builds it.
const Row expectedRows[] = {
    { 0, "input gain", "Input Gain", 'f', -20, 20, 0.1f, 0 },
    { 1, "output gain", "Output Gain", 'f', -24, 24, 0.1f, 0 },
    { 2, "eq2", "eq2", 'f', -6, 6, 0.1f, 0.9000001f },
    { 3, "eq1", "eq1", 'f', -6, 6, 0.1f, 1.4000001f },
    { 4, "reverb", "Reverb", 'f', 0, 1, 0.01f, 0.26f },
    { 5, "chorus mix", "Chorus Mix", 'f', 0, 1, 0.01f, 0 },
    { 6, "compressor", "Compressor", 'f', 0, 1, 0.01f, 0 },
    { 7, "delay mix", "Delay Mix", 'f', 0, 1, 0.01f, 0 },
    { 8, "delay feedback", "Delay Feedback", 'f', 0, 1, 0.01f, 0.3f },
    { 9, "delay timing", "Delay Timing", 'i', 0, 16, 1, 10 },
    { 10, "amp gain", "Amp Gain", 'f', 1, 10, 0.1f, 7 },
    { 11, "boost gain", "Boost Amp Gain", 'f', 1, 10, 0.5f, 1 },
    { 12, "is amp 1", "is amp 1", 'b', 0, 1, 1, 1 },
    { 13, "is eq 1", "is eq 1", 'b', 0, 1, 1, 1 },
    { 14, "is fx 1", "is fx 1", 'b', 0, 1, 1, 0 },
    { 15, "amp smooth", "Amp Smooth", 'b', 0, 1, 1, 0 },
    { 16, "ir selection", "IR Selection", 'i', 0, 18, 1, 3 },
    { 17, "custom ir selection", "Custom IR Selection", 'i', 1, 100, 1, 1 },
    { 18, "model id", "Model Index", 'i', 0, 100, 1, 0 },
    { 19, "noise gate", "Noise Gate", 'f', -100, 0, 0.1f, -72.4f },
    { 20, "p1 state", "P1 State", 'b', 0, 1, 1, 1 },
    { 21, "p2 state", "P2 State", 'b', 0, 1, 1, 0 },
    { 22, "p3 state", "P3 State", 'b', 0, 1, 1, 0 },
    { 23, "p4 state", "P4 State", 'b', 0, 1, 1, 0 },
    { 24, "p5 state", "P5 State", 'b', 0, 1, 1, 0 },
    { 25, "gain state", "Gain State", 'b', 0, 1, 1, 0 },
    { 26, "gate state", "Gate State", 'b', 0, 1, 1, 0 },
    { 27, "eq state", "EQ State", 'b', 0, 1, 1, 0 },
    { 28, "ir visibility", "IR Visibility", 'b', 0, 1, 1, 0 },
    { 29, "reverb state", "Reverb State", 'b', 0, 1, 1, 0 },
    { 30, "delay state", "Delay State", 'b', 0, 1, 1, 0 },
    { 31, "fx state", "FX State", 'b', 0, 1, 1, 0 },
    { 32, "back state", "Back State", 'b', 0, 1, 1, 0 },
    { 33, "is pre gate", "is pre gate", 'b', 0, 1, 1, 0 },
};

// Copies the float's four bytes into an integer, so two floats are compared bit for bit rather
// than by value; memcpy avoids reading one type through a pointer to another.
std::uint32_t bitsOf (float f)
{
    std::uint32_t b;
    std::memcpy (&b, &f, sizeof b);
    return b;
}

using zel::test::LayoutOnlyProcessor;
} // namespace

// Each row is looked up by its index and checked for ID, name, index, identity with the tree's own
// lookup, version hint, automation, range, class and default, so a reordering or a renamed ID
// fails here.
TEST (ParameterTable, LiveTreeHasTheThirtyFourParametersWithTheirIdsNamesRangesAndSteps)
{
    EqAudioProcessor processor;
    const auto& params = processor.getParameters();
    // An ASSERT is used because a shorter list would make params[row.index] read past its end
    // below.
    ASSERT_EQ (params.size(), 34);

    for (const auto& row : expectedRows)
    {
        SCOPED_TRACE (row.id);
        // The cast reaches getParameterID and getNormalisableRange; a null result means the
        // parameter at this index is not ranged, and the test stops rather than dereferencing it.
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (params[row.index]);
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (p->getParameterID(), row.id);
        EXPECT_EQ (p->getName (64), row.name);
        EXPECT_EQ (p->getParameterIndex(), row.index);
        // The same pointer from the ID lookup proves that the ID and the index name one parameter,
        // not two.
        EXPECT_EQ (processor.apvts.getParameter (row.id), p);
        EXPECT_EQ (p->getVersionHint(), 0);
        EXPECT_TRUE (p->isAutomatable());

        const auto& range = p->getNormalisableRange();
        EXPECT_FLOAT_EQ (range.start, row.minimum);
        EXPECT_FLOAT_EQ (range.end, row.maximum);
        // Bool rows must have an interval of 1 whatever step the table holds.
        EXPECT_FLOAT_EQ (range.interval, row.kind == 'b' ? 1.0f : row.step);
        EXPECT_FLOAT_EQ (range.skew, 1.0f);

        switch (row.kind)
        {
            case 'f': EXPECT_NE (dynamic_cast<juce::AudioParameterFloat*> (p), nullptr); break;
            case 'i': EXPECT_NE (dynamic_cast<juce::AudioParameterInt*> (p), nullptr); break;
            default: EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (p), nullptr); break;
        }
        // getDefaultValue is normalised, so the raw default goes through the same range: delay
        // timing's 10 on 0..16 gives 0.625.
        EXPECT_NEAR (p->getDefaultValue(), range.convertTo0to1 (row.defaultValue), 1.0e-6f);
    }
}

TEST (ParameterTable, DefaultsCarryTheirExactFloatBits)
{
    // An EqAudioProcessor starts with the first factory preset's values (amp gain 1.7 in the test
    // below, not the table's 7), so the table defaults are read here from a LayoutOnlyProcessor.
    LayoutOnlyProcessor processor;
    const struct
    {
        const char* id;
        std::uint32_t bits;
    } exact[] = { { "eq2", 0x3F666668u }, { "eq1", 0x3FB33334u }, { "noise gate", 0xC290CCCDu } };

    // These three defaults have no exact decimal form, and EXPECT_FLOAT_EQ below allows a few
    // ULPs, so only the bit pattern pins the exact value that saved states hold.
    for (const auto& e : exact)
        EXPECT_EQ (bitsOf (processor.apvts.getRawParameterValue (e.id)->load()), e.bits) << e.id;

    for (const auto& row : expectedRows)
        EXPECT_FLOAT_EQ (processor.apvts.getRawParameterValue (row.id)->load(), row.defaultValue) << row.id;
}

TEST (ParameterTable, ValuesSnapToTheirStepsAndClampToTheirRanges)
{
    EqAudioProcessor processor;
    // Sets a raw value the way a host does, through the normalised value, then reads back the raw
    // value after JUCE has snapped and clamped it.
    auto set = [&] (const char* id, float raw)
    {
        auto* p = processor.apvts.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (raw));
        return processor.apvts.getRawParameterValue (id)->load();
    };

    // Steps count from the range start: amp gain starts at 1 with a step of 0.1, so 7.33 snaps to
    // 7.3.
    EXPECT_NEAR (set ("amp gain", 7.33f), 7.3f, 1.0e-5f);
    // 3.3 lies 0.3 above 3.0 and 0.2 below 3.5 on boost gain's 0.5 grid, so it snaps up to 3.5.
    EXPECT_NEAR (set ("boost gain", 3.3f), 3.5f, 1.0e-5f);
    // Values outside 0..18 clamp to the nearer end: 19 gives 18 and -4 gives 0.
    EXPECT_FLOAT_EQ (set ("ir selection", 19.0f), 18.0f);
    EXPECT_FLOAT_EQ (set ("ir selection", -4.0f), 0.0f);
    // On a 0.1 grid starting at -100, -72.44 snaps to -72.4.
    EXPECT_NEAR (set ("noise gate", -72.44f), -72.4f, 1.0e-4f);
}

TEST (StateVocabulary, ANewInstanceStartsWithTheFirstFactoryPresetAndItsOwnVersion)
{
    EqAudioProcessor processor;
    const auto& state = processor.apvts.state;
    EXPECT_TRUE (state.hasType (juce::Identifier ("RORadaraDod")));
    EXPECT_EQ (state.getProperty ("version").toString(), "1.0.1") << "written again over the preset's 1.0.0";
    EXPECT_EQ (state.getProperty ("presetPath").toString(), "");
    EXPECT_EQ (state.getProperty ("presetName").toString(), "Neo Soul");
    EXPECT_EQ ((int) state.getProperty ("currentFxMode"), 0);
    EXPECT_EQ (processor.fxMode, 0);
    // Amp gain 1.7 and output gain 10 differ from the table defaults, which shows that the
    // constructor applied the first factory preset rather than the layout defaults.
    EXPECT_NEAR (processor.apvts.getRawParameterValue ("amp gain")->load(), 1.7f, 1.0e-4f);
    EXPECT_NEAR (processor.apvts.getRawParameterValue ("output gain")->load(), 10.0f, 1.0e-4f);
    EXPECT_FLOAT_EQ (processor.apvts.getRawParameterValue ("ir selection")->load(), 10.0f);
    EXPECT_EQ (processor.quickSlotNames[0], "Neo Soul");
    EXPECT_EQ (processor.quickSlotNames[4], "Beautiful Day");

    // The factory presets are in the preset folder.
    const auto folder = processor.presetManager->getFolder();
    // Constructing the processor is expected to write each factory preset into the manager's
    // folder as "<name>.preset".
    for (const auto& name : Service::FactoryPresetNames)
        EXPECT_TRUE (folder.getChildFile (name + ".preset").existsAsFile()) << name;
}

TEST (StateVocabulary, QuickSlotKeysAreNumberedFromOne)
{
    EXPECT_STREQ (StateKeys::quickSlotKey (1), "p1n");
    EXPECT_STREQ (StateKeys::quickSlotKey (5), "p5n");
    // Slot numbers outside 1..5 give an empty string, not a null pointer, since EXPECT_STREQ would
    // treat the two as different.
    EXPECT_STREQ (StateKeys::quickSlotKey (0), "");
    EXPECT_STREQ (StateKeys::quickSlotKey (6), "");
}
