// The preset panel as a person uses it: saving from the save dialog, the preset
// menu, "<" and ">", "DELETE", the quick slot being filled, the labels above the
// knob, and what the user is told when the preset folder cannot be used. Every
// test has its own preset folder (ZEL_PRESET_FOLDER), never the user's.

#include "gui/PresetPanel.h"
#include "gui/LookAndFeel.h"
#include "processor/EqAudioProcessor.h"
#include "processor/PresetManager.h"
#include "processor/StateKeys.h"
#include "support/JuceEnvironment.h"
#include "support/TextSamples.h"
#include "UserEvents.h"
#include "WindowManager.h"
#include "XKeyboard.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

namespace
{
using Service::FactoryPresetNames;
using zel::test::PresetFolderScope;

using zel::test::answerQuestion;
using zel::test::closeMessages;
using zel::test::messagesShown;
using zel::test::openMessages;
using zel::test::repeated;

/** Name -> bytes of every file in a folder, to show that nothing changed. */
std::map<juce::String, juce::MemoryBlock> filesIn (const juce::File& folder)
{
    // Each file is keyed by its name alone, without the folder, so two snapshots of one folder
    // compare equal exactly when the same names hold the same bytes.
    std::map<juce::String, juce::MemoryBlock> files;
    // Only files directly in the folder are read, not those in subfolders, and every name is
    // matched because the pattern is "*".
    for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, "*"))
    {
        juce::MemoryBlock bytes;
        file.loadFileAsData (bytes);
        // If a file cannot be read, its entry holds whatever loadFileAsData left in the block, so
        // a file that exists but cannot be read still appears in the map.
        files[file.getFileName()] = bytes;
    }
    return files;
}

// A processor whose preset manager works in the test's own folder, and a panel built on it that is
// shown on screen so that clicks reach its links. The caption and value labels are members that
// the panel writes into, which lets tests read what the user would see above the knob.
class PresetPanelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        processor = std::make_unique<EqAudioProcessor>();
        // The processor must pick up the folder the scope sets. Otherwise the test would read and
        // write the user's real presets.
        ASSERT_EQ (processor->presetManager->getFolder(), scope.folder);
        // The folder already holds one file per factory preset once the processor exists; later
        // tests copy these files, count them and check that they survive.
        ASSERT_TRUE (scope.folder.getChildFile ("Bliss.preset").existsAsFile());
        makePanel();
    }

    void TearDown() override
    {
        // Boxes left open are closed first, while the panel they belong to still exists.
        closeMessages();
        closePanel();
        // The processor goes last, because the panel holds references to its preset manager and to
        // the processor itself.
        processor.reset();
    }

    // The height keeps the 980:75 ratio of full size. For example, width 490 gives 490 * 75 / 980
    // = 37.5, which is rounded to a whole pixel.
    void makePanel (juce::Label* captionLabel, juce::Label* valueLabel, int width = 980)
    {
        // Any earlier panel is removed first, so at most one panel and one screen exist and the
        // new panel can be built on a replaced processor.
        closePanel();
        panel = std::make_unique<Gui::PresetPanel> (*processor->presetManager, *processor, captionLabel, valueLabel);
        panel->setSize (width, juce::roundToInt (width * 75.0 / 980.0));
        screen = std::make_unique<zel::test::OnScreen> (*panel);
    }
    // The usual panel, which writes into the fixture's caption and value labels at full width.
    void makePanel() { makePanel (&caption, &value); }

    void closePanel()
    {
        // The screen was made from the panel, so it is destroyed before the panel it refers to.
        screen.reset();
        panel.reset();
    }

    // Every click goes through the on-screen pointer, as a user's click would, rather than calling
    // the link's handler.
    void click (juce::Component& target) { screen->pointer.click (target); }

    juce::String currentPreset() const { return processor->presetManager->getCurrentPreset(); }
    // Reads from the live state tree, so it returns a void var when the key was never set.
    juce::var stateProperty (const char* key) const { return processor->apvts.state.getProperty (key); }
    // The value read is the plain gain, not the 0 to 1 form the host sees.
    float ampGain() const { return processor->apvts.getRawParameterValue ("amp gain")->load(); }

    /** "SAVE" clicked, the dialog closed, then its result: the file the user chose. */
    void saveAs (const juce::File& chosen)
    {
        // A real click opens the real dialog, which checks that SAVE is wired to it.
        click (panel->saveLink);
        auto* dialog = zel::test::openFileDialog();
        ASSERT_NE (dialog, nullptr) << "SAVE opens the save dialog";
        EXPECT_EQ (dialog->getName(), "Please enter the name of the preset to save");
        // Closing with 0 ends the dialog without a choice. The result the user would have made is
        // then given straight to saveToChosenFile, so the test chooses any file, including one
        // outside the preset folder or none at all.
        dialog->exitModalState (0);
        // Waits up to 2000 for the dialog to be gone before the result is handed over. The wait's
        // result is not checked here.
        zel::test::pumpUntil ([] { return zel::test::openFileDialog() == nullptr; }, 2000);
        // An empty juce::File stands for a cancelled dialog (see
        // ACancelledSaveDialogChangesNothing).
        panel->saveToChosenFile (chosen);
    }

    /** "SAVE" clicked, `typed` typed on the keyboard into the dialog and Return pressed,
        as a user saves; the dialog must close. */
    void saveByTyping (const juce::String& typed)
    {
        click (panel->saveLink);
        auto* dialog = zel::test::openFileDialog();
        ASSERT_NE (dialog, nullptr) << "SAVE opens the save dialog";
        // Keys typed before the name box has keyboard focus would be lost, so the test waits for
        // focus and fails if it never arrives.
        ASSERT_TRUE (zel::test::waitForTheKeyboardInTheNameBox (*dialog)) << "the keyboard is in the name field";
        zel::test::typeOnKeyboard (*dialog, typed);
        // Return is the key that confirms the dialog; no click on a button is made.
        zel::test::pressKey (*dialog, juce::KeyPress (juce::KeyPress::returnKey));
        // A dialog that stays open means the typed name was not accepted; the failure message
        // names what was typed.
        EXPECT_TRUE (zel::test::pumpUntil ([] { return zel::test::openFileDialog() == nullptr; }, 3000))
            << "Return saves " << typed << ": the dialog closes";
        // Lets any message box or list refresh that follows the save appear before the caller
        // checks the results.
        zel::test::settle();
    }

    void setAmpGain (float plain)
    {
        auto* p = processor->apvts.getParameter ("amp gain");
        // The parameter takes a 0 to 1 value, so the plain gain is converted through the
        // parameter's own range first.
        p->setValueNotifyingHost (p->convertTo0to1 (plain));
    }

    /** Ids of the items of a menu, with their texts, ticks and enabled states. */
    struct Item
    {
        // The menu's result id; 0 for items such as headers and submenus that cannot be chosen.
        int id;
        juce::String text;
        bool ticked, enabled;
    };
    static std::vector<Item> itemsOf (const juce::PopupMenu& menu)
    {
        std::vector<Item> items;
        // The iterator is made without its recursive flag, so it visits only this menu's own
        // items, not those inside its submenus.
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        {
            const auto& item = it.getItem();
            items.push_back ({ item.itemID, item.text, item.isTicked, item.isEnabled });
        }
        return items;
    }
    // Returns the submenu of the first item whose text matches, or null when no item has that
    // text. The pointer belongs to the menu, so it is only valid while the menu lives.
    const juce::PopupMenu* subMenu (const juce::PopupMenu& menu, const juce::String& name)
    {
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
            if (it.getItem().text == name)
                return it.getItem().subMenu.get();
        return nullptr;
    }

    PresetFolderScope scope;
    std::unique_ptr<EqAudioProcessor> processor;
    juce::Label caption, value;
    std::unique_ptr<Gui::PresetPanel> panel;
    std::unique_ptr<zel::test::OnScreen> screen;
};

//==============================================================================
TEST_F (PresetPanelTest, StartsWithTheCurrentPresetAndTheFactoryListAndFillsSlotOne)
{
    // The processor loads the first factory preset when it is made, and the panel shows it from
    // the start.
    EXPECT_EQ (panel->nameField.text, "Neo Soul") << "the processor loads the first factory preset";
    EXPECT_EQ (panel->factoryPresets, FactoryPresetNames);
    EXPECT_TRUE (panel->userPresets.isEmpty());
    // Slots are counted from 1 in the panel, but quickSlotNames is indexed from 0, so slot 1 is
    // quickSlotNames[0].
    EXPECT_EQ (panel->currentSlot, 1);
}

TEST_F (PresetPanelTest, LaysOutTheNameFieldTheArrowsAndSaveDeleteRightAlignedAboveTheField)
{
    // At width 980 the field runs from x 328 to 328 + 327 = 655, which the DELETE link's right
    // edge must also reach.
    EXPECT_EQ (panel->nameField.getBounds(), juce::Rectangle<int> (328, 27, 327, 44));
    // The arrows follow one another with no gap: "<" covers 328 to 348, the bar 348 to 358, and
    // ">" 358 to 378.
    EXPECT_EQ (panel->previousLink.getBounds(), juce::Rectangle<int> (328, 2, 20, 22));
    EXPECT_EQ (panel->separator1.getBounds(), juce::Rectangle<int> (348, 2, 10, 22));
    EXPECT_EQ (panel->nextLink.getBounds(), juce::Rectangle<int> (358, 2, 20, 22));
    EXPECT_FLOAT_EQ (panel->previousLink.fontHeight, 26.1f);
    EXPECT_FLOAT_EQ (panel->saveLink.fontHeight, 18.0f);
    EXPECT_FLOAT_EQ (panel->nameField.fontHeight, 20.0f);
    EXPECT_FLOAT_EQ (panel->menuLookAndFeel.fontHeight, 20.0f);

    // The links are measured with the same Arial font they are drawn with, at 18 pixels.
    const auto font = makeArialFont (18.0f);
    for (auto* link : { &panel->saveLink, &panel->separator2, &panel->deleteLink })
    {
        // Each link is at least as wide as its text and less than one pixel wider, so widths are
        // the text width rounded up to a whole pixel.
        EXPECT_GE ((float) link->getWidth(), font.getStringWidthFloat (link->text)) << link->text << " fits";
        EXPECT_LT ((float) link->getWidth(), font.getStringWidthFloat (link->text) + 1.0f) << link->text;
        EXPECT_EQ (link->getY(), 2);
        EXPECT_EQ (link->getHeight(), 22);
    }
    EXPECT_EQ (panel->deleteLink.getRight(), 655) << "ends at the name field's right edge";
    // The gap between SAVE and DELETE is 10 pixels at full width, and the bar in it has its centre
    // at SAVE's right edge + 5, give or take a pixel.
    EXPECT_EQ (panel->deleteLink.getX() - panel->saveLink.getRight(), 10) << "a 10-pixel gap at width 980";
    EXPECT_NEAR (panel->separator2.getBounds().getCentreX(), panel->saveLink.getRight() + 5, 1)
        << "the bar sits in the middle of the gap";
}

//==============================================================================
TEST_F (PresetPanelTest, SavingANewPresetWritesItListsItAndPutsItInTheSelectedSlot)
{
    // Slot 3's name is stored under p3n, and the panel's current slot 3 writes quickSlotNames[2].
    processor->apvts.state.setProperty (StateKeys::p3n, "Bliss", nullptr);
    panel->currentSlot = 3;
    // A value left under the caption lets the test see that saving clears it.
    value.setText ("42 %", juce::dontSendNotification);

    // The chosen file is in the preset folder, with the usual extension.
    saveAs (scope.folder.getChildFile ("My Tone.preset"));

    EXPECT_TRUE (messagesShown().isEmpty());
    EXPECT_TRUE (scope.folder.getChildFile ("My Tone.preset").existsAsFile());
    EXPECT_EQ (panel->userPresets, juce::StringArray ("My Tone"));
    EXPECT_EQ (processor->quickSlotNames[2], "My Tone");
    EXPECT_EQ (panel->nameField.text, "My Tone");
    EXPECT_EQ (caption.getText(), "My Tone");
    EXPECT_EQ (currentPreset(), "My Tone");
    EXPECT_EQ (value.getText(), "") << "a knob's value left under the caption goes, as after a load";
    // The slot's name lives both in quickSlotNames and in the state tree, so it is saved with the
    // host's session.
    EXPECT_EQ (stateProperty (StateKeys::p3n).toString(), "My Tone") << "the slot's name is stored with the state";

    // It is in the menu's user part, ticked as the current preset.
    const auto menu = panel->buildPresetMenu();
    // The user part is a submenu named "User Presets" of the top menu.
    const auto* user = subMenu (menu, "User Presets");
    ASSERT_NE (user, nullptr);
    const auto items = itemsOf (*user);
    ASSERT_EQ (items.size(), 1u);
    // The first user preset gets firstUserPresetId; each later one gets the next id in the order
    // of userPresets.
    EXPECT_EQ (items[0].id, Gui::PresetPanel::firstUserPresetId);
    EXPECT_EQ (items[0].text, "My Tone");
    EXPECT_TRUE (items[0].ticked);
}

TEST_F (PresetPanelTest, TheChosenFileNamesThePresetByItsFileNameWithoutFolderOrExtension)
{
    // A folder outside the preset folder that does not exist; the dialog's result may still point
    // into it.
    const auto elsewhere = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("somewhere else");
    // Only the last extension is dropped: "v1.2 Rhythm.preset" keeps "v1.2". A name chosen without
    // ".preset" still gets it on disk, as "Crunch" shows.
    const std::pair<juce::File, const char*> cases[] = {
        { scope.folder.getChildFile ("Lead.preset"), "Lead" },
        { scope.folder.getChildFile ("Crunch"), "Crunch" },
        { scope.folder.getChildFile ("v1.2 Rhythm.preset"), "v1.2 Rhythm" },
        { elsewhere.getChildFile ("deep").getChildFile ("Clean.preset"), "Clean" },
    };
    for (const auto& [chosen, name] : cases)
    {
        saveAs (chosen);
        EXPECT_EQ (panel->nameField.text, name) << chosen.getFullPathName();
        // The file is looked for in the preset folder under the shown name, whatever folder the
        // chosen file was in.
        EXPECT_TRUE (scope.folder.getChildFile (juce::String (name) + ".preset").existsAsFile())
            << "saved in the preset folder whatever folder the dialog was in: " << name;
    }
    // The deep folder in the temporary location was never made, so the save did not follow the
    // dialog's path.
    EXPECT_FALSE (elsewhere.exists()) << "nothing is written outside the preset folder";
}

TEST_F (PresetPanelTest, SavingUnderAFactoryPresetsNameIsRefusedAndTheUserIsToldWhy)
{
    // The snapshot holds the name and bytes of every file, so any file written, replaced or
    // removed would show.
    const auto before = filesIn (scope.folder);
    // The slot and caption are set so that the refusal can be seen to leave them as they were.
    processor->quickSlotNames[0] = "Neo Soul";
    caption.setText ("Neo Soul", juce::dontSendNotification);

    // Bliss is a factory name, and its file is in the folder; saving under it must be refused
    // rather than replacing that file.
    saveAs (scope.folder.getChildFile ("Bliss.preset"));

    const auto messages = messagesShown();
    ASSERT_EQ (messages.size(), 1);
    EXPECT_TRUE (messages[0].contains ("Preset not saved")) << messages[0];
    EXPECT_TRUE (messages[0].contains ("factory preset")) << messages[0];
    // std::map's == compares every name and every block of bytes, in order.
    EXPECT_TRUE (filesIn (scope.folder) == before) << "no preset file changed";
    EXPECT_EQ (panel->nameField.text, "Neo Soul");
    EXPECT_EQ (caption.getText(), "Neo Soul");
    EXPECT_EQ (processor->quickSlotNames[0], "Neo Soul");
    EXPECT_EQ (currentPreset(), "Neo Soul");
}

TEST_F (PresetPanelTest, ACancelledSaveDialogChangesNothing)
{
    const auto before = filesIn (scope.folder);
    // An empty file stands for Cancel: no message, no file, and the field keeps the current
    // preset.
    saveAs (juce::File());
    EXPECT_TRUE (messagesShown().isEmpty());
    EXPECT_TRUE (filesIn (scope.folder) == before);
    EXPECT_EQ (panel->nameField.text, "Neo Soul");
}

TEST_F (PresetPanelTest, AnUnwritablePresetFolderGivesAClearMessageAndLosesNothing)
{
    // A saved preset that must survive the failing save that follows.
    saveAs (scope.folder.getChildFile ("Keeper.preset"));
    ASSERT_TRUE (scope.folder.getChildFile ("Keeper.preset").existsAsFile());

    // The folder becomes something no one can write into: a plain file in its place.
    const auto moved = scope.folder.getSiblingFile ("moved away");
    // The folder and its files are moved aside, so the saved preset still exists and the test can
    // check it later.
    ASSERT_TRUE (scope.folder.moveFileTo (moved));
    // A plain file in the folder's place: no preset can be written inside it, and it cannot be
    // made again as a folder.
    ASSERT_TRUE (scope.folder.replaceWithText ("not a folder"));

    saveAs (scope.folder.getChildFile ("Another.preset"));
    auto messages = messagesShown();
    ASSERT_EQ (messages.size(), 1);
    EXPECT_TRUE (messages[0].contains ("could not be written")) << messages[0];
    // After a failed save the field, the slot and the current preset stay on the last preset that
    // was saved.
    EXPECT_EQ (panel->nameField.text, "Keeper") << "the name stays what was last saved";
    EXPECT_EQ (processor->quickSlotNames[0], "Keeper");
    closeMessages();

    // The preset saved before the failure is in the folder that was moved aside, unchanged by the
    // failed save.
    EXPECT_TRUE (moved.getChildFile ("Keeper.preset").existsAsFile()) << "the saved preset is still there";
}

TEST_F (PresetPanelTest, AMissingPresetFolderGivesAClearMessageOnLoadAndIsMadeAgainOnSave)
{
    // A user preset needs its folder; the factory presets load from their built-in copies.
    saveAs (scope.folder.getChildFile ("Mine.preset"));
    // The menu is built while "Mine" is still on disk, so firstUserPresetId stands for it once the
    // folder is gone.
    panel->buildPresetMenu();
    // The whole folder goes, including the copies of the factory presets.
    ASSERT_TRUE (scope.folder.deleteRecursively());
    // The gain and slot before the failed load, to show that the load changes neither of them.
    const auto gainBefore = ampGain();
    const auto slotBefore = processor->quickSlotNames[0];

    panel->presetMenuChosen (Gui::PresetPanel::firstUserPresetId); // "Mine"
    auto messages = messagesShown();
    ASSERT_EQ (messages.size(), 1);
    EXPECT_TRUE (messages[0].contains ("Preset not loaded")) << messages[0];
    EXPECT_TRUE (messages[0].contains ("Mine")) << messages[0];
    // The field already named "Mine" after the save, and the failed load leaves it there.
    EXPECT_EQ (panel->nameField.text, "Mine");
    EXPECT_EQ (processor->quickSlotNames[0], slotBefore);
    EXPECT_EQ (ampGain(), gainBefore);
    closeMessages();

    // A factory preset still loads with its folder missing, from its built-in copy.
    panel->presetMenuChosen (3); // "Bliss"
    // Tokyo Kissa follows Bliss, so ">" loads another built-in copy without any message.
    click (panel->nextLink);
    EXPECT_TRUE (messagesShown().isEmpty());
    EXPECT_EQ (panel->nameField.text, "Tokyo Kissa");

    // Saving makes the missing folder again and writes the preset into it.
    saveAs (scope.folder.getChildFile ("Fresh.preset"));
    EXPECT_TRUE (messagesShown().isEmpty());
    EXPECT_TRUE (scope.folder.getChildFile ("Fresh.preset").existsAsFile());
    EXPECT_EQ (panel->nameField.text, "Fresh");
}

//==============================================================================
TEST_F (PresetPanelTest, TheMenuListsFactoryAndUserPresetsUnderAHeaderAndTicksTheCurrentOne)
{
    const auto menu = panel->buildPresetMenu();
    const auto top = itemsOf (menu);
    // Three top-level items: a header that cannot be chosen, and two submenus.
    ASSERT_EQ (top.size(), 3u);
    EXPECT_EQ (top[0].text, "PRESETS");
    EXPECT_EQ (top[1].text, "Factory Presets");
    EXPECT_EQ (top[2].text, "User Presets");

    const auto factory = itemsOf (*subMenu (menu, "Factory Presets"));
    ASSERT_EQ ((int) factory.size(), FactoryPresetNames.size());
    for (int i = 0; i < (int) factory.size(); ++i)
    {
        // Factory ids start at 1 and follow the order of FactoryPresetNames, so 3 is Bliss and 31
        // is Jamz, the last.
        EXPECT_EQ (factory[(size_t) i].id, i + 1);
        EXPECT_EQ (factory[(size_t) i].text, FactoryPresetNames[i]);
        EXPECT_TRUE (factory[(size_t) i].enabled);
        // Neo Soul is current, since the processor loads it, and it is the only ticked item.
        EXPECT_EQ (factory[(size_t) i].ticked, i == 0) << "only the current preset, Neo Soul, is ticked";
    }

    const auto user = itemsOf (*subMenu (menu, "User Presets"));
    ASSERT_EQ (user.size(), 1u);
    // With no user presets the submenu has one disabled placeholder, with its own id that loads
    // nothing.
    EXPECT_EQ (user[0].id, Gui::PresetPanel::noUserPresetsId);
    EXPECT_EQ (user[0].text, "No user presets");
    EXPECT_FALSE (user[0].enabled);

    // With no current preset nothing is ticked.
    processor->apvts.state.setProperty (StateKeys::presetName, "", nullptr);
    for (const auto& item : itemsOf (*subMenu (panel->buildPresetMenu(), "Factory Presets")))
        EXPECT_FALSE (item.ticked) << item.text;
}

TEST_F (PresetPanelTest, ClickingTheNameFieldOpensTheMenuAndDismissingItLoadsNothing)
{
    click (panel->nameField);
    // The field shows the menu as open until the menu closes.
    EXPECT_TRUE (panel->nameField.menuOpen) << "the chevron turns up while the menu is open";
    // dismissAllActiveMenus returns true only once a menu is open, so the wait ends when the menu
    // has appeared and has been closed unchosen.
    EXPECT_TRUE (zel::test::pumpUntil ([] { return juce::PopupMenu::dismissAllActiveMenus(); }, 2000))
        << "a menu was shown";
    // The field must notice the dismissal and show the menu as closed again.
    EXPECT_TRUE (zel::test::pumpUntil ([this] { return ! panel->nameField.menuOpen; }, 2000));
    EXPECT_EQ (currentPreset(), "Neo Soul");
    EXPECT_EQ (panel->nameField.text, "Neo Soul");
}

TEST_F (PresetPanelTest, ChoosingAPresetInTheMenuLoadsItAndFillsTheSlotAndTheLabels)
{
    // Slot 2 is filled by the load, at quickSlotNames[1] and under p2n.
    panel->currentSlot = 2;
    // These flags are set to values a load does not leave, so each change the load makes can be
    // seen.
    processor->lastPresetButton = 1;
    processor->lastBottomButton = 4;
    processor->presetJustLoaded = false;
    processor->fadeInRequested = false;
    // A knob value shown under the caption, which a load must clear.
    value.setText ("3.5", juce::dontSendNotification);

    panel->presetMenuChosen (3); // factory preset 3, "Bliss"

    EXPECT_EQ (currentPreset(), "Bliss");
    // Bliss stores an amplifier gain of 8; the value checks that the preset's parameters were
    // applied, not only its name.
    EXPECT_FLOAT_EQ (ampGain(), 8.0f) << "Bliss plays its amplifier gain";
    EXPECT_EQ (panel->nameField.text, "Bliss");
    EXPECT_EQ (caption.getText(), "Bliss");
    EXPECT_EQ (value.getText(), "");
    EXPECT_EQ (processor->quickSlotNames[1], "Bliss");
    EXPECT_EQ (stateProperty (StateKeys::p2n).toString(), "Bliss");
    EXPECT_TRUE (processor->presetJustLoaded);
    EXPECT_TRUE (processor->fadeInRequested.load()) << "the output fades in";
    // A load resets the last bottom button to 0 and stores it in the state, while the last preset
    // button stays 1.
    EXPECT_EQ (processor->lastBottomButton, 0);
    EXPECT_EQ ((int) stateProperty (StateKeys::lastBottomButton), 0);
    EXPECT_EQ ((int) stateProperty (StateKeys::lastPresetButton), 1);
    EXPECT_TRUE (messagesShown().isEmpty());
}

TEST_F (PresetPanelTest, TheNoUserPresetsItemAndADismissedMenuLoadNothing)
{
    processor->fadeInRequested = false;
    processor->quickSlotNames[0] = "Azure";
    // 0 is what a menu returns when it is dismissed; noUserPresetsId belongs to the disabled
    // placeholder. Neither may load, fill a slot or start a fade.
    for (const int result : { 0, Gui::PresetPanel::noUserPresetsId })
    {
        panel->presetMenuChosen (result);
        EXPECT_EQ (currentPreset(), "Neo Soul") << "result " << result;
        EXPECT_EQ (processor->quickSlotNames[0], "Azure") << "result " << result;
        EXPECT_FALSE (processor->fadeInRequested.load()) << "result " << result;
    }
}

TEST_F (PresetPanelTest, AUserPresetChosenInTheMenuLoadsWhatWasSaved)
{
    // The gain is set through its normalised value, so the saved preset holds a gain of 6.5.
    processor->apvts.getParameter ("amp gain")->setValueNotifyingHost (
        processor->apvts.getParameterRange ("amp gain").convertTo0to1 (6.5f));
    saveAs (scope.folder.getChildFile ("Six Point Five.preset"));
    // Another preset is loaded in between, so 6.5 can only come back from the saved file.
    panel->presetMenuChosen (5); // "Beautiful Day", amp gain 7
    ASSERT_FLOAT_EQ (ampGain(), 7.0f);

    // The only user preset, so it has the first user id.
    panel->presetMenuChosen (Gui::PresetPanel::firstUserPresetId);
    EXPECT_EQ (currentPreset(), "Six Point Five");
    EXPECT_FLOAT_EQ (ampGain(), 6.5f);
    EXPECT_EQ (panel->nameField.text, "Six Point Five");
}

//==============================================================================
TEST_F (PresetPanelTest, PreviousAndNextStepThroughTheWholeListAndWrapAtBothEnds)
{
    // One user preset, which makes the list factory presets followed by "Mine".
    saveAs (scope.folder.getChildFile ("Mine.preset"));
    panel->presetMenuChosen (1); // "Neo Soul", the first entry

    // From the first entry "<" wraps to the last, which is the user preset.
    click (panel->previousLink);
    EXPECT_EQ (currentPreset(), "Mine") << "before the first comes the last (the user preset)";
    EXPECT_EQ (panel->nameField.text, "Mine");
    EXPECT_EQ (caption.getText(), "Mine");

    click (panel->nextLink);
    EXPECT_EQ (currentPreset(), "Neo Soul") << "after the last comes the first";

    // Cleared so the next step must request a fade again.
    processor->fadeInRequested = false;
    click (panel->nextLink);
    EXPECT_EQ (currentPreset(), "Electric Gypsy");
    EXPECT_EQ (panel->nameField.text, "Electric Gypsy");
    // A step fills the current slot, slot 1, in quickSlotNames[0] and under p1n.
    EXPECT_EQ (processor->quickSlotNames[0], "Electric Gypsy");
    EXPECT_EQ (stateProperty (StateKeys::p1n).toString(), "Electric Gypsy");
    EXPECT_TRUE (processor->fadeInRequested.load());

    click (panel->previousLink);
    EXPECT_EQ (currentPreset(), "Neo Soul");
}

TEST_F (PresetPanelTest, StepsFromANameNotInTheListGoToTheFirstOrTheLast)
{
    // A name that is in neither list: ">" starts at the first entry.
    processor->apvts.state.setProperty (StateKeys::presetName, "Gone", nullptr);
    click (panel->nextLink);
    EXPECT_EQ (currentPreset(), "Neo Soul");

    // The same unknown name again: "<" goes to the last entry, which is Jamz with no user presets.
    processor->apvts.state.setProperty (StateKeys::presetName, "Gone", nullptr);
    click (panel->previousLink);
    EXPECT_EQ (currentPreset(), "Jamz");
}

//==============================================================================
TEST_F (PresetPanelTest, DeleteRemovesTheCurrentPresetsFileAndEmptiesTheNameField)
{
    saveAs (scope.folder.getChildFile ("Short Lived.preset"));
    ASSERT_TRUE (scope.folder.getChildFile ("Short Lived.preset").existsAsFile());

    // DELETE asks first; the question names the current preset.
    click (panel->deleteLink);
    EXPECT_EQ (messagesShown(), juce::StringArray ("Delete preset. Delete preset Short Lived?"));
    EXPECT_TRUE (scope.folder.getChildFile ("Short Lived.preset").existsAsFile()) << "nothing goes before the answer";
    // The file goes only once the question is answered with "Delete".
    answerQuestion ("Delete");
    EXPECT_TRUE (messagesShown().isEmpty());
    EXPECT_FALSE (scope.folder.getChildFile ("Short Lived.preset").exists());
    EXPECT_EQ (panel->nameField.text, "");
    // After a delete nothing is current, so the field and the current preset are both empty.
    EXPECT_EQ (currentPreset(), "");
    EXPECT_TRUE (panel->userPresets.isEmpty());
    EXPECT_TRUE (scope.folder.getChildFile ("Bliss.preset").existsAsFile()) << "nothing else is deleted";
}

TEST_F (PresetPanelTest, ADeleteThatCannotBeDoneIsReportedAndKeepsTheName)
{
    saveAs (scope.folder.getChildFile ("Stays.preset"));
    // The file is removed outside the panel, so the panel's delete finds nothing to remove.
    ASSERT_TRUE (scope.folder.getChildFile ("Stays.preset").deleteFile()); // gone behind the panel's back

    click (panel->deleteLink);
    answerQuestion ("Delete");
    const auto messages = messagesShown();
    ASSERT_EQ (messages.size(), 1);
    EXPECT_TRUE (messages[0].contains ("Preset not deleted")) << messages[0];
    EXPECT_TRUE (messages[0].contains ("Stays")) << messages[0];
    EXPECT_EQ (panel->nameField.text, "Stays");
    // After the failed delete the list is read again from the folder, where "Stays" is no longer
    // found.
    EXPECT_TRUE (panel->userPresets.isEmpty()) << "the list shows what is really there";
}

TEST_F (PresetPanelTest, DeleteWithNoCurrentPresetDeletesNothing)
{
    const auto before = filesIn (scope.folder);
    // With no current preset DELETE asks nothing and removes nothing.
    processor->apvts.state.setProperty (StateKeys::presetName, "", nullptr);
    click (panel->deleteLink);
    EXPECT_TRUE (filesIn (scope.folder) == before);
    EXPECT_EQ (panel->nameField.text, "");
    EXPECT_TRUE (messagesShown().isEmpty());
}

TEST_F (PresetPanelTest, APresetSavedIntoASlotIsTheSlotsPresetInARestoredState)
{
    // Slot 3 again: the saved name goes to quickSlotNames[2] and under p3n.
    panel->currentSlot = 3;
    saveAs (scope.folder.getChildFile ("My Tone.preset"));
    ASSERT_EQ (processor->quickSlotNames[2], "My Tone");

    juce::MemoryBlock saved;
    // The state as a host would store it for the session.
    processor->getStateInformation (saved);
    // The panel refers to this processor, so it is closed before the processor is replaced.
    closePanel();
    processor = std::make_unique<EqAudioProcessor>(); // a restart, or the host's next session
    // A new processor has the factory preset of the same index in slot 3, so the name that follows
    // can only come from the restored state.
    EXPECT_EQ (processor->quickSlotNames[2], Service::FactoryPresetNames[2]);
    processor->setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_EQ (processor->quickSlotNames[2], "My Tone");
    EXPECT_EQ (stateProperty (StateKeys::p3n).toString(), "My Tone");
    // A panel on the new processor, which TearDown then closes as usual.
    makePanel();
}

// A user preset that a slot tries to load and that fails, either because the file is missing or
// because it holds the given text.
struct FailedLoadCase
{
    const char* name;
    const char* damage; // null: the file is missing
    const char* said;   // what the message says
};

TEST_F (PresetPanelTest, AFailedSlotLoadLeavesTheFieldOnWhatPlaysAndDeleteAsksForExactlyThat)
{
    // Damaged means a file that stops in the middle of an element, so it cannot be read as a
    // preset.
    const FailedLoadCase cases[] = { { "missing", nullptr, "is missing" },
                                     { "damaged", "<RORadaraDod><PARAM id=", "could not be loaded" } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A user preset plays (a factory one cannot be deleted).
        const auto playing = scope.folder.getChildFile ("My Jamz.preset");
        // Jamz's factory file, copied under a user name, is a preset that DELETE may remove.
        ASSERT_TRUE (scope.folder.getChildFile ("Jamz.preset").copyFileTo (playing));
        panel->loadPresetByName ("My Jamz");
        ASSERT_EQ (currentPreset(), "My Jamz");
        // A user's preset in the slot: a factory one always loads from its embedded copy.
        const auto soul = scope.folder.getChildFile ("My Soul.preset");
        // "My Soul" is made in the same way, then removed or overwritten according to the case.
        ASSERT_TRUE (scope.folder.getChildFile ("Neo Soul.preset").copyFileTo (soul));
        if (c.damage == nullptr)
            ASSERT_TRUE (soul.deleteFile());
        else
            ASSERT_TRUE (soul.replaceWithText (c.damage));
        // The snapshot is taken after the damage, so the delete below must leave this set of files
        // as it is.
        const auto before = filesIn (scope.folder);

        panel->currentSlot = 2;
        const auto slotBefore = processor->quickSlotNames[1];
        // false loads the preset rather than only showing its name; see
        // ASlotShowsOrLoadsItsPresetAndReportsANameThatIsNoLongerThere.
        panel->selectSlotPreset ("My Soul", false);
        auto messages = messagesShown();
        // Exactly one message, naming the preset and the case's reason.
        ASSERT_EQ (messages.size(), 1) << "the user is told";
        EXPECT_TRUE (messages[0].contains ("Preset not loaded")) << messages[0];
        EXPECT_TRUE (messages[0].contains ("My Soul")) << messages[0];
        EXPECT_TRUE (messages[0].contains (c.said)) << messages[0];
        closeMessages();
        EXPECT_EQ (processor->quickSlotNames[1], slotBefore) << "the slot keeps what it held";
        EXPECT_EQ (currentPreset(), "My Jamz");
        // The field does not show the preset that failed, so DELETE applies to what plays.
        EXPECT_EQ (panel->nameField.text, "My Jamz") << "the field names what plays";

        click (panel->deleteLink);
        // The question names My Jamz, not the preset that failed, so answering it could not remove
        // the wrong file.
        EXPECT_EQ (messagesShown(), juce::StringArray ("Delete preset. Delete preset My Jamz?"));
        answerQuestion ("Cancel");
        // Cancel keeps every file, the damaged one included.
        EXPECT_TRUE (filesIn (scope.folder) == before) << "every file is still in place";
        EXPECT_EQ (panel->nameField.text, "My Jamz");
        // Both copies are removed so that the next case starts with the same files; the results
        // are not checked.
        soul.deleteFile();
        playing.deleteFile();
    }
}

TEST_F (PresetPanelTest, TheSaveDialogListsTheFoldersPresets)
{
    saveAs (scope.folder.getChildFile ("Mine.preset"));
    ASSERT_TRUE (scope.folder.getChildFile ("Mine.preset").existsAsFile());

    click (panel->saveLink);
    auto* dialog = zel::test::openFileDialog();
    ASSERT_NE (dialog, nullptr);
    // The dialog's list of files is found in its component tree.
    auto* list = zel::test::findInTree<juce::FileListComponent> (*dialog);
    ASSERT_NE (list, nullptr) << "the dialog has a file list";
    const auto expected = scope.folder.findChildFiles (juce::File::findFiles, false, "*.preset").size();
    // The folder holds at least the factory presets and "Mine".
    ASSERT_GE (expected, Service::FactoryPresetNames.size() + 1);
    // The list fills over time, so the test polls the model's row count, for up to 3000, until
    // every preset is counted.
    EXPECT_TRUE (zel::test::pumpUntil ([&] { return static_cast<juce::ListBox&> (*list).getModel()->getNumRows() >= expected; }, 3000))
        << static_cast<juce::ListBox&> (*list).getModel()->getNumRows() << " of " << expected << " presets listed";

    juce::StringArray listed;
    // The names are read from the list's contents, not from the folder, so they show what the
    // dialog lists.
    const auto& contents = list->directoryContentsList;
    for (int i = 0; i < contents.getNumFiles(); ++i)
        listed.add (contents.getFile (i).getFileName());
    EXPECT_TRUE (listed.contains ("Mine.preset")) << listed.joinIntoString (", ");
    EXPECT_TRUE (listed.contains ("Neo Soul.preset")) << listed.joinIntoString (", ");
    // Closes the dialog without a result, so nothing is saved.
    dialog->exitModalState (0);
    zel::test::pumpUntil ([] { return zel::test::openFileDialog() == nullptr; }, 2000);
}

//==============================================================================
// The save dialog as a user works it: the keyboard, the name typed, the question.

TEST_F (PresetPanelTest, TheSaveDialogOpensOnTheCurrentNameWithTheKeyboardThereAndEscapeCancels)
{
    // A factory preset is current, so the dialog is filled with its name.
    panel->presetMenuChosen (3); // "Bliss"
    const auto before = filesIn (scope.folder);

    click (panel->saveLink);
    auto* dialog = zel::test::openFileDialog();
    ASSERT_NE (dialog, nullptr);
    auto* box = zel::test::fileDialogNameBox (*dialog);
    ASSERT_NE (box, nullptr);
    // The box starts with the current preset's name.
    EXPECT_EQ (box->getText(), "Bliss") << "prefilled with the current preset's name";
    EXPECT_TRUE (zel::test::waitForTheKeyboardInTheNameBox (*dialog)) << "the keyboard is in the name field";
    // The whole name is selected, so the first key typed replaces it.
    EXPECT_EQ (box->getHighlightedText(), "Bliss") << "selected, so typing replaces it";

    // Escape closes the dialog as Cancel does: no message and no file.
    zel::test::pressKey (*dialog, juce::KeyPress (juce::KeyPress::escapeKey));
    EXPECT_TRUE (zel::test::pumpUntil ([] { return zel::test::openFileDialog() == nullptr; }, 3000))
        << "Escape cancels the dialog";
    EXPECT_TRUE (messagesShown().isEmpty());
    EXPECT_TRUE (filesIn (scope.folder) == before);
    EXPECT_EQ (panel->nameField.text, "Bliss");
    EXPECT_EQ (currentPreset(), "Bliss");
}

TEST_F (PresetPanelTest, TheSaveDialogDrawsNamesInOtherScriptsWithTheirGlyphs)
{
    // Two names that differ in their last character alone: drawn as empty boxes, they
    // would look the same in the dialog's list and in its name box.
    const auto first = juce::String::fromUTF8 ("日本語のプリセット"), second = juce::String::fromUTF8 ("日本語のプリセッ音");
    click (panel->saveLink);
    auto* dialog = zel::test::openFileDialog();
    ASSERT_NE (dialog, nullptr);
    auto* list = zel::test::findInTree<juce::FileListComponent> (*dialog);
    auto* box = zel::test::fileDialogNameBox (*dialog);
    ASSERT_NE (list, nullptr);
    ASSERT_NE (box, nullptr);

    // The mean brightness difference per pixel between two images of the same size, on a 0 to 255
    // scale.
    const auto difference = [] (const juce::Image& a, const juce::Image& b)
    {
        double sum = 0.0;
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                sum += std::abs (a.getPixelAt (x, y).getBrightness() - b.getPixelAt (x, y).getBrightness()) * 255.0;
        // The sum is divided by the number of pixels, so the threshold below does not depend on
        // the image's size.
        return sum / (a.getWidth() * a.getHeight());
    };
    juce::Image rows[2], boxes[2];
    for (int i = 0; i < 2; ++i)
    {
        const auto& name = i == 0 ? first : second;
        // A row of the list as the dialog draws it, with its own look.
        rows[i] = juce::Image (juce::Image::RGB, 400, 22, true);
        juce::Graphics g (rows[i]);
        // The row is drawn by the list's own look and feel, with the name as the dialog would show
        // it.
        list->getLookAndFeel().drawFileBrowserRow (g, 400, 22, scope.folder.getChildFile (name + ".preset"), name, nullptr,
                                                   {}, {}, false, false, 0, *list);
        // Command+A selects all of the box's text, so the name typed next replaces the previous
        // one.
        zel::test::pressKey (*dialog, juce::KeyPress ('a', juce::ModifierKeys::commandModifier, 0)); // all of it
        zel::test::typeOnKeyboard (*dialog, name);
        // Lets the box take in the typed keys and repaint before the check and the snapshot.
        zel::test::pumpMessages (20);
        ASSERT_EQ (box->getText(), name);
        boxes[i] = zel::test::snapshotOf (*box);
    }
    // A mean difference above 0.3 means that the two last characters were drawn differently.
    EXPECT_GT (difference (rows[0], rows[1]), 0.3) << "the file list";
    EXPECT_GT (difference (boxes[0], boxes[1]), 0.3) << "the name box";
    // The dialog is closed without a result, so nothing is saved.
    dialog->exitModalState (0);
    zel::test::pumpUntil ([] { return zel::test::openFileDialog() == nullptr; }, 2000);
}

struct TypedSaveCase
{
    const char* typed;
    const char* file; // in the preset folder
    const char* name; // shown and stored in the slot
};

TEST_F (PresetPanelTest, ANameTypedIntoTheSaveDialogIsKeptWhole)
{
    // Presets that a name cut at its last dot or at a "/" would replace.
    saveAs (scope.folder.getChildFile ("Crunch v1.preset"));
    // A name cut at a "/" would give "DC Rhythm" and replace this file.
    saveAs (scope.folder.getChildFile ("DC Rhythm.preset"));
    const auto before = filesIn (scope.folder);
    // The typed saves go into slot 2, at quickSlotNames[1] and under p2n.
    panel->currentSlot = 2;

    const TypedSaveCase cases[] = {
        { "Crunch v1.5", "Crunch v1.5.preset", "Crunch v1.5" },
        { "Solo.preset", "Solo.preset", "Solo" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.typed);
        saveByTyping (c.typed);
        EXPECT_TRUE (messagesShown().isEmpty());
        EXPECT_TRUE (scope.folder.getChildFile (c.file).existsAsFile());
        EXPECT_EQ (panel->nameField.text, c.name);
        EXPECT_EQ (currentPreset(), c.name);
        EXPECT_EQ (processor->quickSlotNames[1], c.name);
        EXPECT_EQ (stateProperty (StateKeys::p2n).toString(), c.name);
        EXPECT_TRUE (panel->userPresets.contains (c.name));
    }

    auto after = filesIn (scope.folder);
    // operator[] on after would make an empty entry if the file were missing, so the comparison
    // fails in that case too.
    EXPECT_TRUE (after["Crunch v1.preset"] == before.at ("Crunch v1.preset")) << "Crunch v1 is not replaced";
    // Two new files and no others: nothing was replaced and nothing else was made.
    EXPECT_EQ (after.size(), before.size() + 2) << "one file per save";
}

//==============================================================================
// A typed name that a file name cannot hold as it is: saved under the name it can
// hold, and the user is told that name at once, in a box within the window.

struct ChangedNameCase
{
    const char* what;
    juce::String typed;
    juce::String saved;
    const char* reason; // words the message holds
};

TEST_F (PresetPanelTest, ATypedNameAFileCannotHoldIsSavedAsOneItCanAndTheUserIsToldThatName)
{
    // "AC/DC Rhythm" cut at its slash would become "DC Rhythm" and replace this file.
    saveAs (scope.folder.getChildFile ("DC Rhythm.preset")); // what a name cut at its "/" would replace
    // Its text now, to show below that it is never replaced.
    const auto dcRhythm = scope.folder.getChildFile ("DC Rhythm.preset").loadFileAsString();
    panel->currentSlot = 2;

    // 248 bytes of UTF-8 are left for a name beside ".preset" in a 255-byte file name.
    const ChangedNameCase cases[] = {
        { "86 euro signs (258 bytes)", repeated ("\xe2\x82\xac", 86), repeated ("\xe2\x82\xac", 82), "shortened" },
        { "100 CJK characters (300 bytes)", repeated ("\xe9\x9f\xb3", 100), repeated ("\xe9\x9f\xb3", 82), "shortened" },
        { "a slash", "AC/DC Rhythm", "ACDC Rhythm", "cannot hold /" },
        { "five characters a file name cannot hold", "Lead: #1 @Home; v2, live", "Lead 1 Home v2 live",
          "cannot hold : # @ ; ," },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        click (panel->saveLink);
        auto* dialog = zel::test::openFileDialog();
        ASSERT_NE (dialog, nullptr);
        ASSERT_TRUE (zel::test::waitForTheKeyboardInTheNameBox (*dialog));
        zel::test::typeOnKeyboard (*dialog, c.typed);
        zel::test::pressKey (*dialog, juce::KeyPress (juce::KeyPress::returnKey));
        ASSERT_TRUE (zel::test::pumpUntil ([] { return zel::test::openFileDialog() == nullptr; }, 3000));

        // Shown as the dialog goes, with no further turn of the message loop.
        const auto shown = openMessages();
        ASSERT_EQ (shown.size(), 1) << "the user is told at once";
        EXPECT_TRUE (shown[0].startsWith ("Preset saved. The preset was saved as \"" + c.saved + "\":")) << shown[0];
        EXPECT_TRUE (shown[0].contains (c.reason)) << shown[0];
        // A changed name is a saved preset, not a failed write.
        EXPECT_FALSE (shown[0].contains ("cannot be written")) << shown[0];
        auto* box = zel::test::findOnDesktop<juce::AlertWindow>();
        ASSERT_NE (box, nullptr);
        // The box is shown within a window, not only recorded.
        EXPECT_TRUE (box->isShowing());
        closeMessages();

        // The file has the very name the box gave.
        const auto file = scope.folder.getChildFile (c.saved + ".preset");
        EXPECT_TRUE (file.existsAsFile()) << "saved under the name it was told";
        EXPECT_EQ (panel->nameField.text, c.saved);
        EXPECT_EQ (processor->quickSlotNames[1], c.saved);
        EXPECT_TRUE (panel->userPresets.contains (c.saved));

        // It loads from the menu like any preset.
        panel->presetMenuChosen (3); // "Bliss"
        // The menu id of a user preset is firstUserPresetId plus its index in userPresets.
        panel->presetMenuChosen (Gui::PresetPanel::firstUserPresetId + panel->userPresets.indexOf (c.saved));
        EXPECT_EQ (currentPreset(), c.saved);
        EXPECT_TRUE (messagesShown().isEmpty());
    }
    EXPECT_EQ (scope.folder.getChildFile ("DC Rhythm.preset").loadFileAsString(), dcRhythm) << "not replaced";
    // The slash made no subfolder.
    EXPECT_FALSE (scope.folder.getChildFile ("AC").exists()) << "no folder is made";
    // The save leaves no temporary file behind in the folder.
    EXPECT_TRUE (scope.folder.findChildFiles (juce::File::findFiles, false, "*.tmp").isEmpty());
}

/** True when nothing can be made inside `folder` (false for a superuser, who may write anywhere). */
bool refusesWrites (const juce::File& folder)
{
    // Tries to make a folder inside; a folder that refuses writes lets nothing be made.
    const auto probe = folder.getChildFile ("probe");
    const bool made = probe.createDirectory().wasOk() && probe.isDirectory();
    // The probe is removed if it was made, so the folder is left as it was.
    probe.deleteRecursively();
    return ! made;
}

// A preset folder that cannot be written into, and the words the failure message must hold, such
// as the folder's full path.
struct FailedWriteCase
{
    const char* what;
    juce::File folder;
    juce::StringArray said; // words the message holds
};

TEST_F (PresetPanelTest, AWriteThatFailsNamesItsRealReason)
{
    // A folder no one may write into: made read-only here, or for a superuser (who may
    // write into any folder of the disk) one of /sys, which refuses even a superuser.
    zel::test::TempFolder temp;
    // The path is built with std::filesystem and then handed to juce::File.
    const juce::File readOnly (juce::String ((temp.path / "Read Only").string()));
    ASSERT_TRUE (readOnly.createDirectory().wasOk());
    // A read-only folder refuses writes to an ordinary user, but not to a superuser, hence the
    // probe.
    readOnly.setReadOnly (true);
    // The read-only folder when it refuses writes, or else /sys/kernel.
    const auto locked = refusesWrites (readOnly) ? readOnly : juce::File ("/sys/kernel");
    ASSERT_TRUE (locked.isDirectory());
    // Where even that folder takes writes, nothing here can fail a write, so the test is skipped.
    if (! refusesWrites (locked))
        GTEST_SKIP() << "no folder here refuses writes";

    const FailedWriteCase cases[] = {
        { "a folder that cannot be written", locked, { "cannot be written", "no permission", locked.getFullPathName() } },
        { "a missing folder that cannot be made", locked.getChildFile ("Zel Presets"),
          { "is missing and could not be made", "no permission", locked.getChildFile ("Zel Presets").getFullPathName() } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The panel goes before the processor it refers to is replaced.
        closePanel();
        // The variable holds only for this case, while the processor made next reads it.
        zel::test::ScopedEnvironment folder (Service::presetFolderVariable, c.folder.getFullPathName().toStdString());
        processor = std::make_unique<EqAudioProcessor>();
        // The new processor must use the case's folder, or the failure would not be tested.
        ASSERT_EQ (processor->presetManager->getFolder(), c.folder);
        makePanel();

        // Saving by typing goes through the dialog as a user does.
        saveByTyping ("My Sound");
        const auto messages = messagesShown();
        ASSERT_EQ (messages.size(), 1);
        // The message starts with the typed name and the failure, then gives the reason and the
        // path.
        EXPECT_TRUE (messages[0].startsWith ("Preset not saved. The preset \"My Sound\" could not be written.")) << messages[0];
        for (const auto& words : c.said)
            EXPECT_TRUE (messages[0].contains (words)) << words << " in: " << messages[0];
        closeMessages();
        // The failed write leaves the first factory preset current and shown.
        EXPECT_EQ (currentPreset(), "Neo Soul");
        EXPECT_EQ (panel->nameField.text, "Neo Soul");
    }
    // Gives the folder back its write permission once the cases are done.
    readOnly.setReadOnly (false);
}

//==============================================================================
// Message boxes over the whole editor, as a host shows it, at its three scales.

class PresetMessageBoxTest : public zel::test::EditorFixture
{
protected:
    // A preset folder with a long path, as a user's documents folder may have.
    zel::test::TempFolder temp;
    // Three long folder names, so that any message with the path is long.
    juce::File folder { juce::String ((temp.path / "Recordings of the band from the spring tour in the big hall downtown" /
                                       "Guitar sounds kept for the next album" / "Zel Presets").string()) };
    // The processor made by the fixture uses this long folder as its preset folder.
    zel::test::ScopedEnvironment variable { Service::presetFolderVariable, folder.getFullPathName().toStdString() };

    /** The open box: it lies within the editor's width, and every line of its text fits
        the box beside the icon. */
    void expectTheBoxWithinTheEditor (const juce::String& what)
    {
        auto* box = zel::test::findOnDesktop<juce::AlertWindow>();
        ASSERT_NE (box, nullptr) << what;
        ASSERT_TRUE (box->isShowing()) << what;
        // Both rectangles are in screen coordinates, so they can be compared directly.
        const auto window = editor->getScreenBounds(), shown = box->getScreenBounds();
        EXPECT_TRUE (window.contains (shown)) << what << ": box " << shown.toString() << ", editor " << window.toString();
        EXPECT_GE (shown.getX(), window.getX()) << what << ": box " << shown.toString() << ", editor " << window.toString();
        EXPECT_LE (shown.getRight(), window.getRight()) << what << ": box " << shown.toString() << ", editor " << window.toString();

        auto* text = zel::test::findInTree<juce::Label> (*box);
        ASSERT_NE (text, nullptr);
        const auto font = box->getLookAndFeel().getAlertWindowMessageFont();
        auto lines = juce::StringArray::fromLines (text->getText());
        // Only what follows the box's name and ". " on the first line is measured.
        lines.set (0, lines[0].fromFirstOccurrenceOf (box->getName() + ". ", false, false));
        const auto titleFont = box->getLookAndFeel().getAlertWindowTitleFont();
        // 80 pixels of the box's width go to the icon and margins; the title must fit in the rest.
        EXPECT_LE (titleFont.getStringWidthFloat (box->getName()), (float) (box->getWidth() - 80)) << what;
        // A long text must be broken into several lines, not left as one line that runs past the
        // box.
        EXPECT_GT (lines.size(), 1) << what << ": a long text is broken into lines";
        for (const auto& line : lines)
            EXPECT_LE (font.getStringWidthFloat (line), (float) (box->getWidth() - 80)) << what << ": " << line;
    }
};

TEST_F (PresetMessageBoxTest, AMessageWithALongNameOrPathStaysWithinTheEditorAtEveryScale)
{
    // The editor's three scales, each with its own editor.
    for (const double scale : { 0.5, 0.75, 1.0 })
    {
        SCOPED_TRACE ("scale " + juce::String (scale));
        closeEditor();
        // The scale is set while no editor is open, so the next editor opens at it.
        processor->scale = scale;
        openEditor();
        zel::test::openPresetPanel (*editor, *pointer);
        auto& presets = panel().presetPanel;
        ASSERT_TRUE (presets.isVisible());

        // A long name typed in the save dialog: the box that names what it was saved as.
        pointer->click (presets.saveLink);
        auto* dialog = zel::test::openFileDialog();
        ASSERT_NE (dialog, nullptr);
        ASSERT_TRUE (zel::test::waitForTheKeyboardInTheNameBox (*dialog));
        // 100 three-byte characters, which are saved shortened to 82.
        zel::test::typeOnKeyboard (*dialog, repeated ("\xe9\x9f\xb3", 100));
        zel::test::pressKey (*dialog, juce::KeyPress (juce::KeyPress::returnKey));
        ASSERT_TRUE (zel::test::pumpUntil ([] { return zel::test::openFileDialog() == nullptr; }, 3000));
        expectTheBoxWithinTheEditor ("the saved name");
        zel::test::closeMessages();

        // A preset whose file went while the menu was open: the box names the long folder.
        presets.refreshPresetLists();
        ASSERT_EQ (presets.userPresets.size(), 1);
        // The file under its shortened name is removed behind the panel, so choosing it reports
        // the missing file and the long folder path.
        ASSERT_TRUE (folder.getChildFile (repeated ("\xe9\x9f\xb3", 82) + ".preset").deleteFile());
        presets.presetMenuChosen (Gui::PresetPanel::firstUserPresetId);
        // Waits until the box for the failed load is showing.
        ASSERT_TRUE (zel::test::settle());
        expectTheBoxWithinTheEditor ("the folder's path");
        zel::test::closeMessages();
    }
}

TEST_F (PresetPanelTest, ReplacingAUserPresetAsksFirstAndCancelKeepsIt)
{
    // The first save holds a gain of 3; the gain changes to 6 before the second save.
    setAmpGain (3.0f);
    saveAs (scope.folder.getChildFile ("Lead Three.preset"));
    const auto file = scope.folder.getChildFile ("Lead Three.preset");
    const auto original = file.loadFileAsString();
    setAmpGain (6.0f);

    // Both typed forms name the same file, so each must ask before replacing it.
    for (const auto* typed : { "Lead Three", "Lead Three.preset" })
    {
        SCOPED_TRACE (typed);
        saveByTyping (typed);
        // The question comes before anything is written, and names the preset without its
        // extension.
        EXPECT_EQ (messagesShown(), juce::StringArray ("Replace preset. Replace preset Lead Three?"));
        EXPECT_EQ (file.loadFileAsString(), original) << "nothing is replaced before the answer";
        answerQuestion ("Cancel");
        EXPECT_TRUE (messagesShown().isEmpty());
        EXPECT_EQ (file.loadFileAsString(), original) << "nothing is replaced on cancel";
    }

    saveByTyping ("Lead Three");
    answerQuestion ("Replace");
    EXPECT_TRUE (messagesShown().isEmpty());
    EXPECT_NE (file.loadFileAsString(), original);
    // The gain is changed after saving, so loading the preset can only give 6.0 if the replacement
    // holds it.
    setAmpGain (1.0f);
    // loadPreset returns true when the preset was loaded.
    ASSERT_TRUE (processor->presetManager->loadPreset ("Lead Three"));
    EXPECT_FLOAT_EQ (ampGain(), 6.0f) << "the replacement holds what played";
    EXPECT_EQ (panel->nameField.text, "Lead Three");

    // A factory preset's name is refused at once, without a question.
    const auto before = filesIn (scope.folder);
    // A factory name is refused at once, with no question, and the folder is left unchanged.
    saveByTyping ("Bliss");
    const auto messages = messagesShown();
    ASSERT_EQ (messages.size(), 1);
    EXPECT_TRUE (messages[0].contains ("Preset not saved")) << messages[0];
    EXPECT_TRUE (messages[0].contains ("factory preset")) << messages[0];
    EXPECT_TRUE (filesIn (scope.folder) == before);
}

/** The preset panel on a desktop with a window manager, which activates the save dialog's
    window when it chooses (and may activate it again). */
class PresetPanelUnderAWindowManager : public PresetPanelTest
{
protected:
    void SetUp() override
    {
        // The window manager must already run before the usual panel is made.
        ASSERT_TRUE (windowManager.isRunning()) << "openbox runs on the test's X server";
        PresetPanelTest::SetUp();
    }

    // Made before SetUp runs, so the window manager starts before the panel opens.
    zel::test::WindowManagerScope windowManager;
};

TEST_F (PresetPanelUnderAWindowManager, TenSaveDialogsInARowEachSaveTheNameTypedOnTheKeyboardAtOnce)
{
    // The keys go through the X server to the window the window manager has activated,
    // as a user's do: no click into the name box, no wait for its cursor, only the pause
    // a person takes once the dialog shows its name selected.
    zel::test::XKeyboard keyboard;
    ASSERT_TRUE (keyboard.isAvailable()) << "the test needs an X server with XTest";
    // Bliss is prefilled and selected in each dialog; a lost keystroke leaves "Bliss", which is
    // refused, so the loss cannot pass as a save.
    panel->presetMenuChosen (3); // "Bliss", a factory name: saving under it is refused

    juce::StringArray lost;
    for (int i = 1; i <= 10; ++i)
    {
        const auto typed = "Take " + juce::String (i);
        click (panel->saveLink);
        auto* dialog = zel::test::openFileDialog();
        ASSERT_NE (dialog, nullptr) << "SAVE opens the save dialog";
        // Waits for the dialog to have a window of its own, then pumps messages as a person's
        // pause.
        ASSERT_TRUE (zel::test::pumpUntil ([dialog] { return dialog->isShowing() && dialog->getPeer() != nullptr; }, 3000));
        zel::test::pumpMessages (250);

        // The keys go through the X server, not to the component directly.
        keyboard.type (typed);
        zel::test::pumpMessages (50);
        keyboard.pressReturn();
        const bool closed = zel::test::pumpUntil ([] { return zel::test::openFileDialog() == nullptr; }, 3000);
        zel::test::settle();
        // A take is lost when the dialog stayed open, the file is missing, or the field names
        // something other than what was typed.
        if (! closed || ! scope.folder.getChildFile (typed + ".preset").existsAsFile() || panel->nameField.text != typed)
            lost.add (typed);
        // A refusal's message box is closed, so the next click reaches the panel.
        closeMessages();
        // A dialog left open is closed so that each take starts with a fresh dialog.
        if (auto* open = zel::test::openFileDialog())
            open->exitModalState (0);
        zel::test::pumpUntil ([] { return zel::test::openFileDialog() == nullptr; }, 2000);
    }
    EXPECT_TRUE (lost.isEmpty()) << "saved under another name or not at all: " << lost.joinIntoString (", ");
}

//==============================================================================
TEST_F (PresetPanelTest, DeleteRefusesAFactoryPresetAndSaysWhy)
{
    // A factory preset is current, so DELETE is refused.
    panel->presetMenuChosen (3); // "Bliss"
    const auto before = filesIn (scope.folder);

    // A factory preset is refused at once; no question is asked.
    click (panel->deleteLink);
    const auto messages = messagesShown();
    ASSERT_EQ (messages.size(), 1);
    EXPECT_TRUE (messages[0].contains ("Preset not deleted")) << messages[0];
    EXPECT_TRUE (messages[0].contains ("factory preset")) << messages[0];
    closeMessages();

    // Its file stays in the folder.
    EXPECT_TRUE (filesIn (scope.folder) == before) << "its file stays";
    EXPECT_EQ (panel->nameField.text, "Bliss");
    EXPECT_EQ (currentPreset(), "Bliss");
    EXPECT_TRUE (panel->factoryPresets.contains ("Bliss"));
}

struct ArrivalCase
{
    const char* name;
    bool hostRestore; // else a quick slot loads it
};

TEST_F (PresetPanelTest, TheAnswerDeletesThePresetItAskedAboutWhateverArrivedMeanwhile)
{
    // Two ways another preset can become current while the delete question is open.
    const ArrivalCase cases[] = { { "a slot load", false }, { "a host restore", true } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto asked = scope.folder.getChildFile ("Asked About.preset");
        const auto arrived = scope.folder.getChildFile ("Arrived Meanwhile.preset");
        // Saved last, "Arrived Meanwhile" is what plays when the session is stored.
        saveAs (asked);
        saveAs (arrived);
        // The state with "Arrived Meanwhile" playing, which a host restore brings back below.
        juce::MemoryBlock session; // a host's state in which the other preset plays
        processor->getStateInformation (session);

        // The preset asked about is loaded from the menu by its index in userPresets.
        panel->presetMenuChosen (Gui::PresetPanel::firstUserPresetId + panel->userPresets.indexOf ("Asked About"));
        ASSERT_EQ (currentPreset(), "Asked About");
        click (panel->deleteLink);
        ASSERT_EQ (messagesShown(), juce::StringArray ("Delete preset. Delete preset Asked About?"));

        if (c.hostRestore)
        {
            processor->setStateInformation (session.getData(), (int) session.getSize());
        }
        else
        {
            // Slot 3 loads the other preset, as a click on that quick slot would.
            panel->currentSlot = 3;
            panel->selectSlotPreset ("Arrived Meanwhile", false);
        }
        // Before the answer, the other preset is already current.
        ASSERT_EQ (currentPreset(), "Arrived Meanwhile");

        // The answer applies to the preset named in the question, not to the one now current.
        answerQuestion ("Delete");
        EXPECT_TRUE (messagesShown().isEmpty());
        EXPECT_FALSE (asked.exists()) << "the preset asked about goes";
        EXPECT_TRUE (arrived.existsAsFile()) << "the one that arrived stays";
        EXPECT_EQ (currentPreset(), "Arrived Meanwhile") << "and still plays under its name";
        EXPECT_EQ (panel->nameField.text, "Arrived Meanwhile");
        // The list holds only the preset that stays, so the right file was removed.
        EXPECT_EQ (panel->userPresets, juce::StringArray ("Arrived Meanwhile"));
        // Cleared so that the next case saves both presets afresh.
        arrived.deleteFile();
    }
}

TEST_F (PresetPanelTest, TheFactoryListFitsTheScreenInOneColumnAtFullSize)
{
    // The panel at scale 1.0 (980 pixels wide): 20-pixel names. The test screen is
    // 1024 lines high, so what fits here fits a 1080-line screen. The window is in
    // front, as a window manager puts it under the user's click (a menu of a program
    // in the background closes).
    panel->getPeer()->grabFocus();
    ASSERT_TRUE (zel::test::pumpUntil ([] { return juce::Process::isForegroundProcess(); }, 2000));
    click (panel->nameField);
    // Waits until the menu window opens after the click, for up to 2000.
    ASSERT_TRUE (zel::test::pumpUntil ([] { return zel::test::openMenuWindow() != nullptr; }, 2000));
    // SafePointer becomes null if the menu window is deleted, which the wait below checks.
    juce::Component::SafePointer<juce::Component> menu (zel::test::openMenuWindow());
    ASSERT_EQ (menu->getNumChildComponents(), 3) << "header, factory and user submenus";

    // Down to "Factory Presets" (the header cannot be chosen), Right opens it.
    zel::test::pressKey (*menu, juce::KeyPress (juce::KeyPress::downKey));
    zel::test::pressKey (*menu, juce::KeyPress (juce::KeyPress::rightKey));
    juce::Component* factory = nullptr;
    zel::test::pumpUntil ([&] {
        factory = zel::test::findOnDesktop<juce::Component> (
            [&menu] (juce::Component& c) { return c.getName() == "menu" && c.isShowing() && &c != menu.getComponent(); });
        // The wait ends when the submenu is found or when the top menu has closed.
        return factory != nullptr || menu == nullptr;
    }, 3000);
    ASSERT_NE (menu, nullptr) << "the menu stays open";
    ASSERT_NE (factory, nullptr) << "the factory list opens";

    // The display that shows the submenu, which the list must fit in height.
    const auto display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (factory->getScreenBounds())->totalArea;
    EXPECT_LE (factory->getHeight(), display.getHeight());
    // One row for each factory preset, with none cut off behind a scroll.
    ASSERT_EQ (factory->getNumChildComponents(), FactoryPresetNames.size());
    for (auto* row : factory->getChildren())
    {
        EXPECT_TRUE (factory->getLocalBounds().contains (row->getBounds()))
            << "every row shows, no scrolling: row at " << row->getBounds().toString() << " in a list of height "
            << factory->getHeight();
        // 1.3 times the 20-pixel font is 26 pixels, the least height a row may have.
        EXPECT_GE (row->getHeight(), juce::roundToInt (1.3f * 20.0f)) << "rows stay roomy for their names";
    }

    // The menu is closed without a choice, so nothing loads.
    juce::PopupMenu::dismissAllActiveMenus();
    zel::test::pumpUntil ([this] { return ! panel->nameField.menuOpen; }, 2000);
}

//==============================================================================
TEST_F (PresetPanelTest, ASlotShowsOrLoadsItsPresetAndReportsANameThatIsNoLongerThere)
{
    // Slot 4: a load fills quickSlotNames[3] and stores the name under p4n.
    panel->currentSlot = 4;
    processor->presetJustLoaded = false;
    value.setText ("7 dB", juce::dontSendNotification);

    // true shows the slot's preset on the caption without loading it, so the field still names
    // what plays.
    panel->selectSlotPreset ("Azure", true);
    EXPECT_EQ (panel->nameField.text, "Neo Soul") << "the field names what plays";
    EXPECT_EQ (caption.getText(), "Azure");
    EXPECT_EQ (value.getText(), "");
    EXPECT_TRUE (processor->presetJustLoaded);
    EXPECT_EQ (currentPreset(), "Neo Soul") << "display only: nothing is loaded";

    // false loads the preset.
    panel->selectSlotPreset ("Azure", false);
    EXPECT_EQ (currentPreset(), "Azure");
    EXPECT_EQ (processor->quickSlotNames[3], "Azure");
    EXPECT_EQ (stateProperty (StateKeys::p4n).toString(), "Azure");

    // A name no longer on disk and an empty name: each is reported, and nothing changes.
    for (const auto* name : { "Deleted Long Ago", "" })
    {
        // The caption is set again for each name, so each check is independent.
        caption.setText ("Azure", juce::dontSendNotification);
        panel->selectSlotPreset (name, false);
        EXPECT_EQ (currentPreset(), "Azure") << name;
        EXPECT_EQ (panel->nameField.text, "Azure") << name;
        EXPECT_EQ (caption.getText(), "Azure") << name;
        const auto messages = messagesShown();
        ASSERT_EQ (messages.size(), 1) << name;
        EXPECT_TRUE (messages[0].contains ("Preset not loaded")) << messages[0];
        closeMessages();
    }
}

TEST_F (PresetPanelTest, ThePanelWorksWithoutCaptionAndValueLabels)
{
    // Both labels null, at half width.
    makePanel (nullptr, nullptr, 490);
    panel->presetMenuChosen (2);
    // Shows a slot's preset with no caption to write into.
    panel->selectSlotPreset ("Bliss", true);
    saveAs (scope.folder.getChildFile ("No Labels.preset"));
    EXPECT_EQ (panel->nameField.text, "No Labels");
    // Half of the full layout's (328, 27, 327, 44), rounded: 164, 13.5 to 14, 163.5 to 164, and
    // 22.
    EXPECT_EQ (panel->nameField.getBounds(), juce::Rectangle<int> (164, 14, 164, 22)) << "laid out at half size";
}

TEST_F (PresetPanelTest, DialogsAndMenusThatOutliveThePanelDoNothing)
{
    // The save dialog and the menu are both open when the panel goes.
    click (panel->saveLink);
    ASSERT_NE (zel::test::openFileDialog(), nullptr);
    panel->showPresetMenu();
    closePanel(); // the editor closes with both open

    // Lets both the dialog and the menu react to the panel's going.
    zel::test::pumpMessages (50);
    // Closes the menu after the panel is gone; no preset may load.
    juce::PopupMenu::dismissAllActiveMenus();
    zel::test::pumpMessages (50);
    EXPECT_EQ (currentPreset(), "Neo Soul");
    // The folder still holds only its factory preset files, so no file was written.
    EXPECT_TRUE (filesIn (scope.folder).size() == (size_t) FactoryPresetNames.size());
}
} // namespace
