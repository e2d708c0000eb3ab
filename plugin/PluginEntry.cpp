#include "processor/EqAudioProcessor.h"

// The entry point through which the VST3 and AAX clients and the standalone
// wrapper create an instance.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new EqAudioProcessor(); }
