// The impulse-response browser of the ir section: the name field's menu, "<" and ">"
// stepping through both lists, and "LOAD IR" with its file dialog. The modal menu and
// dialog are replaced by calling what their result calls; everything else is clicked.

#include "GuiHarness.h"
#include "UserEvents.h"
#include "support/StateFiles.h"
#include "support/WavFileBuilder.h"

#include <gtest/gtest.h>

#include <thread>

using namespace zel::test;

namespace
{
class IrBrowser : public EditorFixture
{
protected:
    void SetUp() override
    {
        EditorFixture::SetUp();
        // Fails the fixture at once if no button has the short name "ir"; clicking it through the
        // window's peer shows the ir section, whose name field every test reads.
        auto* ir = findInTree<CustomButton> (*editor, [] (CustomButton& b) { return b.shortName == "ir"; });
        ASSERT_NE (ir, nullptr);
        pointer->click (*ir);
        ASSERT_TRUE (panel().irNameField.isVisible());
    }

    /** Two user cabinets in a folder of their own; returns the second one's file. */
    juce::File writeUserCabinets()
    {
        // Both cabinets get the same 48 kHz, 16-bit, four-tap data, so only their file names tell
        // them apart in the lists.
        const auto wav = WavFileBuilder()
                             .format (WavFormat::pcm (48000, 16))
                             .data (WavFileBuilder::pcm16 ({ 0.9f, 0.4f, 0.1f, -0.05f }))
                             .build();
        folder.write ("A Cab.wav", wav);
        // Choosing this second file is what the tests use to fill the custom list with both files
        // of the folder, "A Cab" before "My Cab", and select "My Cab".
        return juce::File (folder.write ("My Cab.wav", wav));
    }

    // The processor's two boxes hold the selection; the editor's name field and menu are checked
    // against them.
    juce::ComboBox& factory() { return processor->factoryIrBox; }
    juce::ComboBox& custom() { return processor->customIrBox; }
    juce::String shownName() { return panel().irNameField.text; }
    // The list in use is whichever box the processor last touched, compared by address.
    bool factoryInUse() { return processor->lastTouchedIrBox == &processor->factoryIrBox; }

    // Stands in for the modal pop-up menu: passes the id it would return (0 for a dismissed menu)
    // straight to the panel's handler, then settles so the boxes' asynchronous changes have run
    // before the test looks.
    void chooseFromMenu (int result)
    {
        panel().handleIrMenuResult (result);
        settle();
    }

    // The folder user cabinets are written to; its files become the custom list once one of them
    // is chosen.
    TempFolder folder;
};

/** The menu's items as (id, text, enabled, ticked); a sub-menu is listed after its item. */
struct Item
{
    int id;
    juce::String text;
    // Read from the menu as built, so a disabled placeholder and the single ticked entry can be
    // checked.
    bool enabled, ticked;
};

// Flattens depth first: each item is followed at once by the items of its sub-menu, recursively,
// so indexes in the tests count across both levels.
std::vector<Item> itemsOf (const juce::PopupMenu& menu)
{
    std::vector<Item> items;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& i = it.getItem();
        items.push_back ({ i.itemID, i.text, i.isEnabled, i.isTicked });
        if (i.subMenu != nullptr)
            for (const auto& sub : itemsOf (*i.subMenu))
                items.push_back (sub);
    }
    return items;
}

TEST_F (IrBrowser, TheMenuOffersEveryFactoryItemAndTheUserFiles)
{
    // Picks factory id 3 first, so the tick should sit on index 2 only.
    chooseFromMenu (3);
    auto items = itemsOf (panel().buildIrMenu());
    // 18 "Zel" items plus factory "Off" make 19; then the "Custom IRS" sub-menu item and its one
    // disabled placeholder.
    ASSERT_EQ (items.size(), 21u); // 19 factory items, the sub-menu, its one item
    for (int i = 0; i < 18; ++i)
    {
        EXPECT_EQ (items[(size_t) i].id, i + 1);
        EXPECT_EQ (items[(size_t) i].text, "Zel " + juce::String (i + 1));
        EXPECT_TRUE (items[(size_t) i].enabled);
        EXPECT_EQ (items[(size_t) i].ticked, i == 2) << "only the chosen response is ticked";
    }
    EXPECT_EQ (items[18].id, 19);
    EXPECT_EQ (items[18].text, "Off");
    EXPECT_EQ (items[19].text, "Custom IRS");
    // With no user files the sub-menu holds only id 9999, which is disabled and so cannot be
    // chosen.
    EXPECT_EQ (items[20].id, 9999);
    EXPECT_EQ (items[20].text, "No custom IRs");
    EXPECT_FALSE (items[20].enabled);

    panel().handleIrFileChosen (writeUserCabinets());
    items = itemsOf (panel().buildIrMenu());
    // The custom box holds three items (two files and its Off), but the menu lists just the two
    // files, so 20 + 2 = 22.
    ASSERT_EQ (items.size(), 22u) << "the custom \"Off\" is never offered";
    EXPECT_FALSE (items[2].ticked) << "the factory list is not in use";
    // Custom menu ids start at 10000: 10000 is the first file and 10001 the second.
    EXPECT_EQ (items[20].id, 10000);
    EXPECT_EQ (items[20].text, "A Cab");
    EXPECT_FALSE (items[20].ticked);
    EXPECT_EQ (items[21].id, 10001);
    EXPECT_EQ (items[21].text, "My Cab");
    EXPECT_TRUE (items[21].ticked);
}

TEST_F (IrBrowser, ChoosingFromTheMenuDrivesTheProcessorsBoxes)
{
    // Menu id 5 selects box id 5; the parameter stores the zero-based index, so it reads 4.
    chooseFromMenu (5);
    EXPECT_EQ (factory().getSelectedId(), 5);
    EXPECT_EQ ((int) value ("ir selection"), 4);
    // True marks the factory list as the one in use; false marks the custom list.
    EXPECT_TRUE ((bool) property ("lastTouchedDropdown"));
    // The other box's "Off" is its last item, so its selected id equals its item count.
    EXPECT_EQ (custom().getSelectedId(), custom().getNumItems()) << "the other list shows its Off";
    EXPECT_TRUE (processor->irEnabled.load());
    EXPECT_EQ (shownName(), "Zel 5");
    EXPECT_EQ (panel().captionLabel.getText(), "Zel 5");

    // Id 19 is the factory "Off": parameter 18, and the cabinet stage stops.
    chooseFromMenu (19);
    EXPECT_FALSE (processor->irEnabled.load()) << "Off switches the cabinet stage off";
    EXPECT_EQ ((int) value ("ir selection"), 18);
    EXPECT_EQ (shownName(), "Off");

    // A dismissed menu and the disabled placeholder change nothing.
    for (int result : { 0, 9999 })
    {
        // Marks the menu as open so the test can see that even a result that changes nothing still
        // clears the flag.
        panel().irNameField.setMenuOpen (true);
        chooseFromMenu (result);
        EXPECT_FALSE (panel().irNameField.menuOpen);
        // Still 19, from the "Off" chosen above.
        EXPECT_EQ (factory().getSelectedId(), 19);
    }

    panel().handleIrFileChosen (writeUserCabinets());
    // Menu id 10000 maps to custom box id 1, the first file.
    chooseFromMenu (10000);
    EXPECT_EQ (custom().getSelectedId(), 1);
    EXPECT_EQ (shownName(), "A Cab");
    EXPECT_FALSE ((bool) property ("lastTouchedDropdown"));
    EXPECT_EQ (factory().getSelectedId(), 19);
    EXPECT_TRUE (property ("customIR").toString().endsWith ("A Cab.wav"));
}

TEST_F (IrBrowser, ClickingTheNameFieldOpensTheMenuAndDismissingClosesIt)
{
    pointer->click (panel().irNameField);
    EXPECT_TRUE (panel().irNameField.menuOpen);
    // The menu comes up through the message loop, so the loop runs before the test looks for it.
    pumpMessages (50);
    // Returns true only when a pop-up menu was open to dismiss.
    EXPECT_TRUE (juce::PopupMenu::dismissAllActiveMenus()) << "a menu is on screen";
    // The flag clears only after the dismissal's callback has run on the message loop.
    EXPECT_TRUE (pumpUntil ([&] { return ! panel().irNameField.menuOpen; }));
}

TEST_F (IrBrowser, ArrowsStepThroughFactoryAndUserResponsesAndWrap)
{
    panel().handleIrFileChosen (writeUserCabinets());
    chooseFromMenu (1);
    ASSERT_EQ (shownName(), "Zel 1");

    // 23 steps from Zel 1: Zel 2 to Zel 18 (17), factory Off, A Cab, My Cab, custom Off (4 more),
    // then a wrap to Zel 1 and Zel 2.
    juce::StringArray forward;
    for (int i = 0; i < 23; ++i)
    {
        pointer->click (panel().nextIrLink);
        settle();
        forward.add (shownName() + (factoryInUse() ? " (factory)" : " (custom)"));
    }
    juce::StringArray expected;
    for (int i = 2; i <= 18; ++i)
        expected.add ("Zel " + juce::String (i) + " (factory)");
    expected.addArray ({ "Off (factory)", "A Cab (custom)", "My Cab (custom)", "Off (custom)", "Zel 1 (factory)",
                         "Zel 2 (factory)" });
    EXPECT_EQ (forward, expected);

    juce::StringArray backward;
    // Six steps back from Zel 2 retrace the forward run in reverse across the wrap, ending on Zel
    // 18.
    for (int i = 0; i < 6; ++i)
    {
        pointer->click (panel().previousIrLink);
        settle();
        backward.add (shownName() + (factoryInUse() ? " (factory)" : " (custom)"));
    }
    EXPECT_EQ (backward, juce::StringArray ({ "Zel 1 (factory)", "Off (custom)", "My Cab (custom)", "A Cab (custom)",
                                              "Off (factory)", "Zel 18 (factory)" }));
}

// With an empty custom list, ">" after factory "Off" wraps straight to Zel 1 and "<" returns to
// Off, switching the cabinet on and off again.
TEST_F (IrBrowser, WithoutUserFilesTheArrowsWrapWithinTheFactoryList)
{
    ASSERT_EQ (custom().getNumItems(), 0);
    chooseFromMenu (19);
    pointer->click (panel().nextIrLink);
    settle();
    EXPECT_EQ (shownName(), "Zel 1");
    EXPECT_TRUE (factoryInUse());
    EXPECT_TRUE (processor->irEnabled.load());
    pointer->click (panel().previousIrLink);
    settle();
    EXPECT_EQ (shownName(), "Off");
    EXPECT_FALSE (processor->irEnabled.load());
}

TEST_F (IrBrowser, LoadIrOpensTheFileDialog)
{
    // No chooser exists until "LOAD IR" is clicked.
    EXPECT_EQ (panel().irFileChooser, nullptr);
    pointer->click (panel().loadIrLink);
    ASSERT_NE (panel().irFileChooser, nullptr);
    // Nothing has been picked in the open dialog yet, so the result is the empty File.
    EXPECT_EQ (panel().irFileChooser->getResult(), juce::File());
    // Destroying the chooser takes its dialog down; settling lets the close run.
    panel().irFileChooser.reset(); // closes it
    settle();
}

TEST_F (IrBrowser, ALoadedFileFillsTheUserListAndPlaysEvenAfterOff)
{
    chooseFromMenu (19); // cabinet off
    ASSERT_FALSE (processor->irEnabled.load());

    const auto file = writeUserCabinets();
    panel().handleIrFileChosen (file);
    // Three items: the folder's two files and the custom "Off".
    EXPECT_EQ (custom().getNumItems(), 3);
    // Item index 1 (zero-based) has id 2, matching the selection of the chosen file.
    EXPECT_EQ (custom().getItemText (1), "My Cab");
    EXPECT_EQ (custom().getSelectedId(), 2);
    EXPECT_EQ (shownName(), "My Cab");
    EXPECT_EQ (property ("customIR").toString(), file.getFullPathName());
    EXPECT_FALSE ((bool) property ("lastTouchedDropdown"));
    EXPECT_FALSE ((bool) property ("customIrOff"));
    EXPECT_FALSE (factoryInUse());
    EXPECT_EQ (factory().getSelectedId(), 19);
    EXPECT_TRUE (processor->irEnabled.load()) << "loading a file switches the cabinet on";
    EXPECT_EQ (panel().valueLabel.getText(), "");
}

// An empty File is what a cancelled dialog passes; the whole state XML must match afterwards, not
// just the selection.
TEST_F (IrBrowser, ACancelledDialogChangesNothing)
{
    chooseFromMenu (7);
    const auto before = processor->apvts.copyState().toXmlString();
    panel().handleIrFileChosen (juce::File());
    settle();
    EXPECT_EQ (processor->apvts.copyState().toXmlString(), before);
    EXPECT_EQ (shownName(), "Zel 7");
}

TEST_F (IrBrowser, WithNothingSelectedInTheUserListTheNameComesFromTheStoredPath)
{
    // False marks the custom list as the one in use, so the name must come from "customIR".
    processor->apvts.state.setProperty ("lastTouchedDropdown", false, nullptr);
    const std::pair<const char*, const char*> cases[] = {
        { "/nowhere/cabinets/Big Room.wav", "Big Room" },
        { "C:\\Users\\me\\IRs\\Old Cab.wav", "Old Cab" }, // saved on Windows
        { "C:\\IRs\\NoExtension", "NoExtension" },
    };
    // The name is the path's last part with either "/" or "\" as separator, less any extension:
    // "C:\IRs\NoExtension" keeps its whole last part.
    for (const auto& [path, name] : cases)
    {
        processor->apvts.state.setProperty ("customIR", path, nullptr);
        processor->lastTouchedIrBox = &custom(); // the custom list is in use
        // Clearing without notification leaves no asynchronous change to run, so updateIrDisplay
        // sees the empty selection.
        custom().setSelectedId (0, juce::dontSendNotification);
        panel().updateIrDisplay();
        EXPECT_EQ (shownName(), name) << path;
    }
}
} // namespace

namespace
{
/** A click on the open message box's "OK". */
void acknowledgeMessage()
{
    // Takes the first alert window on the desktop, then clicks its "OK" through a pointer driving
    // that window's own peer.
    auto* alert = findOnDesktop<juce::AlertWindow>();
    ASSERT_NE (alert, nullptr) << "no message is open";
    auto* ok = findInTree<juce::TextButton> (*alert, [] (juce::TextButton& b) { return b.getButtonText() == "OK"; });
    ASSERT_NE (ok, nullptr);
    Pointer (*alert).click (*ok);
    // The box closes through the message loop, so the test waits up to two seconds for no message
    // to be open.
    EXPECT_TRUE (pumpUntil ([] { return openMessages().isEmpty(); }, 2000)) << "the message closes";
}

TEST_F (IrBrowser, AFileTheReaderRefusesLeavesTheCabinetThatPlaysAndTheEditorSaysWhy)
{
    // Files the reader refuses, chosen with "LOAD IR" while Zel 5 plays: Zel 5 plays on,
    // the state and the lists stay as they were, and a message names the file and why.
    chooseFromMenu (5);
    // Every case uses the same taps, so only format and header differ from the good file.
    const std::vector<float> taps { 0.9f, 0.4f, 0.1f, -0.05f };
    struct Case
    {
        const char* file;
        Bytes bytes;
        const char* reason; // what the file is and what to do, in the user's words
    };
    // Stereo, extended header, 8-bit and a file cut short after six bytes: each should be refused
    // with its own reason.
    const Case cases[] = {
        { "B Stereo.wav", WavFileBuilder().format (WavFormat::pcm (48000, 16, 2)).data (WavFileBuilder::pcm16 (taps)).build(),
          "cannot play: it is a stereo file; save the cabinet as mono." },
        { "C Sox 24.wav", WavFileBuilder().format (WavFormat::withTag (65534, 48000, 24)).data (WavFileBuilder::pcm24 (taps)).build(),
          "cannot play: it is a 24-bit WAV with an extended header (WAVE_FORMAT_EXTENSIBLE); save it as plain 16/24-bit PCM or 32-bit float." },
        { "D Eight.wav", WavFileBuilder().format (WavFormat::pcm (48000, 8)).data (WavFileBuilder::pcm8 (taps)).build(),
          "cannot play: it is 8-bit; save it as 16 or 24-bit." },
        { "E Broken.wav", Bytes { 'R', 'I', 'F', 'F', 1, 2 }, "cannot play: it is cut short (it ends within its first bytes)" },
    };
    // The good file goes in the same folder as the refused ones, so the final check covers how
    // they are listed beside it.
    const auto good = juce::File (
        folder.write ("A Cab.wav", WavFileBuilder().format (WavFormat::pcm (48000, 16)).data (WavFileBuilder::pcm16 (taps)).build()));
    for (const auto& c : cases)
        folder.write (c.file, c.bytes);

    // Taken once before the loop: each refusal must leave the state exactly as after choosing Zel
    // 5.
    const auto before = processor->apvts.copyState().toXmlString();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file);
        const auto file = juce::File (folder.path.string()).getChildFile (c.file);
        panel().handleIrFileChosen (file);
        settle();
        EXPECT_TRUE (processor->irEnabled.load()) << "a cabinet plays";
        EXPECT_TRUE (factoryInUse());
        EXPECT_EQ ((int) value ("ir selection"), 4);
        EXPECT_EQ (shownName(), "Zel 5");
        EXPECT_EQ (panel().captionLabel.getText(), "Zel 5");
        // A refused file does not make its folder the custom list.
        EXPECT_EQ (custom().getNumItems(), 0) << "the folder is not taken as the custom list";
        EXPECT_EQ (processor->apvts.copyState().toXmlString(), before) << "the state is unchanged";

        const auto messages = openMessages();
        ASSERT_EQ (messages.size(), 1);
        EXPECT_TRUE (messages[0].startsWith ("Cabinet not loaded")) << messages[0];
        EXPECT_TRUE (messages[0].contains (file.getFullPathName())) << messages[0];
        EXPECT_TRUE (messages[0].contains (c.reason)) << messages[0];
        EXPECT_TRUE (messages[0].contains ("The previous cabinet plays on")) << messages[0];
        // Dismissed before the next case, so each case sees exactly one message.
        acknowledgeMessage();
    }

    // The good file of the same folder plays; the refused ones are listed but cannot be chosen.
    panel().handleIrFileChosen (good);
    settle();
    EXPECT_TRUE (openMessages().isEmpty());
    EXPECT_TRUE (processor->irEnabled.load());
    EXPECT_EQ (shownName(), "A Cab");
    // One good file, four refused ones and the custom "Off".
    ASSERT_EQ (custom().getNumItems(), 6);
    const auto items = itemsOf (panel().buildIrMenu());
    // 20 factory entries and the sub-menu item, then the five files; the custom "Off" is not
    // offered.
    ASSERT_EQ (items.size(), 25u);
    EXPECT_EQ (items[20].text, "A Cab");
    EXPECT_TRUE (items[20].enabled);
    for (size_t i = 21; i < 25; ++i)
        EXPECT_FALSE (items[i].enabled) << items[i].text;

    // Stepping goes over them: A Cab > custom Off > Zel 1, and back with "<".
    const std::pair<juce::TextButton*, const char*> steps[] = {
        { &panel().nextIrButton, "Off" }, { &panel().nextIrButton, "Zel 1" },
        { &panel().previousIrButton, "Off" }, { &panel().previousIrButton, "A Cab" },
    };
    for (const auto& [button, name] : steps)
    {
        // Calls the arrows' handler with each button directly; "Off" is the only step that leaves
        // the cabinet off.
        panel().handleIRButtonClick (button);
        settle();
        EXPECT_EQ (shownName(), name);
        EXPECT_EQ (processor->irEnabled.load(), juce::String (name) != "Off") << name;
    }
}

TEST_F (IrBrowser, ARestoredCabinetFileThatIsGoneShowsTheFactoryCabinetThatPlaysAndSaysWhichFile)
{
    // A project saved with a custom cabinet, opened where the file is not: the state's
    // factory cabinet (Zel 8) plays, the browser names it and a message names the file.
    const auto gone = folder.path / "Away" / "Big Room.wav";
    juce::ValueTree saved;
    {
        // A second processor with no editor builds the saved project; it is destroyed once the
        // tree is taken.
        EqAudioProcessor other;
        auto* selection = other.apvts.getParameter ("ir selection");
        // Plain value 7 is the zero-based index of Zel 8.
        selection->setValueNotifyingHost (selection->convertTo0to1 (7.0f));
        other.apvts.state.setProperty ("customIR", juce::String (gone.string()), nullptr);
        other.apvts.state.setProperty ("lastTouchedDropdown", false, nullptr);
        other.apvts.state.setProperty ("lastBottomButton", 3, nullptr); // the ir section
        saved = state_files::savedTree (other);
    }
    // The restore runs on a thread other than the message thread, as a host may do; it is joined
    // before any pumping, so the editor catches up only through the message loop.
    std::thread host ([&] { state_files::restore (*processor, saved); });
    host.join();

    // Waits for both the name field and the message, which arrive through the message loop, for up
    // to three seconds.
    EXPECT_TRUE (pumpUntil ([&] { return shownName() == "Zel 8" && openMessages().size() == 1; }, 3000))
        << "name field " << shownName();
    EXPECT_TRUE (factoryInUse());
    const auto messages = openMessages();
    ASSERT_EQ (messages.size(), 1);
    EXPECT_TRUE (messages[0].contains (juce::String (gone.string()))) << messages[0];
    EXPECT_TRUE (messages[0].contains ("was not found")) << messages[0];
    EXPECT_TRUE (messages[0].contains ("Zel 8 plays in its place")) << messages[0];
    acknowledgeMessage();
    // The missing path stays in the state, so the project still names the file.
    EXPECT_EQ (property ("customIR").toString(), juce::String (gone.string())) << "the state keeps the path";
    EXPECT_FALSE ((bool) property ("lastTouchedDropdown"));
}
} // namespace
