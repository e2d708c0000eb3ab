// libFuzzer target: a preset file as the preset manager reads it from the preset folder.
// Beyond "no crash" every input must leave every parameter finite and inside its range,
// the values the state would save finite and in range too, and a refused file must leave
// the state as it was.

#include "processor/ParameterValues.h"
#include "processor/PresetManager.h"
#include "processor/StateKeys.h"
#include "processor/StoredXml.h"
#include "ProcessorInvariants.h"
#include "support/LayoutOnlyProcessor.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <cstdint>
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
        reset();
        before = processor.apvts.copyState().toXmlString();
    }

    // Every input starts from the same state, so a finding reproduces on its own.
    void reset()
    {
        processor.apvts.replaceState (baseline.createCopy());
        ParameterValues::applyExactValues (processor.apvts, baseline);
    }

    juce::ScopedJuceInitialiser_GUI juce;
    zel::test::LayoutOnlyProcessor processor;
    juce::File folder;
    Service::PresetManager manager;
    juce::ValueTree baseline;
    juce::String before; // the state after reset(), as text
};

using zel::fuzz::check;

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

    instance.reset();

    const auto file = instance.manager.fileForPreset ("Fuzzed");
    check (file.replaceWithData (data, size), "preset file written");
    const bool loaded = instance.manager.loadPreset ("Fuzzed");
    if (! loaded)
        check (apvts.copyState().toXmlString() == instance.before, "a refused preset changed the state");

    zel::fuzz::checkParameters (instance.processor, apvts);
    for (auto* parameter : instance.processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            check (zel::fuzz::inRange (ParameterValues::exactValueOf (*ranged), ranged->getNormalisableRange()),
                   ranged->paramID + " exact value");

    auto state = apvts.copyState();
    ParameterValues::writeExactValues (state, apvts);
    zel::fuzz::checkSavedValues (*state.createXml(), apvts);

    if (loaded)
    {
        // The user's setup survives any preset.
        check ((double) state.getProperty (StateKeys::size) == 0.5, "the window size survives a preset");
        check (state.getProperty (StateKeys::p3n).toString() == "Kept", "the quick slots survive a preset");
        check (instance.manager.getCurrentPreset() == "Fuzzed", "the loaded preset is the current one");
        // What the state keeps of any preset saves as a preset the reader takes back.
        check (parseStoredXml (state.createXml()->toString()) != nullptr, "saved state within the stored-XML bounds");
    }
    return 0;
}
