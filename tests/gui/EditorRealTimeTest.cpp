// The audio thread while a person uses the open editor: presets loaded with the preset
// panel's arrows and the quick slots, cabinets stepped with "<" and ">", and the tuner
// reading a played note. A host's audio thread runs blocks meanwhile and must never
// allocate, free, lock, wait or touch a file (the allocation guard counts every such call).

#include "AudioThread.h"
#include "GuiHarness.h"
#include "support/WavFileBuilder.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace zel::test;

namespace
{
class EditorRealTime : public EditorFixture
{
protected:
    /** Clicks `target`, then lets the audio thread play on with what the click changed. */
    void clickAndPlay (juce::Component& target, AudioThread& audio)
    {
        pointer->click (target);
        ASSERT_TRUE (audio.runBlocks (40)) << "the audio thread stalled";
    }

    void closePresetPanel()
    {
        for (int i = 0; i < 3 && panel().presetPanel.isVisible(); ++i)
            pointer->click (*panel().presetButtons[(int) property ("lastPresetButton")]);
        ASSERT_FALSE (panel().presetPanel.isVisible());
    }

    PresetFolderScope presets; // before the processor, which writes the factory presets there
    TempFolder cabinets;
};

TEST_F (EditorRealTime, TheAudioThreadNeverAllocatesOrWaitsWhilePresetsLoadCabinetsChangeAndTheTunerRuns)
{
    if (! audioThreadGuardIsLinked())
        GTEST_SKIP() << "the allocation guard steps aside under sanitizers (they bring their own allocator)";
    ASSERT_EQ (processor->presetManager->getFolder(), presets.folder);

    const auto wav = WavFileBuilder()
                         .format (WavFormat::pcm (48000, 16))
                         .data (WavFileBuilder::pcm16 ({ 0.9f, 0.4f, 0.1f, -0.05f, 0.02f }))
                         .build();
    const juce::File userCabinet (cabinets.write ("Room Cab.wav", wav));

    AudioThread audio (*processor);
    ASSERT_TRUE (audio.runBlocks (40));

    // Presets: ">" three times and "<" twice in the preset panel, each one the list's neighbour.
    openPresetPanel (*editor, *pointer);
    ASSERT_TRUE (panel().presetPanel.isVisible());
    const auto list = processor->presetManager->listAllPresets();
    ASSERT_GE (list.size(), 6);
    auto& manager = *processor->presetManager;
    for (int direction : { 1, 1, 1, -1, -1 })
    {
        const auto before = list.indexOf (manager.getCurrentPreset());
        clickAndPlay (direction > 0 ? panel().presetPanel.nextLink : panel().presetPanel.previousLink, audio);
        const auto expected = list[(before + direction + list.size()) % list.size()];
        EXPECT_EQ (manager.getCurrentPreset(), expected) << "from " << list[before];
        EXPECT_EQ (panel().presetPanel.nameField.text, expected);
    }

    // Quick slots 2 to 5, each holding another preset.
    for (int slot = 1; slot < 5; ++slot)
        processor->quickSlotNames[(size_t) slot] = list[list.size() - slot];
    for (int slot = 1; slot < 5; ++slot)
    {
        clickAndPlay (*panel().presetButtons[slot], audio);
        EXPECT_EQ (manager.getCurrentPreset(), list[list.size() - slot]) << "slot " << slot + 1;
    }

    // Cabinets: a user file from "LOAD IR"'s dialog, then ">" through the user list's Off,
    // every factory response and the factory Off back to the user file, and "<" back again.
    pointer->click (panel().irButton);
    closePresetPanel();
    ASSERT_TRUE (panel().irNameField.isShowing());
    panel().handleIrFileChosen (userCabinet);
    ASSERT_TRUE (audio.runBlocks (40));
    ASSERT_EQ (panel().irNameField.text, "Room Cab");
    juce::StringArray expected { "Off" };
    for (int i = 1; i <= 18; ++i)
        expected.add ("Zel " + juce::String (i));
    expected.addArray ({ "Off", "Room Cab", "Off" });
    juce::StringArray names;
    for (int i = 0; i < expected.size(); ++i)
    {
        clickAndPlay (panel().nextIrLink, audio);
        names.add (panel().irNameField.text);
    }
    EXPECT_EQ (names, expected);
    names.clear();
    for (int i = 0; i < 4; ++i)
    {
        clickAndPlay (panel().previousIrLink, audio);
        names.add (panel().irNameField.text);
    }
    EXPECT_EQ (names, juce::StringArray ({ "Room Cab", "Off", "Zel 18", "Zel 17" }));

    // The tuner: an A 14 cents flat, read while the audio thread plays it.
    audio.hz = 110.0 * std::pow (2.0, -14.0 / 1200.0); // 109.11 Hz
    pointer->click (editor->tunerButton);
    ASSERT_TRUE (editor->tunerPanel.isVisible());
    ASSERT_TRUE (pumpUntil ([this] { return editor->tunerPanel.getNoteText() == "A"
                                            && std::abs (editor->tunerPanel.getCentsText().getIntValue() + 14) <= 1; },
                            3000))
        << "the panel shows " << editor->tunerPanel.getNoteText() << " " << editor->tunerPanel.getCentsText();
    EXPECT_EQ (editor->tunerPanel.getHertzText(), "109 Hertz");
    clickAndPlay (editor->tunerPanel.closeButton, audio);
    EXPECT_FALSE (processor->tunerEnabled.load());

    // The blocks ran the whole chain with what the clicks chose: the output meter hears
    // the played note (a skipped or muted chain would leave it at its floor of -100 dB).
    ASSERT_TRUE (audio.runBlocks (200));
    EXPECT_GT (processor->getOutputLevel(), -60.0f);
    audio.stop();
    EXPECT_EQ (audio.counts.allocations, 0);
    EXPECT_EQ (audio.counts.frees, 0);
    EXPECT_EQ (audio.counts.locks, 0);
    EXPECT_EQ (audio.counts.fileCalls, 0);
}
} // namespace
