#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** Parameter values on their way into and out of saved states and preset files.

    A state or a preset comes from outside: its "PARAM" children are made safe before
    any parameter sees them. And the tree alone does not hold every value exactly (a
    toggle the host left between 0 and 1 is rounded there), so saving writes the
    parameters' own values and restoring sets every parameter to its stored value. */
namespace ParameterValues
{
/** In every child of `tree` whose "id" names a parameter of `apvts` (normally a "PARAM";
    the state binds a parameter to a child of any type with its id), a "value" that
    is not a finite number becomes the parameter's default, and a finite value outside
    the parameter's range becomes the nearest range limit. Children without a "value",
    unknown ids and every other property are left as they are. A property repeated in
    one element (XML attributes read as they stand) keeps only its first copy, in the
    whole tree, so every later reader sees the value checked here. What the file adds
    is bounded: the root's own properties (StateKeys) and, for each parameter, the child
    it is bound to stay with "id" and "value"; earlier children with the same id go, and
    other properties and elements stay only up to a count no saved state comes near.
    [message thread or the host's state thread; allocates] */
void sanitise (juce::ValueTree& tree, const juce::AudioProcessorValueTreeState& apvts);

/** The value `parameter` holds now, in its own units: for a toggle the host's value
    between 0 and 1 as it was set, for the others the value in their range. */
float exactValueOf (const juce::RangedAudioParameter& parameter);

/** Writes exactValueOf every parameter into its "PARAM" child of `tree` (a copy of the
    state about to be saved), adding the child when it is missing. */
void writeExactValues (juce::ValueTree& tree, const juce::AudioProcessorValueTreeState& apvts);

/** After `apvts` has taken over a new tree: sets every parameter whose "PARAM" child in
    `stored` carries a "value" to exactly that value, also where the state's own update
    saw no change because it compares rounded values. `stored` is a copy of the tree
    taken before the state took it over (the state writes its rounded values back into
    the tree it holds); its values must have been through sanitise. Hosts are notified
    of the values that change. */
void applyExactValues (juce::AudioProcessorValueTreeState& apvts, const juce::ValueTree& stored);

/** A stored value as a number, read without JUCE's number parser (whose exponent
    arithmetic overflows on texts such as "1e3555555555") and without the C locale.
    Text that is no number, or a number beyond a double, reads as NaN. */
double storedNumber (const juce::var& value);
} // namespace ParameterValues
