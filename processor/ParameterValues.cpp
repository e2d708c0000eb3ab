#include "processor/ParameterValues.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_set>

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

void sanitise (juce::ValueTree& tree, const juce::AudioProcessorValueTreeState& apvts)
{
    dropRepeatedProperties (tree);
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
