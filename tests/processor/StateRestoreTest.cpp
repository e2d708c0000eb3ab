// Saving and restoring the plug-in state through the host interface.

#include "support/JuceEnvironment.h"
#include "support/ProcessorHarness.h"

#include <gtest/gtest.h>

using namespace zel::test;

namespace
{
juce::MemoryBlock blobFor (const juce::ValueTree& tree)
{
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (*tree.createXml(), block);
    return block;
}

juce::ValueTree savedTree (EqAudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    return xml != nullptr ? juce::ValueTree::fromXml (*xml) : juce::ValueTree();
}

void restore (EqAudioProcessor& p, const juce::ValueTree& tree)
{
    const auto block = blobFor (tree);
    p.setStateInformation (block.getData(), (int) block.getSize());
}
} // namespace

TEST (StateRestore, ARoundTripRestoresEveryParameterAndRootProperty)
{
    EqAudioProcessor source;
    setParameter (source, "input gain", 3.3f);
    setParameter (source, "ir selection", 11.0f);
    setParameter (source, "is amp 1", 0.0f);
    source.apvts.state.setProperty ("customIrOff", true, nullptr);
    source.apvts.state.setProperty ("size", 0.75, nullptr);

    juce::MemoryBlock block;
    source.getStateInformation (block);
    ASSERT_GT (block.getSize(), 9u);
    EXPECT_EQ (std::memcmp (block.getData(), "VC2!", 4), 0);
    EXPECT_EQ (static_cast<const char*> (block.getData())[block.getSize() - 1], 0);

    EqAudioProcessor target;
    target.setStateInformation (block.getData(), (int) block.getSize());
    for (const auto& spec : ParameterIds::all())
        EXPECT_FLOAT_EQ (target.apvts.getRawParameterValue (spec.id)->load(), source.apvts.getRawParameterValue (spec.id)->load())
            << spec.id;
    EXPECT_TRUE ((bool) target.apvts.state.getProperty ("customIrOff"));
    EXPECT_EQ ((double) target.apvts.state.getProperty ("size"), 0.75);
    EXPECT_EQ (target.scale, 0.75);
    EXPECT_EQ (target.ampModelIndex.load(), 19 + 2 * 0 + (int) ((source.apvts.getRawParameterValue ("amp gain")->load() - 1.0f) * 2.0f));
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
    for (const auto& c : cases)
    {
        EqAudioProcessor p;
        auto tree = savedTree (p);
        tree.setProperty ("size", c.stored, nullptr);
        restore (p, tree);
        EXPECT_EQ (p.scale, c.expected) << c.stored;
        EXPECT_EQ ((double) p.apvts.state.getProperty ("size"), c.stored) << "the stored value is kept";
    }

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
    tree.setProperty ("lastTouchedDropdown", false, nullptr);
    restore (p, tree);

    const auto& s = p.apvts.state;
    EXPECT_EQ (p.fxMode, 2);
    EXPECT_EQ ((int) s.getProperty ("currentFxMode"), 2);
    EXPECT_TRUE (s.hasProperty ("lastPresetButton"));
    EXPECT_EQ (p.lastPresetButton, 0);
    EXPECT_EQ (p.lastBottomButton, 4);
    EXPECT_EQ (s.getProperty ("p1n").toString(), "Neo Soul");
    EXPECT_EQ (s.getProperty ("p2n").toString(), "Electric Gypsy");
    EXPECT_EQ (s.getProperty ("p3n").toString(), "Bliss");
    EXPECT_EQ (p.quickSlotNames[2], "Bliss");
    EXPECT_EQ (p.lastTouchedIrBox, &p.customIrBox);
}

TEST (StateRestore, BlobsThatAreNotOurStateChangeNothing)
{
    EqAudioProcessor p;
    setParameter (p, "input gain", 4.0f);
    const auto before = savedTree (p).createXml()->toString();

    juce::ValueTree foreign ("SomethingElse");
    foreign.setProperty ("size", 0.5, nullptr);
    const auto foreignBlob = blobFor (foreign);

    juce::MemoryBlock zeroLength;
    {
        juce::MemoryOutputStream out (zeroLength, false);
        out.writeInt (0x21324356);
        out.writeInt (0);
        out.writeString ("<RORadaraDod/>");
    }
    juce::MemoryBlock notXml;
    {
        juce::MemoryOutputStream out (notXml, false);
        out.writeInt (0x21324356);
        out.writeInt (12);
        out.writeString ("not xml at a");
    }
    const char tiny[] = { 'V', 'C', '2', '!' };

    p.setStateInformation (foreignBlob.getData(), (int) foreignBlob.getSize());
    p.setStateInformation (zeroLength.getData(), (int) zeroLength.getSize());
    p.setStateInformation (notXml.getData(), (int) notXml.getSize());
    p.setStateInformation (tiny, (int) sizeof (tiny));
    p.setStateInformation (nullptr, 0);

    EXPECT_EQ (savedTree (p).createXml()->toString(), before);
    EXPECT_EQ (p.scale, 0.75);
}
