#pragma once

// Stored XML of the shapes that once crashed, froze or bloated the plug-in, built around a
// whole saved state (support/StateFiles.h) so that a reader which takes them in restores
// a full state. Shared by the processor and editor tests, the stored-XML benchmark and
// the seed corpora of the state and preset fuzzers.

#include "support/StateFiles.h"

#include <string>
#include <utility>
#include <vector>

namespace zel::test::hostile_xml
{
/** The text of the default saved state on one line, as a host state holds it. */
inline std::string stateText()
{
    return state_files::defaultTree().createXml()->toString (juce::XmlElement::TextFormat().singleLine()).toStdString();
}

/** `text` with `inside` put just before the root's closing tag. */
inline std::string beforeRootEnd (std::string text, const std::string& inside)
{
    const auto at = text.rfind ("</RORadaraDod>");
    return text.insert (at, inside);
}

/** `text` with `attributes` put right after the root's name. */
inline std::string inRootTag (std::string text, const std::string& attributes)
{
    const auto at = text.find ("<RORadaraDod") + std::string ("<RORadaraDod").size();
    return text.insert (at, attributes);
}

/** The state with the (empty) "presetPath" of the default state holding `value` as written. */
inline std::string withPresetPath (const std::string& value)
{
    auto text = stateText();
    const std::string empty = " presetPath=\"\"";
    return text.replace (text.find (empty), empty.size(), " presetPath=\"" + value + "\"");
}

/** A state whose root holds, after its "PARAM" children, `levels` nested empty elements
    (7 bytes a level). */
inline std::string nested (int levels)
{
    std::string inside;
    inside.reserve ((size_t) levels * 7);
    for (int i = 0; i < levels; ++i)
        inside += "<a>";
    for (int i = 0; i < levels; ++i)
        inside += "</a>";
    return beforeRootEnd (stateText(), inside);
}

/** A state whose "presetPath" holds `count` character references, "&#65;" and "&#x42;"
    by turns: the path reads "ABAB...". */
inline std::string referencesInValue (int count)
{
    std::string value;
    for (int i = 0; i < count; ++i)
        value += i % 2 == 0 ? "&#65;" : "&#x42;";
    return withPresetPath (value);
}

/** A state whose "presetPath" holds `count` references to "&": "&&&...". */
inline std::string ampersandsInValue (int count)
{
    std::string value;
    for (int i = 0; i < count; ++i)
        value += "&amp;";
    return withPresetPath (value);
}

/** A state with `count` character references in text between its elements. */
inline std::string referencesInText (int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += i % 2 == 0 ? "&#65;" : "&#x42;";
    return beforeRootEnd (stateText(), text);
}

/** A state whose root holds `count` attributes that are no state property. */
inline std::string unknownAttributes (int count)
{
    std::string attributes;
    for (int i = 0; i < count; ++i)
        attributes += " unknown" + std::to_string (i) + "=\"0\"";
    return inRootTag (stateText(), attributes);
}

/** A state padded to `bytes` of text by a comment after its "PARAM" children. */
inline std::string padded (size_t bytes)
{
    const auto text = stateText();
    const std::string open = "<!--", close = "-->";
    const auto fill = bytes > text.size() + open.size() + close.size() ? bytes - text.size() - open.size() - close.size() : 0;
    return beforeRootEnd (text, open + std::string (fill, 'x') + close);
}

/** Small states of these shapes for the state fuzzer's seeds: file name and bytes. Each
    lies just within or just beyond a bound, or bounded by what the state keeps. */
inline std::vector<std::pair<std::string, std::string>> stateSeeds()
{
    std::string extra, repeats;
    for (int i = 0; i < 100; ++i)
        extra += "<Extra n=\"" + std::to_string (i) + "\"/>";
    for (int i = 0; i < 100; ++i)
        repeats += "<PARAM id=\"amp gain\" value=\"" + std::to_string (1 + i % 9) + "\"/>";
    const std::pair<const char*, std::string> texts[] = {
        { "nested_8_levels", nested (7) },
        { "nested_9_levels", nested (8) },
        { "references_in_value", referencesInValue (200) },
        { "ampersands_in_value", ampersandsInValue (200) },
        { "references_in_text", referencesInText (200) },
        { "unknown_attributes_kept", unknownAttributes (100) },
        { "unknown_attributes_beyond", unknownAttributes (257) },
        { "other_elements", beforeRootEnd (stateText(), extra) },
        { "repeated_parameters", beforeRootEnd (stateText(), repeats) },
    };
    std::vector<std::pair<std::string, std::string>> seeds;
    for (const auto& [name, text] : texts)
        seeds.emplace_back (std::string (name) + ".bin", state_files::envelope (text));
    return seeds;
}

/** The same shapes as preset files for the preset fuzzer's seeds. */
inline std::vector<std::pair<std::string, std::string>> presetSeeds()
{
    std::vector<std::pair<std::string, std::string>> seeds;
    for (const auto& [file, blob] : stateSeeds())
        seeds.emplace_back (file.substr (0, file.size() - 4) + ".preset", blob.substr (8, blob.size() - 9));
    return seeds;
}

/** How many repeats of a shape's unit make a text of about `bytes`. */
inline int unitsFor (size_t bytes, size_t bytesPerUnit) { return (int) (bytes / bytesPerUnit); }
} // namespace zel::test::hostile_xml
