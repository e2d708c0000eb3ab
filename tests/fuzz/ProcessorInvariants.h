#pragma once

// What every processor fuzzer checks beyond "no crash": when an invariant breaks, the
// target says which and aborts, so libFuzzer keeps the input.

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace zel::fuzz
{
inline void check (bool condition, const juce::String& what)
{
    if (condition)
        return;
    std::fprintf (stderr, "Invariant broken: %s\n", what.toRawUTF8());
    std::abort();
}

inline bool inRange (double v, const juce::NormalisableRange<float>& range)
{
    return std::isfinite (v) && v >= (double) range.start && v <= (double) range.end;
}

/** Every parameter finite and inside its range, normalised and in its own units. */
inline void checkParameters (juce::AudioProcessor& processor, juce::AudioProcessorValueTreeState& apvts)
{
    for (auto* parameter : processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        check (ranged != nullptr, "a parameter without a range");
        const float normalised = ranged->getValue();
        check (std::isfinite (normalised) && normalised >= 0.0f && normalised <= 1.0f,
               ranged->paramID + " normalised " + juce::String (normalised));
        const float raw = apvts.getRawParameterValue (ranged->paramID)->load();
        check (inRange (raw, ranged->getNormalisableRange()), ranged->paramID + " raw " + juce::String (raw));
    }
}

/** In a saved tree (the state the processor would hand a host, as XML reads it back),
    every stored parameter value is a finite number inside its range. */
inline void checkSavedValues (const juce::XmlElement& saved, juce::AudioProcessorValueTreeState& apvts)
{
    for (auto* child : saved.getChildIterator())
    {
        auto* parameter = apvts.getParameter (child->getStringAttribute ("id"));
        if (parameter == nullptr || ! child->hasAttribute ("value"))
            continue;
        // No number the processor writes holds an "n"; "nan" and "inf" do, and JUCE's
        // number reader would take them for 0.
        const auto text = child->getStringAttribute ("value");
        check (inRange (text.getDoubleValue(), parameter->getNormalisableRange()) && ! text.containsIgnoreCase ("n"),
               parameter->paramID + " saved as " + text);
    }
}
} // namespace zel::fuzz
