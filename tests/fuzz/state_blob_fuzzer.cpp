// libFuzzer target: a plug-in state blob from a host, restored on a prepared processor,
// then one block of audio. Beyond "no crash" every input must leave every parameter
// finite and inside its range, the output finite, and a state that saves again.

#include "processor/EqAudioProcessor.h"
#include "processor/StoredXml.h"
#include "ProcessorInvariants.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <unistd.h>

namespace
{
constexpr int blockSize = 64;

struct Instance
{
    Instance()
    {
        // Factory presets are written at construction: into a scratch folder, never the user's.
        const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                .getChildFile ("zel-fuzz-state-presets-" + juce::String ((int) ::getpid()));
        ::setenv (Service::presetFolderVariable, folder.getFullPathName().toRawUTF8(), 1);
        processor = std::make_unique<EqAudioProcessor>();
        processor->prepareToPlay (48000.0, blockSize);
        processor->getStateInformation (baseline);
        for (int i = 0; i < blockSize; ++i)
            tone[i] = 0.3f * (float) std::sin (0.05 * i);
    }

    juce::ScopedJuceInitialiser_GUI juce;
    std::unique_ptr<EqAudioProcessor> processor;
    juce::MemoryBlock baseline;
    float tone[blockSize] {};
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
    auto& p = *instance.processor;

    // Every input starts from the same state, so a finding reproduces on its own.
    p.setStateInformation (instance.baseline.getData(), (int) instance.baseline.getSize());
    p.setStateInformation (data, (int) std::min<std::size_t> (size, 1 << 24));
    zel::fuzz::checkParameters (p, p.apvts);

    juce::AudioBuffer<float> buffer (2, blockSize);
    for (int c = 0; c < 2; ++c)
        buffer.copyFrom (c, 0, instance.tone, blockSize);
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < blockSize; ++i)
            check (std::isfinite (buffer.getSample (c, i)), "output sample " + juce::String (i));

    // What is saved now is a state the processor reads back.
    juce::MemoryBlock saved;
    p.getStateInformation (saved);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    check (xml != nullptr, "saved state");
    zel::fuzz::checkSavedValues (*xml, p.apvts);
    // The processor's own reader takes it back too: whatever came in, what the state keeps
    // stays within the stored-XML bounds.
    check (parseStoredXml (juce::String::fromUTF8 (static_cast<const char*> (saved.getData()) + 8, (int) saved.getSize() - 9)) != nullptr,
           "saved state within the stored-XML bounds");
    return 0;
}
