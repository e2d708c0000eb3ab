// The level plan of the factory presets: three realistic guitar DI phrases (strummed chords,
// palm mutes, single notes with a bend; tests/support/ToneSignals.h: stringPhrase), each peaking
// at -12 dBFS, the level a typical interface sees, through every factory preset. Integrated
// loudness and true peak as an EBU R128 meter reads them (ITU-R BS.1770, libebur128).
//
// Each preset stays within 1.5 LU of the loudness the plan gave it and within 1.5 dB of its
// planned true peak, no true peak passes -1 dBFS, and on each phrase the presets span at most
// the plan's window. The earlier test phrase (guitarPhrase: eight sustained notes of pure
// harmonics, every one at full strength) is played as well, for its true peak alone: it is far
// hotter below 2 kHz than real playing, and a dark preset must not clip on it either. The same
// three phrases as the string model plays them at 44.1 kHz, another take, must leave every sample
// at or below -1 dBFS. The planned table is the one tools/ampmodels/level_plan.py printed for the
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
constexpr size_t realistic = std::size (playings);
constexpr size_t measured = realistic + 1; // and the sustained test phrase
constexpr double tailSeconds = 0.5; // of reverb and delay after the phrase, measured with it

struct Level
{
    double loudness = 0.0;   // LUFS, integrated (gated)
    double truePeak = 0.0;   // dBTP, both output channels
    double samplePeak = 0.0; // dBFS, the largest sample of both output channels
};

constexpr double samplePeakCeiling = -1.0;

struct PlannedPreset
{
    const char* name;
    Level levels[measured]; // chords, mutes, single notes, sustained test phrase
};

// The plan (tools/ampmodels/LEVELS.md, "after"): loudness LUFS, true peak dBTP per phrase.
const PlannedPreset planned[] = {
    // PLANNED-TABLE-BEGIN
    { "Neo Soul", { { -20.66, -5.50 }, { -27.79, -6.55 }, { -22.21, -6.84 }, { -11.03, -2.08 } } },
    { "Electric Gypsy", { { -18.36, -11.34 }, { -25.55, -12.30 }, { -18.82, -11.73 }, { -23.88, -13.85 } } },
    { "Bliss", { { -18.23, -10.97 }, { -24.43, -11.80 }, { -18.20, -11.44 }, { -13.25, -6.49 } } },
    { "Tokyo Kissa", { { -17.23, -3.00 }, { -27.19, -6.64 }, { -16.74, -2.96 }, { -20.36, -11.98 } } },
    { "Beautiful Day", { { -17.11, -10.88 }, { -23.97, -11.57 }, { -17.87, -11.69 }, { -20.52, -13.30 } } },
    { "Slap Rock", { { -18.39, -10.63 }, { -25.90, -10.48 }, { -18.83, -11.94 }, { -14.38, -7.10 } } },
    { "Afterglow", { { -17.94, -10.34 }, { -24.35, -11.73 }, { -17.89, -9.50 }, { -23.09, -13.99 } } },
    { "The Message", { { -18.24, -2.98 }, { -28.59, -6.48 }, { -18.63, -3.18 }, { -19.15, -9.42 } } },
    { "Solstice", { { -18.67, -4.22 }, { -26.81, -5.98 }, { -20.26, -7.43 }, { -13.01, -4.65 } } },
    { "Chorus Overload", { { -21.75, -5.54 }, { -29.61, -9.62 }, { -23.00, -8.45 }, { -12.11, -1.49 } } },
    { "Hard Rock Chorus", { { -19.64, -11.56 }, { -26.25, -12.68 }, { -20.25, -12.23 }, { -22.86, -15.27 } } },
    { "Dark Tone", { { -17.33, -5.22 }, { -24.86, -6.03 }, { -18.00, -6.78 }, { -8.84, -2.39 } } },
    { "Queen Killer", { { -18.58, -11.79 }, { -25.54, -12.93 }, { -18.35, -11.76 }, { -27.06, -15.79 } } },
    { "Moonlit", { { -18.56, -3.94 }, { -28.70, -7.96 }, { -19.56, -4.72 }, { -22.14, -14.31 } } },
    { "Warm Waves", { { -19.49, -4.40 }, { -27.16, -5.78 }, { -21.23, -6.71 }, { -10.11, -1.49 } } },
    { "Azure", { { -16.98, -10.25 }, { -23.67, -10.92 }, { -17.52, -11.18 }, { -20.63, -13.42 } } },
    { "Golden Hour", { { -17.87, -10.46 }, { -24.12, -11.33 }, { -18.32, -12.02 }, { -22.83, -14.59 } } },
    { "Zelara", { { -20.43, -6.06 }, { -27.01, -6.80 }, { -22.09, -8.90 }, { -8.52, -1.46 } } },
    { "Tidal", { { -18.32, -11.49 }, { -25.30, -12.61 }, { -18.29, -11.85 }, { -25.00, -15.63 } } },
    { "Endless Summer", { { -19.02, -4.77 }, { -27.49, -7.22 }, { -19.77, -4.73 }, { -19.20, -9.42 } } },
    { "Tranquility", { { -17.23, -3.00 }, { -27.19, -6.64 }, { -16.74, -2.96 }, { -20.36, -11.98 } } },
    { "Dreamscape", { { -19.87, -12.80 }, { -26.39, -13.54 }, { -20.60, -13.03 }, { -21.65, -14.90 } } },
    { "Amo Kesta Trune", { { -18.14, -11.64 }, { -25.01, -12.35 }, { -18.04, -11.76 }, { -23.76, -15.28 } } },
    { "Sun Kissed", { { -15.65, -2.05 }, { -23.94, -4.72 }, { -16.28, -4.54 }, { -12.56, -4.49 } } },
    { "Acoustic Oasis", { { -18.76, -3.39 }, { -29.01, -7.04 }, { -19.60, -4.78 }, { -18.79, -10.27 } } },
    { "Tropical Rain", { { -18.06, -10.77 }, { -24.95, -11.33 }, { -18.84, -11.99 }, { -11.73, -5.89 } } },
    { "Paradise", { { -17.99, -5.46 }, { -26.29, -8.32 }, { -17.70, -5.22 }, { -13.06, -4.36 } } },
    { "Heatwave", { { -19.46, -12.69 }, { -26.10, -13.32 }, { -19.94, -13.76 }, { -23.51, -15.69 } } },
    { "Clean as Folk", { { -17.92, -3.31 }, { -28.32, -7.05 }, { -18.66, -4.25 }, { -24.12, -15.74 } } },
    { "Canyonaro Delay", { { -17.11, -10.88 }, { -23.97, -11.57 }, { -17.87, -11.69 }, { -20.52, -13.30 } } },
    { "Jamz", { { -16.83, -3.02 }, { -27.63, -6.10 }, { -17.38, -2.85 }, { -22.87, -13.84 } } },
    // PLANNED-TABLE-END
};

constexpr double loudnessTolerance = 1.5;
constexpr double truePeakTolerance = 1.5;
constexpr double truePeakCeiling = -1.0;
constexpr double windowLu = 10.0;

struct Meter
{
    explicit Meter (double sampleRate)
        : state (ebur128_init (2, (unsigned long) sampleRate, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK))
    {
    }
    ~Meter() { ebur128_destroy (&state); }
    ebur128_state* state;
};

/** Loads factory preset `name` through the preset manager, as the product does, and plays
    `phrase` after a second of silence (the preset's fade-in and the model's crossfade have
    finished by then); the phrase and its tail are measured. */
Level measure (EqAudioProcessor& p, const juce::String& name, const std::vector<float>& phrase,
              double sampleRate = rate)
{
    EXPECT_TRUE (p.presetManager->loadPreset (name)) << name;
    p.selectAmpModel();
    p.updateIrSelection();
    p.prepareToPlay (sampleRate, block);
    const int lead = (int) sampleRate;
    const int measured = (int) phrase.size() + (int) (tailSeconds * sampleRate);
    const int total = lead + measured;
    const auto out = render (p, total, block, [&] (int, int i) {
        const int k = i - lead;
        return k >= 0 && k < (int) phrase.size() ? phrase[(size_t) k] : 0.0f;
    });
    EXPECT_EQ (out.size(), 2u);

    std::vector<float> interleaved ((size_t) measured * 2);
    float largest = 0.0f;
    for (int i = 0; i < measured; ++i)
        for (size_t c = 0; c < 2; ++c)
        {
            interleaved[(size_t) i * 2 + c] = out[c][(size_t) (lead + i)];
            largest = std::max (largest, std::abs (out[c][(size_t) (lead + i)]));
        }
    EXPECT_TRUE (allFinite (interleaved.data(), (int) interleaved.size())) << name;

    Meter meter (sampleRate);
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
    level.samplePeak = toDb (largest);
    return level;
}
/** `x` at `from` Hz played at `to` Hz: the same phrase (the string model's loop is counted in
    samples, so a phrase made at another rate would be another performance), peak set again. */
std::vector<float> resampled (const std::vector<float>& x, double from, double to, float peakLinear)
{
    juce::WindowedSincInterpolator interpolator;
    std::vector<float> padded (x);
    padded.resize (x.size() + 256, 0.0f);
    std::vector<float> out ((size_t) std::floor ((double) x.size() * to / from));
    interpolator.process (from / to, padded.data(), out.data(), (int) out.size(), (int) padded.size(), 0);
    const float p = peak (out.data(), (int) out.size());
    for (auto& v : out)
        v *= peakLinear / p;
    return out;
}
} // namespace

TEST (FactoryPresetLevels, TheMeterReadsTheReferenceToneOfEbuTech3341)
{
    // EBU Tech 3341, case 1: a 1 kHz sine at -23 dBFS in both channels reads -23.0 LUFS; its
    // true peak is its amplitude. Read as the test reads a preset's output (interleaved stereo).
    for (double sampleRate : { rate, 44100.0 })
    {
        const auto tone = sine (1000.0, sampleRate, (int) (20.0 * sampleRate), juce::Decibels::decibelsToGain (-23.0f));
        std::vector<float> interleaved (tone.size() * 2);
        for (size_t i = 0; i < tone.size(); ++i)
            interleaved[2 * i] = interleaved[2 * i + 1] = tone[i];
        Meter meter (sampleRate);
        ASSERT_EQ (ebur128_add_frames_float (meter.state, interleaved.data(), tone.size()), EBUR128_SUCCESS);
        double loudness = 0.0, truePeak = 0.0;
        ASSERT_EQ (ebur128_loudness_global (meter.state, &loudness), EBUR128_SUCCESS);
        ASSERT_EQ (ebur128_true_peak (meter.state, 0, &truePeak), EBUR128_SUCCESS);
        EXPECT_NEAR (loudness, -23.0, 0.1) << sampleRate;
        EXPECT_NEAR (toDb (truePeak), -23.0, 0.1) << sampleRate;
    }
}

TEST (FactoryPresetLevels, RealisticPhrasesKeepEveryPresetAtItsPlannedLoudnessAndBelowMinusOneDbTruePeak)
{
    EqAudioProcessor p;
    ASSERT_TRUE (applyLayout (p, Layout::monoToStereo));

    std::vector<std::vector<float>> phrases;
    for (auto playing : playings)
        phrases.push_back (stringPhrase (playing, rate, juce::Decibels::decibelsToGain (phrasePeakDb)));
    phrases.push_back (guitarPhrase (rate, 0.25f, juce::Decibels::decibelsToGain (phrasePeakDb)));
    for (const auto& phrase : phrases)
        ASSERT_NEAR (toDb (peak (phrase.data(), (int) phrase.size())), phrasePeakDb, 1.0e-3);

    std::vector<std::array<Level, measured>> levels;
    for (const auto& name : Service::FactoryPresetNames)
    {
        levels.emplace_back();
        for (size_t k = 0; k < measured; ++k)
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
    for (size_t k = 0; k < measured; ++k)
    {
        SCOPED_TRACE (k < realistic ? playingName (playings[k]) : "sustained test phrase");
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
        if (k >= realistic)
            continue; // not a way anyone plays: its loudness is no target
        EXPECT_LE (highest - lowest, windowLu);
        EXPECT_NEAR (highest - lowest, plannedHighest - plannedLowest, loudnessTolerance);
    }
}

TEST (FactoryPresetLevels, AtFortyFourPointOneKilohertzEveryPresetPlaysTheChordsAtItsPlannedLevel)
{
    // The models run at their own 48 kHz behind a resampler: at 44.1 kHz a preset plays the
    // chords at the level planned at 48 kHz.
    constexpr double otherRate = 44100.0;
    EqAudioProcessor p;
    ASSERT_TRUE (applyLayout (p, Layout::monoToStereo));
    const auto peakLinear = juce::Decibels::decibelsToGain (phrasePeakDb);
    const auto chords = resampled (stringPhrase (Playing::chords, rate, peakLinear), rate, otherRate, peakLinear);
    ASSERT_EQ (std::size (planned), (size_t) Service::FactoryPresetNames.size());
    for (size_t i = 0; i < std::size (planned); ++i)
    {
        const auto got = measure (p, planned[i].name, chords, otherRate);
        std::printf ("44.1 kHz %2d %-18s %7.2f LUFS %6.2f dBTP\n", (int) i + 1, planned[i].name, got.loudness, got.truePeak);
        EXPECT_NEAR (got.loudness, planned[i].levels[0].loudness, loudnessTolerance) << planned[i].name;
        EXPECT_NEAR (got.truePeak, planned[i].levels[0].truePeak, truePeakTolerance) << planned[i].name;
        EXPECT_LE (got.truePeak, truePeakCeiling) << planned[i].name;
    }
}

TEST (FactoryPresetLevels, AtFortyFourPointOneKilohertzTheTakesAPlayerGivesLeaveEverySampleAtOrBelowMinusOneDbfs)
{
    // The three phrases played at 44.1 kHz, as the string model plays them at that rate:
    // another take of the same playing (its loop is counted in samples), its attacks and
    // the bend's peaks landing elsewhere, each again peaking at -12 dBFS. No sample of
    // either output channel of any preset reaches -1 dBFS.
    constexpr double otherRate = 44100.0;
    EqAudioProcessor p;
    ASSERT_TRUE (applyLayout (p, Layout::monoToStereo));
    const auto peakLinear = juce::Decibels::decibelsToGain (phrasePeakDb);
    std::vector<std::vector<float>> phrases;
    for (auto playing : playings)
        phrases.push_back (stringPhrase (playing, otherRate, peakLinear));
    for (int i = 0; i < Service::FactoryPresetNames.size(); ++i)
        for (size_t k = 0; k < realistic; ++k)
        {
            const auto& name = Service::FactoryPresetNames[i];
            const auto got = measure (p, name, phrases[k], otherRate);
            std::printf ("44.1 kHz take %2d %-18s %-12s %7.2f LUFS %6.2f dBTP %6.2f dBFS\n", i + 1, name.toRawUTF8(),
                         playingName (playings[k]), got.loudness, got.truePeak, got.samplePeak);
            EXPECT_LE (got.samplePeak, samplePeakCeiling) << name << ", " << playingName (playings[k]);
        }
}
