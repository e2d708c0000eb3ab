/*
 * Describes every host parameter in one table and builds the JUCE parameter layout from it, plus
 * the input gain's text conversions. all() builds its table once and returns it;
 * createParameterLayout walks it in order, so a parameter's host index is its position in that
 * table. The input gain is shown as the level it applies, twice its stored value in dB, and text
 * typed for it is halved back into a stored value.
 */
#include "processor/ParameterIds.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace ParameterIds
{
namespace
{
// memcpy reproduces the exact 32-bit pattern as a float without breaking aliasing rules, so a
// default matches stored values bit for bit.
float floatFromBits (std::uint32_t bits) noexcept
{
    float f;
    std::memcpy (&f, &bits, sizeof f);
    return f;
}

Spec floating (const char* id, const char* name, float lo, float hi, float step, float def)
{
    return { id, name, Kind::floating, lo, hi, step, def };
}
// Integer bounds and default are kept as floats with step 1; the small values used here convert
// back to int exactly.
Spec integer (const char* id, const char* name, int lo, int hi, int def)
{
    return { id, name, Kind::integer, (float) lo, (float) hi, 1.0f, (float) def };
}
// A boolean's default is stored as exactly 1 or 0, which createParameterLayout reads back with a
// 0.5 threshold.
Spec boolean (const char* id, const char* name, bool def)
{
    return { id, name, Kind::boolean, 0.0f, 1.0f, 1.0f, def ? 1.0f : 0.0f };
}
} // namespace

// The function-local static is built once, on the first call, and the returned reference stays
// valid afterwards; its order is the host order.
const std::vector<Spec>& all()
{
    // The tone and gate defaults are stored with exact bit patterns: saved states
    // from the field compare against them.
    static const std::vector<Spec> specs {
        floating (inputGain, "Input Gain", -20.0f, 20.0f, 0.1f, 0.0f),
        floating (outputGain, "Output Gain", -24.0f, 24.0f, 0.1f, 0.0f),
        floating (eq2, "eq2", -6.0f, 6.0f, 0.1f, floatFromBits (0x3F666668u)),
        floating (eq1, "eq1", -6.0f, 6.0f, 0.1f, floatFromBits (0x3FB33334u)),
        floating (reverb, "Reverb", 0.0f, 1.0f, 0.01f, 0.26f),
        floating (chorusMix, "Chorus Mix", 0.0f, 1.0f, 0.01f, 0.0f),
        floating (compressor, "Compressor", 0.0f, 1.0f, 0.01f, 0.0f),
        floating (delayMix, "Delay Mix", 0.0f, 1.0f, 0.01f, 0.0f),
        floating (delayFeedback, "Delay Feedback", 0.0f, 1.0f, 0.01f, 0.3f),
        integer (delayTiming, "Delay Timing", 0, 16, 10),
        floating (ampGain, "Amp Gain", 1.0f, 10.0f, 0.1f, 7.0f),
        floating (boostGain, "Boost Amp Gain", 1.0f, 10.0f, 0.5f, 1.0f),
        boolean (isAmp1, "is amp 1", true),
        boolean (isEq1, "is eq 1", true),
        boolean (isFx1, "is fx 1", false),
        boolean (ampSmooth, "Amp Smooth", false),
        integer (irSelection, "IR Selection", 0, 18, 3),
        integer (customIrSelection, "Custom IR Selection", 1, 100, 1),
        integer (modelId, "Model Index", 0, 100, 0),
        floating (noiseGate, "Noise Gate", -100.0f, 0.0f, 0.1f, floatFromBits (0xC290CCCDu)),
        boolean (p1State, "P1 State", true),
        boolean (p2State, "P2 State", false),
        boolean (p3State, "P3 State", false),
        boolean (p4State, "P4 State", false),
        boolean (p5State, "P5 State", false),
        boolean (gainState, "Gain State", false),
        boolean (gateState, "Gate State", false),
        boolean (eqState, "EQ State", false),
        boolean (irVisibility, "IR Visibility", false),
        boolean (reverbState, "Reverb State", false),
        boolean (delayState, "Delay State", false),
        boolean (fxState, "FX State", false),
        boolean (backState, "Back State", false),
        boolean (isPreGate, "is pre gate", false),
    };
    return specs;
}

float inputGainLevelDb (float storedValue) noexcept
{
    // A stored value of 6 gives 12 dB, and -10 gives -20 dB.
    return 2.0f * storedValue;
}

namespace
{
// Example: db 12.34 gives 123 tenths, which reads "12.3 dB"; with maximumLength 4 it reads "12.3".
// A maximumLength of 0 or below keeps the whole text.
juce::String levelText (float db, int maximumLength)
{
    // Rounded to the tenth first, so a level just below zero never reads "-0.0 dB".
    auto tenths = std::round (db * 10.0f);
    // -0.0 compares equal to 0.0, so this replaces a negative zero (from, say, -0.04 dB) with a
    // positive one.
    if (tenths == 0.0f)
        tenths = 0.0f;
    const auto text = juce::String ((double) tenths / 10.0, 1) + " dB";
    return maximumLength > 0 ? text.substring (0, maximumLength) : text;
}
} // namespace

juce::String inputGainText (float storedValue, int maximumLength)
{
    return levelText (inputGainLevelDb (storedValue), maximumLength);
}

float inputGainFromText (const juce::String& text)
{
    // "12 dB" reads as 12 and stores 6; text with no leading number reads as 0.
    return text.trim().getFloatValue() / 2.0f;
}

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    for (const auto& s : all())
    {
        // Every parameter is given version hint 0.
        const juce::ParameterID pid { s.id, 0 };
        switch (s.kind)
        {
            case Kind::floating:
            {
                // The two gains' texts tell the level they apply, in dB (the output gain's
                // stored value is that level); the others use the default texts.
                auto attributes = juce::AudioParameterFloatAttributes();
                // Wrapping the id in juce::String compares the characters rather than the pointer
                // addresses.
                if (juce::String (s.id) == inputGain)
                    attributes = attributes.withStringFromValueFunction ([] (float v, int length) { return inputGainText (v, length); })
                                     .withValueFromStringFunction ([] (const juce::String& text) { return inputGainFromText (text); });
                else if (juce::String (s.id) == outputGain)
                    attributes = attributes.withStringFromValueFunction ([] (float v, int length) { return levelText (v, length); })
                                     .withValueFromStringFunction ([] (const juce::String& text) { return text.trim().getFloatValue(); });
                // Skew 1 gives a linear range, and the step snaps values, e.g. to 0.1 dB for the
                // gains.
                layout.add (std::make_unique<juce::AudioParameterFloat> (
                    pid, s.name, juce::NormalisableRange<float> (s.minimum, s.maximum, s.step, 1.0f, false),
                    s.defaultValue, attributes));
                break;
            }
            case Kind::integer:
                layout.add (std::make_unique<juce::AudioParameterInt> (pid, s.name, (int) s.minimum, (int) s.maximum,
                                                                       (int) s.defaultValue));
                break;
            case Kind::boolean:
                // The default is stored as 0 or 1, so the 0.5 threshold turns it back into the
                // flag.
                layout.add (std::make_unique<juce::AudioParameterBool> (pid, s.name, s.defaultValue > 0.5f));
                break;
        }
    }
    return layout;
}
} // namespace ParameterIds
