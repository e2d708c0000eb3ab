// The level plan of the factory presets: three realistic guitar DI phrases (strummed chords,
// palm mutes, single notes with a bend; tests/support/ToneSignals.h: stringPhrase), each peaking
// at -12 dBFS, the level a typical interface sees, through every factory preset. Integrated
// loudness and true peak as an EBU R128 meter reads them (ITU-R BS.1770, libebur128).
//
// Each preset stays within 1.5 LU of the loudness the plan gave it and within 1.5 dB of its
// planned true peak, no true peak passes -1 dBFS, and on each phrase the presets span at most
// the plan's window. The planned table is the one tools/ampmodels/level_plan.py printed for the
// committed models and presets (tools/ampmodels/LEVELS.md); a change of a model's level, of a
// preset's settings or of a stage's gain moves a preset off it and fails here.

#include "processor/ParameterIds.h"
#include "processor/PresetManager.h"

#include "support/JuceEnvironment.h"
#include "support/ProcessorHarness.h"
#include "support/ToneSignals.h"

#include <gtest/gtest.h>

#include <ebur128.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <vector>

using namespace zel::test;

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 256;
constexpr float phrasePeakDb = -12.0f;
constexpr Playing playings[] = { Playing::chords, Playing::mutes, Playing::singleNotes };
constexpr double tailSeconds = 0.5; // of reverb and delay after the phrase, measured with it

struct Level
{
    double loudness = 0.0; // LUFS, integrated (gated)
    double truePeak = 0.0; // dBTP, both output channels
};

struct PlannedPreset
{
    const char* name;
    Level levels[3]; // chords, mutes, single notes
};

// The plan (tools/ampmodels/LEVELS.md, "after"): loudness LUFS, true peak dBTP per phrase.
const PlannedPreset planned[] = {
    // PLANNED-TABLE-BEGIN
    { "Neo Soul", { { -17.15, -1.90 }, { -24.19, -2.95 }, { -18.61, -3.24 } } },
    { "Electric Gypsy", { { -17.26, -10.25 }, { -24.46, -11.21 }, { -17.73, -10.63 } } },
    { "Bliss", { { -16.51, -9.25 }, { -22.71, -10.08 }, { -16.48, -9.72 } } },
    { "Tokyo Kissa", { { -15.78, -1.55 }, { -25.74, -5.19 }, { -15.29, -1.51 } } },
    { "Beautiful Day", { { -15.44, -9.21 }, { -22.30, -9.90 }, { -16.20, -10.02 } } },
    { "Slap Rock", { { -17.35, -9.59 }, { -24.86, -9.43 }, { -17.79, -10.90 } } },
    { "Afterglow", { { -16.02, -8.41 }, { -22.43, -9.81 }, { -15.97, -7.58 } } },
    { "The Message", { { -16.74, -1.48 }, { -27.09, -4.98 }, { -17.24, -1.68 } } },
    { "Solstice", { { -17.37, -2.92 }, { -25.51, -4.68 }, { -19.06, -6.13 } } },
    { "Chorus Overload", { { -17.70, -1.49 }, { -25.56, -5.57 }, { -18.95, -4.40 } } },
    { "Hard Rock Chorus", { { -17.59, -9.51 }, { -24.21, -10.63 }, { -18.20, -10.18 } } },
    { "Dark Tone", { { -15.38, -3.27 }, { -22.91, -4.08 }, { -16.05, -4.83 } } },
    { "Queen Killer", { { -17.23, -10.45 }, { -24.20, -11.58 }, { -17.09, -10.42 } } },
    { "Moonlit", { { -16.26, -1.64 }, { -26.40, -5.66 }, { -17.26, -2.42 } } },
    { "Warm Waves", { { -16.64, -1.55 }, { -24.31, -2.93 }, { -18.38, -3.86 } } },
    { "Azure", { { -15.09, -8.36 }, { -21.77, -9.03 }, { -15.62, -9.29 } } },
    { "Golden Hour", { { -15.85, -8.44 }, { -22.10, -9.31 }, { -16.30, -10.00 } } },
    { "Zelara", { { -15.98, -1.61 }, { -22.56, -2.35 }, { -17.64, -4.45 } } },
    { "Tidal", { { -16.78, -9.94 }, { -23.75, -11.06 }, { -16.74, -10.30 } } },
    { "Endless Summer", { { -17.07, -2.82 }, { -25.54, -5.27 }, { -17.82, -2.78 } } },
    { "Tranquility", { { -15.78, -1.55 }, { -25.74, -5.19 }, { -15.29, -1.51 } } },
    { "Dreamscape", { { -18.13, -11.05 }, { -24.64, -11.80 }, { -18.86, -11.29 } } },
    { "Amo Kesta Trune", { { -16.47, -9.97 }, { -23.34, -10.68 }, { -16.37, -10.09 } } },
    { "Sun Kissed", { { -15.25, -1.65 }, { -23.54, -4.32 }, { -15.88, -4.14 } } },
    { "Acoustic Oasis", { { -16.86, -1.49 }, { -27.11, -5.14 }, { -17.70, -2.88 } } },
    { "Tropical Rain", { { -16.69, -9.40 }, { -23.58, -9.96 }, { -17.47, -10.62 } } },
    { "Paradise", { { -16.04, -3.51 }, { -24.34, -6.37 }, { -15.75, -3.27 } } },
    { "Heatwave", { { -17.41, -10.65 }, { -24.06, -11.27 }, { -17.90, -11.71 } } },
    { "Clean as Folk", { { -16.12, -1.51 }, { -26.52, -5.25 }, { -16.86, -2.45 } } },
    { "Canyonaro Delay", { { -15.44, -9.21 }, { -22.30, -9.90 }, { -16.20, -10.02 } } },
    { "Jamz", { { -15.53, -1.72 }, { -26.33, -4.80 }, { -16.08, -1.55 } } },
    // PLANNED-TABLE-END
};

constexpr double loudnessTolerance = 1.5;
constexpr double truePeakTolerance = 1.5;
constexpr double truePeakCeiling = -1.0;
constexpr double windowLu = 10.0;

struct Meter
{
    Meter() : state (ebur128_init (2, (unsigned long) rate, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK)) {}
    ~Meter() { ebur128_destroy (&state); }
    ebur128_state* state;
};

/** Loads factory preset `name` through the preset manager, as the product does, and plays
    `phrase` after a second of silence (the preset's fade-in and the model's crossfade have
    finished by then); the phrase and its tail are measured. */
Level measure (EqAudioProcessor& p, const juce::String& name, const std::vector<float>& phrase)
{
    EXPECT_TRUE (p.presetManager->loadPreset (name)) << name;
    p.selectAmpModel();
    p.updateIrSelection();
    p.prepareToPlay (rate, block);
    const int lead = (int) rate;
    const int measured = (int) phrase.size() + (int) (tailSeconds * rate);
    const int total = lead + measured;
    const auto out = render (p, total, block, [&] (int, int i) {
        const int k = i - lead;
        return k >= 0 && k < (int) phrase.size() ? phrase[(size_t) k] : 0.0f;
    });
    EXPECT_EQ (out.size(), 2u);

    std::vector<float> interleaved ((size_t) measured * 2);
    for (int i = 0; i < measured; ++i)
        for (size_t c = 0; c < 2; ++c)
            interleaved[(size_t) i * 2 + c] = out[c][(size_t) (lead + i)];
    EXPECT_TRUE (allFinite (interleaved.data(), (int) interleaved.size())) << name;

    Meter meter;
    EXPECT_EQ (ebur128_add_frames_float (meter.state, interleaved.data(), (size_t) measured), EBUR128_SUCCESS);
    Level level;
    EXPECT_EQ (ebur128_loudness_global (meter.state, &level.loudness), EBUR128_SUCCESS);
    double truePeak = 0.0;
    for (unsigned int c = 0; c < 2; ++c)
    {
        double v = 0.0;
        EXPECT_EQ (ebur128_true_peak (meter.state, c, &v), EBUR128_SUCCESS);
        truePeak = std::max (truePeak, v);
    }
    level.truePeak = toDb (truePeak);
    return level;
}
} // namespace

TEST (FactoryPresetLevels, RealisticPhrasesKeepEveryPresetAtItsPlannedLoudnessAndBelowMinusOneDbTruePeak)
{
    EqAudioProcessor p;
    ASSERT_TRUE (applyLayout (p, Layout::monoToStereo));

    std::vector<std::vector<float>> phrases;
    for (auto playing : playings)
    {
        phrases.push_back (stringPhrase (playing, rate, juce::Decibels::decibelsToGain (phrasePeakDb)));
        ASSERT_NEAR (toDb (peak (phrases.back().data(), (int) phrases.back().size())), phrasePeakDb, 1.0e-3);
    }

    std::vector<std::array<Level, 3>> levels;
    for (const auto& name : Service::FactoryPresetNames)
    {
        levels.emplace_back();
        for (size_t k = 0; k < 3; ++k)
            levels.back()[k] = measure (p, name, phrases[k]);
    }
    ASSERT_EQ (levels.size(), 31u);

    // The table the level plan is read from.
    for (size_t i = 0; i < levels.size(); ++i)
    {
        std::printf ("level %2d %-18s", (int) i + 1, Service::FactoryPresetNames[(int) i].toRawUTF8());
        for (const auto& l : levels[i])
            std::printf ("  %7.2f LUFS %6.2f dBTP", l.loudness, l.truePeak);
        std::printf ("\n");
    }

    ASSERT_EQ (std::size (planned), levels.size()) << "the planned table has a row for every factory preset";
    for (size_t k = 0; k < 3; ++k)
    {
        SCOPED_TRACE (playingName (playings[k]));
        double lowest = 1.0e9, highest = -1.0e9, plannedLowest = 1.0e9, plannedHighest = -1.0e9;
        for (size_t i = 0; i < levels.size(); ++i)
        {
            const auto& got = levels[i][k];
            const auto& want = planned[i].levels[k];
            ASSERT_EQ (Service::FactoryPresetNames[(int) i], juce::String (planned[i].name));
            EXPECT_NEAR (got.loudness, want.loudness, loudnessTolerance) << planned[i].name;
            EXPECT_NEAR (got.truePeak, want.truePeak, truePeakTolerance) << planned[i].name;
            EXPECT_LE (got.truePeak, truePeakCeiling) << planned[i].name << " leaves no headroom";
            lowest = std::min (lowest, got.loudness);
            highest = std::max (highest, got.loudness);
            plannedLowest = std::min (plannedLowest, want.loudness);
            plannedHighest = std::max (plannedHighest, want.loudness);
        }
        EXPECT_LE (highest - lowest, windowLu);
        EXPECT_NEAR (highest - lowest, plannedHighest - plannedLowest, loudnessTolerance);
    }
}
