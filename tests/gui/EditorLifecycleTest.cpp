// Opening and closing the editor while audio runs, also with each of its panels, menus
// and dialogs open: nothing crashes, leaks or stays behind in the processor or on the
// screen, and the audio thread never allocates, locks or waits for it.
// CI also runs this file's tests under AddressSanitizer (test names EditorLifecycle.*).

#include "GuiHarness.h"
#include "AudioThread.h"
#include "UserEvents.h"

#include <gtest/gtest.h>

#include <functional>

using namespace zel::test;

namespace
{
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

struct OpenPanelCase
{
    const char* what;
    std::function<void (EqAudioProcessorEditor&, Pointer&)> open;
    std::function<bool (EqAudioProcessorEditor&)> isOpen;
};

const OpenPanelCase openPanelCases[] = {
    { "the preset panel", openPresetPanel,
      [] (EqAudioProcessorEditor& e) { return e.centralComponents.presetPanel.isShowing(); } },
    { "the preset menu",
      [] (EqAudioProcessorEditor& e, Pointer& pointer)
      {
          openPresetPanel (e, pointer);
          pointer.click (e.centralComponents.presetPanel.nameField);
      },
      [] (EqAudioProcessorEditor& e) { return openMenuWindow() != nullptr && e.centralComponents.presetPanel.nameField.menuOpen; } },
    { "the save dialog",
      [] (EqAudioProcessorEditor& e, Pointer& pointer)
      {
          openPresetPanel (e, pointer);
          pointer.click (e.centralComponents.presetPanel.saveLink);
      },
      [] (EqAudioProcessorEditor&) { return openFileDialog() != nullptr; } },
    { "the tuner panel", [] (EqAudioProcessorEditor& e, Pointer& pointer) { pointer.click (e.tunerButton); },
      [] (EqAudioProcessorEditor& e) { return e.tunerPanel.isShowing(); } },
    { "the impulse-response menu",
      [] (EqAudioProcessorEditor& e, Pointer& pointer)
      {
          pointer.click (e.centralComponents.irButton);
          pointer.click (e.centralComponents.irNameField);
      },
      [] (EqAudioProcessorEditor& e) { return openMenuWindow() != nullptr && e.centralComponents.irNameField.menuOpen; } },
    { "the impulse-response file dialog",
      [] (EqAudioProcessorEditor& e, Pointer& pointer)
      {
          pointer.click (e.centralComponents.irButton);
          pointer.click (e.centralComponents.loadIrLink);
      },
      [] (EqAudioProcessorEditor&) { return openFileDialog() != nullptr; } },
};

TEST (EditorLifecycle, ClosesWithEachPanelMenuAndDialogOpenWhileAudioRuns)
{
    // The standalone program's settings dialog needs the standalone holder; the
    // StandaloneWindow test opens and closes it in the built program.
    const bool guarded = audioThreadGuardIsLinked();
    PresetFolderScope presets;
    auto processor = std::make_unique<EqAudioProcessor>();
    processor->prepareToPlay (48000.0, 256);

    AudioThread audio (*processor);
    for (int round = 0; round < 4; ++round)
        for (const auto& c : openPanelCases)
        {
            SCOPED_TRACE (testing::Message() << c.what << ", round " << round);
            std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditorIfNeeded());
            auto& e = dynamic_cast<EqAudioProcessorEditor&> (*editor);
            e.setTopLeftPosition (40, 40);
            e.addToDesktop (0);
            e.setVisible (true);
            pumpMessages (5);
            {
                Pointer pointer (e);
                c.open (e, pointer);
            }
            ASSERT_TRUE (pumpUntil ([&] { return c.isOpen (e); }, 3000)) << "it did not open";
            ASSERT_TRUE (audio.runBlocks (20)) << "the audio thread stalled";

            editor.reset(); // the host closes the window with it open
            EXPECT_EQ (processor->getActiveEditor(), nullptr);
            EXPECT_TRUE (pumpUntil ([] { return juce::Desktop::getInstance().getNumComponents() == 0; }))
                << "a window outlived the editor: " << juce::Desktop::getInstance().getComponent (0)->getName();
            EXPECT_FALSE (processor->tunerEnabled.load()) << "the tuner closed with the window";
            EXPECT_FALSE (processor->tunerMute.load());
        }
    ASSERT_TRUE (audio.runBlocks (20));
    audio.stop();

    if (guarded)
    {
        EXPECT_EQ (audio.counts.total(), 0) << "allocations " << audio.counts.allocations << ", frees "
                                            << audio.counts.frees << ", locks " << audio.counts.locks
                                            << ", file calls " << audio.counts.fileCalls;
    }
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
    for (const char* id : { "amp gain", "input gain", "output gain", "eq1", "p1 state", "gain state", "is amp 1",
                            "is eq 1", "is pre gate", "ir selection" })
        processor->apvts.getParameter (id)->setValueNotifyingHost (0.3f);
    processor->apvts.state.setProperty ("lastBottomButton", 2, nullptr);
    processor->apvts.state.setProperty ("lastPresetButton", 4, nullptr);
    processor->factoryIrBox.setSelectedId (4, juce::sendNotificationSync);
    juce::MemoryBlock saved;
    processor->getStateInformation (saved);
    processor->setStateInformation (saved.getData(), (int) saved.getSize()); // its change message finds no editor
    pumpMessages (30);
}
} // namespace
