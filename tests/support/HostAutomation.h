#pragma once

// A host playing back automation: before each block it sets, through the parameters
// only, every value whose time has come, then hands the processor the block. Between
// blocks it turns the message loop or not, as an offline bounce does not.

#include "support/AudioThreadGuard.h"
#include "support/MessageLoop.h"
#include "support/ProcessorHarness.h"

#include <functional>
#include <string>
#include <vector>

namespace zel::test
{
struct AutomationPoint
{
    int frame;          ///< first frame the value applies to (taken at the block that holds it)
    std::string id;     ///< parameter id
    float value;        ///< in the parameter's own units
};

enum class MessageLoopBetweenBlocks
{
    none,   ///< an offline bounce: no message-loop turn at all
    pumped  ///< a real-time host: the message thread runs between blocks
};

/** One block as the host hands it; with `audioCounts`, what the call does on the audio
    thread is added there. */
inline void processCounting (EqAudioProcessor& p, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi,
                             AudioThreadCounts* audioCounts)
{
    if (audioCounts == nullptr)
    {
        p.processBlock (buffer, midi);
        return;
    }
    ScopedAudioThread audio;
    p.processBlock (buffer, midi);
    const auto c = audio.counts();
    audioCounts->allocations += c.allocations;
    audioCounts->frees += c.frees;
    audioCounts->locks += c.locks;
    audioCounts->fileCalls += c.fileCalls;
}

/** Renders `total` frames in blocks of `blockSize`, applying `points` (sorted by frame)
    at the start of the block that holds their frame; returns channel 0 and 1. With
    `audioCounts`, what the block calls do on the audio thread is added there (the host's
    parameter changes between blocks are not the audio thread's). */
inline std::vector<std::vector<float>> renderAutomation (EqAudioProcessor& p, int total, int blockSize,
                                                         const std::vector<AutomationPoint>& points,
                                                         const std::function<float (int, int)>& input,
                                                         MessageLoopBetweenBlocks loop,
                                                         AudioThreadCounts* audioCounts = nullptr)
{
    const int chans = bufferChannels (p);
    std::vector<std::vector<float>> out ((size_t) chans, std::vector<float> ((size_t) total));
    juce::AudioBuffer<float> buffer (chans, blockSize);
    juce::MidiBuffer midi;
    size_t next = 0;
    for (int start = 0; start < total; start += blockSize)
    {
        const int n = juce::jmin (blockSize, total - start);
        while (next < points.size() && points[next].frame < start + n)
        {
            setParameter (p, points[next].id.c_str(), points[next].value);
            ++next;
        }
        buffer.setSize (chans, n, false, false, true);
        for (int c = 0; c < chans; ++c)
            for (int i = 0; i < n; ++i)
                buffer.setSample (c, i, c < p.getTotalNumInputChannels() ? input (c, start + i) : 0.0f);
        processCounting (p, buffer, midi, audioCounts);
        for (int c = 0; c < chans; ++c)
            for (int i = 0; i < n; ++i)
                out[(size_t) c][(size_t) (start + i)] = buffer.getSample (c, i);
        if (loop == MessageLoopBetweenBlocks::pumped)
            pumpMessages (1);
    }
    return out;
}
} // namespace zel::test
