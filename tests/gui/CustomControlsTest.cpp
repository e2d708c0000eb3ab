// The knob's texts, targets and painting, and the two-image button.

#include "GuiHarness.h"
#include "gui/CustomControls.h"
#include "processor/EmbeddedResources.h"
#include "processor/EqAudioProcessor.h"
#include "support/LayoutOnlyProcessor.h"

#include <gtest/gtest.h>

#include <cmath>

using zel::test::pumpMessages;

namespace
{
// One row of the table: the caption passed in, the knob value, and the value text expected back.
struct CaptionCase
{
    const char* caption;
    float value;
    const char* expected;
};

// Each caption picks its own value format. The UNDERTOW and SHIMMER rows map -6..6 onto 0..100%
// and clamp outside it: 0 gives 50%, 9 gives 100%, and 1.4 gives (1.4 + 6) / 12 = 61.7%, shown as
// 62%. GATE reads OFF at -100 and at -99.95 but shows -99.9 in dB. A caption with no format of its
// own, including the empty one, shows one decimal in dB, so 3.25 reads 3.2 dB.
TEST (FormatCaptionAndValue, GivesEachSectionItsValueText)
{
    const CaptionCase cases[] = {
        { "AMP 1\n", 7.5f, "7.5" },        { "AMP 2\n", 1.0f, "1.0" },         { "AMP 1\n", 10.0f, "10.0" },
        { "REVERB\n", 0.256f, "25%" },     { "REVERB\n", 0.004f, "Off" },      { "REVERB\n", 0.0f, "Off" },
        { "DELAY\n", 1.0f, "100%" },       { "CHORUS\n", 0.5f, "50%" },        { "COMPRESSOR\n", 0.019f, "1%" },
        { "UNDERTOW\n", 0.0f, "50%" },     { "UNDERTOW\n", -6.0f, "0%" },      { "SHIMMER\n", 6.0f, "100%" },
        { "SHIMMER\n", 1.4f, "62%" },      { "UNDERTOW\n", 9.0f, "100%" },     { "SHIMMER\n", -7.0f, "0%" },
        { "GATE\n", -100.0f, "OFF" },      { "GATE\n", -99.95f, "OFF" },       { "GATE\n", -40.0f, "-40.0 dB" },
        { "GATE\n", -99.9f, "-99.9 dB" },  { "OTHER\n", 3.25f, "3.2 dB" },     { "", -1.5f, "-1.5 dB" },
    };
    for (const auto& c : cases)
    {
        // Names the failing row in the output, with the caption's trailing newline trimmed off.
        SCOPED_TRACE (juce::String (c.caption).trim().toStdString() + " " + std::to_string (c.value));
        // Both strings start with text in them, so the checks below prove that
        // formatCaptionAndValue replaces the text rather than appending to it.
        juce::AttributedString caption, value;
        caption.append ("stale");
        value.append ("stale");
        formatCaptionAndValue (c.caption, c.value, caption, value);
        EXPECT_EQ (caption.getText(), juce::String (c.caption));
        EXPECT_EQ (value.getText(), juce::String (c.expected));
    }
}

// Mode 0, mode 4 and the out-of-range -1 all fall back to the delay mix; modes 2 and 3 share the
// chorus mix.
TEST (FxParameterForMode, MapsModesToEffects)
{
    const std::pair<int, const char*> cases[] = {
        { -1, "delay mix" }, { 0, "delay mix" }, { 1, "reverb" }, { 2, "chorus mix" }, { 3, "chorus mix" }, { 4, "delay mix" },
    };
    for (const auto& [mode, id] : cases)
        EXPECT_EQ (fxParameterForMode (mode), juce::String (id)) << "mode " << mode;
}

// The flag changes the caption only for amp gain (AMP 1 or AMP 2); eq2 with false still reads
// SHIMMER. Targets without a section caption, including the empty id, get an empty string.
TEST (CaptionForTarget, NamesEveryKnobTarget)
{
    const std::tuple<const char*, bool, const char*> cases[] = {
        { "reverb", true, "REVERB\n" },         { "delay mix", true, "DELAY\n" },  { "chorus mix", true, "CHORUS\n" },
        { "compressor", true, "COMPRESSOR\n" }, { "eq1", true, "UNDERTOW\n" },     { "eq2", false, "SHIMMER\n" },
        { "noise gate", true, "GATE\n" },       { "amp gain", true, "AMP 1\n" },   { "amp gain", false, "AMP 2\n" },
        { "input gain", true, "" },             { "ir selection", true, "" },      { "", true, "" },
    };
    for (const auto& [id, amp1, caption] : cases)
        EXPECT_EQ (captionForTarget (id, amp1), juce::String (caption)) << id;
}

//==============================================================================
class KnobTest : public ::testing::Test
{
protected:
    // Each test gets a new processor, so flags such as presetJustLoaded and the box selections
    // never carry over from an earlier test.
    void SetUp() override { processor = std::make_unique<EqAudioProcessor>(); }

    // Without an image the knob gets null data and size 0, which the painting tests use to see the
    // arc alone. Both kinds write their texts into the fixture's two labels.
    std::unique_ptr<CustomRotarySlider> makeKnob (bool withImage = true)
    {
        return std::make_unique<CustomRotarySlider> (withImage ? EmbeddedResources::buttonbigdial_png : nullptr,
                                                     withImage ? EmbeddedResources::buttonbigdial_pngSize : 0,
                                                     *processor, processor->apvts, &caption, &value);
    }

    std::unique_ptr<EqAudioProcessor> processor;
    // The caption and value labels the knob writes to; the tests read them back.
    juce::Label caption, value;
};

TEST_F (KnobTest, IrSelectionWrapsThroughTheNineteenBoxItems)
{
    auto knob = makeKnob();
    knob->targetId = "ir selection";
    knob->setRange (0.0, 30.0, 1.0);
    // Each pair is a knob value and the box item it should select: id = value % 19 + 1, so 18
    // selects 19, 19 wraps to 1, and 23 gives 23 % 19 + 1 = 5.
    const std::pair<double, int> cases[] = { { 4, 5 }, { 0, 1 }, { 17, 18 }, { 18, 19 }, { 19, 1 }, { 23, 5 } };
    for (const auto& [v, id] : cases)
    {
        knob->setValue (v, juce::sendNotificationSync);
        zel::test::settle(); // the box takes the item asynchronously
        EXPECT_EQ (processor->factoryIrBox.getSelectedId(), id) << "knob at " << v;
    }
}

// One below the maximum is kept as it is; the maximum itself comes back as 0.
TEST_F (KnobTest, PresetSelectionWrapsToZeroAtItsMaximum)
{
    auto knob = makeKnob();
    knob->targetId = "preset selection";
    knob->setRange (0.0, 31.0, 1.0);
    knob->setValue (30.0, juce::sendNotificationSync);
    EXPECT_DOUBLE_EQ (knob->getValue(), 30.0);
    knob->setValue (31.0, juce::sendNotificationSync);
    EXPECT_DOUBLE_EQ (knob->getValue(), 0.0);

    knob->setRange (0.0, 0.5, 0.0); // narrower than one step: nothing to wrap, no division by zero
    knob->setValue (0.25, juce::sendNotificationSync);
    EXPECT_DOUBLE_EQ (knob->getValue(), 0.25);
}

// setResetValueFor sets the double-click return value from the target id alone. The second list
// holds targets that get no reset at all.
TEST_F (KnobTest, ResetValuesPerTarget)
{
    auto knob = makeKnob();
    const std::pair<const char*, double> cases[] = {
        { "compressor", 0.0 }, { "reverb", 0.0 },      { "delay mix", 0.0 }, { "chorus mix", 0.0 },
        { "noise gate", -100.0 }, { "eq1", 0.0 },      { "eq2", 0.0 },       { "input gain", 0.0 },
        { "output gain", 0.0 }, { "amp gain", 7.0 },   { "delay feedback", 0.3 }, { "delay timing", 10.0 },
    };
    for (const auto& [id, reset] : cases)
    {
        knob->setResetValueFor (id);
        EXPECT_TRUE (knob->isDoubleClickReturnEnabled()) << id;
        EXPECT_NEAR (knob->getDoubleClickReturnValue(), reset, 1e-6) << id;
    }
    for (const char* id : { "ir state", "preset selection", "" })
    {
        knob->setResetValueFor (id);
        EXPECT_FALSE (knob->isDoubleClickReturnEnabled()) << id;
    }
}

// The parameter gets its range, skew and texts through an attributes builder instead of the
// processor's own layout, so every knob value checked here must come from the attachment.
TEST_F (KnobTest, TheAttachmentGivesTheKnobTheParametersRangeStepSkewTextAndHostChanges)
{
    // A parameter with a step, a skew and texts of its own (twice its value, in "units"),
    // on a processor as a host holds it: the knob's texts must be the parameter's.
    zel::test::LayoutOnlyProcessor host;
    // The shown text is twice the value, and reading text halves it, so the two functions are
    // inverses.
    const auto texts = juce::AudioParameterFloatAttributes()
                           .withStringFromValueFunction ([] (float v, int) { return juce::String (2.0 * v, 1) + " units"; })
                           .withValueFromStringFunction ([] (const juce::String& t) { return t.getFloatValue() / 2.0f; });
    // The range is -20..20 in 0.5 steps with skew 0.5, and the default is 4. The host processor
    // takes ownership of the parameter.
    auto* skewed = new juce::AudioParameterFloat (juce::ParameterID { "skewed", 1 }, "Skewed",
                                                  juce::NormalisableRange<float> (-20.0f, 20.0f, 0.5f, 0.5f), 4.0f, texts);
    host.addParameter (skewed);

    auto knob = makeKnob();
    // Records what reaches the parameter. Per the comments below, a lone v is a value change, and
    // (v) is that change wrapped in one gesture.
    zel::test::GestureCounter gestures (*skewed);
    {
        // The attachment lives only inside this block; its destruction at the closing brace is
        // what the detached checks rely on.
        KnobAttachment attachment (*skewed, *knob);
        EXPECT_DOUBLE_EQ (knob->getMinimum(), -20.0);
        EXPECT_DOUBLE_EQ (knob->getMaximum(), 20.0);
        EXPECT_DOUBLE_EQ (knob->getInterval(), 0.5);
        EXPECT_DOUBLE_EQ (knob->getSkewFactor(), 0.5);
        // -10 lies a quarter of the way along -20..20, and with skew 0.5 the proportion is
        // 0.25^0.5 = 0.5.
        EXPECT_NEAR (knob->valueToProportionOfLength (-10.0), 0.5, 1e-6) << "a quarter of the range, skewed by 0.5";
        EXPECT_DOUBLE_EQ (knob->getValue(), 4.0) << "the parameter's value at once";
        EXPECT_DOUBLE_EQ (knob->getDoubleClickReturnValue(), 4.0) << "the parameter's default";
        EXPECT_EQ (knob->getTextFromValue (2.5), "5.0 units");
        // "-15 units" halves to -7.5, which is already on a step.
        EXPECT_DOUBLE_EQ (knob->getValueFromText ("-15 units"), -7.5);
        // "7.4 units" halves to 3.7, and the nearest 0.5 step is 3.5.
        EXPECT_DOUBLE_EQ (knob->getValueFromText ("7.4 units"), 3.5) << "a text between steps: the nearest step";
        EXPECT_EQ (gestures.events, "") << "attaching changes nothing";

        // A value between steps lands on a step, in the parameter too, as one gesture.
        knob->setValue (3.3, juce::sendNotificationSync);
        // 3.3 snaps to the nearest 0.5 step, which is 3.5.
        EXPECT_DOUBLE_EQ (knob->getValue(), 3.5);
        EXPECT_FLOAT_EQ (skewed->get(), 3.5f);
        EXPECT_EQ (gestures.events, "(v)");

        // A host change moves the knob and is no gesture of the knob's.
        gestures.clear();
        // setValueNotifyingHost takes a normalised value, so -12 is converted to 0..1 first.
        skewed->setValueNotifyingHost (skewed->convertTo0to1 (-12.0f));
        EXPECT_DOUBLE_EQ (knob->getValue(), -12.0);
        EXPECT_EQ (gestures.events, "v");
    }

    // Once detached the knob drives the parameter no more.
    gestures.clear();
    // The knob is detached now, so the parameter keeps the -12 the host set.
    knob->setValue (8.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (skewed->get(), -12.0f);
    EXPECT_EQ (gestures.events, "");
}

TEST_F (KnobTest, ValueChangesWriteTheLabelsUnlessAPresetNameShows)
{
    auto knob = makeKnob();
    knob->targetId = "eq1";
    knob->setRange (-6.0, 6.0, 0.1);
    // The knob starts at 0 here, and setting the same value again would notify nothing. Moving it
    // silently to 3 first makes the next line a real change.
    knob->setValue (3.0, juce::dontSendNotification);
    knob->setValue (0.0, juce::sendNotificationSync);
    EXPECT_EQ (caption.getText(), "UNDERTOW\n");
    // 0 is the middle of -6..6, so it shows as 50%.
    EXPECT_EQ (value.getText(), "50%");

    caption.setText ("Clean Start", juce::dontSendNotification);
    value.setText ({}, juce::dontSendNotification);
    // While a preset name is shown and this flag is set, value changes leave both labels as they
    // are.
    processor->presetJustLoaded = true;
    knob->setValue (6.0, juce::sendNotificationSync); // a host or attachment change
    EXPECT_EQ (caption.getText(), "Clean Start");
    EXPECT_EQ (value.getText(), "");

    // A drag by the user clears the flag, so value changes write the labels again from here on.
    knob->startedDragging(); // the user takes the knob
    EXPECT_FALSE (processor->presetJustLoaded);
    knob->setValue (-6.0, juce::sendNotificationSync);
    EXPECT_EQ (value.getText(), "0%");

    // The flag makes the knob skip one label update and then clear itself.
    processor->editorRestoring = true;
    knob->setValue (1.2, juce::sendNotificationSync);
    EXPECT_EQ (value.getText(), "0%") << "left alone while the editor restores";
    EXPECT_FALSE (processor->editorRestoring) << "and the flag is cleared";
}

TEST_F (KnobTest, AmpGainWritesTheParameterAndNamesTheVoice)
{
    auto knob = makeKnob();
    knob->targetId = "amp gain";
    knob->setRange (1.0, 10.0, 0.1);
    knob->setValue (3.5, juce::sendNotificationSync);
    // The knob writes the amp gain into the processor's parameter itself, with no attachment in
    // between.
    EXPECT_NEAR (processor->apvts.getRawParameterValue ("amp gain")->load(), 3.5f, 1e-4f);
    EXPECT_EQ (caption.getText(), "AMP 1\n");
    EXPECT_EQ (value.getText(), "3.5");

    auto* isAmp1 = processor->apvts.getParameter ("is amp 1");
    // Normalised 0 turns the amp 1 flag off, so the next change names AMP 2.
    isAmp1->setValueNotifyingHost (0.0f);
    knob->setValue (4.0, juce::sendNotificationSync);
    EXPECT_EQ (caption.getText(), "AMP 2\n");
}

TEST_F (KnobTest, GainKnobsShowDecibelsInTheirOneLabel)
{
    juce::Label label;
    // There is no value label here, so a gain knob writes its dB text into the caption label.
    CustomRotarySlider knob (EmbeddedResources::rotarydial_png, EmbeddedResources::rotarydial_pngSize, *processor,
                             processor->apvts, &label, nullptr);
    knob.targetId = "input gain";
    knob.setRange (-20.0, 20.0, 0.1);
    processor->presetJustLoaded = true; // does not matter for the gain read-outs
    knob.setValue (-3.2, juce::sendNotificationSync);
    // The shown level is twice the stored value: -3.2 reads as -6.4 dB.
    EXPECT_EQ (label.getText(), "-6.4 dB") << "the level a stored -3.2 applies";
}

//==============================================================================
// Painting. Angles are clockwise from twelve o'clock; the arc starts at -135 degrees.

juce::Colour pixelAtAngle (const juce::Image& image, float degrees, float radiusFraction)
{
    // The radius is a fraction of half the image width. On a 400-pixel knob at the ring fraction
    // 0.798, r = 159.5, so -90 degrees lands at (40, 200).
    const float w = (float) image.getWidth();
    const float r = radiusFraction * w / 2.0f, a = juce::degreesToRadians (degrees);
    // The angle runs clockwise from twelve o'clock and image y grows downward, so x adds the sine
    // and y subtracts the cosine.
    return image.getPixelAt ((int) (w / 2.0f + r * std::sin (a)), (int) (w / 2.0f - r * std::cos (a)));
}

juce::Image paintKnob (CustomRotarySlider& knob)
{
    // The image starts cleared and transparent, so any pixel the knob does not draw keeps alpha 0.
    juce::Image image (juce::Image::ARGB, knob.getWidth(), knob.getHeight(), true);
    juce::Graphics g (image);
    knob.paint (g);
    return image;
}

// A pixel counts as lit arc when it is nearly opaque and close to white in red and blue.
bool isGlow (juce::Colour c) { return c.getAlpha() > 200 && c.getRed() > 0xF0 && c.getBlue() > 0xD0; }

// The arc spans 270 degrees, from -135 to 135. Value 0.5 ends at 0 degrees and value 1 ends at
// 135, so 130 is lit while 180, in the bottom gap, is not.
TEST_F (KnobTest, ArcCoversTheTurnedShareOfThe270Degrees)
{
    auto knob = makeKnob (false); // arc only
    knob->setBounds (0, 0, 400, 400);
    knob->targetId = "reverb";
    knob->setRange (0.0, 1.0, 0.0);

    // The core ring lies just inside the arc ellipse (inner proportion 0.96 of radius 0.814 w/2).
    const float ring = 0.814f * 0.98f;

    knob->setValue (0.0, juce::dontSendNotification);
    auto image = paintKnob (*knob);
    for (float deg : { -90.0f, 0.0f, 90.0f })
        EXPECT_FALSE (isGlow (pixelAtAngle (image, deg, ring))) << "nothing lit at the minimum, " << deg;

    knob->setValue (0.5, juce::dontSendNotification); // ends at twelve o'clock
    image = paintKnob (*knob);
    EXPECT_TRUE (isGlow (pixelAtAngle (image, -90.0f, ring)));
    EXPECT_TRUE (isGlow (pixelAtAngle (image, -10.0f, ring)));
    EXPECT_FALSE (isGlow (pixelAtAngle (image, 10.0f, ring)));
    EXPECT_FALSE (isGlow (pixelAtAngle (image, 90.0f, ring)));

    knob->setValue (1.0, juce::dontSendNotification);
    image = paintKnob (*knob);
    EXPECT_TRUE (isGlow (pixelAtAngle (image, 90.0f, ring)));
    EXPECT_TRUE (isGlow (pixelAtAngle (image, 130.0f, ring)));
    EXPECT_FALSE (isGlow (pixelAtAngle (image, 180.0f, ring))) << "the gap at the bottom";

    // The halo reaches outside the ring, in its warm colour.
    const auto halo = pixelAtAngle (image, -90.0f, 0.814f * 1.03f);
    // Just outside the ring the halo is partly opaque and warmer than the core: more red than
    // blue.
    EXPECT_GT (halo.getAlpha(), 20);
    EXPECT_GT (halo.getRed(), halo.getBlue());
}

TEST_F (KnobTest, GainKnobsDrawAThickerRing)
{
    // Counts the opaque, bright-red pixels on row 200 from the left edge to the centre, which is
    // the nine o'clock side of a full arc; that count is the ring's thickness.
    const auto litAlongRadius = [&] (const char* target) {
        auto knob = makeKnob (false);
        knob->setBounds (0, 0, 400, 400);
        knob->targetId = target;
        knob->setRange (0.0, 1.0, 0.0);
        knob->setValue (1.0, juce::dontSendNotification);
        const auto image = paintKnob (*knob);
        int lit = 0;
        for (int x = 0; x < 200; ++x) // nine o'clock, from the edge to the centre
            lit += image.getPixelAt (x, 200).getAlpha() == 255 && image.getPixelAt (x, 200).getRed() > 0xF0 ? 1 : 0;
        return lit;
    };
    const int thin = litAlongRadius ("reverb"), thick = litAlongRadius ("input gain");
    // Core ring 0.04 vs 0.1 of a 163-pixel radius: about 7 and 16 pixels.
    EXPECT_NEAR (thin, 7, 2);
    // The input gain ring comes out roughly twice as thick as the reverb ring.
    EXPECT_NEAR (thick, 16, 2);
}

TEST_F (KnobTest, SelectionTargetsTurnTheBitmapAFullCircleWithoutAnArc)
{
    auto knob = makeKnob (true);
    knob->setBounds (0, 0, 200, 200);
    knob->targetId = "preset selection";
    // On 0..4 in steps of 1, a value of 2 sits halfway along the range, which these targets draw
    // as half a turn of the bitmap.
    knob->setRange (0.0, 4.0, 1.0);

    knob->setValue (0.0, juce::dontSendNotification);
    const auto atZero = paintKnob (*knob);
    knob->setValue (2.0, juce::dontSendNotification); // half a turn
    const auto atHalf = paintKnob (*knob);

    // Half a turn maps every pixel to its point mirror through the centre.
    int compared = 0, matching = 0;
    // Samples a 23-by-23 grid (x and y from 20 to 174 in steps of 7) and compares each pixel with
    // its mirror in the half-turned image.
    for (int y = 20; y < 180; y += 7)
        for (int x = 20; x < 180; x += 7)
        {
            const auto a = atZero.getPixelAt (x, y), b = atHalf.getPixelAt (199 - x, 199 - y);
            ++compared;
            // A pair matches within 8 points of brightness out of 100 and 40 of alpha; resampling
            // a rotated bitmap rarely lands on exactly the same values.
            matching += std::abs ((int) (a.getBrightness() * 100) - (int) (b.getBrightness() * 100)) <= 8
                                && std::abs ((int) a.getAlpha() - (int) b.getAlpha()) < 40
                            ? 1
                            : 0;
        }
    // At least 90% of the 529 sampled pairs must match, which is 476 or more.
    EXPECT_GT (matching, compared * 9 / 10);
    // Just outside the bitmap's radius there must be no glow, since selection targets draw no arc.
    for (float deg : { -90.0f, 90.0f })
        EXPECT_FALSE (isGlow (pixelAtAngle (atHalf, deg, 0.814f * 1.05f))) << "no halo outside the bitmap";
}

//==============================================================================
TEST (CustomButton, DrawsItsOnOrOffImageStretchedToItsBounds)
{
    zel::test::pumpMessages (1);
    auto processor = std::make_unique<EqAudioProcessor>();
    CustomButton button (processor->apvts, EmbeddedResources::button_fx_on_png, EmbeddedResources::button_fx_on_pngSize,
                         EmbeddedResources::button_fx_off_png, EmbeddedResources::button_fx_off_pngSize, "fx state",
                         "fx", "delay mix", "delay mix");
    EXPECT_EQ (button.getName(), "button");
    EXPECT_EQ (button.activeParameterId, "delay mix");
    ASSERT_TRUE (button.onImage.isValid());
    ASSERT_TRUE (button.offImage.isValid());
    // With bounds the size of the image, stretching is one to one, so the painted pixels can equal
    // the image's own exactly.
    button.setBounds (0, 0, button.onImage.getWidth(), button.onImage.getHeight());

    // Only isOn changes between the two paints; both are done with the highlighted and down flags
    // set.
    const auto paintWith = [&] (int on) {
        button.isOn = on;
        juce::Image image (juce::Image::ARGB, button.getWidth(), button.getHeight(), true);
        juce::Graphics g (image);
        button.paintButton (g, true, true);
        return image;
    };
    const auto differsFrom = [] (const juce::Image& a, const juce::Image& b) {
        int diff = 0;
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                diff += a.getPixelAt (x, y) != b.getPixelAt (x, y) ? 1 : 0;
        return diff;
    };
    // Every pixel must equal the on image's pixel exactly; any difference at all fails.
    EXPECT_EQ (differsFrom (paintWith (1), button.onImage), 0);
    EXPECT_EQ (differsFrom (paintWith (0), button.offImage), 0);

    // Nine bytes that are not a PNG give both images invalid data.
    CustomButton broken (processor->apvts, "not a png", 9, "not a png", 9, "fx state", "fx", "delay mix", "delay mix");
    broken.setBounds (0, 0, 50, 50);
    broken.isOn = 1;
    juce::Image image (juce::Image::ARGB, 50, 50, true);
    {
        juce::Graphics g (image);
        broken.paintButton (g, false, false);
    }
    // Every pixel is still fully transparent after painting the undecodable button.
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 50; ++x)
            ASSERT_EQ (image.getPixelAt (x, y).getAlpha(), 0) << "an undecodable image draws nothing";
}
} // namespace
