// The preset manager and the preset files: saving, listing, stepping, deleting,
// loading with the state-tree rules, installing the factory presets, and the
// guards that keep preset names inside the preset folder.

#include "processor/PresetManager.h"
#include "processor/ParameterIds.h"
#include "processor/StateKeys.h"
#include "support/JuceEnvironment.h"
#include "support/LayoutOnlyProcessor.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <thread>
#include <vector>

namespace
{
using Service::PresetManager;
using zel::test::LayoutOnlyProcessor;

/** A folder of the test's own (support/TestFiles.h), as a juce::File. */
struct TempFolder
{
    // Declared before root, so the temporary folder exists by the time root converts its
    // std::filesystem path into a juce::File.
    zel::test::TempFolder folder;
    juce::File root{ folder.path.string() };
};

/** Collects what goes to the library logger while it exists. */
struct CapturedLog : juce::Logger
{
    // Becomes JUCE's current logger for its lifetime and clears the logger again on destruction,
    // so each test scope counts only its own messages.
    CapturedLog() { juce::Logger::setCurrentLogger (this); }
    ~CapturedLog() override { juce::Logger::setCurrentLogger (nullptr); }
    // Each message is appended in arrival order, which lets tests require exactly one line and
    // check how it starts.
    void logMessage (const juce::String& message) override { lines.add (message); }

    juce::StringArray lines;
};

// One PARAM element of a hand-written preset; a null value leaves the "value" attribute out, which
// is a different case from an element that is missing.
struct Param
{
    const char* id;
    const char* value; // nullptr: a "PARAM" without "value"
};

/** Preset text laid out like the embedded factory presets: LF line ends and
    two-space indentation. */
std::string factoryStyleText (const juce::String& rootAttributes, const std::vector<Param>& params,
                              const char* root = "RORadaraDod")
{
    // The text is built by hand, not through juce::XmlElement, so that it keeps the LF line ends
    // and two-space indentation of the embedded presets, unlike files saved by the manager, which
    // come out with CRLF.
    juce::String text ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<");
    text << root << " " << rootAttributes << ">\n";
    for (const auto& p : params)
    {
        text << "  <PARAM id=\"" << p.id << "\"";
        // Leaving "value" out makes the loader reset that parameter to its default (see the
        // factory-style load test).
        if (p.value != nullptr)
            text << " value=\"" << p.value << "\"";
        text << "/>\n";
    }
    text << "</" << root << ">\n";
    return text.toStdString();
}

/** Factory preset `index` (1-based) of the test set: its "amp gain" marks it (1.0 + 0.1 x index). */
float markerGain (int index) { return 1.0f + 0.1f * (float) index; }

// Index 5 gives amp gain "1.5", one decimal place; the root sets currentFxMode to 1, which a load
// copies into the state.
std::string markedPresetText (int index)
{
    const auto gain = juce::String (markerGain (index), 1);
    return factoryStyleText ("version=\"1.0.0\" lastTouchedDropdown=\"1\" currentFxMode=\"1\"",
                             { { "amp gain", gain.toRawUTF8() }, { "reverb", "0.5" } });
}

/** The last factory preset, as its table row describes it: no "currentFxMode",
    "is pre gate" missing, several parameters without "value", and "is boost",
    which is not a parameter. */
std::string jamzText()
{
    // Holds 34 elements: 33 real parameters, "is pre gate" being the one left out, plus "is
    // boost"; the long decimals are floats written as doubles, and the null entries have no
    // "value".
    return factoryStyleText ("version=\"1.0.0\" lastTouchedDropdown=\"1\"", { { "amp gain", "5.699999809265137" },
                                                                              { "amp smooth", "0" },
                                                                              { "boost gain", "1.0" },
                                                                              { "custom ir selection", "1.0" },
                                                                              { "eq state", "1" },
                                                                              { "gain state", "0" },
                                                                              { "gate state", "0" },
                                                                              { "input gain", "2.980232238769531e-7" },
                                                                              { "ir selection", "13" },
                                                                              { "ir visibility", "0.0" },
                                                                              { "is amp 1", "1" },
                                                                              { "is boost", "0.0" },
                                                                              { "model id", "0.0" },
                                                                              { "noise gate", "-72.40000152587891" },
                                                                              { "output gain", "2.980232238769531e-7" },
                                                                              { "p1 state", "0" },
                                                                              { "p2 state", "1" },
                                                                              { "p3 state", "0" },
                                                                              { "p4 state", "0" },
                                                                              { "p5 state", "0" },
                                                                              { "eq2", "3.799999952316284" },
                                                                              { "reverb", "0.2599999904632568" },
                                                                              { "reverb state", "0" },
                                                                              { "eq1", "-2.200000047683716" },
                                                                              { "back state", nullptr },
                                                                              { "chorus mix", nullptr },
                                                                              { "compressor", nullptr },
                                                                              { "delay feedback", nullptr },
                                                                              { "delay mix", nullptr },
                                                                              { "delay state", nullptr },
                                                                              { "delay timing", nullptr },
                                                                              { "fx state", "0" },
                                                                              { "is eq 1", nullptr },
                                                                              { "is fx 1", nullptr } });
}

bool writeText (const juce::File& file, const std::string& text)
{
    // Returns whether replaceWithData succeeded, so that callers can ASSERT on every write.
    return file.replaceWithData (text.data(), text.size());
}

/** Waits until a file written now would carry a later creation time than
    `file`, so two saves have a defined order on any file-system clock. */
void waitForLaterTimestamp (const juce::File& file)
{
    // The probe is a sibling, so it shares the preset's file system and clock; creationTimeMs is
    // the same helper the manager's module provides.
    const auto probe = file.getSiblingFile ("timestamp-probe.txt");
    const auto target = Service::PresetFile::creationTimeMs (file);
    // Up to 300 tries of 10 ms, about 3 s in all; the loop stops as soon as a freshly created
    // probe dates later than the target.
    for (int attempt = 0; attempt < 300; ++attempt)
    {
        // The probe is deleted first so that create makes a new file with a new creation time,
        // rather than finding the old one in place.
        probe.deleteFile();
        probe.create();
        if (Service::PresetFile::creationTimeMs (probe) > target)
            break;
        juce::Thread::sleep (10);
    }
    probe.deleteFile();
}

// Each test gets a fresh temporary folder, a "presets" subfolder, a processor and a manager bound
// to that processor's tree; the members are declared in the order in which the initialiser list
// needs them.
class PresetManagerTest : public ::testing::Test
{
protected:
    // The manager's constructor creates the folder (see the PresetFolder test), so nothing here
    // creates it first.
    PresetManagerTest() : folder (temp.root.getChildFile ("presets")), manager (processor.apvts, folder) {}

    juce::ValueTree state() { return processor.apvts.state; }

    float raw (const char* id) { return processor.apvts.getRawParameterValue (id)->load(); }

    void setRaw (const char* id, float value)
    {
        auto* p = processor.apvts.getParameter (id);
        // The value reaches the raw atomic at once; the saving test relies on it not yet being
        // flushed into the state tree.
        p->setValueNotifyingHost (p->convertTo0to1 (value));
    }

    /** Writes the 31 factory presets of the test set into the folder. */
    void installFactorySet()
    {
        // installFactoryPreset's index is 1-based, as the refused indices 0 and 32 in a later test
        // show; each preset carries its own marker gain.
        for (int i = 1; i <= Service::FactoryPresetNames.size(); ++i)
        {
            const auto text = markedPresetText (i);
            ASSERT_TRUE (Service::installFactoryPreset (manager, i, text.data(), (int) text.size())) << i;
        }
    }

    // Appends ".preset" with no legalising, unlike manager.fileForPreset, so tests can reach files
    // whose names the manager would change.
    juce::File presetFile (const juce::String& name) { return folder.getChildFile (name + ".preset"); }

    /** Saves a user preset with "amp gain" set to `gain`. */
    void saveUser (const juce::String& name, float gain)
    {
        // The gain marks the file, so a later load can show which save it came from.
        setRaw (ParameterIds::ampGain, gain);
        const auto result = manager.savePreset (name);
        ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
    }

    // Serialises a copy of the whole state; comparing two of these strings proves that a refused
    // operation changed nothing.
    juce::String stateXml() { return processor.apvts.copyState().toXmlString(); }

    TempFolder temp;
    juce::File folder;
    LayoutOnlyProcessor processor;
    PresetManager manager;
};

//==============================================================================
TEST (PresetFolder, FollowsTheEnvironmentVariableAndOtherwiseTheUsersDocuments)
{
    TempFolder temp;
    const auto chosen = temp.root.getChildFile ("chosen");
    {
        // Sets the variable only for this block; with it set, the folder is exactly the path it
        // names.
        zel::test::ScopedEnvironment override (Service::presetFolderVariable, chosen.getFullPathName().toStdString());
        EXPECT_EQ (Service::presetFolder(), chosen);
    }

    // With the variable unset, the fallback is checked in full on Linux and only by its last name
    // elsewhere.
    zel::test::ScopedEnvironment none (Service::presetFolderVariable, std::nullopt);
    const auto fallback = Service::presetFolder();
#if JUCE_LINUX
    EXPECT_EQ (fallback, juce::File::getSpecialLocation (juce::File::userDocumentsDirectory)
                             .getChildFile ("Corvane DSP")
                             .getChildFile ("Zel Presets"));
#else
    EXPECT_EQ (fallback.getFileName(), "Zel Presets");
#endif
}

TEST (PresetFolder, IsCreatedWithItsParentsByTheManager)
{
    TempFolder temp;
    LayoutOnlyProcessor processor;
    const auto nested = temp.root.getChildFile ("Corvane DSP").getChildFile ("Zel Presets");
    // Neither level exists yet; the constructor must create both of them.
    PresetManager manager (processor.apvts, nested);
    EXPECT_TRUE (nested.isDirectory());
    EXPECT_EQ (manager.getFolder(), nested);
}

TEST (FactoryPresetNames, AreTheThirtyOnePresetsInListOrder)
{
    ASSERT_EQ (Service::FactoryPresetNames.size(), 31);
    EXPECT_EQ (Service::FactoryPresetNames[0], "Neo Soul");
    EXPECT_EQ (Service::FactoryPresetNames[2], "Bliss");
    EXPECT_EQ (Service::FactoryPresetNames[22], "Amo Kesta Trune");
    EXPECT_EQ (Service::FactoryPresetNames[30], "Jamz");
    // Resource names are 1-based: preset 1 is "_1_preset", preset 31 is "_31_preset".
    EXPECT_EQ (Service::factoryPresetResourceName (1), "_1_preset");
    EXPECT_EQ (Service::factoryPresetResourceName (31), "_31_preset");
}

//==============================================================================
TEST_F (PresetManagerTest, SavingWritesTheWholeStateAsCrLfXmlNamedAfterThePreset)
{
    setRaw (ParameterIds::ampGain, 3.3f); // not yet flushed into the tree: saving must flush it
    // A root property, which the saved file must carry as an attribute of the root.
    state().setProperty (StateKeys::customIR, "/guitars/cab.wav", nullptr);

    const auto result = manager.savePreset ("My Sound");
    ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
    EXPECT_EQ (manager.getCurrentPreset(), "My Sound");
    EXPECT_EQ (state()[StateKeys::presetName].toString(), "My Sound");

    const auto file = presetFile ("My Sound");
    ASSERT_TRUE (file.existsAsFile());
    const auto text = file.loadFileAsString();
    // The writer puts CRLF after the declaration too, not only between elements.
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n")) << text.substring (0, 60);
    EXPECT_TRUE (text.contains ("\r\n"));
    // Walks every LF in the text and requires a CR just before it; the first LF follows the
    // declaration, so i - 1 is never negative.
    for (int i = text.indexOfChar ('\n'); i >= 0; i = text.indexOfChar (i + 1, '\n'))
        ASSERT_EQ (text[i - 1], '\r') << "bare LF at " << i;

    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("RORadaraDod"));
    EXPECT_EQ (xml->getStringAttribute ("presetName"), "My Sound");
    EXPECT_EQ (xml->getStringAttribute ("customIR"), "/guitars/cab.wav");

    // Keyed by id: the size check together with the per-id counts means the PARAM ids are exactly
    // the parameter ids, with none extra.
    std::map<juce::String, double> values;
    for (auto* param : xml->getChildWithTagNameIterator ("PARAM"))
        values[param->getStringAttribute ("id")] = param->getDoubleAttribute ("value");
    EXPECT_EQ (values.size(), ParameterIds::all().size());
    for (const auto& spec : ParameterIds::all())
        EXPECT_EQ (values.count (spec.id), 1u) << spec.id;
    EXPECT_NEAR (values["amp gain"], 3.3, 1e-5);
}

TEST_F (PresetManagerTest, SavingUnderAnExistingNameReplacesTheFileAndListsItOnce)
{
    saveUser ("Twice", 2.0f);
    saveUser ("Twice", 8.0f);

    // Index 31 is the first place after the 31 factory names, which lead the list whether or not
    // their files exist.
    EXPECT_EQ (manager.listAllPresets().indexOf ("Twice"), 31);
    EXPECT_EQ (manager.listAllPresets().size(), 32);

    setRaw (ParameterIds::ampGain, 5.0f);
    ASSERT_TRUE (manager.loadPreset ("Twice"));
    EXPECT_NEAR (raw (ParameterIds::ampGain), 8.0f, 1e-5f);
    // A replacing save is expected to leave no ".tmp" file in the folder.
    EXPECT_TRUE (folder.findChildFiles (juce::File::findFiles, false, "*.tmp").isEmpty())
        << "temporary files are left behind";
}

TEST_F (PresetManagerTest, NamesThatAreNotLegalFileNamesAreSavedUnderTheirLegalForm)
{
    // The comma and the question mark are dropped when the name is made legal, so the file, the
    // current name and the list entry all read "Rock Vol. 2".
    saveUser ("Rock, Vol. 2?", 4.0f);
    EXPECT_TRUE (presetFile ("Rock Vol. 2").existsAsFile());
    EXPECT_EQ (manager.getCurrentPreset(), "Rock Vol. 2");
    EXPECT_TRUE (manager.listAllPresets().contains ("Rock Vol. 2"));
}

TEST_F (PresetManagerTest, EmptyNamesAreRefusedEverywhere)
{
    state().setProperty (StateKeys::presetName, "Kept", nullptr);
    // Each of these names is empty once made legal, since "///" and "\\?*" hold only characters
    // that are removed.
    for (const auto& name : { juce::String(), juce::String ("///"), juce::String ("\\?*") })
    {
        EXPECT_TRUE (manager.savePreset (name).failed()) << name;
        EXPECT_FALSE (manager.loadPreset (name)) << name;
        EXPECT_FALSE (manager.deletePreset (name)) << name;
    }
    EXPECT_EQ (manager.getCurrentPreset(), "Kept");
    EXPECT_TRUE (folder.findChildFiles (juce::File::findFiles, false).isEmpty());
}

//==============================================================================
TEST_F (PresetManagerTest, ListingPutsFactoryNamesFirstThenUserPresetsNewestFirst)
{
    // With the folder still empty, the list is exactly the factory names.
    EXPECT_EQ (manager.listAllPresets(), Service::FactoryPresetNames);

    installFactorySet();
    saveUser ("Older", 2.0f);
    // Without the wait both files could carry the same creation time, and their order would be
    // undefined.
    waitForLaterTimestamp (presetFile ("Older"));
    saveUser ("Newer", 3.0f);

    const auto list = manager.listAllPresets();
    ASSERT_EQ (list.size(), 33);
    // The factory part keeps its fixed order; user presets follow, newest first.
    for (int i = 0; i < 31; ++i)
        EXPECT_EQ (list[i], Service::FactoryPresetNames[i]);
    EXPECT_EQ (list[31], "Newer");
    EXPECT_EQ (list[32], "Older");
}

TEST_F (PresetManagerTest, ListingSkipsFactoryFilesOthersFilesAndUnloadableNames)
{
    installFactorySet();
    const auto plain = markedPresetText (1);
    // On a case-sensitive file system this is a separate file from "Bliss.preset".
    ASSERT_TRUE (writeText (presetFile ("bliss"), plain)); // differs from "Bliss" in case only
    ASSERT_TRUE (writeText (folder.getChildFile ("notes.txt"), plain));
    // "a,b" differs from its legal form "ab", ".preset" has an empty name and "Folder.preset" is a
    // directory; the listing is expected to drop all of these, along with the .txt file.
    ASSERT_TRUE (writeText (folder.getChildFile ("a,b.preset"), plain)); // not a legal preset name
    ASSERT_TRUE (writeText (folder.getChildFile (".preset"), plain));    // no name at all
    ASSERT_TRUE (folder.getChildFile ("Folder.preset").createDirectory());

    const auto list = manager.listAllPresets();
    EXPECT_EQ (list.size(), 32) << list.joinIntoString (", ");
    EXPECT_EQ (list.indexOf ("Bliss"), 2);
    // A case-sensitive search from index 3 proves that the factory file "Bliss.preset" is not
    // listed again among the user presets.
    EXPECT_EQ (list.indexOf ("Bliss", false, 3), -1) << "a factory preset is listed twice";
    if (juce::File::areFileNamesCaseSensitive())
    {
        EXPECT_EQ (list.indexOf ("bliss"), 31) << "a name differing in case only is a user preset";
    }
}

TEST (PresetListSplit, SeparatesUserAndFactoryParts)
{
    const auto& factory = Service::FactoryPresetNames;

    auto withUsers = factory;
    withUsers.addArray ({ "U1", "U2" });
    // The result is a pair, user part first; the factory names at the head go to the second part.
    const auto [users, factoryPart] = PresetManager::splitPresetList (withUsers);
    EXPECT_EQ (users, juce::StringArray ({ "U1", "U2" }));
    EXPECT_EQ (factoryPart, factory);

    // These names are not factory names, yet all of them land in the factory part: a list no
    // longer than the factory list holds no user part.
    const juce::StringArray shorter{ "A", "B", "C" };
    const auto [noUsers, allFactory] = PresetManager::splitPresetList (shorter);
    EXPECT_TRUE (noUsers.isEmpty());
    EXPECT_EQ (allFactory, shorter);

    const auto [none, empty] = PresetManager::splitPresetList ({});
    EXPECT_TRUE (none.isEmpty());
    EXPECT_TRUE (empty.isEmpty());
}

//==============================================================================
TEST_F (PresetManagerTest, PreviousAndNextWrapAroundTheWholeList)
{
    // The list becomes 31 factory presets, then "User New" at 31 and "User Old" at 32.
    installFactorySet();
    saveUser ("User Old", 9.0f);
    waitForLaterTimestamp (presetFile ("User Old"));
    saveUser ("User New", 9.5f);
    ASSERT_TRUE (manager.loadPreset ("Neo Soul"));

    // Neo Soul is first; its previous is the last entry, the oldest user preset.
    EXPECT_EQ (manager.loadPreviousPreset(), 32);
    // Loading also sets the current name, and the marker gain shows which file was read.
    EXPECT_EQ (manager.getCurrentPreset(), "User Old");
    EXPECT_NEAR (raw (ParameterIds::ampGain), 9.0f, 1e-5f);

    // Next from the last entry wraps to 0.
    EXPECT_EQ (manager.loadNextPreset(), 0);
    EXPECT_EQ (manager.getCurrentPreset(), "Neo Soul");
    EXPECT_NEAR (raw (ParameterIds::ampGain), markerGain (1), 1e-5f);

    EXPECT_EQ (manager.loadNextPreset(), 1);
    EXPECT_EQ (manager.getCurrentPreset(), "Electric Gypsy");
    EXPECT_EQ (manager.loadPreviousPreset(), 0);

    struct Case
    {
        const char* current;
        bool next;
        int expected;
    };
    // A name not in the list, or an empty one, steps to 0 going forward and to the last entry, 32,
    // going back; "Jamz" at 30 steps on to 31, and "User New" at 31 steps on to 32.
    for (const auto& c :
         { Case{ "Not In The List", true, 0 }, Case{ "Not In The List", false, 32 }, Case{ "", true, 0 },
           Case{ "", false, 32 }, Case{ "User New", true, 32 }, Case{ "Jamz", true, 31 } })
    {
        state().setProperty (StateKeys::presetName, c.current, nullptr);
        const auto index = c.next ? manager.loadNextPreset() : manager.loadPreviousPreset();
        EXPECT_EQ (index, c.expected) << "from \"" << c.current << "\" " << (c.next ? "next" : "previous");
        // The returned index is also the entry that became current.
        EXPECT_EQ (manager.getCurrentPreset(), manager.listAllPresets()[c.expected]);
    }
}

TEST_F (PresetManagerTest, SteppingSkipsPresetsThatCannotBeLoadedAndReportsWhenNoneCan)
{
    installFactorySet();
    ASSERT_TRUE (manager.loadPreset ("Neo Soul"));
    // Preset 1 has no file and preset 30 is cut short, and this manager has no embedded copies to
    // fall back on.
    ASSERT_TRUE (presetFile ("Electric Gypsy").deleteFile());
    ASSERT_TRUE (presetFile ("Jamz").replaceWithText ("<RORadaraDod version=\"1.0.0\">")); // broken

    // Next from 0 skips the missing 1 and lands on 2.
    EXPECT_EQ (manager.loadNextPreset(), 2);
    EXPECT_EQ (manager.getCurrentPreset(), "Bliss");
    ASSERT_TRUE (manager.loadPreset ("Neo Soul"));
    // Previous from 0 wraps to 30, which fails to parse, and goes on to 29.
    EXPECT_EQ (manager.loadPreviousPreset(), 29);
    EXPECT_EQ (manager.getCurrentPreset(), "Canyonaro Delay");

    // With no file left, both directions return -1, and neither the state nor the current name
    // changes.
    for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, "*.preset"))
        file.deleteFile();
    const auto before = stateXml();
    EXPECT_EQ (manager.loadNextPreset(), -1);
    EXPECT_EQ (manager.loadPreviousPreset(), -1);
    EXPECT_EQ (manager.getCurrentPreset(), "Canyonaro Delay");
    EXPECT_EQ (stateXml(), before);
}

//==============================================================================
TEST_F (PresetManagerTest, DeletingRemovesOnlyAnExistingPresetFile)
{
    saveUser ("Doomed", 2.0f);
    state().setProperty (StateKeys::presetName, "Current", nullptr);

    // A name with no file is refused, and the current name stays.
    EXPECT_FALSE (manager.deletePreset ("No Such Preset"));
    EXPECT_EQ (manager.getCurrentPreset(), "Current");

    // A directory with a preset's file name is not a preset, so it is neither deleted nor reported
    // as deleted.
    ASSERT_TRUE (folder.getChildFile ("Folder.preset").createDirectory());
    EXPECT_FALSE (manager.deletePreset ("Folder"));
    EXPECT_TRUE (folder.getChildFile ("Folder.preset").isDirectory());
    EXPECT_EQ (manager.getCurrentPreset(), "Current");

    // Another preset plays (a host restored it meanwhile): its name stays.
    EXPECT_TRUE (manager.deletePreset ("Doomed"));
    EXPECT_FALSE (presetFile ("Doomed").exists());
    EXPECT_EQ (manager.getCurrentPreset(), "Current");
    EXPECT_FALSE (manager.listAllPresets().contains ("Doomed"));

    // The preset that plays: nothing is named any more.
    saveUser ("Playing", 3.0f);
    ASSERT_EQ (manager.getCurrentPreset(), "Playing");
    // Deleting the current preset clears the name, since it no longer names a file.
    EXPECT_TRUE (manager.deletePreset ("Playing"));
    EXPECT_FALSE (presetFile ("Playing").exists());
    EXPECT_EQ (manager.getCurrentPreset(), "");
}

TEST_F (PresetManagerTest, AFactoryPresetIsNeverDeleted)
{
    // Its file comes back at every start and it loads from its embedded copy meanwhile.
    installFactorySet();
    ASSERT_TRUE (manager.loadPreset ("Bliss"));
    const auto original = presetFile ("Bliss").loadFileAsString();
    // "Bliss?" is refused too because its legal form is "Bliss"; none of these calls changes the
    // current name.
    for (const auto* name : { "Bliss", "Bliss?", "Neo Soul" })
    {
        EXPECT_FALSE (manager.deletePreset (name)) << name;
        EXPECT_EQ (manager.getCurrentPreset(), "Bliss") << name;
    }
    EXPECT_EQ (presetFile ("Bliss").loadFileAsString(), original);
    EXPECT_TRUE (presetFile ("Neo Soul").existsAsFile());
    if (juce::File::areFileNamesCaseSensitive())
    {
        // Only on a case-sensitive file system is "bliss.preset" a file of its own, which can be
        // deleted without touching "Bliss.preset".
        saveUser ("bliss", 2.0f); // a user preset of its own here
        EXPECT_TRUE (manager.deletePreset ("bliss"));
        EXPECT_EQ (presetFile ("Bliss").loadFileAsString(), original);
    }
}

//==============================================================================
TEST_F (PresetManagerTest, LoadingAFactoryStylePresetFollowsTheStateTreeRules)
{
    // The user's setup, which a load keeps.
    auto s = state();
    // Size, buffer flag and quick-slot names belong to the user's setup, and a load must carry
    // them over.
    s.setProperty (StateKeys::size, 1.0, nullptr);
    s.setProperty (StateKeys::bufferSizeInitialized, true, nullptr);
    for (int slot = 1; slot <= 5; ++slot)
        s.setProperty (StateKeys::quickSlotKey (slot), "Slot " + juce::String (slot), nullptr);
    // Root properties of the old sound, which the file lacks.
    s.setProperty (StateKeys::currentFxMode, 1, nullptr);
    // The loaded file has no customIR, so the property must be gone afterwards rather than kept
    // from the old sound.
    s.setProperty (StateKeys::customIR, "/guitars/cab.wav", nullptr);
    // Parameters the file leaves without value or leaves out.
    setRaw (ParameterIds::isPreGate, 1.0f);
    // Each of these has a PARAM without "value" in the file and must return to its default; "is
    // pre gate", which has no element at all, keeps its value of 1.
    setRaw (ParameterIds::isFx1, 1.0f);
    setRaw (ParameterIds::delayFeedback, 0.8f);
    setRaw (ParameterIds::delayTiming, 3.0f);
    setRaw (ParameterIds::compressor, 0.5f);

    ASSERT_TRUE (writeText (presetFile ("Jamz"), jamzText()));
    ASSERT_TRUE (manager.loadPreset ("Jamz"));

    s = state();
    EXPECT_EQ (manager.getCurrentPreset(), "Jamz");
    EXPECT_EQ ((double) s[StateKeys::size], 1.0);
    EXPECT_TRUE ((bool) s[StateKeys::bufferSizeInitialized]);
    for (int slot = 1; slot <= 5; ++slot)
        EXPECT_EQ (s[StateKeys::quickSlotKey (slot)].toString(), "Slot " + juce::String (slot));
    // Root attributes come from the file: the version falls back to "1.0.0", the file's own.
    EXPECT_EQ (s[StateKeys::lastTouchedDropdown].toString(), "1");
    EXPECT_EQ (s[StateKeys::version].toString(), "1.0.0");
    EXPECT_FALSE (s.hasProperty (StateKeys::currentFxMode)) << "the file has none";
    EXPECT_FALSE (s.hasProperty (StateKeys::customIR)) << "the file has none";

    struct Expected
    {
        const char* id;
        float value;
        const char* why;
    };
    // Each entry names where its value comes from: the file, the kept old value, or the default.
    for (const auto& e :
         { Expected{ "amp gain", 5.7f, "from the file" }, Expected{ "eq1", -2.2f, "from the file" },
           Expected{ "ir selection", 13.0f, "from the file" }, Expected{ "p2 state", 1.0f, "from the file" },
           Expected{ "is pre gate", 1.0f, "no element: kept" }, Expected{ "is fx 1", 0.0f, "no value: default" },
           Expected{ "delay feedback", 0.3f, "no value: default" },
           Expected{ "delay timing", 10.0f, "no value: default" }, Expected{ "compressor", 0.0f, "no value: default" },
           Expected{ "is eq 1", 1.0f, "no value: default" } })
        EXPECT_NEAR (raw (e.id), e.value, 1e-5f) << e.id << " (" << e.why << ")";

    // An element whose id is no parameter stays in the tree, and a parameter the file left out
    // still gets its PARAM child.
    EXPECT_TRUE (s.getChildWithProperty ("id", "is boost").isValid()) << "unknown ids stay in the tree";
    EXPECT_TRUE (s.getChildWithProperty ("id", "is pre gate").isValid()) << "every parameter keeps a PARAM";
}

TEST_F (PresetManagerTest, LoadingAddsNoKeptPropertyTheStateDidNotHave)
{
    auto s = state();
    // A kept property is carried over only when the state already had it, so size is removed here;
    // the other keys are likewise expected to be absent after the load.
    s.removeProperty (StateKeys::size, nullptr);
    ASSERT_TRUE (writeText (presetFile ("Plain"), markedPresetText (4)));
    ASSERT_TRUE (manager.loadPreset ("Plain"));
    for (const char* key : { StateKeys::size, StateKeys::bufferSizeInitialized, StateKeys::p1n, StateKeys::p5n })
        EXPECT_FALSE (state().hasProperty (key)) << key;
    // The marked preset's root sets currentFxMode to 1.
    EXPECT_EQ (state()[StateKeys::currentFxMode].toString(), "1");
}

TEST_F (PresetManagerTest, FilesThatAreNotPresetsLeaveTheStateUntouched)
{
    saveUser ("Start", 6.0f);
    const auto complete = markedPresetText (5);
    struct Case
    {
        const char* what;
        std::string text;
    };
    // A file cut in half, text that is not XML, an empty file and a well-formed file with another
    // root are each refused.
    const Case cases[] = {
        { "half-written", complete.substr (0, complete.size() / 2) },
        { "not XML", "amp gain = 3" },
        { "empty", "" },
        { "another root", factoryStyleText ("version=\"1.0.0\"", { { "amp gain", "2.0" } }, "SomethingElse") },
    };

    for (const auto& c : cases)
    {
        ASSERT_TRUE (writeText (presetFile ("Broken"), c.text));
        const auto before = stateXml();
        EXPECT_FALSE (manager.loadPreset ("Broken")) << c.what;
        // The whole state, not only the parameters, must be unchanged after a refused load.
        EXPECT_EQ (stateXml(), before) << c.what;
        EXPECT_EQ (manager.getCurrentPreset(), "Start") << c.what;
    }
    // A name with no file is refused in the same way, and the current name stays "Start".
    EXPECT_FALSE (manager.loadPreset ("Missing"));
    EXPECT_EQ (manager.getCurrentPreset(), "Start");
}

TEST_F (PresetManagerTest, AFileLargerThanAnyPresetIsNotRead)
{
    saveUser ("Start", 6.0f);
    // A whole preset whose comment after the declaration pads the file to `size` bytes.
    const auto paddedTo = [] (size_t size)
    {
        auto text = markedPresetText (5);
        const auto at = text.find ("?>") + 2;
        const std::string open = "<!--", close = "-->";
        const auto fill = size - text.size() - open.size() - close.size();
        return text.insert (at, open + std::string (fill, 'x') + close);
    };
    const auto bound = (size_t) Service::PresetFile::maxFileBytes;

    // A file of exactly maxFileBytes still loads, and its marker gain shows the load took effect.
    ASSERT_TRUE (writeText (presetFile ("Big"), paddedTo (bound)));
    ASSERT_EQ (presetFile ("Big").getSize(), (juce::int64) bound);
    EXPECT_TRUE (manager.loadPreset ("Big"));
    EXPECT_FLOAT_EQ (raw (ParameterIds::ampGain), markerGain (5));

    // Loading "Start" first sets a known state and name for the refusal below.
    ASSERT_TRUE (manager.loadPreset ("Start"));
    ASSERT_TRUE (writeText (presetFile ("Bigger"), paddedTo (bound + 1)));
    const auto before = stateXml();
    // One byte over the bound makes read itself return null, before any parsing.
    EXPECT_EQ (Service::PresetFile::read (presetFile ("Bigger")), nullptr);
    EXPECT_FALSE (manager.loadPreset ("Bigger"));
    EXPECT_EQ (stateXml(), before);
    EXPECT_EQ (manager.getCurrentPreset(), "Start");
}

TEST_F (PresetManagerTest, CurrentPresetFollowsAStateReplacedFromOutside)
{
    // Holds on to the tree that replaceState will swap out.
    auto old = state();
    old.setProperty (StateKeys::presetName, "Before", nullptr);
    auto restored = processor.apvts.copyState();
    restored.setProperty (StateKeys::presetName, "From Host", nullptr);
    processor.apvts.replaceState (restored);
    // The current name is read from the live tree, so the one a host restored shows at once.
    EXPECT_EQ (manager.getCurrentPreset(), "From Host");

    saveUser ("Mine", 2.0f);
    EXPECT_EQ (state()[StateKeys::presetName].toString(), "Mine");
    // The save's name goes into the new tree; the handle to the old one still reads "Before".
    EXPECT_EQ (old[StateKeys::presetName].toString(), "Before") << "the name went to the replaced tree";
}

//==============================================================================
TEST_F (PresetManagerTest, PresetNamesNeverReachOutsideThePresetFolder)
{
    // A UUID makes the name unlikely to clash with any file already on disk, so the existence
    // checks below prove that nothing was written.
    const auto outsideName = "outside-" + juce::Uuid().toString();
    const juce::String names[] = {
        "../" + outsideName,
        "../../" + outsideName,
        temp.root.getChildFile (outsideName).getFullPathName(),
        "sub/" + outsideName,
        "..\\" + outsideName,
        "~/" + outsideName,
        "~" + outsideName,
        "..",
    };

    for (const auto& name : names)
    {
        const auto result = manager.savePreset (name);
        ASSERT_TRUE (result.wasOk()) << name << ": " << result.getErrorMessage();
        // Whatever the name holds, the saved file sits directly in the folder and the current name
        // is that file's stem.
        const auto written = manager.fileForPreset (name);
        EXPECT_EQ (written.getParentDirectory(), folder) << name;
        EXPECT_TRUE (written.existsAsFile()) << name;
        EXPECT_EQ (manager.getCurrentPreset(), written.getFileNameWithoutExtension()) << name;
    }

    // Nothing landed next to the folder, in the temp folder or in the home folder.
    EXPECT_EQ (temp.root.findChildFiles (juce::File::findFilesAndDirectories, false).size(), 1);
    // The temporary root holds only the presets folder; this also checks the folder above the
    // root.
    EXPECT_FALSE (temp.root.getParentDirectory().getChildFile (outsideName + ".preset").exists());
    EXPECT_FALSE (
        juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (outsideName + ".preset").exists());
}

TEST_F (PresetManagerTest, LoadAndDeleteNeverReachOutsideThePresetFolder)
{
    installFactorySet();
    // A valid preset placed next to the presets folder, so a name that climbed out of the folder
    // would find it.
    const auto outside = temp.root.getChildFile ("victim.preset");
    ASSERT_TRUE (writeText (outside, markedPresetText (20)));
    ASSERT_TRUE (manager.loadPreset ("Neo Soul"));
    const auto before = stateXml();

    EXPECT_FALSE (manager.loadPreset ("../victim"));
    // Dropping 7 characters removes ".preset", leaving the victim's full path, which must also be
    // refused.
    EXPECT_FALSE (manager.loadPreset (outside.getFullPathName().dropLastCharacters (7)));
    EXPECT_FALSE (manager.deletePreset ("../victim"));
    EXPECT_EQ (stateXml(), before);
    EXPECT_TRUE (outside.existsAsFile());

    // A host state can carry any "presetName": it is still only a name.
    auto restored = processor.apvts.copyState();
    // A host state may carry any presetName; delete still treats it as a name and refuses it.
    restored.setProperty (StateKeys::presetName, "../victim", nullptr);
    processor.apvts.replaceState (restored);
    EXPECT_FALSE (manager.deletePreset (manager.getCurrentPreset()));
    // A name not in the list steps forward to 0, "Neo Soul", rather than following the path it
    // holds.
    EXPECT_EQ (manager.loadNextPreset(), 0);
    EXPECT_EQ (manager.getCurrentPreset(), "Neo Soul");
    EXPECT_TRUE (outside.existsAsFile());
}

TEST_F (PresetManagerTest, SavingUnderAFactoryNameIsRefusedWithAReason)
{
    installFactorySet();
    ASSERT_TRUE (manager.loadPreset ("Azure"));
    const auto original = presetFile ("Bliss").loadFileAsString();

    for (const auto& name : { juce::String ("Bliss"), juce::String ("Bliss?"), juce::String ("Neo Soul") })
    {
        const auto result = manager.savePreset (name);
        ASSERT_TRUE (result.failed()) << name;
        EXPECT_TRUE (result.getErrorMessage().contains ("factory preset")) << result.getErrorMessage();
        // The message names the legal form of what was typed, such as "Bliss" for "Bliss?".
        EXPECT_TRUE (result.getErrorMessage().contains (juce::File::createLegalFileName (name)))
            << result.getErrorMessage();
        EXPECT_EQ (manager.getCurrentPreset(), "Azure") << name;
    }
    EXPECT_EQ (presetFile ("Bliss").loadFileAsString(), original);

    if (juce::File::areFileNamesCaseSensitive())
    {
        // On a case-sensitive file system "bliss" is a distinct file and saves without touching
        // "Bliss.preset".
        EXPECT_TRUE (manager.savePreset ("bliss").wasOk()) << "a distinct file here";
        EXPECT_EQ (presetFile ("Bliss").loadFileAsString(), original);
    }
}

TEST (PresetManagerFailures, AreReportedWhenTheFolderCannotBeUsed)
{
    TempFolder temp;
    const auto notAFolder = temp.root.getChildFile ("presets");
    // A plain file takes the folder's path, so the manager cannot create the folder or write into
    // it.
    ASSERT_TRUE (notAFolder.replaceWithText ("a file where the folder should be"));

    LayoutOnlyProcessor processor;
    PresetManager manager (processor.apvts, notAFolder);
    processor.apvts.state.setProperty (StateKeys::presetName, "Kept", nullptr);

    const auto result = manager.savePreset ("Anything");
    EXPECT_TRUE (result.failed());
    EXPECT_TRUE (result.getErrorMessage().contains ("could not be written")) << result.getErrorMessage();
    EXPECT_EQ (manager.getCurrentPreset(), "Kept");

    EXPECT_FALSE (manager.loadPreset ("Neo Soul"));
    EXPECT_FALSE (manager.deletePreset ("Neo Soul"));
    EXPECT_EQ (manager.loadNextPreset(), -1);
    EXPECT_EQ (manager.loadPreviousPreset(), -1);
    EXPECT_EQ (manager.getCurrentPreset(), "Kept");
    // The list still holds the factory names, since they are listed without their files.
    EXPECT_EQ (manager.listAllPresets(), Service::FactoryPresetNames);

    const auto text = markedPresetText (1);
    CapturedLog log;
    EXPECT_FALSE (Service::installFactoryPreset (manager, 1, text.data(), (int) text.size()));
    ASSERT_EQ (log.lines.size(), 1);
    // A failed install is logged once, and the line starts with "Error: ".
    EXPECT_TRUE (log.lines[0].startsWith ("Error: ")) << log.lines[0];
}

TEST (PresetManagerFactoryData, FactoryPresetsLoadFromTheEmbeddedBytesWhateverTheFolderHolds)
{
    // The embedded set: every factory preset but the seventh, each marked by its amp gain.
    std::map<std::string, std::string> table;
    // Every factory preset but number 7 is embedded, and the table is keyed by resource name.
    for (int i = 1; i <= 31; ++i)
        if (i != 7)
            table["_" + std::to_string (i) + "_preset"] = markedPresetText (i);
    // Returns a pointer into the table with its size, or null and 0 for an unknown name; the
    // pointers stay valid only while the table lives, and here it outlives both managers.
    const Service::ResourceLookup lookup = [&table] (const char* name, int& size) -> const char*
    {
        const auto entry = table.find (name);
        size = entry == table.end() ? 0 : (int) entry->second.size();
        return entry == table.end() ? nullptr : entry->second.data();
    };
    auto gain = [] (LayoutOnlyProcessor& p) { return p.apvts.getRawParameterValue (ParameterIds::ampGain)->load(); };

    TempFolder temp;
    const auto folder = temp.root.getChildFile ("presets");
    {
        LayoutOnlyProcessor processor;
        // Given a lookup, a factory preset loads from its embedded bytes, whatever its file in the
        // folder holds.
        PresetManager manager (processor.apvts, folder, lookup);
        // The folder's copies are stale, broken or missing: the embedded bytes load.
        ASSERT_TRUE (writeText (folder.getChildFile ("Bliss.preset"), markedPresetText (9)));
        ASSERT_TRUE (writeText (folder.getChildFile ("Tidal.preset"), "garbage"));
        // The marker gains prove which bytes loaded: indices 3, 19 and 31 in the factory list.
        for (const auto& [name, index] : { std::pair<const char*, int>{ "Bliss", 3 }, { "Tidal", 19 }, { "Jamz", 31 } })
        {
            ASSERT_TRUE (manager.loadPreset (name)) << name;
            EXPECT_NEAR (gain (processor), markerGain (index), 1e-5f) << name;
            EXPECT_EQ (manager.getCurrentPreset(), name);
        }
        // With no embedded copy the file is read; a user preset is always its file.
        EXPECT_FALSE (manager.loadPreset ("Afterglow")) << "neither embedded nor in the folder";
        ASSERT_TRUE (writeText (folder.getChildFile ("Afterglow.preset"), markedPresetText (12)));
        ASSERT_TRUE (manager.loadPreset ("Afterglow"));
        EXPECT_NEAR (gain (processor), markerGain (12), 1e-5f);
        ASSERT_TRUE (writeText (folder.getChildFile ("Mine.preset"), markedPresetText (20)));
        ASSERT_TRUE (manager.loadPreset ("Mine"));
        EXPECT_NEAR (gain (processor), markerGain (20), 1e-5f);
        EXPECT_EQ (manager.getCurrentPreset(), "Mine");
    }

    // A file where the folder should be: factory presets still load, and step.
    const auto notAFolder = temp.root.getChildFile ("not a folder");
    ASSERT_TRUE (notAFolder.replaceWithText ("a file"));
    LayoutOnlyProcessor processor;
    // The folder is unusable, yet the embedded bytes still load and step; with no user presets
    // listable, previous from 0 wraps to 30.
    PresetManager manager (processor.apvts, notAFolder, lookup);
    ASSERT_TRUE (manager.loadPreset ("Neo Soul"));
    EXPECT_NEAR (gain (processor), markerGain (1), 1e-5f);
    EXPECT_EQ (manager.loadNextPreset(), 1);
    EXPECT_NEAR (gain (processor), markerGain (2), 1e-5f);
    EXPECT_EQ (manager.getCurrentPreset(), "Electric Gypsy");
    EXPECT_EQ (manager.loadPreviousPreset(), 0);
    EXPECT_EQ (manager.loadPreviousPreset(), 30) << "wraps to the last";
    EXPECT_EQ (manager.getCurrentPreset(), "Jamz");
}

//==============================================================================
TEST_F (PresetManagerTest, AFactoryPresetIsInstalledFromItsBytesInTheWritersFormat)
{
    CapturedLog log;
    const auto text = jamzText();
    // Installing parses the bytes, writes them back through the XML writer and makes this preset
    // the current one.
    ASSERT_TRUE (Service::installFactoryPreset (manager, 31, text.data(), (int) text.size()));
    EXPECT_TRUE (log.lines.isEmpty()) << log.lines.joinIntoString ("\n");
    EXPECT_EQ (manager.getCurrentPreset(), "Jamz");

    const auto written = presetFile ("Jamz").loadFileAsString();
    EXPECT_TRUE (written.contains ("\r\n")) << "rewritten by the XML writer";
    const auto xml = juce::parseXML (written);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getNumChildElements(), 34) << "every element of the embedded text";
    // With ignoreOrderOfAttributes false, the written file must keep the embedded text's elements
    // and attribute order, "is boost" included.
    EXPECT_TRUE (xml->isEquivalentTo (juce::parseXML (juce::String (text)).get(), false));

    // A reinstall replaces whatever a user left under that name.
    ASSERT_TRUE (presetFile ("Jamz").replaceWithText ("garbage"));
    // A reinstall replaces a broken file, and the file then loads again.
    ASSERT_TRUE (Service::installFactoryPreset (manager, 31, text.data(), (int) text.size()));
    EXPECT_TRUE (manager.loadPreset ("Jamz"));
}

TEST_F (PresetManagerTest, AFactoryFileThatAlreadyHoldsItsPresetIsLeftAsItIsAndAnyOtherIsReplaced)
{
    // A file dated long ago keeps its date only when nothing writes it again.
    const auto longAgo = juce::Time (2001, 0, 1, 12, 0);
    // Sets the file's modification time far in the past and returns the time read back, since a
    // file system may round the time it stores.
    const auto age = [this, longAgo]
    {
        EXPECT_TRUE (presetFile ("Jamz").setLastModificationTime (longAgo));
        return presetFile ("Jamz").getLastModificationTime().toMilliseconds();
    };
    const auto text = jamzText();
    ASSERT_TRUE (Service::installFactoryPreset (manager, 31, text.data(), (int) text.size()));
    const auto installed = presetFile ("Jamz").loadFileAsString();
    const auto first = age();

    // Another preset plays meanwhile; the install makes the factory preset current in every case.
    ASSERT_TRUE (manager.savePreset ("Played meanwhile").wasOk());
    // Content identical to the embedded preset is not written again, so the aged time survives,
    // yet the install still makes the preset current.
    ASSERT_TRUE (Service::installFactoryPreset (manager, 31, text.data(), (int) text.size()));
    EXPECT_EQ (presetFile ("Jamz").getLastModificationTime().toMilliseconds(), first)
        << "a file holding exactly the preset is not rewritten";
    EXPECT_EQ (presetFile ("Jamz").loadFileAsString(), installed);
    EXPECT_EQ (manager.getCurrentPreset(), "Jamz");

    // A changed value, an extra byte, a missing byte and an empty file each differ from the preset
    // and must be rewritten.
    const struct
    {
        const char* what;
        juce::String content;
    } changed[] = {
        { "one value changed", installed.replaceFirstOccurrenceOf ("value=\"", "value=\"9") },
        { "one byte more", installed + " " },
        { "one byte less", installed.dropLastCharacters (1) },
        { "empty", juce::String() },
    };
    for (const auto& c : changed)
    {
        // No Unicode flag, no header bytes and null line endings write the content exactly as
        // given, so each variant is what it says.
        ASSERT_TRUE (presetFile ("Jamz").replaceWithText (c.content, false, false, nullptr)) << c.what;
        const auto before = age();
        ASSERT_TRUE (Service::installFactoryPreset (manager, 31, text.data(), (int) text.size())) << c.what;
        EXPECT_NE (presetFile ("Jamz").getLastModificationTime().toMilliseconds(), before) << c.what;
        EXPECT_EQ (presetFile ("Jamz").loadFileAsString(), installed) << c.what;
    }
}

TEST_F (PresetManagerTest, AFactoryPresetThatCannotBeInstalledIsLoggedAndWritesNothing)
{
    const auto good = markedPresetText (3);
    const auto otherRoot = factoryStyleText ("version=\"1.0.0\"", { { "amp gain", "2.0" } }, "Other");
    struct Case
    {
        const char* what;
        int index;
        const char* data;
        int size;
    };
    // An index outside 1..31, no data, a size of zero or below, text that is not XML, a cut-short
    // text and a wrong root are each refused.
    const Case cases[] = {
        { "index 0", 0, good.data(), (int) good.size() },
        { "index past the list", 32, good.data(), (int) good.size() },
        { "no data", 3, nullptr, 0 },
        { "zero size", 3, good.data(), 0 },
        { "negative size", 3, good.data(), -5 },
        { "not XML", 3, "not a preset", 12 },
        { "cut short", 3, good.data(), (int) good.size() / 2 },
        { "another root", 3, otherRoot.data(), (int) otherRoot.size() },
    };

    state().setProperty (StateKeys::presetName, "Kept", nullptr);
    for (const auto& c : cases)
    {
        CapturedLog log;
        EXPECT_FALSE (Service::installFactoryPreset (manager, c.index, c.data, c.size)) << c.what;
        ASSERT_EQ (log.lines.size(), 1) << c.what;
        EXPECT_TRUE (log.lines[0].startsWith ("Error: ")) << log.lines[0];
    }
    // Nothing, not even a temporary file, is left in the folder by the refused installs.
    EXPECT_TRUE (folder.findChildFiles (juce::File::findFilesAndDirectories, false).isEmpty());
    EXPECT_EQ (manager.getCurrentPreset(), "Kept");
}

TEST_F (PresetManagerTest, InstallingAllLooksUpEachEmbeddedPresetAndSkipsAMissingOne)
{
    std::map<std::string, std::string> table;
    for (int i = 1; i <= 31; ++i)
        if (i != 7)
            table["_" + std::to_string (i) + "_preset"] = markedPresetText (i);

    juce::StringArray asked;
    CapturedLog log;
    // Asks the lookup for each of the 31 resource names in list order and returns how many it
    // installed.
    const auto installed =
        Service::installFactoryPresets (manager,
                                        [&] (const char* name, int& size) -> const char*
                                        {
                                            asked.add (name);
                                            const auto entry = table.find (name);
                                            size = entry == table.end() ? 0 : (int) entry->second.size();
                                            return entry == table.end() ? nullptr : entry->second.data();
                                        });

    EXPECT_EQ (installed, 30);
    ASSERT_EQ (asked.size(), 31);
    EXPECT_EQ (asked[0], "_1_preset");
    EXPECT_EQ (asked[30], "_31_preset");
    ASSERT_EQ (log.lines.size(), 1);
    // The one line logged names the missing preset, number 7.
    EXPECT_TRUE (log.lines[0].contains ("Afterglow")) << log.lines[0];
    for (int i = 0; i < 31; ++i)
        EXPECT_EQ (presetFile (Service::FactoryPresetNames[i]).existsAsFile(), i != 6) << i;
    // Each install makes its preset current, so the last one installed stays current.
    EXPECT_EQ (manager.getCurrentPreset(), "Jamz") << "the last one installed";

    ASSERT_TRUE (manager.loadPreset ("Tidal"));
    EXPECT_NEAR (raw (ParameterIds::ampGain), markerGain (19), 1e-5f);
    // Factory files in the folder are not listed again as user presets.
    EXPECT_EQ (manager.listAllPresets(), Service::FactoryPresetNames) << "factory files are not user presets";
}

//==============================================================================
TEST (PresetFileWrite, ReadersNeverSeeAHalfWrittenPreset)
{
    TempFolder temp;
    const auto file = temp.root.getChildFile ("Shared.preset");

    // Two versions of different lengths, as two instances would write them (the large one
    // about 200 KB, in no more elements than the reader takes).
    auto makeXml = [] (int params)
    {
        // Each element has an id of about 150 characters, so 1000 of them make roughly 200 KB, and
        // a write of that size takes long enough for reads to overlap it.
        auto xml = std::make_unique<juce::XmlElement> ("RORadaraDod");
        xml->setAttribute ("version", "1.0.0");
        for (int i = 0; i < params; ++i)
        {
            auto* p = xml->createNewChildElement ("PARAM");
            p->setAttribute ("id", "parameter " + juce::String (i) + juce::String::repeatedString ("x", 150));
            p->setAttribute ("value", 0.123456789 * i);
        }
        return xml;
    };
    const auto small = makeXml (40);
    const auto large = makeXml (1000);
    // Written once before the threads start, so the reader always finds a complete file from the
    // outset.
    ASSERT_TRUE (Service::PresetFile::write (file, *small));

    std::atomic<int> writersRunning{ 2 };
    std::atomic<int> failedWrites{ 0 };
    auto writer = [&] (const juce::XmlElement& xml)
    {
        for (int i = 0; i < 60; ++i)
            if (! Service::PresetFile::write (file, xml))
                ++failedWrites;
        --writersRunning;
    };
    std::thread first (writer, std::cref (*small));
    std::thread second (writer, std::cref (*large));

    int reads = 0, badReads = 0;
    // Reads until both writers are done and at least 10 reads have been made, so the check runs
    // even when the writers finish early.
    while (writersRunning.load() > 0 || reads < 10)
    {
        auto xml = Service::PresetFile::read (file);
        ++reads;
        // A read is bad if it fails or holds any element count other than the two written
        // versions, which would show a partial or mixed file.
        if (xml == nullptr || (xml->getNumChildElements() != 40 && xml->getNumChildElements() != 1000))
            ++badReads;
    }
    first.join();
    second.join();

    EXPECT_EQ (failedWrites.load(), 0);
    EXPECT_EQ (badReads, 0) << "of " << reads << " reads";
    // The first count skips hidden files and the second includes them, so a hidden temporary file
    // left over fails only the second check.
    EXPECT_EQ (temp.root.findChildFiles (juce::File::findFiles | juce::File::ignoreHiddenFiles, false).size(), 1);
    EXPECT_EQ (temp.root.findChildFiles (juce::File::findFiles, false).size(), 1) << "temporary files remain";
}
} // namespace
