#pragma once

// Drives an EqAudioProcessor the way a host does: layout, prepare, blocks.

#include "processor/EqAudioProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <string>
#include <vector>

namespace zel::test
{
enum class Layout
{
    monoToMono,
    monoToStereo,
    stereoToStereo
};

inline const char* layoutName (Layout l)
{
    switch (l)
    {
        case Layout::monoToMono: return "mono to mono";
        case Layout::monoToStereo: return "mono to stereo";
        default: return "stereo to stereo";
    }
}

inline bool applyLayout (juce::AudioProcessor& p, Layout l)
{
    juce::AudioProcessor::BusesLayout layout;
    const auto mono = juce::AudioChannelSet::mono(), stereo = juce::AudioChannelSet::stereo();
    layout.inputBuses.add (l == Layout::stereoToStereo ? stereo : mono);
    layout.outputBuses.add (l == Layout::monoToMono ? mono : stereo);
    return p.setBusesLayout (layout);
}

inline void setParameter (EqAudioProcessor& p, const char* id, float rawValue)
{
    auto* param = p.apvts.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (rawValue));
}

/** A play head as a host gives one: a position, with or without a tempo, or none at all.
    The delay runs only while the processor has a play head with a position. */
struct TestPlayHead : juce::AudioPlayHead
{
    juce::Optional<double> bpm;
    bool hasPosition = true;

    juce::Optional<PositionInfo> getPosition() const override
    {
        if (! hasPosition)
            return {};
        PositionInfo info;
        info.setBpm (bpm);
        return info;
    }
};

/** Switches off every stage a parameter can switch off (gate, compressor, chorus, delay,
    reverb, cabinet) and sets the tone controls flat, so two processors that differ in one
    setting can be compared sample by sample. The amplifier model and the fixed voicing
    filter stay in the chain. Call before prepareToPlay. The gate is off here, so a test
    of the gate switches it on again itself (tests/processor/ChainStagesTest.cpp). */
inline void neutralise (EqAudioProcessor& p)
{
    setParameter (p, "noise gate", -100.0f);
    setParameter (p, "compressor", 0.0f);
    setParameter (p, "chorus mix", 0.0f);
    setParameter (p, "delay mix", 0.0f);
    setParameter (p, "reverb", 0.0f);
    setParameter (p, "eq1", 0.0f);
    setParameter (p, "eq2", 0.0f);
    setParameter (p, "input gain", 0.0f);
    setParameter (p, "output gain", 0.0f);
    p.apvts.state.setProperty ("lastTouchedDropdown", true, nullptr);
    setParameter (p, "ir selection", 18.0f); // "Off": the factory list follows the parameter at the block
}

/** The state a processor saves with custom cabinet `picked` chosen (the custom list in use;
    its box at "Off" when `off`) and factory cabinet `factoryCabinet` set as well, which must
    not play instead; `setUp` (neutralise, say) first sets the rest. */
inline juce::MemoryBlock customCabinetState (const std::string& picked, bool off = false, int factoryCabinet = 5,
                                             const std::function<void (EqAudioProcessor&)>& setUp = {})
{
    EqAudioProcessor source;
    if (setUp)
        setUp (source);
    setParameter (source, "ir selection", (float) factoryCabinet);
    source.apvts.state.setProperty ("customIR", juce::String (picked), nullptr);
    source.apvts.state.setProperty ("customIrOff", off, nullptr);
    source.apvts.state.setProperty ("lastTouchedDropdown", false, nullptr);
    juce::MemoryBlock block;
    source.getStateInformation (block);
    return block;
}

/** Number of buffer channels a host allocates for the layout (max of ins and outs). */
inline int bufferChannels (const juce::AudioProcessor& p)
{
    return juce::jmax (p.getTotalNumInputChannels(), p.getTotalNumOutputChannels());
}

/** Runs `total` frames through the processor in blocks of `blockSize`, with the input
    given per frame by `input(channel, frame)`, and returns channel 0 and 1 of the output. */
inline std::vector<std::vector<float>> render (EqAudioProcessor& p, int total, int blockSize,
                                               const std::function<float (int, int)>& input)
{
    const int chans = bufferChannels (p);
    std::vector<std::vector<float>> out ((size_t) chans, std::vector<float> ((size_t) total));
    juce::AudioBuffer<float> buffer (chans, blockSize);
    juce::MidiBuffer midi;
    for (int start = 0; start < total; start += blockSize)
    {
        const int n = juce::jmin (blockSize, total - start);
        buffer.setSize (chans, n, false, false, true);
        for (int c = 0; c < chans; ++c)
            for (int i = 0; i < n; ++i)
                buffer.setSample (c, i, c < p.getTotalNumInputChannels() ? input (c, start + i) : 0.0f);
        p.processBlock (buffer, midi);
        for (int c = 0; c < chans; ++c)
            for (int i = 0; i < n; ++i)
                out[(size_t) c][(size_t) (start + i)] = buffer.getSample (c, i);
    }
    return out;
}
} // namespace zel::test
