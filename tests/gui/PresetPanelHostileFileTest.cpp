// The preset panel with a downloaded preset of a shape no preset has (deep nesting,
// masses of attributes): choosing it in the menu says it could not be
// loaded and keeps what plays; "<" and ">" step over it as over any damaged preset.
// Every test has its own preset folder (ZEL_PRESET_FOLDER), never the user's.

#include "gui/PresetPanel.h"
#include "processor/EqAudioProcessor.h"
#include "processor/PresetManager.h"
#include "support/HostileXml.h"
#include "support/JuceEnvironment.h"
#include "UserEvents.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
namespace hx = zel::test::hostile_xml;

using zel::test::closeMessages;
using zel::test::messagesShown;

juce::String stateText (EqAudioProcessor& p)
{
    auto state = p.apvts.copyState();
    return state.createXml()->toString();
}

struct Shape
{
    const char* what;
    std::function<std::string()> text;
};

const Shape shapes[] = {
    { "50,000 nested levels (350 KB)", [] { return hx::nested (50000); } },
    { "20,000 nested levels (140 KB)", [] { return hx::nested (20000); } },
    { "40,000 unknown root attributes (680 KB)", [] { return hx::unknownAttributes (40000); } },
};

class PresetPanelHostileFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        processor = std::make_unique<EqAudioProcessor>();
        ASSERT_EQ (processor->presetManager->getFolder(), scope.folder);
        panel = std::make_unique<Gui::PresetPanel> (*processor->presetManager, *processor, &caption, &value);
        panel->setSize (980, 75);
        screen = std::make_unique<zel::test::OnScreen> (*panel);
    }

    void TearDown() override
    {
        closeMessages();
        screen.reset();
        panel.reset();
        processor.reset();
    }

    juce::String currentPreset() const { return processor->presetManager->getCurrentPreset(); }

    zel::test::PresetFolderScope scope;
    std::unique_ptr<EqAudioProcessor> processor;
    juce::Label caption, value;
    std::unique_ptr<Gui::PresetPanel> panel;
    std::unique_ptr<zel::test::OnScreen> screen;
};
} // namespace

TEST_F (PresetPanelHostileFileTest, ChoosingItInTheMenuSaysItCouldNotBeLoadedAndKeepsWhatPlays)
{
    for (const auto& shape : shapes)
    {
        SCOPED_TRACE (shape.what);
        panel->presetMenuChosen (3); // "Bliss"
        ASSERT_EQ (currentPreset(), "Bliss");
        ASSERT_TRUE (scope.folder.getChildFile ("Downloaded.preset").replaceWithText (juce::String (shape.text())));
        const auto before = stateText (*processor);

        panel->refreshPresetLists();
        ASSERT_EQ (panel->userPresets, juce::StringArray ("Downloaded"));
        panel->presetMenuChosen (Gui::PresetPanel::firstUserPresetId);

        const auto messages = messagesShown();
        ASSERT_EQ (messages.size(), 1);
        EXPECT_TRUE (messages[0].startsWith ("Preset not loaded. The preset \"Downloaded\" could not be loaded")) << messages[0];
        closeMessages();
        EXPECT_EQ (currentPreset(), "Bliss");
        EXPECT_EQ (stateText (*processor), before);
    }
}

TEST_F (PresetPanelHostileFileTest, TheArrowsStepOverItAsOverADamagedPreset)
{
    for (const auto& shape : shapes)
    {
        SCOPED_TRACE (shape.what);
        // The only user preset: after the last factory preset, before the first.
        ASSERT_TRUE (scope.folder.getChildFile ("Downloaded.preset").replaceWithText (juce::String (shape.text())));
        panel->presetMenuChosen (31); // "Jamz", the last factory preset

        screen->pointer.click (panel->nextLink);
        EXPECT_EQ (currentPreset(), "Neo Soul");
        screen->pointer.click (panel->previousLink);
        EXPECT_EQ (currentPreset(), "Jamz");
        EXPECT_TRUE (messagesShown().isEmpty());
    }
}
