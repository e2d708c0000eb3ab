#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** The 34 host parameters. The host index of a parameter is its position in
    `all()`; the identifiers, names, ranges and defaults travel in every saved
    state and preset, so none of them may change. */
namespace ParameterIds
{
inline constexpr const char* inputGain = "input gain";
inline constexpr const char* outputGain = "output gain";
inline constexpr const char* eq2 = "eq2";
inline constexpr const char* eq1 = "eq1";
inline constexpr const char* reverb = "reverb";
inline constexpr const char* chorusMix = "chorus mix";
inline constexpr const char* compressor = "compressor";
inline constexpr const char* delayMix = "delay mix";
inline constexpr const char* delayFeedback = "delay feedback";
inline constexpr const char* delayTiming = "delay timing";
inline constexpr const char* ampGain = "amp gain";
inline constexpr const char* boostGain = "boost gain";
inline constexpr const char* isAmp1 = "is amp 1";
inline constexpr const char* isEq1 = "is eq 1";
inline constexpr const char* isFx1 = "is fx 1";
inline constexpr const char* ampSmooth = "amp smooth";
inline constexpr const char* irSelection = "ir selection";
inline constexpr const char* customIrSelection = "custom ir selection";
inline constexpr const char* modelId = "model id";
inline constexpr const char* noiseGate = "noise gate";
inline constexpr const char* p1State = "p1 state";
inline constexpr const char* p2State = "p2 state";
inline constexpr const char* p3State = "p3 state";
inline constexpr const char* p4State = "p4 state";
inline constexpr const char* p5State = "p5 state";
inline constexpr const char* gainState = "gain state";
inline constexpr const char* gateState = "gate state";
inline constexpr const char* eqState = "eq state";
inline constexpr const char* irVisibility = "ir visibility";
inline constexpr const char* reverbState = "reverb state";
inline constexpr const char* delayState = "delay state";
inline constexpr const char* fxState = "fx state";
inline constexpr const char* backState = "back state";
inline constexpr const char* isPreGate = "is pre gate";

enum class Kind
{
    floating,
    integer,
    boolean
};

/** One row of the parameter table. For booleans, minimum/maximum/step are 0, 1, 1
    and the default is 0 or 1. */
struct Spec
{
    const char* id;
    const char* name;
    Kind kind;
    float minimum;
    float maximum;
    float step;
    float defaultValue;
};

/** Every parameter in host order. */
const std::vector<Spec>& all();

/** "input gain" is applied as 10^(v / 10) to a stored value v (the gain law every preset's
    sound rests on), which changes the level by 2 v dB. Everything that shows the parameter
    shows that level: its text for the host and the input knob's read-out. */
float inputGainLevelDb (float storedValue) noexcept;
/** The level "input gain" applies, with one decimal and " dB" ("12.0 dB" for a stored 6);
    at most `maximumLength` characters when that is above 0. */
juce::String inputGainText (float storedValue, int maximumLength = 0);
/** The stored "input gain" that applies the level a text gives in dB ("12 dB" gives 6). */
float inputGainFromText (const juce::String& text);

/** The layout handed to the AudioProcessorValueTreeState. */
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();
} // namespace ParameterIds
