#pragma once

// A host's audio thread for editor tests: blocks of a sine run through the processor on
// a thread of its own, marked for the allocation guard, while the test clicks the window
// on the message thread.

#include "processor/EqAudioProcessor.h"
#include "support/AudioThreadGuard.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <thread>

namespace zel::test
{
/** Runs 256-frame stereo blocks of a sine at `hz` (changeable while it runs) through
    the processor until stopped; `counts` holds what the guard saw once it stopped. */
class AudioThread
{
public:
    explicit AudioThread (EqAudioProcessor& p, double frequency = 110.0) : hz (frequency), processor (p)
    {
        thread = std::thread ([this] { run(); });
    }

    ~AudioThread() { stop(); }

    void stop()
    {
        running = false;
        if (thread.joinable())
            thread.join();
    }

    /** Lets the thread run `n` more blocks (false when it did not within `timeoutMs`;
        the message loop runs meanwhile, so the editor's timers and async updates do too). */
    bool runBlocks (int n, int timeoutMs = 5000)
    {
        const auto target = blocks.load() + n;
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
        while (blocks.load() < target)
        {
            if (juce::Time::getMillisecondCounter() > end)
                return false;
            juce::MessageManager::getInstance()->runDispatchLoopUntil (2);
        }
        return true;
    }

    std::atomic<double> hz;
    AudioThreadCounts counts;
    std::atomic<std::int64_t> blocks { 0 };

private:
    void run()
    {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        double phase = 0.0;
        ScopedAudioThread guard;
        while (running)
        {
            const double step = 2.0 * juce::MathConstants<double>::pi * hz.load() / 48000.0;
            for (int i = 0; i < buffer.getNumSamples(); ++i)
            {
                const auto s = (float) (0.3 * std::sin (phase));
                phase = std::fmod (phase + step, 2.0 * juce::MathConstants<double>::pi);
                buffer.setSample (0, i, s);
                buffer.setSample (1, i, s);
            }
            processor.processBlock (buffer, midi);
            ++blocks;
            std::this_thread::yield();
        }
        counts = guard.counts();
    }

    EqAudioProcessor& processor;
    std::atomic<bool> running { true };
    std::thread thread;
};
} // namespace zel::test
