#pragma once

// For tests linking the shared code (ZelTrune): a processor that holds nothing
// but the real parameter layout and state type.

#include "processor/ParameterIds.h"
#include "processor/StateKeys.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace zel::test
{
/** A bare processor carrying only the parameter layout, so raw values right after
    construction are the layout's own defaults and the state tree is the real one. */
struct LayoutOnlyProcessor : juce::AudioProcessor
{
    LayoutOnlyProcessor() : apvts (*this, nullptr, StateKeys::stateType, ParameterIds::createParameterLayout()) {}
    const juce::String getName() const override { return {}; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override { return 0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}
    juce::AudioProcessorValueTreeState apvts;
};
} // namespace zel::test
