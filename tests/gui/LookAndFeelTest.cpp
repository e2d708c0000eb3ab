// Fonts, the scaled strip layout, the folder icon and the look-and-feel classes.

#include "gui/LookAndFeel.h"
#include "support/JuceEnvironment.h"

#include <gtest/gtest.h>

namespace
{
struct StripCase
{
    // The width handed to the LayoutMetrics constructor. The 735 and 490 cases are the 980 layout
    // scaled by 0.75 and 0.5.
    int width;
    // Expected integer bounds, each scaled from the 980 values and rounded. At 735, for example,
    // the name field's 327 × 0.75 = 245.25 becomes 245, and the arrow height 22 × 0.75 = 16.5
    // becomes 16. `remove` is checked against both deleteBounds and actionBounds.
    juce::Rectangle<int> name, previous, separator, next, save, saveSeparator, remove;
    // Float metrics that scale without rounding. The 26.1 arrow font becomes 19.575 at 735 and
    // 13.05 at 490.
    float linkFont, arrowFont, nameFont, corner;
};

// Expected values worked out by hand from the 980-pixel layout; rounding is to nearest,
// ties to even (13.5 -> 14, 16.5 -> 16, 1.5 -> 2).
const StripCase stripCases[] = {
    { 980, { 328, 27, 327, 44 }, { 328, 2, 20, 22 }, { 348, 2, 10, 22 }, { 358, 2, 20, 22 }, { 519, 2, 50, 22 },
      { 569, 2, 12, 22 }, { 581, 2, 74, 22 }, 18.0f, 26.1f, 20.0f, 5.0f },
    { 735, { 246, 20, 245, 33 }, { 246, 2, 15, 16 }, { 261, 2, 8, 16 }, { 269, 2, 15, 16 }, { 388, 2, 38, 16 },
      { 426, 2, 9, 16 }, { 435, 2, 56, 16 }, 13.5f, 19.575f, 15.0f, 3.75f },
    { 490, { 164, 14, 164, 22 }, { 164, 1, 10, 11 }, { 174, 1, 5, 11 }, { 179, 1, 10, 11 }, { 260, 1, 25, 11 },
      { 285, 1, 6, 11 }, { 291, 1, 37, 11 }, 9.0f, 13.05f, 10.0f, 2.5f },
};

TEST (LayoutMetrics, ScalesTheStripToTheComponentWidth)
{
    for (const auto& c : stripCases)
    {
        // Three widths share one loop, so the trace labels any failure with the width that
        // produced it.
        SCOPED_TRACE ("width " + std::to_string (c.width));
        const LayoutMetrics m (c.width);
        EXPECT_EQ (m.nameFieldBounds, c.name);
        EXPECT_EQ (m.previousBounds, c.previous);
        EXPECT_EQ (m.separatorBounds, c.separator);
        EXPECT_EQ (m.nextBounds, c.next);
        EXPECT_EQ (m.saveBounds, c.save);
        EXPECT_EQ (m.saveSeparatorBounds, c.saveSeparator);
        EXPECT_EQ (m.deleteBounds, c.remove);
        // The action area is expected to occupy exactly the delete control's bounds.
        EXPECT_EQ (m.actionBounds, c.remove);
        // The scaled heights come from float products such as 26.1 × 0.75, so they are compared
        // within 1e-4 rather than for equality.
        EXPECT_NEAR (m.linkFontHeight, c.linkFont, 1e-4f);
        EXPECT_NEAR (m.arrowFontHeight, c.arrowFont, 1e-4f);
        EXPECT_NEAR (m.nameFontHeight, c.nameFont, 1e-4f);
        EXPECT_NEAR (m.nameCornerRadius, c.corner, 1e-4f);
    }
}

TEST (Fonts, CarryTheEmbeddedFacesWhateverTheSystemHas)
{
    const auto arial = makeArialFont (20.0f);
    // The face name is checked rather than the requested family, so an installed system font of a
    // similar name cannot satisfy the test.
    EXPECT_EQ (arial.getTypefacePtr()->getName(), "Liberation Sans");
    EXPECT_FLOAT_EQ (arial.getHeight(), 20.0f);
    EXPECT_FALSE (arial.isBold());

    // The second argument carries JUCE style flags. Bold must select the embedded face's Bold
    // style, not a synthesised emboldening of the plain face.
    const auto bold = makeArialFont (12.0f, juce::Font::bold);
    EXPECT_EQ (bold.getTypefacePtr()->getName(), "Liberation Sans");
    EXPECT_EQ (bold.getTypefacePtr()->getStyle(), "Bold");
    EXPECT_FLOAT_EQ (bold.getHeight(), 12.0f);

    const auto impact = makeImpactFont (40.0f);
    EXPECT_EQ (impact.getTypefacePtr()->getName(), "Open Sans Condensed");
    EXPECT_FLOAT_EQ (impact.getHeight(), 40.0f);

    // A font keeps its face through height changes (the labels re-size it on every layout).
    EXPECT_EQ (impact.withHeight (10.0f).getTypefacePtr()->getName(), "Open Sans Condensed");

    // It has lower case: "dB" is not drawn as "DB".
    EXPECT_LT (impact.getStringWidthFloat ("d"), impact.getStringWidthFloat ("D"));
    // Equal widths for "dB" and "DB" would mean the face maps lower case onto capitals.
    EXPECT_NE (impact.getStringWidthFloat ("dB"), impact.getStringWidthFloat ("DB"));

    // A condensed face: the same caption is far narrower than in Liberation Sans.
    EXPECT_LT (makeImpactFont (40.0f).getStringWidthFloat ("COMPRESSOR"),
               0.8f * makeArialFont (40.0f).getStringWidthFloat ("COMPRESSOR"));
}

TEST (FolderIcon, IsTheGreyFolderOutline)
{
    auto icon = makeFolderIcon();
    // The icon must be a DrawablePath. The ASSERT stops the test before the null pointer is
    // dereferenced below.
    auto* path = dynamic_cast<juce::DrawablePath*> (icon.get());
    ASSERT_NE (path, nullptr);

    // The outline's extent is 0.6 to 9.4 across and 2 to 8 down.
    const auto bounds = path->getPath().getBounds();
    EXPECT_FLOAT_EQ (bounds.getX(), 0.6f);
    EXPECT_FLOAT_EQ (bounds.getY(), 2.0f);
    EXPECT_FLOAT_EQ (bounds.getRight(), 9.4f);
    EXPECT_FLOAT_EQ (bounds.getBottom(), 8.0f);
    // (2, 5) lies inside the folder's body, so containment shows the path encloses an area.
    EXPECT_TRUE (path->getPath().contains (2.0f, 5.0f)) << "the outline is closed";
    // (7, 2.5) lies in the top band but right of the tab, so it must fall outside the path.
    EXPECT_FALSE (path->getPath().contains (7.0f, 2.5f)) << "the tab ends at x 4..5";

    EXPECT_EQ (path->getStrokeFill().colour, juce::Colour (0xFF9A9A9A));
    EXPECT_FLOAT_EQ (path->getStrokeType().getStrokeThickness(), 0.8f);
    // A fully transparent fill leaves only the grey stroke visible.
    EXPECT_EQ (path->getFill().colour.getAlpha(), 0);
}

struct LabelFontCase
{
    bool smallScale;
    const char* text;
    float expectedHeight;
};

// The cases pin the rule down. Only "COMPRESSOR" in capitals, with surrounding spaces or newlines
// ignored, drops from 20 to 18, and only when isSmallScale is set. Mixed case, other captions and
// the large scale all keep the label's own height.
TEST (ShadowedLabelLookAndFeel, ShrinksOnlyTheCompressorCaptionAtTheSmallestScale)
{
    const LabelFontCase cases[] = {
        { true, "COMPRESSOR", 18.0f },  { true, "COMPRESSOR\n", 18.0f }, { true, "  COMPRESSOR ", 18.0f },
        { true, "Compressor", 20.0f },  { true, "DELAY\n", 20.0f },      { false, "COMPRESSOR\n", 20.0f },
        { false, "COMPRESSOR", 20.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.text).replace ("\n", "\\n").toStdString() + (c.smallScale ? " small" : " large"));
        // A fresh look-and-feel per case keeps one case's isSmallScale from carrying into the
        // next.
        ShadowedLabelLookAndFeel lnf;
        lnf.isSmallScale = c.smallScale;
        juce::Label label;
        label.setFont (makeImpactFont (20.0f));
        label.setText (c.text, juce::dontSendNotification);
        EXPECT_FLOAT_EQ (lnf.getLabelFont (label).getHeight(), c.expectedHeight);
        // Shrinking changes only the height: the condensed face must survive it.
        EXPECT_EQ (lnf.getLabelFont (label).getTypefacePtr()->getName(), "Open Sans Condensed");
    }
}

namespace
{
/** `label` drawn by `lnf` into a transparent image of its size. */
juce::Image renderLabel (ShadowedLabelLookAndFeel& lnf, juce::Label& label)
{
    // The final true clears the image to transparent, so every non-zero alpha comes from
    // drawLabel.
    juce::Image image (juce::Image::ARGB, label.getWidth(), label.getHeight(), true);
    juce::Graphics g (image);
    lnf.drawLabel (g, label);
    return image;
}

/** Renders `label` with `lnf` into a transparent image and returns the strongest alpha
    among the black pixels (the shadow) and among the white ones (the text). */
std::pair<int, int> shadowAndTextAlpha (ShadowedLabelLookAndFeel& lnf, juce::Label& label)
{
    const auto image = renderLabel (lnf, label);
    int shadow = 0, text = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto c = image.getPixelAt (x, y);
            if (c.getAlpha() == 0)
                continue;
            // Near-black opaque-ish pixels count as shadow and near-white ones as text.
            // Antialiased pixels mixing the two fall into neither bucket.
            if (c.getRed() < 10 && c.getGreen() < 10 && c.getBlue() < 10)
                shadow = std::max (shadow, (int) c.getAlpha());
            if (c.getRed() > 245 && c.getGreen() > 245 && c.getBlue() > 245)
                text = std::max (text, (int) c.getAlpha());
        }
    return { shadow, text };
}
} // namespace

TEST (ShadowedLabelLookAndFeel, DrawsTheTextOverAShadowDownAndToTheRight)
{
    ShadowedLabelLookAndFeel lnf;
    juce::Label label;
    label.setBounds (0, 0, 200, 60);
    label.setFont (makeImpactFont (48.0f));
    label.setColour (juce::Label::textColourId, juce::Colours::white);
    // A transparent outline keeps the border from adding pixels to either count.
    label.setColour (juce::Label::outlineColourId, juce::Colours::transparentBlack);
    label.setJustificationType (juce::Justification::centred);
    // Vertical strokes with gaps give the scan row clean left and right stroke edges.
    label.setText ("I I I", juce::dontSendNotification);

    auto [shadow, text] = shadowAndTextAlpha (lnf, label);
    // Shadow alpha 0.7 × 255 = 178.5, hence the tolerance of 2.
    EXPECT_NEAR (shadow, 178, 2) << "black at 0.7 alpha";
    EXPECT_EQ (text, 255);

    // The shadow sits right of and below every stroke: the column just left of the
    // first stroke has no shadow, the one just right of it has.
    const auto image = renderLabel (lnf, label);
    // Row 30 is the vertical middle of the 60-pixel label, through the strokes.
    const int y = 30;
    int firstText = -1;
    // The scan finds the first fully opaque white pixel from the left, which is the left edge of
    // the first stroke.
    for (int x = 0; x < 200 && firstText < 0; ++x)
        if (image.getPixelAt (x, y).getRed() > 245 && image.getPixelAt (x, y).getAlpha() == 255)
            firstText = x;
    // Requiring at least 3 keeps the firstText - 2 read below inside the image.
    ASSERT_GT (firstText, 2);
    int lastText = firstText;
    // This walks right across the stroke. The looser red > 200 threshold tolerates slightly tinted
    // interior pixels.
    while (image.getPixelAt (lastText + 1, y).getRed() > 200 && image.getPixelAt (lastText + 1, y).getAlpha() == 255)
        ++lastText;
    // Two columns left of the stroke is almost transparent: no shadow falls to the left.
    EXPECT_LT (image.getPixelAt (firstText - 2, y).getAlpha(), 20);
    const auto right = image.getPixelAt (lastText + 2, y);
    // Two columns right of the stroke is dark and fairly opaque: the shadow is offset to the
    // right.
    EXPECT_GT (right.getAlpha(), 100);
    EXPECT_LT (right.getRed(), 60);

    label.setEnabled (false);
    std::tie (shadow, text) = shadowAndTextAlpha (lnf, label);
    // 0.35 × 255 = 89.25 for the shadow. The text at about 128 is roughly half of full opacity.
    EXPECT_NEAR (shadow, 89, 2) << "a disabled label's shadow has alpha 0.35";
    EXPECT_NEAR (text, 128, 2);
}

TEST (ShadowedLabelLookAndFeel, AnEmptyLabelDrawsOnlyBackgroundAndOutline)
{
    ShadowedLabelLookAndFeel lnf;
    juce::Label label;
    label.setBounds (0, 0, 40, 20);
    label.setFont (makeImpactFont (16.0f));
    label.setColour (juce::Label::backgroundColourId, juce::Colours::transparentBlack);
    label.setColour (juce::Label::outlineColourId, juce::Colour (0xFF00FF00));

    const auto image = renderLabel (lnf, label);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 40; ++x)
        {
            // The expected outline is one pixel wide along all four edges of the 40 × 20 image.
            const bool onOutline = x == 0 || y == 0 || x == 39 || y == 19;
            // Every inner pixel must stay fully transparent, so an empty text draws no glyphs or
            // shadow.
            EXPECT_EQ (image.getPixelAt (x, y).getARGB(), onOutline ? 0xFF00FF00u : 0u) << x << "," << y;
        }
}

TEST (CustomLookAndFeel1, PopupFontFollowsTheLastMeasuredComboBox)
{
    CustomLookAndFeel1 lnf;
    const auto before = lnf.getPopupMenuFont();
    // Before any combo box has been measured, the popup font must already be bold and larger than
    // 8.
    EXPECT_GT (before.getHeight(), 8.0f) << "usable before any box measured its font";
    EXPECT_TRUE (before.isBold());

    juce::ComboBox box;
    box.setSize (120, 40);
    const auto boxFont = lnf.getComboBoxFont (box);
    // For a 40-pixel box the expected combo font is 28. Afterwards the popup font reads 24, so
    // measuring a box changes what getPopupMenuFont returns.
    EXPECT_FLOAT_EQ (boxFont.getHeight(), 28.0f);
    EXPECT_TRUE (boxFont.isBold());
    EXPECT_FLOAT_EQ (lnf.getPopupMenuFont().getHeight(), 24.0f);

    juce::TextButton button;
    // A 20-pixel button is expected to get an 11-pixel font, and a label 16, independent of the
    // combo measurement above.
    EXPECT_FLOAT_EQ (lnf.getTextButtonFont (button, 20).getHeight(), 11.0f);
    juce::Label label;
    EXPECT_FLOAT_EQ (lnf.getLabelFont (label).getHeight(), 16.0f);

    // An ARGB of 0 means the combo box background is fully transparent.
    EXPECT_EQ (lnf.findColour (juce::ComboBox::backgroundColourId).getARGB(), 0u);
    EXPECT_EQ (lnf.findColour (juce::PopupMenu::backgroundColourId), juce::Colour (0xFF050505));
    EXPECT_EQ (lnf.findColour (juce::ListBox::backgroundColourId), juce::Colour (0xFF050505));
}

TEST (CustomLookAndFeel1, ButtonsAndBoxesAreWhiteOutlinesOnNothing)
{
    CustomLookAndFeel1 lnf;
    juce::TextButton button;
    button.setSize (80, 30);
    juce::Image image (juce::Image::ARGB, 80, 30, true);
    {
        // The inner scope destroys the Graphics context before the pixels are read.
        juce::Graphics g (image);
        // Red, highlighted and down are passed together to show that no colour or state produces a
        // fill.
        lnf.drawButtonBackground (g, button, juce::Colours::red, true, true);
    }
    EXPECT_EQ (image.getPixelAt (40, 15).getAlpha(), 0) << "no fill, whatever colour or state";
    EXPECT_GT (image.getPixelAt (40, 0).getAlpha(), 150) << "outline along the top";
    EXPECT_GT (image.getPixelAt (40, 0).getRed(), 240);

    juce::ComboBox box;
    box.setSize (100, 30);
    juce::Image boxImage (juce::Image::ARGB, 100, 30, true);
    {
        juce::Graphics g (boxImage);
        // The box is 100 × 30, not pressed, with its button area at x 70, 30 wide and 30 high.
        lnf.drawComboBox (g, 100, 30, false, 70, 0, 30, 30, box);
    }
    // (85, 14) sits near the centre of the button area, where the arrow must be opaque white. (85,
    // 20) lies below the arrow.
    EXPECT_EQ (boxImage.getPixelAt (85, 14).getARGB(), 0xFFFFFFFFu) << "the arrow's body";
    EXPECT_EQ (boxImage.getPixelAt (85, 20).getAlpha(), 0) << "below the arrow";
    EXPECT_EQ (boxImage.getPixelAt (40, 15).getAlpha(), 0);
}

TEST (CustomLookAndFeel, UsesTheDarkGreyAndArialFonts)
{
    CustomLookAndFeel lnf;
    EXPECT_EQ (lnf.findColour (juce::ComboBox::backgroundColourId), juce::Colour (0xFF282828));
    EXPECT_EQ (lnf.findColour (juce::TextButton::buttonColourId), juce::Colour (0xFF282828));
    EXPECT_EQ (lnf.findColour (juce::ToggleButton::tickColourId), juce::Colours::white);

    juce::ComboBox box;
    box.setSize (100, 30);
    // A 30-pixel box and a 30-pixel button both expect an 18-pixel Liberation Sans font. The
    // button's font is not bold.
    EXPECT_FLOAT_EQ (lnf.getComboBoxFont (box).getHeight(), 18.0f);
    EXPECT_EQ (lnf.getComboBoxFont (box).getTypefacePtr()->getName(), "Liberation Sans");
    juce::TextButton button;
    EXPECT_FLOAT_EQ (lnf.getTextButtonFont (button, 30).getHeight(), 18.0f);
    EXPECT_FALSE (lnf.getTextButtonFont (button, 30).isBold());
}
} // namespace
