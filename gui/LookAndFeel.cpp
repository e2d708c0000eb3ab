#include "gui/LookAndFeel.h"

#include "EmbeddedFontsData.h"

#include <cmath>

namespace
{
juce::Typeface::Ptr loadFace (const char* data, int size)
{
    return juce::Typeface::createSystemTypefaceFor (data, (size_t) size);
}

// Each face is decoded once and shared by every font made from it.
const juce::Typeface::Ptr& arialRegular()
{
    static const juce::Typeface::Ptr face = loadFace (EmbeddedFonts::LiberationSansRegular_ttf,
                                                      EmbeddedFonts::LiberationSansRegular_ttfSize);
    return face;
}

const juce::Typeface::Ptr& arialBold()
{
    static const juce::Typeface::Ptr face = loadFace (EmbeddedFonts::LiberationSansBold_ttf,
                                                      EmbeddedFonts::LiberationSansBold_ttfSize);
    return face;
}

const juce::Typeface::Ptr& impact()
{
    static const juce::Typeface::Ptr face = loadFace (EmbeddedFonts::OpenSansCondBold_ttf,
                                                      EmbeddedFonts::OpenSansCondBold_ttfSize);
    return face;
}

juce::Font fontFrom (const juce::Typeface::Ptr& face, float height, int styleFlags)
{
    if (face == nullptr)
        return juce::Font (height, styleFlags);

    // A font built from a typeface keeps it through height changes; the underline flag
    // is the only style that does not pick another face.
    juce::Font font (face);
    font.setHeight (height);
    font.setUnderline ((styleFlags & juce::Font::underlined) != 0);
    return font;
}

juce::Rectangle<float> whole (int width, int height)
{
    return { 0.0f, 0.0f, (float) width, (float) height };
}

// The outlined shape of CustomLookAndFeel1's buttons and combo boxes.
void drawOutlinedBox (juce::Graphics& g, int width, int height)
{
    const auto area = whole (width, height);
    g.setColour (juce::Colour (0x00000000));
    g.fillRoundedRectangle (area, 5.0f);
    g.setColour (juce::Colours::white);
    g.drawRoundedRectangle (area, 5.0f, 2.5f);
}
} // namespace

juce::Font makeArialFont (float height, int styleFlags)
{
    const bool bold = (styleFlags & juce::Font::bold) != 0;
    return fontFrom (bold ? arialBold() : arialRegular(), height, styleFlags);
}

juce::Font makeImpactFont (float height)
{
    return fontFrom (impact(), height, juce::Font::plain);
}

//==============================================================================
LayoutMetrics::LayoutMetrics (int width)
{
    const double s = width / 980.0;
    const auto R = [s] (double v) { return juce::roundToInt (v * s); };

    nameFieldBounds = { R (328), R (27), R (327), R (44) };
    previousBounds = { R (328), R (2), R (20), R (22) };
    separatorBounds = { R (328) + R (20), R (2), R (10), R (22) };
    nextBounds = { R (328) + R (20) + R (10), R (2), R (20), R (22) };
    saveBounds = { R (655) - R (74) - R (12) - R (50), R (2), R (50), R (22) };
    saveSeparatorBounds = { R (655) - R (74) - R (12), R (2), R (12), R (22) };
    deleteBounds = { R (655) - R (74), R (2), R (74), R (22) };
    actionBounds = deleteBounds;
    linkFontHeight = (float) (18.0 * s);
    arrowFontHeight = (float) (26.1 * s);
    nameFontHeight = (float) (20.0 * s);
    nameCornerRadius = (float) (5.0 * s);
}

std::unique_ptr<juce::Drawable> makeFolderIcon()
{
    juce::Path outline;
    outline.startNewSubPath (0.6f, 2.0f);
    outline.lineTo (4.0f, 2.0f);
    outline.lineTo (5.0f, 3.3f);
    outline.lineTo (9.4f, 3.3f);
    outline.lineTo (9.4f, 8.0f);
    outline.lineTo (0.6f, 8.0f);
    outline.closeSubPath();

    auto icon = std::make_unique<juce::DrawablePath>();
    icon->setPath (outline);
    icon->setFill (juce::Colour (0x00000000));
    icon->setStrokeFill (juce::Colour (0xFF9A9A9A));
    icon->setStrokeType (juce::PathStrokeType (0.8f));
    return icon;
}

//==============================================================================
CustomLookAndFeel1::CustomLookAndFeel1()
{
    setColour (juce::ComboBox::backgroundColourId, juce::Colour (0x00000000));
    setColour (juce::TextButton::buttonColourId, juce::Colour (0x00000000));
    setColour (juce::PopupMenu::backgroundColourId, juce::Colour (0xFF050505));
    setColour (juce::ListBox::backgroundColourId, juce::Colour (0xFF050505));
}

void CustomLookAndFeel1::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&, bool, bool)
{
    drawOutlinedBox (g, button.getWidth(), button.getHeight());
}

juce::Font CustomLookAndFeel1::getTextButtonFont (juce::TextButton&, int buttonHeight)
{
    return makeArialFont ((float) buttonHeight * 0.55f, juce::Font::bold);
}

juce::Font CustomLookAndFeel1::getPopupMenuFont()
{
    return makeArialFont (0.6f * lastComboBoxHeight, juce::Font::bold);
}

void CustomLookAndFeel1::drawComboBox (juce::Graphics& g, int width, int height, bool, int buttonX, int buttonY,
                                       int buttonW, int buttonH, juce::ComboBox&)
{
    drawOutlinedBox (g, width, height);

    const auto bx = (float) buttonX, by = (float) buttonY, bw = (float) buttonW, bh = (float) buttonH;
    juce::Path arrow;
    arrow.addTriangle (bx + 0.3f * bw, by + 0.4f * bh, bx + 0.7f * bw, by + 0.4f * bh, bx + 0.5f * bw, by + 0.6f * bh);
    g.setColour (juce::Colours::white);
    g.fillPath (arrow);
}

juce::Font CustomLookAndFeel1::getComboBoxFont (juce::ComboBox& box)
{
    lastComboBoxHeight = (float) box.getHeight();
    return makeArialFont ((float) box.getHeight() * 0.7f, juce::Font::bold);
}

juce::Font CustomLookAndFeel1::getLabelFont (juce::Label&)
{
    return makeArialFont (16.0f);
}

//==============================================================================
juce::Font ShadowedLabelLookAndFeel::getLabelFont (juce::Label& label)
{
    auto font = label.getFont();
    if (isSmallScale && label.getText().trim() == "COMPRESSOR")
        font.setHeight (font.getHeight() - 2.0f); // JUCE keeps heights within 0.1 .. 10000
    return font;
}

void ShadowedLabelLookAndFeel::drawLabel (juce::Graphics& g, juce::Label& label)
{
    g.fillAll (label.findColour (juce::Label::backgroundColourId));

    if (! label.isBeingEdited())
    {
        const float alpha = label.isEnabled() ? 1.0f : 0.5f;
        const auto font = getLabelFont (label);
        const auto textArea = getLabelBorderSize (label).subtractedFrom (label.getLocalBounds());
        const int maxLines = juce::jmax (1, (int) ((float) textArea.getHeight() / font.getHeight()));
        g.setFont (font);

        if (label.getText().isNotEmpty())
        {
            juce::GlyphArrangement glyphs;
            glyphs.addFittedText (font, label.getText(), (float) textArea.getX(), (float) textArea.getY(),
                                  (float) textArea.getWidth(), (float) textArea.getHeight(),
                                  label.getJustificationType(), maxLines, label.getMinimumHorizontalScale());
            juce::Path shadow;
            glyphs.createPath (shadow);

            // Offset along 120 degrees: down and to the right.
            const float d = 0.0875f * font.getHeight();
            const float angle = juce::degreesToRadians (120.0f);
            shadow.applyTransform (juce::AffineTransform::translation (-std::cos (angle) * d, std::sin (angle) * d));
            g.setColour (juce::Colours::black.withAlpha (0.7f * alpha));
            g.fillPath (shadow);
        }

        g.setColour (label.findColour (juce::Label::textColourId).withMultipliedAlpha (alpha));
        g.drawFittedText (label.getText(), textArea, label.getJustificationType(), maxLines,
                          label.getMinimumHorizontalScale());
        g.setColour (label.findColour (juce::Label::outlineColourId).withMultipliedAlpha (alpha));
    }
    else if (label.isEnabled())
    {
        g.setColour (label.findColour (juce::Label::outlineColourId));
    }

    g.drawRect (label.getLocalBounds());
}

//==============================================================================
CustomLookAndFeel::CustomLookAndFeel()
{
    setColour (juce::ComboBox::backgroundColourId, juce::Colour (0xFF282828));
    setColour (juce::PopupMenu::backgroundColourId, juce::Colour (0xFF282828));
    setColour (juce::TextButton::buttonColourId, juce::Colour (0xFF282828));
    setColour (juce::ListBox::backgroundColourId, juce::Colour (0xFF282828));
    setColour (juce::ToggleButton::tickColourId, juce::Colours::white);
}

juce::Font CustomLookAndFeel::getTextButtonFont (juce::TextButton&, int buttonHeight)
{
    return makeArialFont ((float) buttonHeight * 0.6f);
}

void CustomLookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool highlighted, bool down)
{
    g.setFont (makeArialFont (15.0f));
    juce::LookAndFeel_V4::drawToggleButton (g, button, highlighted, down);
}

juce::Font CustomLookAndFeel::getPopupMenuFont()
{
    return makeArialFont (0.6f * fontBase);
}

juce::Font CustomLookAndFeel::getComboBoxFont (juce::ComboBox& box)
{
    return makeArialFont ((float) box.getHeight() * 0.6f);
}
