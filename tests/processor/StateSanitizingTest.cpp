// What a saved state or a preset file may hold is untrusted: every parameter value that
// comes back is finite and inside its range, and what was saved comes back exactly.

#include "support/JuceEnvironment.h"
#include "support/ProcessorHarness.h"
#include "support/StateFiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

using namespace zel::test;

namespace
{
using zel::test::state_files::restore;
using zel::test::state_files::savedTree;

void setStoredText (juce::ValueTree& tree, const juce::String& id, const juce::String& text)
{
    tree.getChildWithProperty ("id", id).setProperty ("value", text, nullptr);
}

float raw (EqAudioProcessor& p, const char* id) { return p.apvts.getRawParameterValue (id)->load(); }

enum class Expect
{
    defaultValue,
    minimum,
    maximum
};

/** Stored texts and what each must give, whatever the parameter. */
struct StoredCase
{
    const char* text;
    Expect expect;
};

const StoredCase storedCases[] = {
    { "nan", Expect::defaultValue },  { "NaN", Expect::defaultValue },   { "inf", Expect::defaultValue },
    { "-inf", Expect::defaultValue }, { "1e39", Expect::maximum },       { "-1e39", Expect::minimum },
    { "1e300", Expect::maximum },     { "1000", Expect::maximum },       { "-1000", Expect::minimum },
    // Beyond a double (JUCE's own number reader overflows on the exponent), and no number.
    { "1e3555555555", Expect::defaultValue }, { "-1e3555555555", Expect::defaultValue },
    { "abc", Expect::defaultValue },          { "", Expect::defaultValue },
};

float expected (const ParameterIds::Spec& spec, Expect e)
{
    switch (e)
    {
        case Expect::minimum: return spec.minimum;
        case Expect::maximum: return spec.maximum;
        default: return spec.defaultValue;
    }
}

void expectStoredValuesAllFinite (const juce::ValueTree& tree)
{
    for (const auto& spec : ParameterIds::all())
    {
        const auto child = tree.getChildWithProperty ("id", spec.id);
        ASSERT_TRUE (child.isValid()) << spec.id;
        const auto v = (double) child.getProperty ("value");
        EXPECT_TRUE (std::isfinite (v) && v >= spec.minimum && v <= spec.maximum) << spec.id << " is saved as " << v;
    }
}

/** After every parameter was stored as the case's text: each is finite and what the case
    expects, and the processor saves only finite, in-range values again. */
void expectEveryParameterRestoredAs (EqAudioProcessor& p, const StoredCase& c)
{
    for (const auto& spec : ParameterIds::all())
    {
        const float v = raw (p, spec.id);
        EXPECT_TRUE (std::isfinite (v)) << spec.id << " from \"" << c.text << "\"";
        EXPECT_FLOAT_EQ (v, expected (spec, c.expect)) << spec.id << " from \"" << c.text << "\"";
    }
    expectStoredValuesAllFinite (savedTree (p));
}

/** A preset file in the test preset folder, removed again at the end of the test. */
struct ScopedPresetFile
{
    ScopedPresetFile (Service::PresetManager& manager, const juce::String& presetName, const juce::ValueTree& tree)
        : name (presetName), file (manager.fileForPreset (presetName))
    {
        file.getParentDirectory().createDirectory();
        file.replaceWithText (tree.createXml()->toString());
    }
    ~ScopedPresetFile() { file.deleteFile(); }

    juce::String name;
    juce::File file;
};
/** Hands `text` to a fresh processor as a state and to the preset reader as a preset file:
    both read it exactly when `valid` (a read state sets the window size to its 0.5); a
    refused state leaves the processor as it was. */
void expectReadAsStateAndPresetOnlyWhen (bool valid, const std::string& text)
{
    EXPECT_EQ (Service::PresetFile::parse (text.data(), (int) text.size()) != nullptr, valid);

    EqAudioProcessor p;
    const auto before = savedTree (p).createXml()->toString();
    const auto blob = zel::test::state_files::envelope (text);
    p.setStateInformation (blob.data(), (int) blob.size());
    const auto after = savedTree (p);
    EXPECT_EQ ((double) after.getProperty (StateKeys::size) == 0.5, valid);
    if (! valid)
    {
        EXPECT_EQ (after.createXml()->toString(), before);
    }
}
} // namespace

TEST (StateSanitizing, AStoredValueThatIsNotFiniteGivesTheDefaultAndOneOutOfRangeTheNearestLimit)
{
    EqAudioProcessor p;
    for (const auto& c : storedCases)
    {
        auto tree = savedTree (p);
        for (const auto& spec : ParameterIds::all())
            setStoredText (tree, spec.id, c.text);
        restore (p, tree);

        expectEveryParameterRestoredAs (p, c);
    }
}

TEST (StateSanitizing, TheRestOfTheStateStillRestoresAroundABrokenValue)
{
    EqAudioProcessor source;
    setParameter (source, "input gain", 3.3f);
    setParameter (source, "reverb", 0.61f);
    setParameter (source, "ir selection", 11.0f);
    auto tree = savedTree (source);
    setStoredText (tree, "output gain", "nan");
    setStoredText (tree, "noise gate", "-inf");
    setStoredText (tree, "amp gain", "1e39");
    tree.setProperty ("size", 0.5, nullptr);
    tree.setProperty ("lastBottomButton", 3, nullptr);

    EqAudioProcessor target;
    restore (target, tree);
    EXPECT_FLOAT_EQ (raw (target, "output gain"), 0.0f);
    EXPECT_FLOAT_EQ (raw (target, "noise gate"), -72.4f);
    EXPECT_FLOAT_EQ (raw (target, "amp gain"), 10.0f);
    EXPECT_NEAR (raw (target, "input gain"), 3.3f, 1.0e-5f);
    EXPECT_NEAR (raw (target, "reverb"), 0.61f, 1.0e-6f);
    EXPECT_FLOAT_EQ (raw (target, "ir selection"), 11.0f);
    EXPECT_EQ (target.scale, 0.5);
    EXPECT_EQ (target.lastBottomButton, 3);
}

TEST (StateSanitizing, ANanAmpGainSelectsTheModelOfTheDefaultGain)
{
    EqAudioProcessor p;
    auto tree = savedTree (p);
    setStoredText (tree, "is amp 1", "1");
    setStoredText (tree, "amp gain", "nan");
    restore (p, tree);
    EXPECT_EQ (p.ampModelIndex.load(), 12) << "amp 1 at the default gain 7";

    for (float g : { std::nanf (""), INFINITY, -INFINITY, 1.0e30f, -1.0e30f })
    {
        EXPECT_EQ (EqAudioProcessor::modelSlotFor (true, g), -1) << g;
        EXPECT_EQ (EqAudioProcessor::modelSlotFor (false, g), -1) << g;
    }
}

TEST (StateSanitizing, APresetFileIsHeldToTheSameRules)
{
    EqAudioProcessor p;
    auto& manager = *p.presetManager;
    int k = 0;
    for (const auto& c : storedCases)
    {
        auto tree = savedTree (p);
        for (const auto& spec : ParameterIds::all())
            setStoredText (tree, spec.id, c.text);
        const ScopedPresetFile preset (manager, "Sanitizing case " + juce::String (++k), tree);
        ASSERT_TRUE (manager.loadPreset (preset.name)) << c.text;

        expectEveryParameterRestoredAs (p, c);
    }
}

TEST (ExactStateRecall, EveryParameterComesBackAsTheHostLeftItTogglesBetweenZeroAndOneIncluded)
{
    // The host sets every parameter (toggles at 0.3 and 0.7, the others anywhere),
    // saves, moves everything, and restores: each value must be exactly as saved.
    EqAudioProcessor p;
    const auto& params = p.getParameters();
    std::vector<float> saved;
    for (int i = 0; i < params.size(); ++i)
    {
        auto* param = params[i];
        const bool toggle = dynamic_cast<juce::AudioParameterBool*> (param) != nullptr;
        param->setValueNotifyingHost (toggle ? (i % 2 == 0 ? 0.3f : 0.7f) : std::fmod (0.137f * (float) (i + 1), 1.0f));
        saved.push_back (param->getValue());
    }
    juce::MemoryBlock block;
    p.getStateInformation (block);

    for (auto* param : params)
        param->setValueNotifyingHost (1.0f - param->getValue());

    p.setStateInformation (block.getData(), (int) block.getSize());
    for (int i = 0; i < params.size(); ++i)
        EXPECT_EQ (params[i]->getValue(), saved[(size_t) i]) << params[i]->getName (100) << " on the same instance";

    EqAudioProcessor fresh;
    fresh.setStateInformation (block.getData(), (int) block.getSize());
    for (int i = 0; i < params.size(); ++i)
        EXPECT_EQ (fresh.getParameters()[i]->getValue(), saved[(size_t) i]) << params[i]->getName (100) << " on a new instance";
}

TEST (ExactStateRecall, RestoringAnAmpGainOnAWholeStepLeavesAmpSmoothAsSaved)
{
    for (float smooth : { 0.0f, 1.0f })
        for (float gain : { 5.0f, 5.5f, 10.0f })
        {
            EqAudioProcessor source;
            setParameter (source, "amp gain", gain);
            setParameter (source, "amp smooth", smooth);
            juce::MemoryBlock block;
            source.getStateInformation (block);

            EqAudioProcessor target;
            setParameter (target, "amp gain", 2.3f);
            target.setStateInformation (block.getData(), (int) block.getSize());
            EXPECT_EQ (raw (target, "amp smooth"), smooth) << "gain " << gain;
            EXPECT_FLOAT_EQ (raw (target, "amp gain"), gain);
        }
}

TEST (ExactStateRecall, APresetSavedWithTogglesBetweenZeroAndOneLoadsThemBack)
{
    EqAudioProcessor p;
    auto& manager = *p.presetManager;
    auto* toggle = p.apvts.getParameter ("gate state");
    toggle->setValueNotifyingHost (0.3f);
    const juce::String name ("Exact toggle preset");
    ASSERT_TRUE (manager.savePreset (name).wasOk());
    toggle->setValueNotifyingHost (1.0f);
    ASSERT_TRUE (manager.loadPreset (name));
    EXPECT_EQ (toggle->getValue(), 0.3f);
    manager.deletePreset (name);
}

TEST (StateSanitizing, ARepeatedAttributeKeepsItsFirstValueAndIsSavedOnce)
{
    // XML read as it stands keeps both copies of a repeated attribute: the parameters saw
    // the first while the next save wrote the last, unchecked, into the host's project.
    using zel::test::state_files::defaultTree;
    const auto text = zel::test::state_files::repeatedAttributesText();
    ASSERT_NE (text.find ("value=\"-3\" value=\"nan\""), std::string::npos) << text;
    ASSERT_NE (text.find ("size=\"0.5\" size=\"nan\""), std::string::npos) << text;

    EqAudioProcessor p;
    const auto blob = zel::test::state_files::envelope (text);
    p.setStateInformation (blob.data(), (int) blob.size());
    EXPECT_FLOAT_EQ (raw (p, "output gain"), -3.0f);

    const auto savedText = zel::test::state_files::savedText (p);
    EXPECT_FALSE (savedText.containsIgnoreCase ("nan")) << savedText;
    EXPECT_FALSE (savedText.contains ("1e39")) << savedText;
    const auto tree = savedTree (p);
    EXPECT_DOUBLE_EQ ((double) tree.getChildWithProperty ("id", "output gain").getProperty ("value"), -3.0);
    EXPECT_DOUBLE_EQ ((double) tree.getProperty (StateKeys::size), 0.5);

    // A preset file is read the same way.
    auto& manager = *p.presetManager;
    ScopedPresetFile preset (manager, "Repeated Attributes", defaultTree());
    preset.file.replaceWithText (juce::String (text));
    ASSERT_TRUE (manager.loadPreset (preset.name));
    EXPECT_FLOAT_EQ (raw (p, "output gain"), -3.0f);
    const auto afterText = zel::test::state_files::savedText (p);
    EXPECT_FALSE (afterText.containsIgnoreCase ("nan")) << afterText;
}

TEST (StateSanitizing, TextBetweenElementsIsDroppedAndTheElementsAroundItRestore)
{
    // JUCE writes no text into a state or a preset; a file with some (hand-edited, or from
    // another tool) reads as its elements. A ValueTree has no text, and handing an element
    // that holds some to ValueTree::fromXml breaks JUCE's precondition.
    const std::string text = "<RORadaraDod size=\"0.5\">loose text &amp; more"
                             "<PARAM id=\"output gain\" value=\"-3\">inside</PARAM><![CDATA[ a section ]]>"
                             "<PARAM id=\"reverb\" value=\"0.25\"/> tail</RORadaraDod>";
    const auto check = [] (EqAudioProcessor& p) {
        EXPECT_FLOAT_EQ (raw (p, "output gain"), -3.0f);
        EXPECT_FLOAT_EQ (raw (p, "reverb"), 0.25f);
        const auto xml = savedTree (p).createXml();
        ASSERT_NE (xml, nullptr);
        EXPECT_FALSE (xml->toString().contains ("loose text")) << xml->toString();
    };
    {
        SCOPED_TRACE ("as a state");
        EqAudioProcessor p;
        const auto blob = zel::test::state_files::envelope (text);
        p.setStateInformation (blob.data(), (int) blob.size());
        check (p);
        EXPECT_DOUBLE_EQ ((double) savedTree (p).getProperty (StateKeys::size), 0.5);
    }
    {
        SCOPED_TRACE ("as a preset");
        EqAudioProcessor p;
        auto& manager = *p.presetManager;
        ScopedPresetFile preset (manager, "Text Between", savedTree (p));
        preset.file.replaceWithText (juce::String (text));
        ASSERT_TRUE (manager.loadPreset (preset.name));
        check (p);
    }
}

TEST (StateSanitizing, OnlyTextTheParserReadsWhollyAndSafelyIsReadAsAStateOrAPreset)
{
    // Each text is refused as a state and as a preset, or read as both.
    // Byte sequences the standard forbids, which JUCE's own check lets through, go inside
    // an otherwise good preset name.
    auto inName = [] (const char* bytes) { return std::string ("<RORadaraDod size=\"0.5\" presetName=\"a") + bytes + "b\"/>"; };
    const struct
    {
        const char* what;
        std::string text;
        bool valid;
    } cases[] = {
        { "line break, tab and e acute", "<RORadaraDod size=\"0.5\" p1n=\"a&#10;&#9;b&#xE9;&#233;&#x1F3B8;\"/>", true },

        // The parser would step past the end of text ending in the lead byte of a
        // multi-byte sequence.
        { "ends in a lead byte", "<?xml version=\"1.0\"?> <RORadaraDod size=\"0.5\"/>\xe2", false },
        { "two-byte U+00DC", inName ("\xc3\x9c"), true },
        { "three-byte U+20AC", inName ("\xe2\x82\xac"), true },
        { "four-byte U+1F3B8", inName ("\xf0\x9f\x8e\xb8"), true },
        { "highest code point U+10FFFF", inName ("\xf4\x8f\xbf\xbf"), true },
        { "overlong slash", inName ("\xc0\xaf"), false },
        { "overlong three-byte", inName ("\xe0\x80\xaf"), false },
        { "overlong four-byte", inName ("\xf0\x80\x80\xaf"), false },
        { "surrogate half U+D800", inName ("\xed\xa0\x80"), false },
        { "above U+10FFFF", inName ("\xf4\x90\x80\x80"), false },
        { "lead byte f5", inName ("\xf5\x80\x80\x80"), false },
        { "lone continuation", inName ("\x80"), false },
        { "cut sequence", inName ("\xe2\x82"), false },

        // JUCE's XML parser never returns on these.
        { "unclosed processing instruction", "<?xml version=\"1.0\"?><RORadaraDod size=\"0.5\"><?x </RORadaraDod>", false },
        { "unclosed comment", "<?xml version=\"1.0\"?><RORadaraDod size=\"0.5\"><!-- </RORadaraDod>", false },
        { "unclosed CDATA", "<?xml version=\"1.0\"?><RORadaraDod size=\"0.5\"><![CDATA[ </RORadaraDod>", false },
        { "unclosed declaration", "<?xml version=\"1.0\" <RORadaraDod size=\"0.5\"/>", false },
        // A second processing instruction, closed or not: no state or preset holds one.
        { "second processing instruction", "<?xml version=\"1.0\"?><RORadaraDod size=\"0.5\"><?x y?></RORadaraDod>", false },
        { "second declaration holding markup",
          "<?xml version=\"1.0\"?><RORadaraDod size=\"0.5\"><?xml versio <PARAM id=\"a\"/>?></RORadaraDod>", false },
        // The only one, but right after text inside the document, where the parser loops.
        { "instruction between texts", "<RORadaraDod size=\"0.5\">x<?p?>y</RORadaraDod>", false },
        { "declaration after text", "<RORadaraDod size=\"0.5\"><PARAM id=\"a\"/>x<?xml version=\"1.0\"?></RORadaraDod>", false },
        // The same markup closed still reads.
        { "closed comment and CDATA",
          "<?xml version=\"1.0\"?><RORadaraDod size=\"0.5\"><!-- c --><![CDATA[ d ]]></RORadaraDod>", true },
        { "declaration after white space", "\r\n <?xml version=\"1.0\"?> <RORadaraDod size=\"0.5\"/>", true },

        // JUCE's parser read past the end of a text stopping inside "&#x" (the fuzzer's
        // heap-buffer-overflow); references to characters XML does not allow are refused too.
        { "text stops inside a hex reference", "<RORadaraDod size=\"0.5\">x&#xe", false },
        { "attribute stops inside a hex reference", "<RORadaraDod size=\"0.5\" p1n=\"&#xE1", false },
        { "hex reference without its semicolon", "<RORadaraDod size=\"0.5\">o&#xE1rsin</RORadaraDod>", false },
        { "decimal reference without its semicolon", "<RORadaraDod size=\"0.5\">&#233 </RORadaraDod>", false },
        { "no digits", "<RORadaraDod size=\"0.5\" p1n=\"&#x;&#;\"/>", false },
        { "nine hex digits", "<RORadaraDod size=\"0.5\" p1n=\"&#x000000041;\"/>", false },
        { "surrogate half", "<RORadaraDod size=\"0.5\" p1n=\"&#xD800;\"/>", false },
        { "beyond U+10FFFF", "<RORadaraDod size=\"0.5\" p1n=\"&#x110000;\"/>", false },
        { "character zero", "<RORadaraDod size=\"0.5\" p1n=\"&#0;\"/>", false },
        // An unknown entity's name became its text, and one starting with "<" was parsed
        // as markup past the end of that name (the fuzzer's second heap-buffer-overflow).
        { "the five named references", "<RORadaraDod size=\"0.5\" p1n=\"&amp;&lt;&gt;&quot;&apos;\">&amp;</RORadaraDod>", true },
        { "an entity named like markup", "<RORadaraDod size=\"0.5\"><PARAM id=\"a\"/> &<PARAM id=\"fx ;x</RORadaraDod>", false },
        { "an unknown entity", "<RORadaraDod size=\"0.5\" p1n=\"&nbsp;\"/>", false },
        { "an ampersand on its own", "<RORadaraDod size=\"0.5\" p1n=\"a & b\"/>", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        expectReadAsStateAndPresetOnlyWhen (c.valid, c.text);
    }
    const std::string good = cases[0].text;
    const auto xml = Service::PresetFile::parse (good.data(), (int) good.size());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("p1n"), juce::String::fromUTF8 ("a\n\tb\xc3\xa9\xc3\xa9\xf0\x9f\x8e\xb8"));
}

namespace
{
/** One kept value at its bound or beyond, and what the state holds of it afterwards
    (nullopt: left out), restored as a host state and loaded as a preset. */
struct KeptValueCase
{
    const char* what;
    const char* key;
    juce::String stored;
    std::optional<juce::String> afterRestore;
    std::optional<juce::String> afterPresetLoad;
};

juce::String repeated (const char* piece, int times)
{
    juce::String text;
    for (int i = 0; i < times; ++i)
        text << juce::String::fromUTF8 (piece);
    return text;
}
} // namespace

TEST (StateSanitizing, EveryKeptValueIsBoundedWhereItIsReadAndTheSaveRestoresTheSame)
{
    // A name holds what a file name holds (255 bytes) and is cut there, at a character
    // boundary; a path holds what a path holds (4,096 bytes) and a longer one is left
    // out, as is a setting longer than a name and a value of a newer version longer
    // than a path. The restore writes "lastBottomButton" back as the number it read.
    const auto e = [] (int n) { return repeated ("\xc3\xa9", n); }; // two bytes each
    const auto a = [] (int n) { return juce::String::repeatedString ("a", n); };
    const auto number = [] (int bytes) { return juce::String::repeatedString ("0", bytes - 1) + "3"; };
    const KeptValueCase cases[] = {
        { "a preset name at its bound", StateKeys::presetName, a (255), a (255), std::nullopt },
        { "a preset name a byte beyond", StateKeys::presetName, a (256), a (255), std::nullopt },
        { "a preset name of two-byte letters beyond", StateKeys::presetName, e (128), e (127), std::nullopt },
        { "a slot's name at its bound", StateKeys::p4n, e (127) + "a", e (127) + "a", std::nullopt },
        { "a slot's name beyond", StateKeys::p4n, a (300), a (255), std::nullopt },
        { "a version beyond", StateKeys::version, a (300), a (255), a (255) },
        { "a path at its bound", StateKeys::presetPath, "/" + a (4095), "/" + a (4095), "/" + a (4095) },
        { "a path a byte beyond", StateKeys::presetPath, "/" + a (4096), std::nullopt, std::nullopt },
        { "a cabinet path beyond", StateKeys::customIR, "/" + e (2048), std::nullopt, std::nullopt },
        { "a number at a name's bound", StateKeys::lastBottomButton, number (255), juce::String ("3"), number (255) },
        { "a number a byte beyond", StateKeys::lastBottomButton, number (256), juce::String ("0"), std::nullopt },
        { "a newer version's value at a path's bound", "fromANewerVersion", a (4096), a (4096), a (4096) },
        { "a newer version's value beyond", "fromANewerVersion", a (4097), std::nullopt, std::nullopt },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto tree = zel::test::state_files::withProperty (zel::test::state_files::defaultTree(), c.key, c.stored);
        {
            SCOPED_TRACE ("as a host state");
            EqAudioProcessor p;
            restore (p, tree);
            EXPECT_EQ (p.apvts.state.hasProperty (c.key), c.afterRestore.has_value());
            if (c.afterRestore.has_value())
                EXPECT_EQ (p.apvts.state.getProperty (c.key).toString(), *c.afterRestore);

            juce::MemoryBlock saved;
            p.getStateInformation (saved);
            EqAudioProcessor next;
            next.setStateInformation (saved.getData(), (int) saved.getSize());
            EXPECT_EQ (zel::test::state_files::differenceInSettings (next, p), "");
        }
        // A preset load keeps the state's slot names and names the preset by its file.
        if (juce::String (c.key) == StateKeys::p4n || juce::String (c.key) == StateKeys::presetName)
            continue;
        {
            SCOPED_TRACE ("as a preset file");
            EqAudioProcessor p;
            const ScopedPresetFile preset (*p.presetManager, "Bounded value", tree);
            ASSERT_TRUE (p.presetManager->loadPreset (preset.name));
            EXPECT_EQ (p.apvts.state.hasProperty (c.key), c.afterPresetLoad.has_value());
            if (c.afterPresetLoad.has_value())
                EXPECT_EQ (p.apvts.state.getProperty (c.key).toString(), *c.afterPresetLoad);
        }
    }
}
