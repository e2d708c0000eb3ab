// libFuzzer target: a preset file as the preset manager reads it from the preset folder.
// Beyond "no crash" every input must leave every parameter finite and inside its range,
// the values the state would save finite and in range too, and a refused file must leave
// the state as it was.

#include "processor/ParameterValues.h"
#include "processor/PresetManager.h"
#include "processor/StateKeys.h"
#include "support/LayoutOnlyProcessor.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace
{
struct Instance
{
    Instance()
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getChildFile ("zel-fuzz-presets-" + juce::String ((int) ::getpid()))),
          manager (processor.apvts, folder)
    {
        processor.apvts.state.setProperty (StateKeys::size, 0.5, nullptr);
        processor.apvts.state.setProperty (StateKeys::p3n, "Kept", nullptr);
        baseline = processor.apvts.copyState();
    }

    juce::ScopedJuceInitialiser_GUI juce;
    zel::test::LayoutOnlyProcessor processor;
    juce::File folder;
    Service::PresetManager manager;
    juce::ValueTree baseline;
};

/** An invariant: when it does not hold, say which and stop (libFuzzer keeps the input). */
void check (bool condition, const juce::String& what = {})
{
    if (condition)
        return;
    std::fprintf (stderr, "Invariant broken: %s\n", what.toRawUTF8());
    std::abort();
}

// Built once, before the first input (and its time limit): constructing the processor
// is what every host does once, not per state. Never destroyed: the process ends.
Instance* instancePointer = nullptr;
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    instancePointer = new Instance();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    auto& instance = *instancePointer;
    auto& apvts = instance.processor.apvts;

    apvts.replaceState (instance.baseline.createCopy());
    ParameterValues::applyExactValues (apvts, instance.baseline);
    const auto before = apvts.copyState().toXmlString();

    const auto file = instance.manager.fileForPreset ("Fuzzed");
    check (file.replaceWithData (data, size));
    const bool loaded = instance.manager.loadPreset ("Fuzzed");
    if (! loaded)
        check (apvts.copyState().toXmlString() == before);

    for (auto* parameter : instance.processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        check (ranged != nullptr);
        const auto& range = ranged->getNormalisableRange();
        const float raw = apvts.getRawParameterValue (ranged->paramID)->load();
        check (std::isfinite (raw) && raw >= range.start && raw <= range.end);
        const float exact = ParameterValues::exactValueOf (*ranged);
        check (std::isfinite (exact) && exact >= range.start && exact <= range.end);
    }

    const auto state = apvts.copyState();
    for (const auto& child : state)
        if (child.hasType ("PARAM") && apvts.getParameter (child.getProperty ("id").toString()) != nullptr
            && child.hasProperty ("value"))
        {
            const auto v = (double) child.getProperty ("value");
            const auto& range = apvts.getParameter (child.getProperty ("id").toString())->getNormalisableRange();
            check (std::isfinite (v) && v >= range.start && v <= range.end);
        }

    if (loaded)
    {
        // The user's setup survives any preset.
        check ((double) state.getProperty (StateKeys::size) == 0.5);
        check (state.getProperty (StateKeys::p3n).toString() == "Kept");
        check (instance.manager.getCurrentPreset() == "Fuzzed");
    }
    return 0;
}
