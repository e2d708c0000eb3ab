// The level bars and the clip lamps: what they draw for a level, when the lamp
// lights and how it goes dark again, and the editor's bars and lamps showing the
// processor's levels.

#include "gui/Meters.h"
#include "processor/EqAudioProcessor.h"
#include "support/JuceEnvironment.h"
#include "support/ProcessorHarness.h"
#include "support/ToneSignals.h"
#include "UserEvents.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
using zel::test::snapshotOf;

const juce::Colour white (0xFFFFFFFF), black (0xFF000000), red (0xFFFF0000);

/** Rows of column `x` painted in `colour`, counted from the top. */
int rowsOf (const juce::Image& image, int x, juce::Colour colour)
{
    int rows = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        rows += image.getPixelAt (x, y) == colour ? 1 : 0;
    return rows;
}

TEST (HorizontalMeter, DrawsAWhiteBarFromTheBottomOnASixtySixDecibelScale)
{
    // 66 pixels high: one pixel per dB above -60.
    struct Case
    {
        float level;
        int whiteRows;
    };
    const Case cases[] = {
        { -100.0f, 0 }, { -60.0f, 0 }, { -59.0f, 1 }, { -27.0f, 33 }, { 0.0f, 60 },
        { 6.0f, 66 },   { 20.0f, 66 }, { std::numeric_limits<float>::quiet_NaN(), 0 },
    };

    Gui::HorizontalMeter meter;
    meter.setSize (4, 66);
    EXPECT_EQ (meter.level, -60.0f) << "a new meter shows silence";
    for (const auto& c : cases)
    {
        meter.level = c.level;
        const auto image = snapshotOf (meter);
        EXPECT_EQ (rowsOf (image, 2, white), c.whiteRows) << "level " << c.level;
        EXPECT_EQ (rowsOf (image, 2, black), 66 - c.whiteRows) << "level " << c.level;
        if (c.whiteRows > 0)
        {
            EXPECT_EQ (image.getPixelAt (2, 65), white) << "the bar grows from the bottom edge, level " << c.level;
        }
    }
}

TEST (ClipIndicator, LightsAtZeroDecibelsAndAboveButNotBelowOrForNaN)
{
    struct Case
    {
        float level;
        bool lit;
    };
    const Case cases[] = {
        { 0.0f, true },     { 3.5f, true },   { -0.0001f, false },
        { -60.0f, false },  { std::numeric_limits<float>::quiet_NaN(), false },
        { std::numeric_limits<float>::infinity(), true },
    };
    for (const auto& c : cases)
    {
        Gui::clipIndicator lamp;
        lamp.setSize (5, 3);
        ASSERT_FALSE (lamp.clipped);
        lamp.setClip (c.level);
        EXPECT_EQ (lamp.clipped, c.lit) << "level " << c.level;
        EXPECT_EQ (snapshotOf (lamp).getPixelAt (2, 1), c.lit ? red : black) << "level " << c.level;
    }
}

TEST (ClipIndicator, ALampTallerThanTwentyPixelsLightsOnlyItsTopTwentyRows)
{
    Gui::clipIndicator lamp;
    lamp.setSize (5, 30);
    lamp.setClip (1.0f);
    const auto image = snapshotOf (lamp);
    EXPECT_EQ (rowsOf (image, 2, red), 20);
    for (int y = 20; y < 30; ++y)
        EXPECT_EQ (image.getPixelAt (2, y).getAlpha(), 0) << "row " << y << " is not painted";
}

TEST (ClipIndicator, AClickPutsALitLampOutAndLeavesADarkOneDark)
{
    Gui::clipIndicator lamp;
    lamp.setSize (5, 3);
    zel::test::OnScreen screen (lamp);
    screen.pointer.click (lamp);
    EXPECT_FALSE (lamp.clipped);

    lamp.setClip (0.0f);
    ASSERT_TRUE (lamp.clipped);
    screen.pointer.click (lamp);
    EXPECT_FALSE (lamp.clipped);
    EXPECT_EQ (snapshotOf (lamp).getPixelAt (2, 1), black);
}

TEST (ClipIndicator, GoesDarkFiveSecondsAfterTheLatestClip)
{
    Gui::clipIndicator lamp;
    lamp.setSize (5, 3);
    double now = 1000.0;
    lamp.clock = [&now] { return now; };

    const auto at = [&] (double ms) {
        now = 1000.0 + ms;
        lamp.checkHold();
        return lamp.clipped;
    };
    lamp.setClip (0.0f);
    EXPECT_TRUE (at (4999.0));
    now = 1000.0 + 2500.0;
    lamp.setClip (2.0f);   // another clip while lit: the lamp shows it for five seconds too
    lamp.setClip (-10.0f); // a lower level changes nothing
    EXPECT_TRUE (at (5600.0)) << "still lit five seconds after the first of two clips";
    EXPECT_TRUE (at (7499.0));
    EXPECT_FALSE (at (7500.0)) << "dark five seconds after the latest clip";
    EXPECT_FALSE (at (20000.0));

    // The lamp's own timer puts it out on the real clock.
    lamp.clock = [] { return juce::Time::getMillisecondCounterHiRes(); };
    lamp.setClip (0.0f);
    lamp.clock = [] { return juce::Time::getMillisecondCounterHiRes() + 5000.0; };
    EXPECT_TRUE (zel::test::pumpUntil ([&] { return ! lamp.clipped; }, 2000)) << "the timer never put it out";
}

//==============================================================================
class EditorMeters : public zel::test::EditorFixture
{
protected:
    void SetUp() override
    {
        EditorFixture::SetUp();
        zel::test::neutralise (*processor); // no compressor between the input and its meter
        processor->prepareToPlay (48000.0, 480);
    }

    /** Plays `frames` of `input` and lets the editor's timer show the levels. */
    void play (int frames, const std::function<float (int, int)>& input)
    {
        zel::test::render (*processor, frames, 480, input);
        ASSERT_TRUE (zel::test::pumpUntil (
            [this]
            {
                return editor->inputMeter.level == processor->getInputLevel()
                       && editor->outputMeter.level == processor->getOutputLevel();
            },
            1000))
            << "the bars do not show the processor's levels: " << editor->inputMeter.level << " vs " << processor->getInputLevel();
    }
};

TEST_F (EditorMeters, TheBarsFollowTheLevelsAndAFullScaleBlockLightsTheLampUntilItIsClicked)
{
    EXPECT_FALSE (editor->inputClip.clipped);
    EXPECT_FALSE (editor->outputClip.clipped);

    play (4800, [] (int, int i) { return 0.01f * (float) std::sin (zel::test::twoPi * 220.0 * i / 48000.0); });
    EXPECT_NEAR (editor->inputMeter.level, -43.0f, 1.0f) << "an RMS of 0.00707 is -43 dBFS";
    EXPECT_FALSE (editor->inputClip.clipped);
    EXPECT_FALSE (editor->outputClip.clipped);

    // A full-scale square wave: RMS 1, 0 dBFS at the input.
    play (480, [] (int, int i) { return (i / 50) % 2 == 0 ? 1.0f : -1.0f; });
    EXPECT_NEAR (editor->inputMeter.level, 0.0f, 1.0e-4f);
    EXPECT_TRUE (editor->inputClip.clipped) << "input level " << editor->inputMeter.level;

    // Silence: the bar falls, the lamp stays lit until the user clicks it.
    play (48000, [] (int, int) { return 0.0f; });
    EXPECT_LT (editor->inputMeter.level, -60.0f);
    EXPECT_TRUE (editor->inputClip.clipped);
    pointer->click (editor->inputClip);
    EXPECT_FALSE (editor->inputClip.clipped);

    // 20 dB more output gain: the output clips and its lamp lights, the input's does not.
    setByHost ("output gain", 20.0f);
    play (24000, [] (int, int i) { return 0.5f * (float) std::sin (zel::test::twoPi * 110.0 * i / 48000.0); });
    EXPECT_GE (editor->outputMeter.level, 0.0f);
    EXPECT_TRUE (editor->outputClip.clipped) << "output level " << editor->outputMeter.level;
    EXPECT_FALSE (editor->inputClip.clipped) << "input level " << editor->inputMeter.level;
}
} // namespace

namespace
{
/** A second of a `frequency` sine at `amplitude`, frame `i` at 48 kHz. */
float sineAt (double frequency, float amplitude, int i)
{
    return amplitude * (float) std::sin (zel::test::twoPi * frequency * i / 48000.0);
}

TEST_F (EditorMeters, ALampLightsWhenASampleReachesFullScaleWhateverTheBlocksLevel)
{
    // What a player sends into the amplifier, each block of 480 frames, after a quiet bar.
    // The lamp tells whether a sample reached full scale; the bar still shows the RMS.
    const struct
    {
        const char* what;
        std::function<float (int, int)> input;
        bool lit;
        float barDb; // the input bar's reading (RMS), 0.1 dB
    } cases[] = {
        { "a full-scale 1 kHz sine (RMS -3 dBFS)", [] (int, int i) { return sineAt (1000.0, 1.0f, i); }, true, -3.0f },
        { "a sine peaking at -0.1 dBFS", [] (int, int i) { return sineAt (1000.0, 0.98855f, i); }, false, -3.1f },
        { "one sample at 1.0 in a quiet block",
          [] (int, int i) { return i == 200 ? 1.0f : sineAt (220.0, 0.001f, i); }, true, -26.8f },
        { "one sample at -1.0 in a quiet block",
          [] (int, int i) { return i == 333 ? -1.0f : sineAt (220.0, 0.001f, i); }, true, -26.8f },
        { "a square wave just below full scale (RMS -0.01 dBFS)",
          [] (int, int i) { return (i / 50) % 2 == 0 ? 0.999f : -0.999f; }, false, 0.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        play (28800, [] (int, int i) { return sineAt (220.0, 0.01f, i); }); // a quiet bar, 0.6 s: the bar falls
        pointer->click (editor->inputClip);
        ASSERT_FALSE (editor->inputClip.clipped);

        play (480, c.input);
        EXPECT_NEAR (editor->inputMeter.level, c.barDb, 0.1f) << "the bar reads the block's RMS";
        EXPECT_EQ (editor->inputClip.clipped, c.lit);
        const auto image = zel::test::snapshotOf (editor->inputClip);
        EXPECT_EQ (image.getPixelAt (0, 0), c.lit ? red : black) << "the lamp's colour";
    }
}

TEST_F (EditorMeters, TheOutputLampLightsWhenTheOutputsPeaksReachFullScaleBelowZeroDecibelsRms)
{
    // A phrase through the amplifier at two output gains: its peaks stay below full scale
    // at the lower one and pass it at the higher one, while its RMS stays below 0 dBFS.
    const auto phrase = zel::test::guitarPhrase (48000.0, 0.3f);
    const auto input = [&phrase] (int, int i) { return phrase[(size_t) i % phrase.size()]; };
    for (const float gainDb : { 9.0f, 13.0f }) // peaks of about 0.84 and 1.33
    {
        SCOPED_TRACE (gainDb);
        setByHost ("output gain", gainDb);
        play (14400, [] (int, int) { return 0.0f; }); // the output gain's 0.2 s ramp, on silence
        if (editor->outputClip.clipped)
            pointer->click (editor->outputClip);

        const auto out = zel::test::render (*processor, 24000, 480, input);
        float peak = 0.0f;
        double squares = 0.0;
        for (float x : out[0])
        {
            peak = std::max (peak, std::abs (x));
            squares += (double) x * x;
        }
        const double rmsDb = 10.0 * std::log10 (squares / (double) out[0].size());
        ASSERT_LT (rmsDb, -3.0) << "the output's RMS";
        ASSERT_TRUE (zel::test::pumpUntil ([this] { return editor->outputMeter.level == processor->getOutputLevel(); }, 1000));
        EXPECT_LT (editor->outputMeter.level, 0.0f) << "the bar";
        EXPECT_EQ (editor->outputClip.clipped, peak >= 1.0f) << "the output's peak is " << peak;
        if (gainDb > 10.0f)
            EXPECT_TRUE (editor->outputClip.clipped) << "a peak of " << peak << " reached full scale";
        else
            EXPECT_FALSE (editor->outputClip.clipped) << "a peak of " << peak << " stayed below it";
    }
}
} // namespace
