// Saving and restoring the plug-in state through the host interface.

#include "support/JuceEnvironment.h"
#include "support/ProcessorHarness.h"
#include "support/StateFiles.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

using namespace zel::test;

using state_files::restore;
using state_files::savedTree;

namespace
{
/** A value for every parameter, each away from its default, on the parameter's own step
    grid. Written out by hand: the round trips below must give back these. */
struct Setting
{
    const char* id;
    float value;
};
const Setting everyParameter[] = {
    { "input gain", 3.3f },       { "output gain", -4.5f },   { "eq2", -2.5f },         { "eq1", 4.2f },
    { "reverb", 0.37f },          { "chorus mix", 0.45f },    { "compressor", 0.62f },  { "delay mix", 0.81f },
    { "delay feedback", 0.55f },  { "delay timing", 4.0f },   { "amp gain", 6.3f },     { "boost gain", 4.5f },
    { "is amp 1", 0.0f },         { "is eq 1", 0.0f },        { "is fx 1", 1.0f },      { "amp smooth", 1.0f },
    { "ir selection", 11.0f },    { "custom ir selection", 7.0f }, { "model id", 42.0f }, { "noise gate", -55.5f },
    { "p1 state", 0.0f },         { "p2 state", 1.0f },       { "p3 state", 1.0f },     { "p4 state", 1.0f },
    { "p5 state", 1.0f },         { "gain state", 1.0f },     { "gate state", 1.0f },   { "eq state", 1.0f },
    { "ir visibility", 1.0f },    { "reverb state", 1.0f },   { "delay state", 1.0f },  { "fx state", 1.0f },
    { "back state", 1.0f },       { "is pre gate", 1.0f },
};

float rawValue (EqAudioProcessor& p, const char* id)
{
    return p.apvts.getRawParameterValue (id)->load();
}

void setEveryParameter (EqAudioProcessor& p)
{
    for (const auto& s : everyParameter)
        setParameter (p, s.id, s.value);
}

/** Puts every parameter on its default and returns those values. */
std::map<std::string, float> setEveryDefault (EqAudioProcessor& p)
{
    std::map<std::string, float> values;
    for (const auto& spec : ParameterIds::all())
    {
        setParameter (p, spec.id, spec.defaultValue);
        values[spec.id] = rawValue (p, spec.id);
    }
    return values;
}

/** Every parameter must hold its table value; `before` holds what the processor held
    before, so a value that never changed cannot pass. */
void expectEveryParameter (EqAudioProcessor& p, const std::map<std::string, float>& before, const char* how)
{
    for (const auto& s : everyParameter)
    {
        EXPECT_NE (before.at (s.id), s.value) << s.id << ": the table must move every parameter";
        // The grid of a float parameter is reached in single precision (-20 + 233 x 0.1).
        EXPECT_NEAR (rawValue (p, s.id), s.value, 1.0e-5f * std::max (1.0f, std::abs (s.value))) << s.id << " after " << how;
    }
}
} // namespace

TEST (StateRestore, TheTableCoversEveryParameterOnce)
{
    std::set<std::string> ids;
    for (const auto& s : everyParameter)
        EXPECT_TRUE (ids.insert (s.id).second) << s.id << " twice";
    for (const auto& spec : ParameterIds::all())
        EXPECT_EQ (ids.count (spec.id), 1u) << spec.id << " missing from the table";
    EXPECT_EQ (ids.size(), 34u);
}

TEST (StateRestore, ARoundTripRestoresEveryParameterAndRootProperty)
{
    EqAudioProcessor source;
    setEveryParameter (source);
    source.apvts.state.setProperty ("customIrOff", true, nullptr);
    source.apvts.state.setProperty ("size", 0.75, nullptr);

    juce::MemoryBlock block;
    source.getStateInformation (block);
    ASSERT_GT (block.getSize(), 9u);
    EXPECT_EQ (std::memcmp (block.getData(), "VC2!", 4), 0);
    EXPECT_EQ (static_cast<const char*> (block.getData())[block.getSize() - 1], 0);

    EqAudioProcessor target;
    const auto before = setEveryDefault (target);
    target.setStateInformation (block.getData(), (int) block.getSize());
    expectEveryParameter (target, before, "a state round trip");
    EXPECT_TRUE ((bool) target.apvts.state.getProperty ("customIrOff"));
    EXPECT_EQ ((double) target.apvts.state.getProperty ("size"), 0.75);
    EXPECT_EQ (target.scale, 0.75);
    // The second voice at gain 6.3: 19 + 2 x 5.3 truncated.
    EXPECT_EQ (target.ampModelIndex.load(), 29) << "the restore selects the model of the restored values";
}

TEST (StateRestore, APresetSavedAndLoadedAgainGivesBackEveryParameter)
{
    EqAudioProcessor p;
    setEveryParameter (p);
    ASSERT_TRUE (p.presetManager->savePreset ("Every Knob Moved").wasOk());

    // Every value back to its default, then the saved preset again.
    const auto before = setEveryDefault (p);
    ASSERT_TRUE (p.presetManager->loadPreset ("Every Knob Moved"));
    expectEveryParameter (p, before, "a preset save and load");
    p.presetManager->deletePreset ("Every Knob Moved");
}

TEST (StateRestore, TheModelSlotFollowsVoiceAndGainOfTheRestoredState)
{
    // Slots: voice 1 holds 0..18, voice 2 19..37, two per gain unit from gain 1.
    const struct
    {
        float isAmp1, gain;
        int slot;
    } cases[] = { { 1.0f, 1.0f, 0 }, { 1.0f, 1.5f, 1 }, { 1.0f, 5.0f, 8 }, { 1.0f, 10.0f, 18 },
                  { 0.0f, 1.0f, 19 }, { 0.0f, 1.5f, 20 }, { 0.0f, 7.2f, 31 }, { 0.0f, 10.0f, 37 } };
    for (const auto& c : cases)
    {
        EqAudioProcessor p;
        auto tree = savedTree (p);
        tree.getChildWithProperty ("id", "is amp 1").setProperty ("value", c.isAmp1, nullptr);
        tree.getChildWithProperty ("id", "amp gain").setProperty ("value", c.gain, nullptr);
        restore (p, tree);
        EXPECT_EQ (p.ampModelIndex.load(), c.slot) << "is amp 1 " << c.isAmp1 << ", gain " << c.gain;
    }
}

TEST (StateRestore, AValueTheHostJustSetIsNeverSavedStale)
{
    EqAudioProcessor p;
    auto* param = p.apvts.getParameter ("delay mix");
    param->setValueNotifyingHost (0.42f); // no message loop runs: the tree has not caught up
    EXPECT_NEAR ((float) savedTree (p).getChildWithProperty ("id", "delay mix").getProperty ("value"), 0.42f, 1.0e-6f);
}

TEST (StateRestore, TheStoredScaleSnapsToTheThreeWindowSizes)
{
    const struct
    {
        double stored, expected;
    } cases[] = { { 1.0, 1.0 }, { 0.9, 1.0 }, { 0.876, 1.0 }, { 0.875, 0.75 }, { 0.7, 0.75 }, { 0.625, 0.5 }, { 0.3, 0.5 } };
    // The scale a fresh processor takes from a saved state whose "size" is `stored`,
    // checked against `expected`; returns the size the restored state holds.
    const auto restoreSize = [] (const juce::var& stored, double expected)
    {
        EqAudioProcessor p;
        auto tree = savedTree (p);
        tree.setProperty ("size", stored, nullptr);
        restore (p, tree);
        EXPECT_EQ (p.scale, expected) << stored.toString();
        return p.apvts.state.getProperty ("size");
    };
    for (const auto& c : cases)
        EXPECT_EQ ((double) restoreSize (c.stored, c.expected), c.stored) << "the stored value is kept";

    // Stored text is read without JUCE's number parser, whose exponent overflows.
    const struct
    {
        const char* stored;
        double expected;
    } texts[] = { { "0.9", 1.0 }, { " 0.7 ", 0.75 }, { "1e3555555555", 0.5 }, { "9e-3555555555", 0.5 }, { "big", 0.5 } };
    for (const auto& c : texts)
        restoreSize (c.stored, c.expected);

    EqAudioProcessor p;
    auto tree = savedTree (p);
    tree.removeProperty ("size", nullptr);
    restore (p, tree);
    EXPECT_EQ ((double) p.apvts.state.getProperty ("size"), 0.75) << "written when absent";
}

TEST (StateRestore, RepairsModeButtonsAndQuickSlotNames)
{
    EqAudioProcessor p;
    auto tree = savedTree (p);
    tree.setProperty ("currentFxMode", 3, nullptr);
    tree.removeProperty ("lastPresetButton", nullptr);
    tree.setProperty ("lastBottomButton", 4, nullptr);
    tree.setProperty ("p1n", "The Rocker", nullptr);
    tree.setProperty ("p2n", "A preset nobody saved", nullptr);
    tree.setProperty ("p3n", "Bliss", nullptr);
    tree.setProperty ("p4n", "A Slot Of My Own", nullptr);
    tree.setProperty ("p5n", "Cleaning Up", nullptr);
    tree.setProperty ("lastTouchedDropdown", false, nullptr);
    ASSERT_TRUE (p.presetManager->savePreset ("A Slot Of My Own").wasOk());
    restore (p, tree);
    p.presetManager->deletePreset ("A Slot Of My Own");

    const auto& s = p.apvts.state;
    EXPECT_EQ (p.fxMode, 2);
    EXPECT_EQ ((int) s.getProperty ("currentFxMode"), 2);
    EXPECT_TRUE (s.hasProperty ("lastPresetButton"));
    EXPECT_EQ (p.lastPresetButton, 0);
    EXPECT_EQ (p.lastBottomButton, 4);
    EXPECT_EQ (s.getProperty ("p1n").toString(), "Neo Soul");
    EXPECT_EQ (s.getProperty ("p2n").toString(), "A preset nobody saved") << "a missing preset's name is kept";
    EXPECT_EQ (p.quickSlotNames[1], "A preset nobody saved");
    EXPECT_EQ (s.getProperty ("p3n").toString(), "Bliss");
    EXPECT_EQ (p.quickSlotNames[2], "Bliss");
    EXPECT_EQ (s.getProperty ("p4n").toString(), "A Slot Of My Own") << "a user preset that exists is kept";
    EXPECT_EQ (p.quickSlotNames[3], "A Slot Of My Own");
    EXPECT_EQ (s.getProperty ("p5n").toString(), "Beautiful Day") << "the old fifth name stands for the fifth slot's";
    EXPECT_EQ (p.quickSlotNames[4], "Beautiful Day");
    EXPECT_EQ (p.lastTouchedIrBox, &p.customIrBox);
}

TEST (StateRestore, BlobsThatAreNotOurStateChangeNothing)
{
    EqAudioProcessor p;
    setParameter (p, "input gain", 4.0f);
    const auto before = savedTree (p).createXml()->toString();

    juce::ValueTree foreign ("SomethingElse");
    foreign.setProperty ("size", 0.5, nullptr);
    const std::string blobs[] = {
        state_files::blobOf (foreign),
        state_files::envelope ("<RORadaraDod/>", 0), // a stored length of zero
        state_files::envelope ("not xml at a"),
        std::string ("VC2!"),
    };
    for (const auto& blob : blobs)
        p.setStateInformation (blob.data(), (int) blob.size());
    p.setStateInformation (nullptr, 0);

    EXPECT_EQ (savedTree (p).createXml()->toString(), before);
    EXPECT_EQ (p.scale, 0.75);
}

TEST (StateRestore, QuickSlotsNamingPresetsThisMachineLacksKeepTheirNamesAndTheRestoreListsNoFolder)
{
    // A project from another machine: its slots name presets this folder lacks, among
    // many user presets of this machine's own.
    TempFolder temp;
    ScopedEnvironment variable { Service::presetFolderVariable, (temp.path / "Zel Presets").string() };
    EqAudioProcessor p;
    for (int i = 0; i < 40; ++i)
        ASSERT_TRUE (p.presetManager->savePreset ("Mine " + juce::String (i)).wasOk());

    auto tree = savedTree (p);
    const std::pair<const char*, const char*> stored[] = {
        { "p1n", "The Rocker" }, { "p2n", "Studio Lead" }, { "p3n", "Gone Later" }, { "p4n", "Another Missing One" },
        { "p5n", "Mine 7" },
    };
    for (const auto& [key, name] : stored)
        tree.setProperty (key, name, nullptr);
    // What every slot holds afterwards: the earlier factory set's first name stands for
    // the first factory preset; every other name is kept, found or not.
    const char* const expected[] = { "Neo Soul", "Studio Lead", "Gone Later", "Another Missing One", "Mine 7" };
    const auto expectSlots = [&expected] (EqAudioProcessor& processor, const juce::ValueTree& state, const char* when)
    {
        for (int slot = 1; slot <= 5; ++slot)
        {
            EXPECT_EQ (state.getProperty (StateKeys::quickSlotKey (slot)).toString(), expected[slot - 1]) << "slot " << slot << " " << when;
            EXPECT_EQ (processor.quickSlotNames[(size_t) slot - 1], expected[slot - 1]) << "slot " << slot << " " << when;
        }
    };

    const int listings = p.presetManager->folderListings();
    restore (p, tree);
    EXPECT_EQ (p.presetManager->folderListings(), listings) << "a host's restore lists no folder";
    expectSlots (p, p.apvts.state, "after the restore");
    expectSlots (p, savedTree (p), "in the state saved after it");

    // The next session restores that save: the names are still there.
    EqAudioProcessor next;
    juce::MemoryBlock saved;
    p.getStateInformation (saved);
    const int nextListings = next.presetManager->folderListings();
    next.setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_EQ (next.presetManager->folderListings(), nextListings) << "a new instance's restore lists no folder";
    expectSlots (next, next.apvts.state, "in the next session");
}
