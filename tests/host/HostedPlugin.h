#pragma once

// The built VST3 bundle loaded through JUCE's VST3 hosting, as a DAW loads it,
// and the signals the host tests play through it.

#include "support/MessageLoop.h"
#include "support/ToneSignals.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace zel::test
{
class HostedPlugin : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        juceInit = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
        format = std::make_unique<juce::VST3PluginFormat>();
    }

    static void TearDownTestSuite()
    {
        format.reset();
        juceInit.reset();
    }

    void SetUp() override
    {
        juce::OwnedArray<juce::PluginDescription> types;
        // The build hands the path over with forward slashes; Windows wants its own.
        const auto bundle = juce::String (ZEL_VST3_BUNDLE).replaceCharacter ('/', juce::File::getSeparatorChar());
        format->findAllTypesForFile (types, bundle);
        if (types.isEmpty()) // JUCE's hosting on Windows opens the module inside the bundle, not the folder
            format->findAllTypesForFile (types, juce::File (bundle).getChildFile ("Contents/x86_64-win/Zel Trune.vst3").getFullPathName());
        ASSERT_EQ (types.size(), 1) << "no plug-in type found in " << ZEL_VST3_BUNDLE;
        description = *types[0];

        juce::String error;
        plugin = format->createInstanceFromDescription (description, 48000.0, 512, error);
        ASSERT_NE (plugin, nullptr) << error;
    }

    void TearDown() override { plugin.reset(); }

    /** The plug-in's own parameters, without the bypass switch the VST3 wrapper adds. */
    juce::Array<juce::AudioProcessorParameter*> ownParameters() const
    {
        juce::Array<juce::AudioProcessorParameter*> result;
        for (auto* p : plugin->getParameters())
            if (p != plugin->getBypassParameter())
                result.add (p);
        return result;
    }

    static inline std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juceInit;
    static inline std::unique_ptr<juce::VST3PluginFormat> format;
    juce::PluginDescription description;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
};

/** Runs a mono signal through the plug-in (both input channels) and returns output channel 0. */
inline std::vector<float> renderThrough (juce::AudioPluginInstance& plugin, const std::vector<float>& input, int block)
{
    std::vector<float> out (input.size());
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    for (size_t start = 0; start < input.size(); start += (size_t) block)
    {
        const int n = (int) std::min ((size_t) block, input.size() - start);
        buffer.setSize (2, n, false, false, true);
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, input.data() + start, n);
        plugin.processBlock (buffer, midi);
        std::copy (buffer.getReadPointer (0), buffer.getReadPointer (0) + n, out.begin() + (long) start);
    }
    return out;
}
} // namespace zel::test
