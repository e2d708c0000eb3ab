// Message-thread time of an open editor at scale 1.0, per second: one hundred of its
// 10 ms timer ticks with every repaint they cause (painted and sent to the X server), as
// the thread's CPU time, with the ticks spaced 10 ms apart as the timer spaces them.
// Idle: no audio, so the levels stand still. Playing: a tone runs through the processor
// on another thread and the meters move. Needs an X display (xvfb-run -a build/bench/gui_bench).

#include "gui/EqAudioProcessorEditor.h"
#include "processor/EqAudioProcessor.h"
#include "support/XServerAtoms.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <ctime>
#include <thread>

namespace
{
double threadSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1e-9 * (double) t.tv_nsec;
}

void openEditor (benchmark::State& state, bool playing)
{
    zel::test::internWindowManagerAtoms();
    juce::ScopedJuceInitialiser_GUI juce;
    EqAudioProcessor processor;
    processor.prepareToPlay (48000.0, 256);
    processor.scale = 1.0;

    std::atomic<bool> running { playing };
    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        double phase = 0.0;
        while (running)
        {
            for (int i = 0; i < 256; ++i)
            {
                const auto s = (float) (0.3 * std::sin (phase));
                phase += 2.0 * juce::MathConstants<double>::pi * 110.0 / 48000.0;
                buffer.setSample (0, i, s);
                buffer.setSample (1, i, s);
            }
            processor.processBlock (buffer, midi);
            std::this_thread::sleep_for (std::chrono::microseconds (5333)); // real time at 48 kHz
        }
    });

    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
        editor->addToDesktop (0);
        editor->setVisible (true);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (500); // first full paint

        auto* peer = editor->getPeer();
        auto& timer = static_cast<juce::Timer&> (static_cast<EqAudioProcessorEditor&> (*editor));
        timer.stopTimer(); // the ticks below stand in for it
        double busy = 0.0;
        for (auto _ : state)
        {
            double spent = 0.0;
            for (int tick = 0; tick < 100; ++tick)
            {
                const double before = threadSeconds();
                timer.timerCallback();
                peer->performAnyPendingRepaintsNow();
                spent += threadSeconds() - before;
                std::this_thread::sleep_for (std::chrono::milliseconds (10));
            }
            busy += spent;
            state.SetIterationTime (spent);
        }
        state.counters["msg_thread_ms_per_s"] = benchmark::Counter (1000.0 * busy / (double) state.iterations());
        state.counters["share_of_one_core"] = benchmark::Counter (busy / (double) state.iterations());
    }

    running = false;
    audio.join();
}

void IdleEditorAtScale1 (benchmark::State& state) { openEditor (state, false); }
void PlayingEditorAtScale1 (benchmark::State& state) { openEditor (state, true); }
} // namespace

BENCHMARK (IdleEditorAtScale1)->UseManualTime()->Iterations (5)->Unit (benchmark::kMillisecond);
BENCHMARK (PlayingEditorAtScale1)->UseManualTime()->Iterations (5)->Unit (benchmark::kMillisecond);
