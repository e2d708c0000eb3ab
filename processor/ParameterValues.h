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
    other properties and elements stay only up to a count, a length and a written size
    no saved state comes near. The root's own texts are bounded too: a name (of the
    preset, of a quick slot's preset) is cut to what a file name holds, a path longer
    than a path holds is left out, and so is any other setting longer than a name.
    So the tree saves as a small state that reads back as the same settings.
    Returns one line for each thing cut or left out, for the caller to report.
    [message thread or the host's state thread; allocates] */
juce::StringArray sanitise (juce::ValueTree& tree, const juce::AudioProcessorValueTreeState& apvts);

/** A new tree of `state`'s type holding only what the processor itself keeps: its own
    root properties, bounded as sanitise bounds them, and one "PARAM" per parameter with
    its exactValueOf. Small whatever `state` holds. */
juce::ValueTree ownSettingsOnly (const juce::ValueTree& state, const juce::AudioProcessorValueTreeState& apvts);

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
