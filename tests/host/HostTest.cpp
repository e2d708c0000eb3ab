// The VST3 bundle as a DAW sees it: loaded through JUCE's VST3 hosting, its identity,
// buses and parameters checked, audio processed and the state round-tripped.

#include "host/HostedPlugin.h"
#include "processor/ParameterIds.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>

using zel::test::guitarPhrase;
using zel::test::HostedPlugin;
using zel::test::renderThrough;

namespace
{
/** Block `block` of a steady 220 Hz tone at -15 dBFS (peak 0.25) on both channels of 512 frames. */
void fillTone (juce::AudioBuffer<float>& buffer, int block)
{
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 512; ++i)
            buffer.setSample (c, i, 0.25f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * (block * 512 + i) / 48000.0));
}

/** The numeric parameter ids hosts store automation and MIDI mappings under, in host order.
    Written out here, not derived: a change to any of them breaks every user's automation. */
const struct
{
    const char* id;
    int vst3Id;
} hostParameterIds[] = {
    { "input gain", 1328099861 },
    { "output gain", 1264491326 },
    { "eq2", 100614 },
    { "eq1", 100613 },
    { "reverb", 1213131218 },
    { "chorus mix", 459829474 },
    { "compressor", 1778034885 },
    { "delay mix", 1676833343 },
    { "delay feedback", 1908938114 },
    { "delay timing", 2125165959 },
    { "amp gain", 594230363 },
    { "boost gain", 1673389532 },
    { "is amp 1", 451753567 },
    { "is eq 1", 2023629555 },
    { "is fx 1", 2023666073 },
    { "amp smooth", 179543946 },
    { "ir selection", 412812117 },
    { "custom ir selection", 1552230308 },
    { "model id", 1528384882 },
    { "noise gate", 1313830417 },
    { "p1 state", 1337643378 },
    { "p2 state", 77663411 },
    { "p3 state", 965167092 },
    { "p4 state", 1852670773 },
    { "p5 state", 592690806 },
    { "gain state", 183060656 },
    { "gate state", 629022972 },
    { "eq state", 312259613 },
    { "ir visibility", 1361447529 },
    { "reverb state", 62823619 },
    { "delay state", 829957044 },
    { "fx state", 1825144771 },
    { "back state", 931157016 },
    { "is pre gate", 112179806 },
};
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
    ASSERT_EQ (std::size (hostParameterIds), 34u);

    for (int i = 0; i < params.size(); ++i)
    {
        const auto& s = specs[(size_t) i];
        auto* p = params[i];
        SCOPED_TRACE (s.id);

        auto* withId = dynamic_cast<juce::HostedAudioProcessorParameter*> (p);
        ASSERT_NE (withId, nullptr);
        EXPECT_STREQ (s.id, hostParameterIds[i].id);
        EXPECT_EQ (withId->getParameterID(), juce::String (hostParameterIds[i].vst3Id));
        EXPECT_EQ (p->getName (100), s.name);
        EXPECT_TRUE (p->isAutomatable());

        const float expectedDefault = (s.defaultValue - s.minimum) / (s.maximum - s.minimum);
        EXPECT_NEAR (p->getDefaultValue(), expectedDefault, 1.0e-6f);

        // The ends of the range, as the plug-in prints them. The input gain reads the level it
        // applies, twice its stored value, and a host can type that level in.
        if (juce::String (s.id) == ParameterIds::inputGain)
        {
            EXPECT_EQ (p->getText (0.0f, 32), "-40.0 dB");
            EXPECT_EQ (p->getText (1.0f, 32), "40.0 dB");
            EXPECT_EQ (p->getText (0.65f, 32), "12.0 dB") << "a stored 6";
            EXPECT_NEAR (p->getValueForText ("12.0 dB"), 0.65f, 1.0e-6f);
            continue;
        }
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

    // A steady tone at -15 dBFS through the first factory preset: the output is finite in
    // every block and, once playing has settled, plays in every block at the level this
    // preset gives that tone: measured -11.1 to -9.4 dB (mean square of a block, either
    // channel), so within 1.5 dB of -10.25. (From the very first blocks: HostedPlugin.PlaysFromTheFirstBlocks.)
    for (int block = 0; block < 80; ++block)
    {
        fillTone (buffer, block);
        plugin->processBlock (buffer, midi);
        for (int c = 0; c < 2; ++c)
        {
            double energy = 0.0;
            for (int i = 0; i < 512; ++i)
            {
                const float y = buffer.getSample (c, i);
                ASSERT_TRUE (std::isfinite (y)) << "block " << block << " channel " << c << " frame " << i;
                energy += (double) y * y;
            }
            const double levelDb = 10.0 * std::log10 (energy / 512.0 + 1.0e-30);
            if (block >= 70) // after 0.75 s
            {
                EXPECT_NEAR (levelDb, -10.25, 1.5) << "block " << block << " channel " << c;
            }
        }
    }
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

//==============================================================================
// The amplifier as a player hears it, through the host.

#include "support/SineFit.h"
#include "support/ToneSignals.h"

namespace
{
/** Share of a steady tone's output that is not the fundamental: harmonics and distortion. */
double distortionShare (const std::vector<float>& y, double f, double rate, size_t from, size_t to)
{
    std::vector<double> yd (y.begin(), y.end());
    const auto fit = zel::test::fitSine (yd, f, rate, from, to);
    double total = 0.0, rest = 0.0;
    const double w = 2.0 * juce::MathConstants<double>::pi * f / rate;
    for (size_t i = from; i < to; ++i)
    {
        const double fundamental = fit.amplitude * std::sin (w * ((double) i - fit.delaySamples));
        total += yd[i] * yd[i];
        rest += (yd[i] - fundamental) * (yd[i] - fundamental);
    }
    return std::sqrt (rest / total);
}

/** The normalised value the host sends for a raw value of parameter `index`. */
float normalised (int index, float raw)
{
    const auto& s = ParameterIds::all()[(size_t) index];
    return (raw - s.minimum) / (s.maximum - s.minimum);
}
} // namespace

TEST_F (HostedPlugin, TheFirstFactoryPresetPlaysAGuitarPhraseCleanlyAndAudibly)
{
    // The phrase at a soft playing level, and at -12 dBFS peak, a typical direct guitar level
    // at an interface: the preset a new user hears first must not clip on either.
    const struct
    {
        const char* name;
        float amplitude;
        float peakDb; // 0: the phrase as played, unscaled
    } phrases[] = { { "soft phrase", 0.05f, 0.0f }, { "phrase at -12 dBFS peak", 0.25f, -12.0f } };

    for (const auto& c : phrases)
    {
        // Played at once, as an offline bounce does: no message-loop turn in between.
        plugin->prepareToPlay (48000.0, 256);
        const auto phrase = guitarPhrase (48000.0, c.amplitude, c.peakDb < 0.0f ? juce::Decibels::decibelsToGain (c.peakDb) : 0.0f);
        const auto out = renderThrough (*plugin, phrase, 256);

        float peak = 0.0f;
        for (float y : out)
        {
            ASSERT_TRUE (std::isfinite (y)) << c.name;
            peak = std::max (peak, std::abs (y));
        }
        const double level = zel::test::rms (out);
        std::cout << "first preset, " << c.name << ": level " << zel::test::toDb (level) << " dBFS, peak " << peak << std::endl;
        EXPECT_GT (zel::test::toDb (level), -40.0) << c.name << ": the preset must be clearly audible";
        EXPECT_LT (zel::test::toDb (level), -3.0) << c.name;
        EXPECT_LT (peak, 1.0f) << c.name << ": the preset must not clip";
        // Every note of the phrase plays, the first one included: a gate still closed after
        // prepare, or one that shuts on a softer note, fails here.
        const size_t noteLength = (size_t) (0.5 * 48000.0);
        for (size_t n = 0; n < 8; ++n)
        {
            const double noteDb = zel::test::toDb (zel::test::rms (out, (int) (n * noteLength), (int) noteLength));
            EXPECT_GT (noteDb, zel::test::toDb (level) - 15.0) << c.name << ": note " << n + 1 << " at " << noteDb << " dBFS";
        }
    }
}

TEST_F (HostedPlugin, HigherGainStepsSoundMoreDriven)
{
    auto params = ownParameters();
    auto* ampGain = params[10];
    auto* isAmp1 = params[12];
    // A plain chain: no effects, no gate, flat tone controls, no cabinet, so the
    // measurement sees the amplifier model.
    const struct
    {
        int index;
        float raw;
    } plain[] = { { 0, 0.0f }, { 1, 0.0f }, { 2, 0.0f }, { 3, 0.0f }, { 4, 0.0f }, { 5, 0.0f }, { 6, 0.0f }, { 7, 0.0f }, { 16, 18.0f }, { 19, -100.0f } };
    for (const auto& s : plain)
        params[s.index]->setValueNotifyingHost (normalised (s.index, s.raw));

    const double rate = 48000.0;
    const double f = 110.0;
    std::vector<float> tone ((size_t) rate * 2);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = (float) (0.15 * std::sin (2.0 * juce::MathConstants<double>::pi * f * (double) i / rate));
    const auto phrase = guitarPhrase (rate, 0.05f);

    for (float voice : { 1.0f, 0.0f })
    {
        std::vector<double> drive, loudness;
        for (float gain : { 1.0f, 5.5f, 10.0f })
        {
            isAmp1->setValueNotifyingHost (voice);
            ampGain->setValueNotifyingHost (normalised (10, gain));
            plugin->prepareToPlay (rate, 256);
            // Rendered at once, as an offline bounce is, with no message-loop turn: the values
            // reach the plug-in with the first block, and the model must follow them there.
            // (JUCE's hosting prepares only once at one rate and block size, so each step is a
            // switch while playing: a gain on a model step crossfades over 0.2 s.)
            const auto steady = renderThrough (*plugin, tone, 256);
            drive.push_back (distortionShare (steady, f, rate, (size_t) rate, tone.size()));
            // Past the crossfade the first second is as driven as the second: a model that
            // followed the values only some time into the render fails here too.
            const double early = distortionShare (steady, f, rate, (size_t) (0.3 * rate), (size_t) rate);
            EXPECT_NEAR (early, drive.back(), 0.02 * drive.back()) << "voice " << voice << ", gain " << gain;
            const auto played = renderThrough (*plugin, phrase, 256);
            loudness.push_back (zel::test::toDb (zel::test::rms (played)));
            for (float y : played)
                ASSERT_TRUE (std::isfinite (y));
        }
        const char* name = voice > 0.5f ? "AMP1" : "AMP2";
        std::cout << name << " distortion share at gain 1, 5.5, 10: " << drive[0] << ", " << drive[1] << ", " << drive[2]
                  << "; phrase level dB: " << loudness[0] << ", " << loudness[1] << ", " << loudness[2] << std::endl;
        // Each step clearly more driven than the one below (measured: at least 1.25 times).
        EXPECT_GT (drive[1], 1.1 * drive[0]) << name;
        EXPECT_GT (drive[2], 1.1 * drive[1]) << name;
        EXPECT_GT (drive[2], 1.5 * drive[0]) << name << ": the top step is clearly more driven";
        // The steps against each other: the top step plays clearly louder than the bottom
        // one, and no step up plays quieter than the one below it by more than a hair.
        EXPECT_GE (loudness[2], loudness[0] + 2.0) << name << ": the top step is louder";
        EXPECT_GE (loudness[1], loudness[0] - 0.5) << name;
        EXPECT_GE (loudness[2], loudness[1]) << name;
    }
}

TEST_F (HostedPlugin, PlaysFromTheFirstBlocks)
{
    plugin->prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    for (int block = 0; block < 20; ++block)
    {
        fillTone (buffer, block);
        plugin->processBlock (buffer, midi);
        if (block >= 1) // the gate opens within its 5 ms open time
            EXPECT_GT (buffer.getRMSLevel (0, 0, 512), 0.003f) << "block " << block << " is (nearly) silent";
    }
}
