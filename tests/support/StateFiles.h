#pragma once

// Builders of plug-in state blobs and preset files, valid and broken, shared by the
// processor tests and the seed corpora of the state and preset fuzzers
// (tests/fuzz/corpus/state_blob/ and preset_file/, written by the FuzzSeedCorpus test
// of the processor suite; see tools/README.md).

#include "processor/ParameterIds.h"
#include "processor/StateKeys.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zel::test::state_files
{
/** A state tree as the processor saves it: the root properties of a fresh instance and
    one "PARAM" per parameter at its default. */
inline juce::ValueTree defaultTree()
{
    juce::ValueTree tree (StateKeys::stateType);
    tree.setProperty (StateKeys::presetName, "Neo Soul", nullptr);
    tree.setProperty (StateKeys::version, StateKeys::versionText, nullptr);
    tree.setProperty (StateKeys::presetPath, "", nullptr);
    tree.setProperty (StateKeys::currentFxMode, 0, nullptr);
    tree.setProperty (StateKeys::lastTouchedDropdown, true, nullptr);
    tree.setProperty (StateKeys::lastPresetButton, 0, nullptr);
    tree.setProperty (StateKeys::lastBottomButton, 0, nullptr);
    tree.setProperty (StateKeys::p1n, "Neo Soul", nullptr);
    tree.setProperty (StateKeys::p2n, "Electric Gypsy", nullptr);
    tree.setProperty (StateKeys::p3n, "Bliss", nullptr);
    tree.setProperty (StateKeys::p4n, "Tokyo Kissa", nullptr);
    tree.setProperty (StateKeys::p5n, "Beautiful Day", nullptr);
    tree.setProperty (StateKeys::size, 0.75, nullptr);
    for (const auto& spec : ParameterIds::all())
        tree.appendChild (juce::ValueTree ("PARAM", { { "id", spec.id }, { "value", spec.defaultValue } }), nullptr);
    return tree;
}

/** `tree` with the stored text of parameter `id` replaced. */
inline juce::ValueTree withValue (juce::ValueTree tree, const char* id, const juce::var& value)
{
    tree.getChildWithProperty ("id", id).setProperty ("value", value, nullptr);
    return tree;
}

inline juce::ValueTree withProperty (juce::ValueTree tree, const char* key, const juce::var& value)
{
    tree.setProperty (key, value, nullptr);
    return tree;
}

/** `tree` with every parameter stored as `text`. */
inline juce::ValueTree everyValue (juce::ValueTree tree, const char* text)
{
    for (auto child : tree)
        child.setProperty ("value", text, nullptr);
    return tree;
}

inline std::string blobOf (const juce::ValueTree& tree)
{
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (*tree.createXml(), block);
    return std::string (static_cast<const char*> (block.getData()), block.getSize());
}

/** The XML text a processor saves now, as read from the blob with no value tree in
    between (so a repeated attribute would show twice); empty when it saves nothing readable. */
inline juce::String savedText (juce::AudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    return xml != nullptr ? xml->toString() : juce::String();
}

/** The tree a processor saves now (invalid when it saves nothing readable). */
inline juce::ValueTree savedTree (juce::AudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    return xml != nullptr ? juce::ValueTree::fromXml (*xml) : juce::ValueTree();
}

/** Where the settings two processors save differ, as text (empty when they save the
    same): every root property and element alike, every parameter within 1e-6 (a stored
    value may come back an ulp away once the parameter has snapped it to its step). */
inline juce::String differenceInSettings (juce::AudioProcessor& a, juce::AudioProcessor& b)
{
    auto first = savedTree (a), second = savedTree (b);
    for (const auto& spec : ParameterIds::all())
    {
        const auto x = (double) first.getChildWithProperty ("id", spec.id).getProperty ("value");
        const auto y = (double) second.getChildWithProperty ("id", spec.id).getProperty ("value");
        if (std::abs (x - y) > 1.0e-6 * std::max (1.0, std::abs (x)))
            return juce::String (spec.id) + " is " + juce::String (x, 9) + " against " + juce::String (y, 9);
    }
    for (auto* tree : { &first, &second })
        for (auto child : *tree)
            child.removeProperty ("value", nullptr);
    if (! first.isEquivalentTo (second))
        return "the state differs beyond its parameter values";
    return {};
}

/** Hands `tree` to the processor as a host hands it a saved state. */
inline void restore (juce::AudioProcessor& p, const juce::ValueTree& tree)
{
    const auto blob = blobOf (tree);
    p.setStateInformation (blob.data(), (int) blob.size());
}

/** The text of `tree` on one line with its root property `key` holding `filler` over and
    over, so that the whole text is `bytes` long (at least the text without it): the grown
    states a host may hand back, up to the largest the reader takes. */
inline std::string withFilledValue (const juce::ValueTree& tree, const char* key, char filler, size_t bytes)
{
    const std::string mark = "@@filled@@";
    const auto text = withProperty (tree.createCopy(), key, juce::String (mark)).createXml()->toString (juce::XmlElement::TextFormat().singleLine()).toStdString();
    const auto rest = text.size() - mark.size();
    auto filled = text;
    filled.replace (filled.find (mark), mark.size(), std::string (bytes > rest ? bytes - rest : 0, filler));
    return filled;
}

/** An envelope around `text`: magic, `length` as stored (the true length when negative), text, zero. */
inline std::string envelope (const std::string& text, std::int64_t length = -1, std::uint32_t magic = 0x21324356)
{
    std::string blob;
    auto put32 = [&blob] (std::uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            blob.push_back ((char) ((v >> (8 * i)) & 0xff));
    };
    put32 (magic);
    put32 ((std::uint32_t) (length < 0 ? (std::int64_t) text.size() : length));
    blob += text;
    blob.push_back ('\0');
    return blob;
}

/** A saved tree's text in which attributes repeat, as no writer makes them: "output gain"
    holds value="-3" then "nan" and "1e39", and the root size="0.5" then "nan". */
inline std::string repeatedAttributesText()
{
    auto text = juce::String (defaultTree().createXml()->toString (juce::XmlElement::TextFormat().singleLine()));
    return text.replace ("<PARAM id=\"output gain\" value=\"0.0\"/>",
                         "<PARAM id=\"output gain\" value=\"-3\" value=\"nan\" value=\"1e39\"/>")
        .replace ("size=\"0.75\"", "size=\"0.5\" size=\"nan\"")
        .toStdString();
}

/** The preset text the preset manager writes (CR LF, wrapped lines). */
inline std::string presetTextOf (const juce::ValueTree& tree) { return tree.createXml()->toString().toStdString(); }

/** The state fuzzer's seeds: file name and bytes. */
inline std::vector<std::pair<std::string, std::string>> stateSeeds()
{
    const auto base = defaultTree();
    const auto xmlText = base.createXml()->toString (juce::XmlElement::TextFormat().singleLine()).toStdString();
    return {
        { "default.bin", blobOf (base) },
        { "toggles_between.bin", blobOf (withValue (withValue (base, ParameterIds::fxState, 0.3), ParameterIds::isAmp1, 0.7)) },
        { "gain_on_a_step.bin", blobOf (withValue (withValue (base, ParameterIds::ampGain, 5.0), ParameterIds::ampSmooth, 0)) },
        { "every_value_nan.bin", blobOf (everyValue (base, "nan")) },
        { "every_value_inf.bin", blobOf (everyValue (base, "-inf")) },
        { "every_value_huge.bin", blobOf (everyValue (base, "1e39")) },
        { "out_of_range.bin", blobOf (withValue (withValue (base, ParameterIds::irSelection, 19), ParameterIds::noiseGate, -1000)) },
        { "fx_mode_3.bin", blobOf (withProperty (base, StateKeys::currentFxMode, 3)) },
        { "custom_cabinet_missing.bin",
          blobOf (withProperty (withProperty (base, StateKeys::customIR, "/nonexistent/zel/cabinet.wav"),
                                StateKeys::lastTouchedDropdown, false)) },
        { "custom_option.bin",
          blobOf (withProperty (withProperty (base, StateKeys::customIROption, 2), StateKeys::lastTouchedDropdown, false)) },
        { "old_slot_names.bin", blobOf (withProperty (withProperty (base, StateKeys::p1n, "The Rocker"), StateKeys::p2n, "Gone")) },
        { "size_small.bin", blobOf (withProperty (base, StateKeys::size, 0.3)) },
        { "no_params.bin", blobOf (juce::ValueTree (StateKeys::stateType)) },
        { "foreign_root.bin", blobOf (juce::ValueTree ("SomethingElse")) },
        { "length_zero.bin", envelope (xmlText, 0) },
        { "length_too_long.bin", envelope (xmlText, (std::int64_t) xmlText.size() + 100) },
        { "length_negative.bin", envelope (xmlText, 0x80000000u) },
        { "wrong_magic.bin", envelope (xmlText, -1, 0x12345678) },
        { "not_xml.bin", envelope ("not xml at all <") },
        { "truncated.bin", blobOf (base).substr (0, 40) },
        { "repeated_attributes.bin", envelope (repeatedAttributesText()) },
        { "name_beyond_its_bound.bin", blobOf (withProperty (base, StateKeys::p2n, juce::String::repeatedString ("n", 256))) },
        { "path_beyond_its_bound.bin", blobOf (withProperty (base, StateKeys::customIR, "/" + juce::String::repeatedString ("c", 4096))) },
    };
}

/** The preset fuzzer's seeds: file name and text. */
inline std::vector<std::pair<std::string, std::string>> presetSeeds()
{
    const auto base = defaultTree();
    const auto text = presetTextOf (base);
    juce::ValueTree noValues (StateKeys::stateType);
    for (const auto& spec : ParameterIds::all())
        noValues.appendChild (juce::ValueTree ("PARAM", { { "id", spec.id } }), nullptr);
    auto duplicates = base.createCopy();
    duplicates.appendChild (juce::ValueTree ("PARAM", { { "id", ParameterIds::outputGain }, { "value", "nan" } }), nullptr);
    duplicates.appendChild (juce::ValueTree ("PARAM", { { "id", "is boost" }, { "value", "0.0" } }), nullptr);
    juce::String lf (text);
    return {
        { "default.preset", text },
        { "lf_line_ends.preset", lf.replace ("\r\n", "\n").toStdString() },
        { "every_value_nan.preset", presetTextOf (everyValue (base, "nan")) },
        { "every_value_huge.preset", presetTextOf (everyValue (base, "-1e300")) },
        { "toggles_between.preset", presetTextOf (withValue (base, ParameterIds::gateState, 0.3)) },
        { "without_values.preset", presetTextOf (noValues) },
        { "duplicates_and_unknown_ids.preset", presetTextOf (duplicates) },
        { "kept_properties.preset",
          presetTextOf (withProperty (withProperty (base, StateKeys::size, 0.5), StateKeys::bufferSizeInitialized, true)) },
        { "foreign_root.preset", presetTextOf (juce::ValueTree ("NotAPreset")) },
        { "not_xml.preset", "<RORadaraDod version=\"1.0.1\"><PARAM id=\"amp gain\" value=" },
        { "empty.preset", "" },
        { "repeated_attributes.preset", repeatedAttributesText() },
        { "path_beyond_its_bound.preset", presetTextOf (withProperty (base, StateKeys::presetPath, "/" + juce::String::repeatedString ("p", 4096))) },
        { "hex_reference_at_the_end.preset", "<RRaradDRRaradD\n>\ro&&3&&&#xE1rsin&&&#xe" },
        { "instruction_after_text.preset", "<RORadaraDod version=\"1.0.1\">x<?p?>y<PARAM id=\"amp gain\" value=\"3\"/></RORadaraDod>" },
    };
}
} // namespace zel::test::state_files
