// The VST3 bundle as a DAW sees it: loaded through JUCE's VST3 hosting, its identity,
// buses and parameters checked, audio processed and the state round-tripped.

#include "processor/ParameterIds.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <gtest/gtest.h>

#include <cmath>

namespace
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
        format->findAllTypesForFile (types, ZEL_VST3_BUNDLE);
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

juce::String hostParameterId (const char* id)
{
    // The VST3 client derives each parameter's numeric id from a hash of its string id.
    return juce::String ((juce::int32) (juce::String (id).hashCode() & 0x7fffffff));
}
} // namespace

TEST_F (HostedPlugin, IdentifiesItselfAsZelTruneByCorvaneDsp)
{
    EXPECT_EQ (description.name, "Zel Trune");
    EXPECT_EQ (description.manufacturerName, "Corvane DSP");
    EXPECT_EQ (description.version, "1.0.1");
    EXPECT_FALSE (description.isInstrument);
    EXPECT_EQ (plugin->getName(), "Zel Trune");
    EXPECT_FALSE (plugin->acceptsMidi());
    EXPECT_FALSE (plugin->producesMidi());
    EXPECT_EQ (plugin->getLatencySamples(), 0);
    EXPECT_EQ (plugin->getTailLengthSeconds(), 0.0);
}

TEST_F (HostedPlugin, OpensWithStereoInAndOutAndRefusesStereoToMono)
{
    EXPECT_EQ (plugin->getTotalNumInputChannels(), 2);
    EXPECT_EQ (plugin->getTotalNumOutputChannels(), 2);

    auto layout = plugin->getBusesLayout();
    layout.getChannelSet (true, 0) = juce::AudioChannelSet::mono();
    layout.getChannelSet (false, 0) = juce::AudioChannelSet::stereo();
    EXPECT_TRUE (plugin->setBusesLayout (layout)) << "mono to stereo";

    layout.getChannelSet (true, 0) = juce::AudioChannelSet::stereo();
    layout.getChannelSet (false, 0) = juce::AudioChannelSet::mono();
    EXPECT_FALSE (plugin->checkBusesLayoutSupported (layout)) << "stereo to mono";
}

TEST_F (HostedPlugin, ExposesTheThirtyFourParametersInHostOrder)
{
    const auto params = ownParameters();
    const auto& specs = ParameterIds::all();
    ASSERT_EQ (params.size(), (int) specs.size());
    ASSERT_EQ (params.size(), 34);

    for (int i = 0; i < params.size(); ++i)
    {
        const auto& s = specs[(size_t) i];
        auto* p = params[i];
        SCOPED_TRACE (s.id);

        auto* withId = dynamic_cast<juce::HostedAudioProcessorParameter*> (p);
        ASSERT_NE (withId, nullptr);
        EXPECT_EQ (withId->getParameterID(), hostParameterId (s.id));
        EXPECT_EQ (p->getName (100), s.name);
        EXPECT_TRUE (p->isAutomatable());

        const float expectedDefault = (s.defaultValue - s.minimum) / (s.maximum - s.minimum);
        EXPECT_NEAR (p->getDefaultValue(), expectedDefault, 1.0e-6f);

        // The ends of the range, as the plug-in prints them.
        EXPECT_FLOAT_EQ (p->getText (0.0f, 32).getFloatValue(), s.kind == ParameterIds::Kind::boolean ? 0.0f : s.minimum)
            << p->getText (0.0f, 32);
        if (s.kind != ParameterIds::Kind::boolean)
            EXPECT_FLOAT_EQ (p->getText (1.0f, 32).getFloatValue(), s.maximum) << p->getText (1.0f, 32);
        // VST3 passes a step count only for switches; integers show as whole numbers.
        if (s.kind == ParameterIds::Kind::boolean)
            EXPECT_EQ (p->getNumSteps(), 2);
        if (s.kind == ParameterIds::Kind::integer)
            EXPECT_EQ (p->getText (0.37f, 32), juce::String (juce::roundToInt (s.minimum + 0.37f * (s.maximum - s.minimum))));
    }
}

TEST_F (HostedPlugin, ProcessesABlockOfAudioToFiniteOutput)
{
    plugin->prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;

    double energy = 0.0;
    for (int block = 0; block < 20; ++block)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
                buffer.setSample (c, i, 0.25f * std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * (block * 512 + i) / 48000.0));
        plugin->processBlock (buffer, midi);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
            {
                const float y = buffer.getSample (c, i);
                ASSERT_TRUE (std::isfinite (y)) << "block " << block << " channel " << c << " frame " << i;
                energy += (double) y * y;
            }
    }
    EXPECT_GT (energy, 0.0) << "the plug-in produced silence";
    plugin->releaseResources();
}

TEST_F (HostedPlugin, RestoresItsStateThroughTheHostInterface)
{
    auto params = ownParameters();
    auto* inputGain = params[0];
    auto* ampGain = params[10];
    auto* irSelection = params[16];

    inputGain->setValueNotifyingHost (0.75f);
    ampGain->setValueNotifyingHost (1.0f);
    irSelection->setValueNotifyingHost (7.0f / 18.0f);

    juce::MemoryBlock saved;
    plugin->getStateInformation (saved);
    ASSERT_GT (saved.getSize(), 8u);

    const float savedInput = inputGain->getValue();
    const float savedAmp = ampGain->getValue();
    const float savedIr = irSelection->getValue();

    inputGain->setValueNotifyingHost (0.1f);
    ampGain->setValueNotifyingHost (0.0f);
    irSelection->setValueNotifyingHost (0.0f);

    plugin->setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_NEAR (inputGain->getValue(), savedInput, 1.0e-6f);
    EXPECT_NEAR (ampGain->getValue(), savedAmp, 1.0e-6f);
    EXPECT_NEAR (irSelection->getValue(), savedIr, 1.0e-6f);
}
