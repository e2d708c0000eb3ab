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
