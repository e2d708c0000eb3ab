// Names a user may type for a preset: blank names, names with line breaks or control
// characters and the names Windows keeps for devices are refused with a reason, and
// nothing is written.

#include "processor/PresetManager.h"
#include "processor/StateKeys.h"
#include "support/JuceEnvironment.h"
#include "support/LayoutOnlyProcessor.h"
#include "support/TextSamples.h"
#include "support/WavFileBuilder.h"

#include <gtest/gtest.h>

using zel::test::LayoutOnlyProcessor;
using zel::test::TempFolder;

namespace
{
// Pairs a refused name with a word its error message must contain; the test matches the word
// ignoring case, so the message may be worded freely around it.
struct RefusedName
{
    juce::String name;
    const char* reasonWord; // a word the message must hold
};

// Builds 117 cases: twelve written out, 32 device names, 72 port names and one name with a colon.
// " \t \r\n " holds line breaks yet expects the blank reason, while a tab between words expects
// "control character".
std::vector<RefusedName> refusedNames()
{
    std::vector<RefusedName> names = {
        { "", "name" },
        { " ", "name" },
        { "     ", "name" },
        { "\t", "name" },
        { " \t \r\n ", "name" },
        { "Line\nbreak", "line break" },
        { "Carriage\rreturn", "line break" },
        { "Trailing newline\n", "line break" },
        { juce::String ("Bell") + juce::String::charToString (7), "control character" },
        { juce::String ("Escape") + juce::String::charToString (27) + "[0m", "control character" },
        { juce::String ("Delete") + juce::String::charToString (127), "control character" },
        { "Tab\tinside", "control character" },
    };
    // Four devices times four suffixes, each in upper and lower case: "nul.preset", "CON " and
    // "aux" must all be refused, so case, an extension and a trailing space do not get a device
    // name through.
    for (const char* device : { "CON", "PRN", "AUX", "NUL" })
        for (const juce::String suffix : { "", ".txt", ".preset", " " })
        {
            names.push_back ({ device + suffix, "Windows" });
            names.push_back ({ juce::String (device).toLowerCase() + suffix, "Windows" });
        }
    // Ports 1 to 9 in mixed case, bare and with a double extension such as "Lpt7.tar.gz"; COM10
    // and LPT0 appear among the accepted names in the next test.
    for (int n = 1; n <= 9; ++n)
        for (const char* port : { "COM", "LPT", "com", "Lpt" })
        {
            names.push_back ({ port + juce::String (n), "Windows" });
            names.push_back ({ port + juce::String (n) + ".tar.gz", "Windows" });
        }
    // The device check applies to the name after it is made legal, not only to the typed text.
    names.push_back ({ "CO:N", "Windows" }); // its legal file name is "CON"
    return names;
}

/** A preset manager on a folder of the test's own. */
class PresetNames : public ::testing::Test
{
protected:
    // Members are built in declaration order: folder reads temp's path, and the manager takes the
    // processor's state and that folder, so this order must stay.
    TempFolder temp;
    const juce::File folder { juce::String (temp.path.string()) };
    LayoutOnlyProcessor processor;
    Service::PresetManager manager { processor.apvts, folder };
};
} // namespace

TEST_F (PresetNames, BlankMultiLineControlAndDeviceNamesAreRefusedWithAReason)
{
    // A current preset name set beforehand lets the end of the test show that no refused save
    // replaced it.
    processor.apvts.state.setProperty (StateKeys::presetName, "Kept", nullptr);

    for (const auto& refused : refusedNames())
    {
        // Escapes line breaks and tabs so each failure message prints on one line.
        const auto shown = refused.name.replace ("\n", "\\n").replace ("\r", "\\r").replace ("\t", "\\t");
        const auto result = manager.savePreset (refused.name);
        ASSERT_TRUE (result.failed()) << "\"" << shown << "\" was saved";
        EXPECT_TRUE (result.getErrorMessage().containsIgnoreCase (refused.reasonWord))
            << "\"" << shown << "\": " << result.getErrorMessage();
        // A refused name must be refused by every entry point as well, and fileForPreset gives a
        // default juce::File for it.
        EXPECT_FALSE (manager.loadPreset (refused.name)) << shown;
        EXPECT_FALSE (manager.deletePreset (refused.name)) << shown;
        EXPECT_EQ (manager.fileForPreset (refused.name), juce::File()) << shown;
    }
    EXPECT_EQ (manager.getCurrentPreset(), "Kept");
    // Files only, not recursing: an empty result shows no refused save left a file in the folder.
    EXPECT_TRUE (folder.findChildFiles (juce::File::findFiles, false).isEmpty()) << "nothing was written";
}

TEST_F (PresetNames, NamesThatOnlyLookLikeDevicesAreSaved)
{

    // Each name holds a device word without being one: longer words, COM10 and LPT0, a bare COM,
    // the word followed by more text, and a leading space, which is accepted rather than counted
    // as blank.
    const juce::String names[] = { "CONSOLE",    "Console Lead", "COM10",         "LPT0",
                                   "COM",        "NUL Points",   "AUXILIARY",     "My CON",
                                   "Prn Crunch", " Leading space",
                                   juce::String (juce::CharPointer_UTF8 ("\xc3\x9cml\xc3\xa4ut Tone")) };
    for (const auto& name : names)
    {
        const auto result = manager.savePreset (name);
        ASSERT_TRUE (result.wasOk()) << name << ": " << result.getErrorMessage();
        EXPECT_TRUE (manager.fileForPreset (name).existsAsFile()) << name;
        // The listing must contain whatever name the save made current.
        EXPECT_TRUE (manager.listAllPresets().contains (manager.getCurrentPreset())) << name;
        EXPECT_TRUE (manager.loadPreset (name)) << name;
    }
}

namespace
{
using zel::test::repeated;

// A typed name and the name savePreset is expected to keep after cutting.
struct LongName
{
    const char* what;
    juce::String typed;
    juce::String saved; // what a file name with ".preset" holds
};
} // namespace

TEST_F (PresetNames, ANameLongerThanAFileNameHoldsIsCutAtACharacterBoundaryAndSaves)
{
    // A file name holds 255 bytes, ".preset" takes 7: a name keeps 248 bytes of UTF-8.
    const LongName cases[] = {
        { "2-byte characters", repeated ("\xc3\xa9", 125), repeated ("\xc3\xa9", 124) },                 // 250 -> 248 bytes
        { "3-byte characters", repeated ("\xe2\x82\xac", 86), repeated ("\xe2\x82\xac", 82) },            // 258 -> 246
        { "3-byte CJK", repeated ("\xe9\x9f\xb3", 100), repeated ("\xe9\x9f\xb3", 82) },                  // 300 -> 246
        { "4-byte characters", repeated ("\xf0\x9f\x8e\xb8", 70), repeated ("\xf0\x9f\x8e\xb8", 62) },    // 280 -> 248
        { "ASCII then 3-byte", repeated ("a", 50) + repeated ("\xe2\x82\xac", 70), repeated ("a", 50) + repeated ("\xe2\x82\xac", 66) },
        { "ASCII then 4-byte", repeated ("a", 5) + repeated ("\xf0\x9f\x8e\xb8", 70), repeated ("a", 5) + repeated ("\xf0\x9f\x8e\xb8", 60) },
        { "exactly 248 bytes", repeated ("\xe2\x82\xac", 82) + "aa", repeated ("\xe2\x82\xac", 82) + "aa" },
    };
    // Cutting keeps whole characters: in "ASCII then 4-byte", 5 bytes plus 60 four-byte characters
    // make 245, and a 61st would make 249, over 248; "exactly 248 bytes" is kept whole.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto result = manager.savePreset (c.typed);
        ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
        EXPECT_EQ (manager.getCurrentPreset(), c.saved);
        // legalName is static and must give the same cut without saving anything.
        EXPECT_EQ (Service::PresetManager::legalName (c.typed), c.saved);
        const auto file = folder.getChildFile (c.saved + ".preset");
        EXPECT_TRUE (file.existsAsFile());
        // Load and delete below accept both the cut name and the typed one.
        EXPECT_EQ (manager.fileForPreset (c.typed), file) << "the long name finds the file it was saved as";
        EXPECT_TRUE (manager.listAllPresets().contains (c.saved));
        EXPECT_TRUE (manager.loadPreset (c.saved));
        EXPECT_TRUE (manager.loadPreset (c.typed));
        // Each case deletes its own file, so the check after the loop can require an empty folder.
        EXPECT_TRUE (manager.deletePreset (c.typed));
    }
    // Recursive and matching every file: a temporary file left by any save would fail this.
    EXPECT_TRUE (folder.findChildFiles (juce::File::findFiles, true, "*").isEmpty()) << "no temporary file is left";
}
