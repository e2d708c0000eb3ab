// Stored XML as a DAW opening a damaged project and a guitarist with a downloaded preset
// pack meet it: deep nesting, masses of references or attributes, a state far larger
// than any saved one. Each is refused, leaving the state as it was, or read exactly;
// none crashes, freezes or swells the state. Host states are restored on a thread with a
// 256 KiB stack, as a host may restore on a thread of its own. What the reading costs in
// time is measured by bench/processor/StoredXmlBench.cpp, not here.

#include "processor/PresetManager.h"
#include "processor/StoredXml.h"
#include "support/HostileXml.h"
#include "support/JuceEnvironment.h"
#include "support/MessageLoop.h"
#include "support/ProcessorHarness.h"
#include "support/StateFiles.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using namespace zel::test;
namespace hx = zel::test::hostile_xml;
using state_files::savedText;
using state_files::savedTree;

namespace
{
/** Runs `f` on a thread with a 256 KiB stack while the message thread turns, as a host
    restoring on a thread of its own. */
void onHostThreadWithSmallStack (std::function<void()> f)
{
    struct HostThread : juce::Thread
    {
        explicit HostThread (std::function<void()> fn) : juce::Thread ("host state thread", 256 * 1024), work (std::move (fn)) {}
        void run() override
        {
            work();
            done = true;
        }
        std::function<void()> work;
        std::atomic<bool> done { false };
    };
    HostThread thread (std::move (f));
    ASSERT_TRUE (thread.startThread());
    EXPECT_TRUE (pumpUntil ([&] { return thread.done.load(); }, 600000)) << "the restore never returned";
    thread.stopThread (-1);
    EXPECT_TRUE (pumpUntilPostedWorkIsDone());
}

void restoreOnHostThread (EqAudioProcessor& p, const std::string& blob)
{
    onHostThreadWithSmallStack ([&] { p.setStateInformation (blob.data(), (int) blob.size()); });
}

/** A state unlike the processor's first one, so that a refusal shows. */
std::string markedStateBlob()
{
    return state_files::blobOf (state_files::withValue (
        state_files::withProperty (state_files::defaultTree(), StateKeys::size, 1.0), ParameterIds::ampGain, 3.0));
}

/** "ABAB..." of `count` letters, the value hostile_xml::referencesInValue writes as references. */
std::string alternatingAB (int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += i % 2 == 0 ? 'A' : 'B';
    return text;
}

/** `tree` without the values of its "PARAM" children: what the file made of the tree. */
juce::ValueTree withoutParameterValues (const juce::ValueTree& tree)
{
    auto copy = tree.createCopy();
    for (auto child : copy)
        child.removeProperty ("value", nullptr);
    return copy;
}

struct Shape
{
    const char* what;
    std::function<std::string()> text;
};

/** Shapes no saved state or preset has, each refused as a whole. */
const Shape refusedShapes[] = {
    { "3,000 nested levels (20 KB)", [] { return hx::nested (3000); } },
    { "20,000 nested levels (140 KB)", [] { return hx::nested (20000); } },
    { "50,000 nested levels (350 KB)", [] { return hx::nested (50000); } },
    { "20,000 unknown root attributes", [] { return hx::unknownAttributes (20000); } },
    { "40,000 unknown root attributes (680 KB)", [] { return hx::unknownAttributes (40000); } },
};

struct PresetFolder
{
    TempFolder temp;
    ScopedEnvironment variable { Service::presetFolderVariable, (temp.path / "Zel Presets").string() };
};
} // namespace

//==============================================================================
TEST (StoredXmlBounds, AHostStateOfAShapeNoStateHasIsRefusedOnASmallStackAndTheStateStaysAsItWas)
{
    PresetFolder folder;
    EqAudioProcessor p;
    const auto marked = markedStateBlob();
    p.setStateInformation (marked.data(), (int) marked.size());
    const auto before = savedText (p);
    ASSERT_TRUE (before.contains ("size=\"1.0\"")) << before;

    for (const auto& shape : refusedShapes)
    {
        SCOPED_TRACE (shape.what);
        restoreOnHostThread (p, state_files::envelope (shape.text()));
        EXPECT_EQ (savedText (p), before);
    }

    // Larger than any state: a comment pads a whole state just beyond the 8 MiB of text a
    // state may hold; a whole state followed by white space to 100 MB.
    {
        SCOPED_TRACE ("8 MiB and a byte");
        restoreOnHostThread (p, state_files::envelope (hx::padded ((size_t (8) << 20) + 1)));
        EXPECT_EQ (savedText (p), before);
    }
    {
        SCOPED_TRACE ("100 MB");
        const auto text = hx::stateText();
        auto blob = state_files::envelope (text, (std::int64_t) 100000000);
        blob.pop_back();
        blob.append (100000000 - text.size(), ' ');
        blob.push_back ('\0');
        restoreOnHostThread (p, blob);
        EXPECT_EQ (savedText (p), before);
    }
}

TEST (StoredXmlBounds, AHostStateWithMassesOfReferencesOrALongCommentIsReadExactlyOnASmallStack)
{
    PresetFolder folder;
    EqAudioProcessor p;
    const auto marked = markedStateBlob();

    // 120,000 character references in one value (660 KB) and 120,000 references to "&" in
    // one value (600 KB): the reader decodes every one, and the path they make, longer
    // than a path holds, is left out while the rest of the state restores. As many as a
    // path holds read into the state exactly.
    for (const auto& [text, value] : { std::pair (hx::referencesInValue (120000), alternatingAB (120000)),
                                       std::pair (hx::ampersandsInValue (120000), std::string (120000, '&')) })
    {
        const auto xml = Service::PresetFile::parse (text.data(), (int) text.size());
        ASSERT_NE (xml, nullptr);
        EXPECT_EQ (xml->getStringAttribute (StateKeys::presetPath).toStdString(), value);
        p.setStateInformation (marked.data(), (int) marked.size());
        restoreOnHostThread (p, state_files::envelope (text));
        EXPECT_FALSE (p.apvts.state.hasProperty (StateKeys::presetPath));
        EXPECT_DOUBLE_EQ ((double) p.apvts.state.getProperty (StateKeys::size), 0.75) << "the state was read";
    }
    restoreOnHostThread (p, state_files::envelope (hx::referencesInValue (4096)));
    EXPECT_EQ (p.apvts.state.getProperty (StateKeys::presetPath).toString().toStdString(), alternatingAB (4096));
    restoreOnHostThread (p, state_files::envelope (hx::ampersandsInValue (4096)));
    EXPECT_EQ (p.apvts.state.getProperty (StateKeys::presetPath).toString().toStdString(), std::string (4096, '&'));

    // 120,000 character references in text between elements.

    p.setStateInformation (marked.data(), (int) marked.size());
    restoreOnHostThread (p, state_files::envelope (hx::referencesInText (120000)));
    EXPECT_DOUBLE_EQ ((double) p.apvts.state.getProperty (StateKeys::size), 0.75) << "the state was read";
    EXPECT_FLOAT_EQ (p.apvts.getRawParameterValue (ParameterIds::ampGain)->load(), 7.0f);

    // A whole state that a comment pads to 7 MiB.
    p.setStateInformation (marked.data(), (int) marked.size());
    restoreOnHostThread (p, state_files::envelope (hx::padded (size_t (7) << 20)));
    EXPECT_DOUBLE_EQ ((double) p.apvts.state.getProperty (StateKeys::size), 0.75) << "the state was read";
    EXPECT_FLOAT_EQ (p.apvts.getRawParameterValue (ParameterIds::ampGain)->load(), 7.0f);
}

TEST (StoredXmlBounds, APresetOfAShapeNoPresetHasIsNotLoadedAndTheStateStaysAsItWas)
{
    PresetFolder folder;
    EqAudioProcessor p;
    auto& manager = *p.presetManager;
    ASSERT_TRUE (manager.loadPreset ("Bliss"));
    const auto before = savedText (p);

    for (const auto& shape : refusedShapes)
    {
        SCOPED_TRACE (shape.what);
        const auto file = manager.fileForPreset ("Downloaded");
        ASSERT_TRUE (file.replaceWithText (juce::String (shape.text())));
        ASSERT_LE (file.getSize(), Service::PresetFile::maxFileBytes) << "a preset file the reader takes by its size";
        EXPECT_FALSE (manager.loadPreset ("Downloaded"));
        EXPECT_EQ (savedText (p), before);
        EXPECT_EQ (manager.getCurrentPreset(), "Bliss");
    }

    // 120,000 character references in one value (660 KB), and as many references to "&"
    // (600 KB): the preset loads, without the path they make, longer than a path holds.
    // As many as a path holds load exactly.
    const auto file = manager.fileForPreset ("Many References");
    ASSERT_TRUE (file.replaceWithText (juce::String (hx::referencesInValue (120000))));
    ASSERT_TRUE (manager.loadPreset ("Many References"));
    EXPECT_FALSE (p.apvts.state.hasProperty (StateKeys::presetPath));
    ASSERT_TRUE (file.replaceWithText (juce::String (hx::ampersandsInValue (120000))));
    ASSERT_TRUE (manager.loadPreset ("Many References"));
    EXPECT_FALSE (p.apvts.state.hasProperty (StateKeys::presetPath));
    ASSERT_TRUE (file.replaceWithText (juce::String (hx::referencesInValue (4096))));
    ASSERT_TRUE (manager.loadPreset ("Many References"));
    EXPECT_EQ (p.apvts.state.getProperty (StateKeys::presetPath).toString().toStdString(), alternatingAB (4096));
    ASSERT_TRUE (file.replaceWithText (juce::String (hx::ampersandsInValue (4096))));
    ASSERT_TRUE (manager.loadPreset ("Many References"));
    EXPECT_EQ (p.apvts.state.getProperty (StateKeys::presetPath).toString().toStdString(), std::string (4096, '&'));
}

TEST (StoredXmlBounds, WhatAFileAddsToTheStateIsBoundedAndTheStateSavedAfterItReadsBackTheSame)
{
    PresetFolder folder;
    // 200 unknown root attributes, and 200 elements that are no parameter's, one with a
    // child of its own, besides every parameter.
    std::string extra;
    for (int i = 0; i < 200; ++i)
        extra += "<Extra n=\"" + std::to_string (i) + "\"" + (i == 0 ? "><Below/></Extra>" : "/>");
    const auto text = hx::beforeRootEnd (hx::unknownAttributes (200), extra);

    EqAudioProcessor p;
    const auto blob = state_files::envelope (text);
    p.setStateInformation (blob.data(), (int) blob.size());
    const auto saved = savedTree (p);
    ASSERT_TRUE (saved.isValid());

    int unknownAttributes = 0, otherElements = 0;
    for (int i = 0; i < saved.getNumProperties(); ++i)
        unknownAttributes += saved.getPropertyName (i).toString().startsWith ("unknown") ? 1 : 0;
    for (const auto& child : saved)
        otherElements += child.hasType ("Extra") ? 1 + child.getNumChildren() : 0;
    EXPECT_EQ (unknownAttributes, 64) << "the first 64 stay";
    EXPECT_EQ (otherElements, 64) << "the first 64 stay, the child of the first among them";
    EXPECT_TRUE (saved.getChildWithName ("Extra").getChildWithName ("Below").isValid());
    for (const auto& spec : ParameterIds::all())
        EXPECT_TRUE (saved.getChildWithProperty ("id", spec.id).isValid()) << spec.id;
    EXPECT_EQ (saved.getProperty (StateKeys::presetName).toString(), "Neo Soul") << "the state's own properties stay";

    // Saved and restored again, the state holds what it held.
    EqAudioProcessor again;
    juce::MemoryBlock savedBlob;
    p.getStateInformation (savedBlob);
    again.setStateInformation (savedBlob.getData(), (int) savedBlob.getSize());
    EXPECT_TRUE (withoutParameterValues (savedTree (again)).isEquivalentTo (withoutParameterValues (saved)));
}

TEST (StoredXmlBounds, ParametersRepeatedInAFileKeepTheLastValueAndOnlyThatChildStays)
{
    PresetFolder folder;
    std::string repeats;
    for (int i = 0; i < 300; ++i)
        repeats += "<PARAM id=\"amp gain\" value=\"" + std::to_string (1 + i % 9) + "\"/>";
    // The last one: 300 repeats end on 1 + 299 % 9 = 3.
    const auto text = hx::beforeRootEnd (hx::stateText(), repeats);

    EqAudioProcessor p;
    const auto blob = state_files::envelope (text);
    p.setStateInformation (blob.data(), (int) blob.size());
    EXPECT_FLOAT_EQ (p.apvts.getRawParameterValue (ParameterIds::ampGain)->load(), 3.0f);
    int ampGainChildren = 0;
    for (const auto& child : savedTree (p))
        ampGainChildren += child.getProperty ("id").toString() == ParameterIds::ampGain ? 1 : 0;
    EXPECT_EQ (ampGainChildren, 1);
}

TEST (StoredXmlBounds, AStateWhoseValuesHoldEveryKindOfCharacterTheWriterEscapesRestoresExactly)
{
    PresetFolder folder;
    // A long path of accented letters (within what a path holds), every character the
    // writer writes as a reference (control characters among them), and the last
    // characters of the first plane.
    juce::String path;
    for (int i = 0; i < 1300; ++i)
        path << juce::String::fromUTF8 ("\xc3\xa9/");
    path << "a&b\"c<d>e'f\tg\nh\ri" << juce::String::charToString ((juce::juce_wchar) 0x01)
         << juce::String::charToString ((juce::juce_wchar) 0x1f) << juce::String::charToString ((juce::juce_wchar) 0xfffe)
         << juce::String::charToString ((juce::juce_wchar) 0xffff) << juce::String::fromUTF8 ("\xf0\x9f\x8e\xb8");

    EqAudioProcessor p;
    p.apvts.state.setProperty (StateKeys::presetPath, path, nullptr);
    juce::MemoryBlock blob;
    p.getStateInformation (blob);

    EqAudioProcessor restored;
    onHostThreadWithSmallStack ([&] { restored.setStateInformation (blob.getData(), (int) blob.getSize()); });
    EXPECT_TRUE (restored.apvts.state.getProperty (StateKeys::presetPath).toString() == path);
}

TEST (StoredXmlBounds, AttributeValuesReadAsThePresetWroteThemWhateverReferencesTheyHold)
{
    // Values as another tool may write them: references of every kind, in double and in
    // single quotes, next to raw characters. Each reads as the characters it stands for.
    const struct
    {
        const char* what;
        const char* attribute; // as written in the file
        const char* value;     // UTF-8
    } cases[] = {
        { "the five named", "p=\"&amp;&lt;&gt;&quot;&apos;\"", "&<>\"'" },
        { "named in capitals", "p=\"&AMP;&LT;&Quot;\"", "&<\"" },
        { "decimal and hexadecimal", "p=\"&#65;&#x42;&#X43;&#0000000068;\"", "ABCD" },
        { "the value's own quote by number", "p=\"a&#34;b&#x22;c\"", "a\"b\"c" },
        { "single quotes around both quotes", "p='a&#39;b\"c&apos;d'", "a'b\"c'd" },
        { "line ends, tab and control characters", "p=\"a&#13;&#10;b&#9;c&#1;d&#x1F;\"", "a\r\nb\tc\x01" "d\x1f" },
        { "beyond the first plane", "p=\"&#x1F3B8;&#127928;\"", "\xf0\x9f\x8e\xb8\xf0\x9f\x8e\xb8" },
        { "raw markup characters from references", "p=\"&lt;!--&lt;?x?&gt;&lt;a&gt;\"", "<!--<?x?><a>" },
        { "raw text around references", "p=\"\xc3\xa9t\xc3\xa9 &amp; caf&#xE9;\"", "\xc3\xa9t\xc3\xa9 & caf\xc3\xa9" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const std::string text = std::string ("<RORadaraDod ") + c.attribute + " q=\"&#65;\"><PARAM id=\"amp gain\" value=\"3\"/></RORadaraDod>";
        const auto xml = Service::PresetFile::parse (text.data(), (int) text.size());
        ASSERT_NE (xml, nullptr);
        EXPECT_TRUE (xml->getStringAttribute ("p") == juce::String::fromUTF8 (c.value)) << xml->getStringAttribute ("p");
        EXPECT_EQ (xml->getStringAttribute ("q"), "A");
        ASSERT_NE (xml->getChildByName ("PARAM"), nullptr);
        EXPECT_EQ (xml->getChildByName ("PARAM")->getStringAttribute ("value"), "3");
    }
}

TEST (StoredXmlBounds, MarkupIsReadOrRefusedAsAWholeAtTheEdgesOfTheBounds)
{
    const auto levels = [] (int n)
    {
        std::string open, close;
        for (int i = 1; i < n; ++i)
        {
            open += "<a>";
            close += "</a>";
        }
        return "<RORadaraDod>" + open + close + "</RORadaraDod>";
    };
    std::string attributes256, attributes257;
    for (int i = 0; i < 257; ++i)
        (i < 256 ? attributes256 : attributes257) += " a" + std::to_string (i) + "=\"0\"";
    attributes257 = attributes256 + attributes257;
    std::string elements1024, elements1025;
    for (int i = 1; i < 1024; ++i)
        elements1024 += "<a/>";
    elements1025 = elements1024 + "<a/>";

    const struct
    {
        const char* what;
        std::string text;
        bool read;
    } cases[] = {
        { "8 levels", levels (8), true },
        { "9 levels", levels (9), false },
        { "9 levels closed by nameless tags", "<RORadaraDod><a><a><a><a><a><a><a><a></></></></></></></></></RORadaraDod>", false },
        { "deep levels after the root", "<RORadaraDod/>" + levels (20), true },
        { "256 attributes on an element", "<RORadaraDod" + attributes256 + "/>", true },
        { "257 attributes on an element", "<RORadaraDod" + attributes257 + "/>", false },
        { "1,024 elements", "<RORadaraDod>" + elements1024 + "</RORadaraDod>", true },
        { "1,025 elements", "<RORadaraDod>" + elements1025 + "</RORadaraDod>", false },
        { "a \">\" inside a value", "<RORadaraDod p=\"<a><a><a><a><a><a><a><a><a>\"/>", true },
        { "white space around \"=\" and a name after a gap", "< RORadaraDod p = '1' ><PARAM id=\"a\" /></RORadaraDod>", true },
        { "a document type before the root", "<!DOCTYPE RORadaraDod [<!ELEMENT a ANY>]><RORadaraDod/>", true },
        { "an unquoted value", "<RORadaraDod p=1><a><a></a></a></RORadaraDod>", false },
        { "a comment inside a tag", "<RORadaraDod <!-- c --> p=\"1\"/>", false },
        { "a name with a character the parser does not take", "<RORadaraDod p\xc2\xa7=\"1\"/>", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (Service::PresetFile::parse (c.text.data(), (int) c.text.size()) != nullptr, c.read);
    }
}

namespace
{
/** A whole state whose parameters sit in elements named far longer than "PARAM" (the state
    binds a parameter to an element of any name), filling the text to `bytes`: what the
    state keeps of it is as large as what it read. "amp gain" holds 3, the size 1.0. */
std::string parametersUnderLongNames (size_t bytes)
{
    const std::string head = "<RORadaraDod size=\"1.0\">", tail = "</RORadaraDod>";
    std::vector<std::string> elements;
    size_t fixed = head.size() + tail.size();
    for (const auto& spec : ParameterIds::all())
    {
        const std::string value = std::string (spec.id) == ParameterIds::ampGain ? "3" : juce::String (spec.defaultValue).toStdString();
        elements.push_back (std::string (" id=\"") + spec.id + "\" value=\"" + value + "\"/>");
        fixed += elements.back().size() + 2; // "<P" before it
    }
    const auto fill = bytes - fixed;
    std::string text = head;
    for (size_t i = 0; i < elements.size(); ++i)
        text += "<P" + std::string (fill / elements.size() + (i == 0 ? fill % elements.size() : 0), 'a') + elements[i];
    return text + tail;
}

struct GrownShape
{
    const char* what;
    std::function<std::string (const juce::ValueTree& marked)> text;
    const char* key;                   // a root property the shape grows
    std::optional<std::string> holds;  // what it holds after the restore (nullopt: left out)
};
} // namespace

TEST (StoredXmlBounds, AGrownStateTheReaderTakesSavesAsAStateItTakesThatRestoresTheSameSettings)
{
    // Each shape a host may hand back, up to one byte under what the reader takes. JUCE's
    // writer writes a DEL or a line break again as a reference of five or six bytes, so
    // kept whole, such a state saved as one the reader refuses (up to 50 MB): the project
    // then opened with the default preset, without a word.
    PresetFolder folder;
    constexpr size_t limit = StoredXml::maxStateTextBytes;
    namespace sf = state_files;
    const auto marked = sf::withValue (sf::withProperty (sf::defaultTree(), StateKeys::size, 1.0), ParameterIds::ampGain, 3.0);
    const GrownShape shapes[] = {
        { "1.5 MiB of DEL in the preset name", [] (const juce::ValueTree& t) { return sf::withFilledValue (t, StateKeys::presetName, '\x7f', size_t (3) << 19); },
          StateKeys::presetName, std::string (255, '\x7f') },
        { "2 MiB of line breaks in the preset name", [] (const juce::ValueTree& t) { return sf::withFilledValue (t, StateKeys::presetName, '\n', size_t (2) << 20); },
          StateKeys::presetName, std::string (255, '\n') },
        { "plain letters in the preset name, one byte under the limit",
          [] (const juce::ValueTree& t) { return sf::withFilledValue (t, StateKeys::presetName, 'a', limit - 1); }, StateKeys::presetName,
          std::string (255, 'a') },
        { "DEL in a quick slot's name, one byte under the limit",
          [] (const juce::ValueTree& t) { return sf::withFilledValue (t, StateKeys::p3n, '\x7f', limit - 1); }, StateKeys::p3n,
          std::string (255, '\x7f') },
        { "DEL in the cabinet's path, one byte under the limit",
          [] (const juce::ValueTree& t) { return sf::withFilledValue (t, StateKeys::customIR, '\x7f', limit - 1); }, StateKeys::customIR,
          std::nullopt },
        { "line breaks in a property of a newer version, one byte under the limit",
          [] (const juce::ValueTree& t) { return sf::withFilledValue (t, "fromANewerVersion", '\n', limit - 1); }, "fromANewerVersion",
          std::nullopt },
        { "64 properties of a newer version, 4,000 DEL each",
          [] (const juce::ValueTree& t)
          {
              auto tree = t.createCopy();
              for (int i = 0; i < 64; ++i)
                  tree.setProperty ("newer" + juce::String (i), juce::String (std::string (4000, '\x7f')), nullptr);
              return tree.createXml()->toString (juce::XmlElement::TextFormat().singleLine()).toStdString();
          },
          "newer0", std::string (4000, '\x7f') },
        { "an element of a 4 MiB name",
          [] (const juce::ValueTree& t)
          {
              const auto text = t.createXml()->toString (juce::XmlElement::TextFormat().singleLine()).toStdString();
              return hx::beforeRootEnd (text, "<E" + std::string (size_t (4) << 20, 'e') + "/>");
          },
          StateKeys::presetName, std::string ("Neo Soul") },
        { "the parameters under long element names, one byte under the limit", [] (const juce::ValueTree&) { return parametersUnderLongNames (limit - 1); },
          StateKeys::presetName, std::nullopt },
    };
    for (const auto& shape : shapes)
    {
        SCOPED_TRACE (shape.what);
        const auto text = shape.text (marked);
        ASSERT_LE (text.size(), limit);
        const auto blob = sf::envelope (text);

        EqAudioProcessor p;
        p.setStateInformation (blob.data(), (int) blob.size());
        EXPECT_FLOAT_EQ (p.apvts.getRawParameterValue (ParameterIds::ampGain)->load(), 3.0f) << "the state is taken";
        EXPECT_DOUBLE_EQ ((double) p.apvts.state.getProperty (StateKeys::size), 1.0);
        EXPECT_EQ (p.apvts.state.hasProperty (shape.key), shape.holds.has_value());
        if (shape.holds.has_value())
            EXPECT_TRUE (p.apvts.state.getProperty (shape.key).toString() == juce::String::fromUTF8 (shape.holds->data(), (int) shape.holds->size()));

        juce::MemoryBlock saved;
        p.getStateInformation (saved);
        EXPECT_LE (saved.getSize(), size_t (256) << 10) << "a small state, written in a few milliseconds";

        // The next session restores exactly what was saved.
        EqAudioProcessor next;
        next.setStateInformation (saved.getData(), (int) saved.getSize());
        EXPECT_FLOAT_EQ (next.apvts.getRawParameterValue (ParameterIds::ampGain)->load(), 3.0f) << "the save is taken";
        EXPECT_EQ (state_files::differenceInSettings (next, p), "") << "the same settings and names";
    }
}
