// Opening and closing the editor while audio runs: nothing crashes, leaks or stays
// behind in the processor, and the audio thread never allocates, locks or waits for it.
// CI also runs this file's tests under AddressSanitizer (test names EditorLifecycle.*).

#include "GuiHarness.h"
#include "support/AudioThreadGuard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

using namespace zel::test;

namespace
{
/** Runs blocks of a guitar-like tone through the processor on a thread of its own,
    marked as the audio thread, until stopped. */
class AudioThread
{
public:
    explicit AudioThread (EqAudioProcessor& p) : processor (p)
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

    AudioThreadCounts counts;
    std::atomic<int> blocks { 0 };

private:
    void run()
    {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        double phase = 0.0;
        ScopedAudioThread guard;
        while (running)
        {
            for (int i = 0; i < buffer.getNumSamples(); ++i)
            {
                const auto s = (float) (0.3 * std::sin (phase));
                phase += 2.0 * juce::MathConstants<double>::pi * 110.0 / 48000.0;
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

TEST (EditorLifecycle, OpensAndCloses200TimesWhileAudioRuns)
{
    // Under a sanitizer the guard steps aside (the sanitizer brings its own allocator):
    // the rounds then look for crashes, leaks and use after free instead.
    const bool guarded = audioThreadGuardIsLinked();
#if ! defined(__SANITIZE_ADDRESS__) && ! defined(__SANITIZE_THREAD__)
    ASSERT_TRUE (guarded);
#endif
    auto processor = std::make_unique<EqAudioProcessor>();
    processor->prepareToPlay (48000.0, 256);

    AudioThread audio (*processor);
    for (int i = 0; i < 200; ++i)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditorIfNeeded());
        ASSERT_NE (dynamic_cast<EqAudioProcessorEditor*> (editor.get()), nullptr);
        auto& e = static_cast<EqAudioProcessorEditor&> (*editor);

        // Every few rounds the window goes on screen and a user does something.
        if (i % 10 == 0)
        {
            e.addToDesktop (0);
            e.setVisible (true);
            Pointer pointer (e);
            pointer.click (e.tunerButton);                          // tuner on
            pointer.click (*e.centralComponents.bottomButtons[i % 5]); // a section
            processor->apvts.getParameter ("amp gain")->setValueNotifyingHost ((float) (i % 7) / 7.0f);
        }
        pumpMessages (2); // timers and async updates run against the open editor
        editor.reset();
        EXPECT_EQ (processor->getActiveEditor(), nullptr);
    }
    pumpMessages (20);
    EXPECT_GT (audio.blocks.load(), 0);
    audio.stop();

    const auto counts = audio.counts;
    if (guarded)
    {
        EXPECT_EQ (counts.allocations, 0);
        EXPECT_EQ (counts.frees, 0);
        EXPECT_EQ (counts.locks, 0) << "the editor never makes the audio thread wait";
        EXPECT_EQ (counts.fileCalls, 0);
    }

    // Closing the window with the tuner open stopped it.
    EXPECT_FALSE (processor->tunerEnabled.load());
    EXPECT_FALSE (processor->tunerMute.load());
}

TEST (EditorLifecycle, LeavesNothingBehindInTheProcessor)
{
    auto processor = std::make_unique<EqAudioProcessor>();
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditorIfNeeded());
        auto& panel = static_cast<EqAudioProcessorEditor&> (*editor).centralComponents;
        EXPECT_EQ (processor->factoryIrBox.getParentComponent(), &panel);
        EXPECT_TRUE (processor->factoryIrBox.onChange != nullptr);
    }

    // The boxes outlive the editor: intact, without a parent, a look-and-feel or a
    // callback into the gone panel.
    for (auto* box : { &processor->factoryIrBox, &processor->customIrBox })
    {
        EXPECT_EQ (box->getParentComponent(), nullptr);
        EXPECT_EQ (&box->getLookAndFeel(), &juce::LookAndFeel::getDefaultLookAndFeel());
        EXPECT_TRUE (box->onChange == nullptr);
    }
    EXPECT_EQ (processor->factoryIrBox.getNumItems(), 19);

    // Parameter changes, state properties and box selections reach no listener of the gone
    // editor (under AddressSanitizer a dangling one would be a use after free).
    for (const char* id : { "amp gain", "input gain", "output gain", "eq1", "p1 state", "gain state" })
        processor->apvts.getParameter (id)->setValueNotifyingHost (0.3f);
    processor->apvts.state.setProperty ("lastBottomButton", 2, nullptr);
    processor->apvts.state.setProperty ("lastPresetButton", 4, nullptr);
    processor->factoryIrBox.setSelectedId (4, juce::sendNotificationSync);
    processor->restoreEditorBottomButton(); // no editor: does nothing
    pumpMessages (30);
}
} // namespace
