// The level plan of the factory presets: a guitar DI phrase at a typical level through
// every factory preset lands in a sensible output range, and no preset is far louder or
// quieter than the others.

#include "processor/ParameterIds.h"
#include "processor/PresetManager.h"

#include "support/JuceEnvironment.h"
#include "support/ProcessorHarness.h"
#include "support/ToneSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace zel::test;

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 256;
// A direct guitar signal peaking at -12 dBFS, the level a typical interface sees.
constexpr float phrasePeakDb = -12.0f;

struct PresetLevel
{
    juce::String name;
    double peakDb = 0.0;
    double loudnessDb = 0.0; // RMS over the phrase, both output channels
};

/** Loads factory preset `name` as the processor's constructor loads the first one, and
    plays the phrase after a second of silence (the preset's fade-in and the model's
    crossfade have finished by then). */
PresetLevel measure (EqAudioProcessor& p, const juce::String& name, const std::vector<float>& phrase)
{
    EXPECT_TRUE (p.presetManager->loadPreset (name)) << name;
    p.selectAmpModel();
    p.updateIrSelection();
    p.prepareToPlay (rate, block);
    const int lead = (int) rate;
    const int total = lead + (int) phrase.size();
    const auto out = render (p, total, block, [&] (int, int i) { return i < lead ? 0.0f : phrase[(size_t) (i - lead)]; });

    PresetLevel level{ name };
    double sum = 0.0;
    float peakValue = 0.0f;
    for (const auto& channel : out)
    {
        EXPECT_TRUE (allFinite (channel.data(), total)) << name;
        peakValue = std::max (peakValue, peak (channel.data() + lead, (int) phrase.size()));
        for (int i = lead; i < total; ++i)
            sum += (double) channel[(size_t) i] * channel[(size_t) i];
    }
    level.peakDb = toDb (peakValue);
    level.loudnessDb = 10.0 * std::log10 (std::max (sum / ((double) out.size() * (double) phrase.size()), 1.0e-30));
    return level;
}
} // namespace

TEST (FactoryPresetLevels, EveryPresetPeaksInRangeAndTheirLoudnessSpansAtMostEightDb)
{
    EqAudioProcessor p;
    ASSERT_TRUE (applyLayout (p, Layout::monoToStereo));
    const auto phrase = guitarPhrase (rate, 0.25f, juce::Decibels::decibelsToGain (phrasePeakDb));
    ASSERT_NEAR (toDb (peak (phrase.data(), (int) phrase.size())), phrasePeakDb, 1.0e-3);

    std::vector<PresetLevel> levels;
    for (const auto& name : Service::FactoryPresetNames)
        levels.push_back (measure (p, name, phrase));
    ASSERT_EQ (levels.size(), 31u);

    // The table the level plan is read from.
    for (size_t i = 0; i < levels.size(); ++i)
        std::printf ("%2d %-18s peak %6.2f dBFS  loudness %6.2f dBFS\n", (int) i + 1, levels[i].name.toRawUTF8(),
                     levels[i].peakDb, levels[i].loudnessDb);

    for (const auto& l : levels)
    {
        EXPECT_GE (l.peakDb, -12.0) << l.name << " is too quiet";
        EXPECT_LE (l.peakDb, -1.0) << l.name << " leaves no headroom";
    }
    const auto [quietest, loudest] = std::minmax_element (levels.begin(), levels.end(), [] (const auto& a, const auto& b) {
        return a.loudnessDb < b.loudnessDb;
    });
    EXPECT_LE (loudest->loudnessDb - quietest->loudnessDb, 8.0)
        << "loudest " << loudest->name << " " << loudest->loudnessDb << " dBFS, quietest " << quietest->name << " "
        << quietest->loudnessDb << " dBFS";
}
