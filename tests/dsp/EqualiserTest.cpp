#include "dsp/Equaliser.h"
#include "support/ToneSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace
{
using zel::test::gainAtDb;

const double hostRates[] = {44100.0, 48000.0, 96000.0};

std::unique_ptr<Equaliser> preparedAt (double rate, float eq1, float eq2)
{
    auto eq = std::make_unique<Equaliser>(); // built for 48 kHz, then re-tuned like the chain does
    eq->prepare (rate);
    eq->applyToneControls (eq1, eq2);
    return eq;
}

/** Gain in dB at f of the analogue peaking filter a band is made from: a boost of g dB
    (V = 10^(g/20)) is (s^2 + V w_b s + w_0^2) / (s^2 + w_b s + w_0^2), a cut the same with
    the bandwidth term w_b of the denominator divided by V, where w_b = 2 pi bandwidth. */
double analoguePeakDb (double gainDb, double centre, double bandwidth, double f)
{
    const double v = std::pow (10.0, gainDb / 20.0), w0 = 2.0 * M_PI * centre, wb = 2.0 * M_PI * bandwidth;
    const double w = 2.0 * M_PI * f, real = w0 * w0 - w * w;
    const double numerator = gainDb >= 0.0 ? v * wb * w : wb * w;
    const double denominator = gainDb >= 0.0 ? wb * w : wb / v * w;
    return 10.0 * std::log10 ((real * real + numerator * numerator) / (real * real + denominator * denominator));
}

double toneStackGain (double rate, float eq1, float eq2, double frequency)
{
    auto eq = preparedAt (rate, eq1, eq2);
    return gainAtDb ([&eq] (float x) { return eq->processToneControls (x, 0); }, frequency, rate);
}

double voicingGain (double rate, double frequency)
{
    auto eq = preparedAt (rate, 0.0f, 0.0f);
    return gainAtDb ([&eq] (float x) { return eq->processVoicing (x, 0); }, frequency, rate);
}
} // namespace

TEST (Equaliser, EachToneBandReachesItsGainAtItsCentreAtEveryHostRate)
{
    struct Row
    {
        float eq1, eq2;
        int band;
        double centre, gainDb;
    };
    const Row rows[] = {
        // "eq1" +6: the lows rise at 142 Hz and are scooped just above
        {6.0f, 0.0f, 0, 142.0, 6.0},
        {6.0f, 0.0f, 1, 240.0, -3.4},
        {6.0f, 0.0f, 2, 715.0, -0.84},
        {6.0f, 0.0f, 3, 420.0, 0.0},
        // "eq1" -6: 420 Hz comes up while the high-pass moves up
        {-6.0f, 0.0f, 3, 420.0, 6.0},
        {-6.0f, 0.0f, 0, 142.0, 0.0},
        // "eq2" +6: a dip at 800 Hz, presence and air
        {0.0f, 6.0f, 4, 800.0, -6.0},
        {0.0f, 6.0f, 5, 2130.0, 2.17},
        {0.0f, 6.0f, 6, 5620.0, 3.66},
        {0.0f, 6.0f, 7, 800.0, 0.0},
        // "eq2" -6: a warm 800 Hz bump
        {0.0f, -6.0f, 7, 800.0, 3.75},
        {0.0f, -6.0f, 4, 800.0, 0.0},
        // the defaults, 1.4 and 0.9
        {1.4f, 0.9f, 0, 142.0, 1.4},
        {1.4f, 0.9f, 1, 240.0, -0.79333},
        {1.4f, 0.9f, 2, 715.0, -0.196},
        {1.4f, 0.9f, 4, 800.0, -0.9},
        {1.4f, 0.9f, 5, 2130.0, 0.3255},
        {1.4f, 0.9f, 6, 5620.0, 0.549},
    };
    for (const double rate : hostRates)
        for (const auto& row : rows)
        {
            auto eq = preparedAt (rate, row.eq1, row.eq2);
            auto& band = eq->eqBands[row.band];
            SCOPED_TRACE (testing::Message() << "eq1 " << row.eq1 << ", eq2 " << row.eq2 << ", band " << row.band
                                             << " at " << rate << " Hz");
            EXPECT_NEAR (band.getGainDb(), row.gainDb, 1.0e-3);
            EXPECT_NEAR (gainAtDb ([&band] (float x) { return band.process (x, 0); }, row.centre, rate), row.gainDb,
                         0.02);
            // Three octaves below the centre the band is nearly flat: what is left there is the
            // analogue peaking filter's (below), within 0.05 dB, and at most a third of the gain.
            const double offCentre = row.centre / 8.0;
            const double expected = analoguePeakDb (row.gainDb, row.centre, band.getBandwidth(), offCentre);
            EXPECT_NEAR (gainAtDb ([&band] (float x) { return band.process (x, 1); }, offCentre, rate), expected, 0.05);
            EXPECT_LE (std::abs (expected), std::abs (row.gainDb) / 3.0 + 1.0e-9);
        }
}

TEST (Equaliser, ToneControlsMoveTheHighPassAndTheShelfBetweenTheirCorners)
{
    for (const double rate : hostRates)
    {
        SCOPED_TRACE (testing::Message() << rate << " Hz");
        // High-pass: 20 Hz at rest, 130 Hz at "eq1" -6, geometric in between.
        for (const auto& [eq1, corner] :
             {std::pair{0.0f, 20.0}, {3.0f, 20.0}, {-3.0f, 20.0 * std::sqrt (6.5)}, {-6.0f, 130.0}})
        {
            auto eq = preparedAt (rate, eq1, 0.0f);
            EXPECT_NEAR (eq->voicingHighPass.getFrequency(), corner, 1.0e-3 * corner);
            EXPECT_NEAR (gainAtDb ([&eq] (float x) { return eq->voicingHighPass.process (x, 0); }, corner, rate, 1.0),
                         -3.01, 0.03)
                << "second-order Butterworth corner at " << corner << " Hz";
        }
        // Shelf: -6 dB from 20 kHz at rest down to 2.5 kHz at "eq2" -6; half the cut at its corner.
        auto eq = preparedAt (rate, 0.0f, -6.0f);
        EXPECT_NEAR (eq->eqShelf.getFrequency(), 2500.0, 0.5);
        EXPECT_NEAR (gainAtDb ([&eq] (float x) { return eq->eqShelf.process (x, 0); }, 2500.0, rate), -3.0, 0.03);
        EXPECT_NEAR (gainAtDb ([&eq] (float x) { return eq->eqShelf.process (x, 1); }, 0.4 * rate, rate), -6.0, 0.3);
        EXPECT_NEAR (gainAtDb ([&eq] (float x) { return eq->eqShelf.process (x, 1); }, 200.0, rate), 0.0, 0.02);
    }
}

TEST (Equaliser, ToneStackAsAWholeSoundsTheWayTheKnobsSay)
{
    for (const double rate : hostRates)
    {
        SCOPED_TRACE (testing::Message() << rate << " Hz");
        // At rest: flat through the guitar's range.
        for (const double f : {80.0, 142.0, 420.0, 800.0, 2130.0, 5620.0})
            EXPECT_NEAR (toneStackGain (rate, 0.0f, 0.0f, f), 0.0, 0.15) << f << " Hz at rest";

        // "eq1" +6 lifts the low end, leaves the mids and highs.
        EXPECT_GT (toneStackGain (rate, 6.0f, 0.0f, 142.0), 3.5);
        EXPECT_NEAR (toneStackGain (rate, 6.0f, 0.0f, 3000.0), 0.0, 0.2);
        // "eq1" -6 thins the lows: 60 Hz drops by more than 10 dB, 420 Hz rises.
        EXPECT_LT (toneStackGain (rate, -6.0f, 0.0f, 60.0), -10.0);
        EXPECT_GT (toneStackGain (rate, -6.0f, 0.0f, 420.0), 5.0);
        // "eq2" +6 scoops 800 Hz and brightens 5.6 kHz.
        EXPECT_LT (toneStackGain (rate, 0.0f, 6.0f, 800.0), -4.0);
        EXPECT_GT (toneStackGain (rate, 0.0f, 6.0f, 5620.0), 3.0);
        EXPECT_NEAR (toneStackGain (rate, 0.0f, 6.0f, 100.0), 0.0, 0.3);
        // "eq2" -6 warms 800 Hz and darkens everything above a few kHz by about 6 dB.
        EXPECT_GT (toneStackGain (rate, 0.0f, -6.0f, 800.0), 3.0);
        EXPECT_LT (toneStackGain (rate, 0.0f, -6.0f, 12000.0), -5.0);
    }
}

TEST (Equaliser, VoicingFilterShapesEveryOutputTheSameAtEveryHostRate)
{
    for (const double rate : hostRates)
    {
        SCOPED_TRACE (testing::Message() << rate << " Hz");
        auto eq = preparedAt (rate, 0.0f, 0.0f);
        struct Row
        {
            int band;
            double centre, gainDb;
        };
        for (const Row& row : {Row{0, 145.0, 1.07}, Row{1, 400.0, 1.45}, Row{2, 650.0, -1.78}})
        {
            auto& band = eq->postBands[row.band];
            EXPECT_NEAR (gainAtDb ([&band] (float x) { return band.process (x, 0); }, row.centre, rate), row.gainDb,
                         0.02)
                << row.centre << " Hz";
        }
        EXPECT_NEAR (gainAtDb ([&eq] (float x) { return eq->postHighPass.process (x, 0); }, 40.0, rate, 1.0), -3.01,
                     0.03)
            << "first-order 40 Hz high-pass";
        EXPECT_NEAR (gainAtDb ([&eq] (float x) { return eq->postShelf.process (x, 0); }, 12500.0, rate), 0.34, 0.02)
            << "half the shelf's +0.68 dB at its corner";

        // The whole voicing: the low end below 40 Hz falls away, a small lift in the low mids.
        EXPECT_LT (voicingGain (rate, 20.0), -5.0);
        EXPECT_GT (voicingGain (rate, 400.0), 0.8);
        EXPECT_LT (voicingGain (rate, 650.0), voicingGain (rate, 400.0) - 1.0);
        EXPECT_NEAR (voicingGain (rate, 3000.0), 0.0, 0.4);
    }
}

TEST (Equaliser, BandWithZeroGainPassesItsInputExactly)
{
    EqBand band (48000.0f, 800.0f);
    band.set (0.943f, "q");
    const auto input = zel::test::noise (4096, 1.0f, 3);
    for (int i = 0; i < 4096; ++i)
        ASSERT_EQ (band.process (input[(size_t)i], i & 1), input[(size_t)i]);
}

TEST (Equaliser, BandsKeepTheirDefaultWidthsUntilAQIsSet)
{
    EXPECT_FLOAT_EQ (EqBand::defaultBandwidth (140.0f), 84.84849f);
    EXPECT_FLOAT_EQ (EqBand::defaultBandwidth (5200.0f), 764.7f);
    EXPECT_FLOAT_EQ (EqBand::defaultBandwidth (142.0f), 30.0f);
    EqBand band (48000.0f, 800.0f);
    EXPECT_FLOAT_EQ (band.getBandwidth(), 484.84848f);
    band.set (2.0f, "q");
    EXPECT_FLOAT_EQ (band.getBandwidth(), 400.0f);
    band.set (0.0f, "q"); // ignored: no width from a zero Q
    band.set (1.0f, "x"); // unknown names are ignored
    EXPECT_FLOAT_EQ (band.getBandwidth(), 400.0f);
}

TEST (Equaliser, EveryFilterStaysStableAtLowHostRates)
{
    // At 22.05 kHz the 20 kHz and 12.5 kHz shelves lie above Nyquist: their corners are
    // limited to 0.45 x rate, and the impulse response of every setting dies away.
    for (const double rate : {8000.0, 16000.0, 22050.0, 32000.0})
        for (const auto& [eq1, eq2] : {std::pair{0.0f, 0.0f}, {6.0f, 6.0f}, {-6.0f, -6.0f}})
        {
            auto eq = preparedAt (rate, eq1, eq2);
            const int n = (int)rate;
            double late = 0.0;
            float worst = 0.0f;
            for (int i = 0; i < n; ++i)
            {
                const float x = i == 0 ? 1.0f : 0.0f;
                const float y = eq->processVoicing (eq->processToneControls (x, 0), 0);
                ASSERT_TRUE (std::isfinite (y)) << rate << " Hz, sample " << i;
                worst = std::max (worst, std::abs (y));
                if (i > n / 2)
                    late += std::abs (y);
            }
            EXPECT_LT (late, 1.0e-6) << rate << " Hz, eq1 " << eq1 << ", eq2 " << eq2;
            EXPECT_LT (worst, 4.0f);
        }
}

TEST (Equaliser, BlockStageFollowsTheRampsSampleBySample)
{
    const double rate = 48000.0;
    auto eq = preparedAt (rate, 0.0f, 0.0f);
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> eq1Ramp, eq2Ramp;
    eq1Ramp.reset ((int)std::floor (0.2 * rate));
    eq2Ramp.reset ((int)std::floor (0.2 * rate));
    eq1Ramp.setCurrentAndTargetValue (0.0f);
    eq2Ramp.setCurrentAndTargetValue (0.0f);
    eq1Ramp.setTargetValue (6.0f);
    eq2Ramp.setTargetValue (-6.0f);

    juce::AudioBuffer<float> buffer (2, 4800);
    buffer.clear();
    eq->processToneControls (buffer.getArrayOfWritePointers(), 2, 4800, eq1Ramp, eq2Ramp);
    EXPECT_NEAR (eq->eqBands[0].getGainDb(), 3.0f, 0.01f) << "halfway through the 0.2 s ramp";
    EXPECT_NEAR (eq->eqBands[7].getGainDb(), 1.875f, 0.01f);
    eq->processToneControls (buffer.getArrayOfWritePointers(), 2, 4800, eq1Ramp, eq2Ramp);
    EXPECT_FLOAT_EQ (eq->eqBands[0].getGainDb(), 6.0f);
    EXPECT_FLOAT_EQ (eq->eqBands[7].getGainDb(), 3.75f);
    EXPECT_NEAR (eq->eqShelf.getFrequency(), 2500.0f, 0.5f);

    // Both channels see the same filters with their own state.
    const auto input = zel::test::noise (2048, 0.5f, 11);
    juce::AudioBuffer<float> stereo (2, 2048);
    stereo.copyFrom (0, 0, input.data(), 2048);
    stereo.copyFrom (1, 0, input.data(), 2048);
    auto fresh = preparedAt (rate, 0.0f, 0.0f);
    fresh->reset();
    eq1Ramp.setCurrentAndTargetValue (2.0f);
    eq2Ramp.setCurrentAndTargetValue (-1.0f);
    fresh->processToneControls (stereo.getArrayOfWritePointers(), 2, 2048, eq1Ramp, eq2Ramp);
    fresh->processVoicing (stereo.getArrayOfWritePointers(), 2, 2048);
    for (int i = 0; i < 2048; ++i)
        ASSERT_EQ (stereo.getSample (0, i), stereo.getSample (1, i)) << i;
}

TEST (Equaliser, PrepareStartsTheFiltersCleanAtTheSameRateAndAtANewOne)
{
    // A host that prepares again (a new block size, or a new rate) starts a new playback:
    // no tail of the last one rings on.
    for (const double rate : { 48000.0, 96000.0 })
    {
        auto eq = preparedAt (48000.0, 6.0f, 6.0f);
        for (int i = 0; i < 1000; ++i)
            eq->processToneControls (i == 0 ? 1.0f : 0.0f, 0);
        ASSERT_NE (eq->processToneControls (0.0f, 0), 0.0f) << "the impulse's tail rings before the prepare";

        eq->prepare (rate);
        eq->applyToneControls (6.0f, 6.0f);
        for (int i = 0; i < 100; ++i)
            ASSERT_EQ (eq->processToneControls (0.0f, 0), 0.0f) << "a tail of the last playback at " << rate << " Hz, sample " << i;
    }
}
