#include "processor/ParameterValues.h"

#include "processor/StateKeys.h"
#include "processor/TextLimits.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <unordered_set>
#include <vector>

namespace ParameterValues
{
namespace
{
const juce::Identifier paramType { "PARAM" };
const juce::Identifier idKey { "id" };
const juce::Identifier valueKey { "value" };

template <typename Fn>
void forEachParameter (const juce::AudioProcessorValueTreeState& apvts, Fn&& fn)
{
    for (auto* p : apvts.processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            fn (*ranged);
}

/** The child the state binds the parameter to when it takes over a tree: the last
    child with its id, whatever the child's type (the state does not check it there). */
juce::ValueTree paramChildFor (const juce::ValueTree& tree, const juce::String& id)
{
    juce::ValueTree found;
    for (const auto& child : tree)
        if (child.getProperty (idKey).toString() == id)
            found = child;
    return found;
}

/** A tree read from XML keeps every copy of a repeated attribute, and its readers then
    disagree: getProperty sees the first copy, while removing or rewriting a property
    reaches only the first and uncovers the next, which nothing has checked. Only the
    first copy of each property stays, in this tree and every tree below it. */
void dropRepeatedProperties (juce::ValueTree tree)
{
    // Names are pooled: one address per name, so a set of addresses finds a repeat in one
    // pass, however many attributes a hostile element holds.
    const int count = tree.getNumProperties();
    std::unordered_set<const void*> seen;
    bool repeated = false;
    for (int i = 0; i < count && ! repeated; ++i)
        repeated = ! seen.insert (tree.getPropertyName (i).getCharPointer().getAddress()).second;

    if (repeated)
    {
        juce::NamedValueSet firsts;
        juce::Array<juce::Identifier> order;
        for (int i = 0; i < count; ++i)
        {
            const auto name = tree.getPropertyName (i);
            if (! firsts.contains (name))
            {
                firsts.set (name, tree.getProperty (name));
                order.add (name);
            }
        }
        tree.removeAllProperties (nullptr);
        for (const auto& name : order)
            tree.setProperty (name, firsts[name], nullptr);
    }

    for (auto child : tree)
        dropRepeatedProperties (child);
}

// What a state or a preset adds to the state tree beyond what the processor itself keeps
// there, a number no saved state comes near (it holds none): per element, properties
// other than its known ones; in the whole tree, elements other than the root and the
// child each parameter is bound to. Each such value holds at most what a path holds,
// and all of them together at most maxOtherWrittenBytes as the XML writer writes them
// again: room for what a newer version may add, while every save stays a small state
// that takes a few milliseconds to write and that the processor reads back.
constexpr int maxOtherProperties = 64;
constexpr int maxOtherElements = 64;
constexpr size_t maxOtherWrittenBytes = size_t (64) << 10;

/** What the writer makes of a character at most: a reference of six bytes ("&#127;",
    "&quot;") for one byte of UTF-8, never more for a longer character. */
constexpr size_t writtenBytesPerByte = 6;

/** What a file adds beyond the state's own, while it lasts, and what did not fit. */
struct Room
{
    size_t bytes = maxOtherWrittenBytes;
    int leftOut = 0;

    /** Takes `cost` bytes when they fit; else counts what is left out. */
    bool take (size_t cost)
    {
        if (cost > bytes)
        {
            ++leftOut;
            return false;
        }
        bytes -= cost;
        return true;
    }
};

size_t bytesOf (const juce::String& text) { return text.getNumBytesAsUTF8(); }

/** The most an attribute takes in the written text: ` name="value"`. */
size_t writtenAttributeBytes (const juce::Identifier& name, const juce::var& value)
{
    return bytesOf (name.toString()) + 4 + writtenBytesPerByte * bytesOf (value.toString());
}

bool isStateKey (const juce::Identifier& name)
{
    static const juce::Identifier keys[] = {
        StateKeys::presetName,       StateKeys::version,          StateKeys::presetPath,    StateKeys::currentFxMode,
        StateKeys::lastTouchedDropdown, StateKeys::customIR,      StateKeys::customIrOff,   StateKeys::customIROption,
        StateKeys::lastPresetButton, StateKeys::lastBottomButton, StateKeys::presetVisibility, StateKeys::p1n,
        StateKeys::p2n,              StateKeys::p3n,              StateKeys::p4n,           StateKeys::p5n,
        StateKeys::size,             StateKeys::bufferSizeInitialized,
    };
    return std::find (std::begin (keys), std::end (keys), name) != std::end (keys);
}

bool isParameterKey (const juce::Identifier& name) { return name == idKey || name == valueKey; }
bool isNoKnownKey (const juce::Identifier&) { return false; }

/** Drops the properties `known` does not name beyond maxOtherProperties, longer than a
    path, or beyond the room left. The names must be distinct (dropRepeatedProperties). */
void keepKnownAndSomeOtherProperties (juce::ValueTree tree, bool (*known) (const juce::Identifier&), Room& room)
{
    juce::Array<juce::Identifier> dropped;
    int others = 0;
    for (int i = 0; i < tree.getNumProperties(); ++i)
    {
        const auto name = tree.getPropertyName (i);
        if (known (name))
            continue;
        const auto& value = tree.getProperty (name);
        if (++others > maxOtherProperties || bytesOf (value.toString()) > TextLimits::maxPathBytes)
        {
            ++room.leftOut;
            dropped.add (name);
        }
        else if (! room.take (writtenAttributeBytes (name, value)))
            dropped.add (name);
    }
    for (const auto& name : dropped)
        tree.removeProperty (name, nullptr);
}

/** Room for an element other than the root and the parameters': its two tags. */
bool takeElement (const juce::ValueTree& element, int& budget, Room& room)
{
    if (budget <= 0)
    {
        ++room.leftOut;
        return false;
    }
    --budget;
    return room.take (2 * bytesOf (element.getType().toString()) + 5);
}

/** Keeps the elements below `tree` in document order while `budget` and the room last.
    Recurses once per level of a tree the stored-XML reader let through (a few levels). */
void keepSomeOtherElements (juce::ValueTree tree, int& budget, Room& room)
{
    for (int i = 0; i < tree.getNumChildren();)
    {
        auto child = tree.getChild (i);
        if (! takeElement (child, budget, room))
        {
            tree.removeChild (i, nullptr);
            continue;
        }
        keepKnownAndSomeOtherProperties (child, isNoKnownKey, room);
        keepSomeOtherElements (child, budget, room);
        ++i;
    }
}

/** The root's own properties and the child each parameter is bound to (the last child
    with its id) stay, with their known properties; the rest up to the bounds above. */
void keepWhatTheStateHolds (juce::ValueTree& tree, const juce::AudioProcessorValueTreeState& apvts, Room& room)
{
    keepKnownAndSomeOtherProperties (tree, isStateKey, room);

    std::map<juce::String, int> boundChild;
    for (int i = 0; i < tree.getNumChildren(); ++i)
        if (const auto id = tree.getChild (i).getProperty (idKey).toString(); apvts.getParameter (id) != nullptr)
            boundChild[id] = i;

    std::vector<bool> keep ((size_t) tree.getNumChildren());
    int budget = maxOtherElements;
    for (int i = 0; i < tree.getNumChildren(); ++i)
    {
        auto child = tree.getChild (i);
        const auto bound = boundChild.find (child.getProperty (idKey).toString());
        const bool isBound = bound != boundChild.end();
        keep[(size_t) i] = isBound ? bound->second == i : takeElement (child, budget, room);
        if (! keep[(size_t) i])
            continue;
        keepKnownAndSomeOtherProperties (child, isBound ? isParameterKey : isNoKnownKey, room);
        keepSomeOtherElements (child, budget, room);
    }
    for (int i = tree.getNumChildren(); --i >= 0;)
        if (! keep[(size_t) i])
            tree.removeChild (i, nullptr);
}

/** How long a root property of the state may be, and what happens to a longer one. A
    name (of a preset, a slot's preset) holds what a file name holds and is cut there: a
    shorter name is still a name. A path holds what a path holds; a cut one would name
    another file, so a longer one is left out, as is any other setting (a number or a
    flag) longer than a name: cut, it would read as another value. */
struct TextBound
{
    const char* key;
    size_t maxBytes;
    bool cut;
};
const TextBound textBounds[] = {
    { StateKeys::presetName, TextLimits::maxFileNameBytes, true }, { StateKeys::p1n, TextLimits::maxFileNameBytes, true },
    { StateKeys::p2n, TextLimits::maxFileNameBytes, true },        { StateKeys::p3n, TextLimits::maxFileNameBytes, true },
    { StateKeys::p4n, TextLimits::maxFileNameBytes, true },        { StateKeys::p5n, TextLimits::maxFileNameBytes, true },
    { StateKeys::version, TextLimits::maxFileNameBytes, true },    { StateKeys::presetPath, TextLimits::maxPathBytes, false },
    { StateKeys::customIR, TextLimits::maxPathBytes, false },
};

/** Cuts or drops the state's own root properties that are longer than they may be. */
void boundOwnTexts (juce::ValueTree& tree, juce::StringArray& notes)
{
    for (int i = tree.getNumProperties(); --i >= 0;)
    {
        const auto name = tree.getPropertyName (i);
        if (! isStateKey (name))
            continue;
        const auto text = tree.getProperty (name).toString();
        const auto bytes = bytesOf (text);
        const auto* bound = std::find_if (std::begin (textBounds), std::end (textBounds),
                                          [&name] (const TextBound& b) { return name == juce::Identifier (b.key); });
        const bool cut = bound != std::end (textBounds) && bound->cut;
        const auto maxBytes = bound != std::end (textBounds) ? bound->maxBytes : TextLimits::maxFileNameBytes;
        if (bytes <= maxBytes)
            continue;
        if (cut)
        {
            tree.setProperty (name, TextLimits::cutToUtf8Bytes (text, maxBytes), nullptr);
            notes.add ("\"" + name.toString() + "\" was " + juce::String ((juce::int64) bytes) + " bytes long; it keeps its first "
                       + juce::String ((juce::int64) maxBytes) + ".");
        }
        else
        {
            tree.removeProperty (name, nullptr);
            notes.add ("\"" + name.toString() + "\" was " + juce::String ((juce::int64) bytes) + " bytes long, more than "
                       + juce::String ((juce::int64) maxBytes) + ": it is left out.");
        }
    }
}
} // namespace

double storedNumber (const juce::var& value)
{
    if (! value.isString())
        return (double) value;
    const auto text = value.toString().trim();
    constexpr int longestNumber = 64;
    if (text.isEmpty() || text.length() > longestNumber)
        return std::numeric_limits<double>::quiet_NaN();
    const char* first = text.toRawUTF8();
    const char* last = first + std::strlen (first);
    if (*first == '+')
        ++first;
    double number = 0.0;
    const auto [end, error] = std::from_chars (first, last, number);
    if (error != std::errc() || end != last)
        return std::numeric_limits<double>::quiet_NaN();
    return number;
}

juce::StringArray sanitise (juce::ValueTree& tree, const juce::AudioProcessorValueTreeState& apvts)
{
    juce::StringArray notes;
    dropRepeatedProperties (tree);
    Room room;
    keepWhatTheStateHolds (tree, apvts, room);
    if (room.leftOut > 0)
        notes.add ("left out " + juce::String (room.leftOut) + " of the values and elements this version does not know: more than a state keeps.");
    boundOwnTexts (tree, notes);
    for (auto child : tree)
    {
        // Any child with a parameter's id: taking over a tree, the state binds the
        // parameter to it whatever its type.
        if (! child.hasProperty (valueKey))
            continue;
        auto* parameter = apvts.getParameter (child.getProperty (idKey).toString());
        if (parameter == nullptr)
            continue;

        // The same reading the state itself makes of the text ("nan" and "inf" included).
        const auto stored = storedNumber (child.getProperty (valueKey));
        const auto& range = parameter->getNormalisableRange();
        if (std::isfinite (stored) && stored >= (double) range.start && stored <= (double) range.end)
            child.setProperty (valueKey, stored, nullptr); // later readers never parse the text again
        else if (! std::isfinite (stored))
            child.setProperty (valueKey, parameter->convertFrom0to1 (parameter->getDefaultValue()), nullptr);
        else if (stored < (double) range.start)
            child.setProperty (valueKey, range.start, nullptr);
        else if (stored > (double) range.end)
            child.setProperty (valueKey, range.end, nullptr);
    }
    return notes;
}

juce::ValueTree ownSettingsOnly (const juce::ValueTree& state, const juce::AudioProcessorValueTreeState& apvts)
{
    juce::ValueTree own (state.getType());
    for (int i = 0; i < state.getNumProperties(); ++i)
        if (const auto name = state.getPropertyName (i); isStateKey (name))
            own.setProperty (name, state.getProperty (name), nullptr);
    juce::StringArray notes;
    boundOwnTexts (own, notes);
    writeExactValues (own, apvts);
    return own;
}

float exactValueOf (const juce::RangedAudioParameter& parameter)
{
    // A toggle's range is 0..1, so its normalised value is its value, unrounded.
    if (parameter.isBoolean())
        return parameter.getValue();
    if (auto* f = dynamic_cast<const juce::AudioParameterFloat*> (&parameter))
        return f->get();
    if (auto* i = dynamic_cast<const juce::AudioParameterInt*> (&parameter))
        return (float) i->get();
    return parameter.convertFrom0to1 (parameter.getValue());
}

void writeExactValues (juce::ValueTree& tree, const juce::AudioProcessorValueTreeState& apvts)
{
    forEachParameter (apvts, [&tree] (const juce::RangedAudioParameter& parameter)
    {
        auto child = paramChildFor (tree, parameter.paramID);
        if (! child.isValid())
        {
            child = juce::ValueTree (paramType);
            child.setProperty (idKey, parameter.paramID, nullptr);
            tree.appendChild (child, nullptr);
        }
        child.setProperty (valueKey, exactValueOf (parameter), nullptr);
    });
}

void applyExactValues (juce::AudioProcessorValueTreeState& apvts, const juce::ValueTree& stored)
{
    forEachParameter (apvts, [&stored] (juce::RangedAudioParameter& parameter)
    {
        const auto child = paramChildFor (stored, parameter.paramID);
        if (! child.isValid() || ! child.hasProperty (valueKey))
            return;
        const auto value = (float) (double) child.getProperty (valueKey);
        if (! std::isfinite (value))
            return;
        const float target = parameter.isBoolean() ? juce::jlimit (0.0f, 1.0f, value) : parameter.convertTo0to1 (value);
        if (parameter.getValue() != target)
            parameter.setValueNotifyingHost (target);
    });
}
} // namespace ParameterValues
