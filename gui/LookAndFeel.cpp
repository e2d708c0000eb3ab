/*
 * Turns three embedded font files into shared typefaces and builds every font from them, so text
 * measures the same whatever the system has installed. On Linux, fontForText checks a text against
 * the embedded face's own character map (FaceCoverage, read with FreeType) and, when a drawn
 * character is absent, swaps in a system face that systemFaceFor picks through fontconfig and
 * caches per font file and per text. The rest scales the 980-pixel strip layout, draws the folder
 * icon and implements the three look-and-feel classes. CustomLookAndFeel1's popup font depends on
 * getComboBoxFont having run first, since only that call records the combo box height it is based
 * on.
 */
#include "gui/LookAndFeel.h"

#include "EmbeddedFontsData.h"

#include <cmath>
#include <map>

#if JUCE_LINUX
  #include <fontconfig/fontconfig.h>
  #include <ft2build.h>
  #include FT_FREETYPE_H
#endif

namespace
{
// The typeface reads the font data from memory; fontFrom copes with a null result by falling back
// to a default font.
juce::Typeface::Ptr loadFace (const char* data, int size)
{
    return juce::Typeface::createSystemTypefaceFor (data, (size_t) size);
}

// Each face is decoded once and shared by every font made from it.
const juce::Typeface::Ptr& arialRegular()
{
    // The pointer held here is also the identity that coverageOf and fontForText compare against
    // to recognise an embedded face.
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
    // With no embedded face the default font at this height and with these style flags is used
    // instead.
    if (face == nullptr)
        return juce::Font (height, styleFlags);

    // A font built from a typeface keeps it through height changes; the underline flag
    // is the only style that does not pick another face.
    juce::Font font (face);
    font.setHeight (height);
    // Bold and italic flags are dropped here; the caller has already picked the face that carries
    // the weight.
    font.setUnderline ((styleFlags & juce::Font::underlined) != 0);
    return font;
}

#if JUCE_LINUX
/** Which characters one embedded face has, read from its own character map. */
class FaceCoverage
{
public:
    FaceCoverage (const char* data, int size)
    {
        // If FreeType cannot start, face stays null and has() then reports every character as
        // present, so no system fallback happens.
        if (FT_Init_FreeType (&library) != 0)
        {
            library = nullptr;
            return;
        }
        // A memory face reads straight from the buffer, which must outlive it; the embedded arrays
        // do.
        if (FT_New_Memory_Face (library, reinterpret_cast<const FT_Byte*> (data), (FT_Long) size, 0, &face) != 0)
            face = nullptr;
    }
    ~FaceCoverage()
    {
        if (face != nullptr)
            FT_Done_Face (face);
        if (library != nullptr)
            FT_Done_FreeType (library);
    }
    FaceCoverage (const FaceCoverage&) = delete;
    FaceCoverage& operator= (const FaceCoverage&) = delete;

    // Glyph index 0 means the character map has no entry for `c`.
    bool has (juce::juce_wchar c) const { return face == nullptr || FT_Get_Char_Index (face, (FT_ULong) c) != 0; }

private:
    FT_Library library = nullptr;
    FT_Face face = nullptr;
};

// Any typeface other than the three embedded ones yields null, and fontForText then returns the
// font untouched.
const FaceCoverage* coverageOf (const juce::Typeface* typeface)
{
    static const FaceCoverage regular (EmbeddedFonts::LiberationSansRegular_ttf, EmbeddedFonts::LiberationSansRegular_ttfSize);
    static const FaceCoverage bold (EmbeddedFonts::LiberationSansBold_ttf, EmbeddedFonts::LiberationSansBold_ttfSize);
    static const FaceCoverage condensed (EmbeddedFonts::OpenSansCondBold_ttf, EmbeddedFonts::OpenSansCondBold_ttfSize);
    if (typeface == nullptr)
        return nullptr;
    if (typeface == arialRegular().get())
        return &regular;
    if (typeface == arialBold().get())
        return &bold;
    if (typeface == impact().get())
        return &condensed;
    return nullptr;
}

bool isDrawn (juce::juce_wchar c)
{
    // Whitespace, control codes below 0x20, the zero-width joiner and the variation selectors FE00
    // to FE0F have no glyph of their own, so their absence never forces a fallback.
    return ! juce::CharacterFunctions::isWhitespace (c) && c >= 0x20 && c != 0x200d && ! (c >= 0xfe00 && c <= 0xfe0f);
}

/** The system font file fontconfig holds best for every drawn character of `text`: a
    sans-serif outline face (colour bitmap faces draw nothing here), at the weight asked. */
juce::Typeface::Ptr systemFaceFor (const juce::String& text, bool bold)
{
    // One face per font file, read once; the answer for each text is kept too.
    static std::map<juce::String, juce::Typeface::Ptr> faces, answers;
    // The weight prefix keeps the regular and bold answers apart: "r:Lead" and "b:Lead" are
    // separate entries.
    const auto key = juce::String (bold ? "b:" : "r:") + text;
    // Null answers are cached too, so a text with no usable system face is not searched for again.
    if (auto known = answers.find (key); known != answers.end())
        return known->second;

    juce::Typeface::Ptr result;
    // If fontconfig cannot start, result stays null and that null is cached.
    if (FcInit())
    {
        auto* needed = FcCharSetCreate();
        int count = 0;
        for (auto c : text)
            if (isDrawn (c))
                count += FcCharSetAddChar (needed, (FcChar32) c) ? 1 : 0;

        // The pattern asks for a sans-serif outline face at the wanted weight that contains the
        // needed characters.
        auto* pattern = FcPatternCreate();
        FcPatternAddString (pattern, FC_FAMILY, reinterpret_cast<const FcChar8*> ("sans-serif"));
        FcPatternAddCharSet (pattern, FC_CHARSET, needed);
        FcPatternAddBool (pattern, FC_OUTLINE, FcTrue);
        FcPatternAddInteger (pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
        // The config and default substitutions must run before sorting, or the match ignores the
        // user's configuration and default values.
        FcConfigSubstitute (nullptr, pattern, FcMatchPattern);
        FcDefaultSubstitute (pattern);

        FcResult outcome = FcResultNoMatch;
        // With trimming off, FcFontSort returns every font in order of closeness; it returns null
        // on failure, leaving result null.
        if (auto* sorted = FcFontSort (nullptr, pattern, FcFalse, nullptr, &outcome))
        {
            juce::String bestFile;
            int bestCount = 0;
            // The scan stops as soon as one candidate covers all counted characters; otherwise it
            // keeps the best. Needing 3 characters, with the first candidate covering 2 and the
            // second 3, the second wins and the loop ends.
            for (int i = 0; i < sorted->nfont && bestCount < count; ++i)
            {
                auto* candidate = sorted->fonts[i];
                FcChar8* file = nullptr;
                FcCharSet* has = nullptr;
                // A candidate that lacks the colour or outline property counts as a non-colour
                // outline face.
                FcBool colour = FcFalse, outline = FcTrue;
                int index = 0;
                FcPatternGetBool (candidate, FC_COLOR, 0, &colour);
                FcPatternGetBool (candidate, FC_OUTLINE, 0, &outline);
                FcPatternGetInteger (candidate, FC_INDEX, 0, &index);
                // JUCE reads the first face of a file.
                if (colour || ! outline || index != 0 || FcPatternGetString (candidate, FC_FILE, 0, &file) != FcResultMatch
                    || FcPatternGetCharSet (candidate, FC_CHARSET, 0, &has) != FcResultMatch)
                    continue;
                const auto covered = (int) FcCharSetIntersectCount (needed, has);
                // Strictly greater, so on equal coverage the candidate earlier in fontconfig's
                // order is kept.
                if (covered > bestCount)
                {
                    bestCount = covered;
                    bestFile = juce::String::fromUTF8 (reinterpret_cast<const char*> (file));
                }
            }
            FcFontSetDestroy (sorted);

            // bestFile stays empty when no candidate covers any needed character, and the answer
            // is then null.
            if (bestFile.isNotEmpty())
            {
                // Keyed by file path, so different texts resolved to the same file share one
                // typeface; a failed load leaves a null entry that the next new text retries.
                auto& face = faces[bestFile];
                if (face == nullptr)
                {
                    juce::MemoryBlock bytes;
                    if (juce::File (bestFile).loadFileAsData (bytes))
                        face = juce::Typeface::createSystemTypefaceFor (bytes.getData(), bytes.getSize());
                }
                result = face;
            }
        }
        FcPatternDestroy (pattern);
        FcCharSetDestroy (needed);
    }
    answers[key] = result;
    return result;
}
#endif

juce::Rectangle<float> whole (int width, int height)
{
    return { 0.0f, 0.0f, (float) width, (float) height };
}

// The outlined shape of CustomLookAndFeel1's buttons and combo boxes.
void drawOutlinedBox (juce::Graphics& g, int width, int height)
{
    const auto area = whole (width, height);
    // The fill colour has zero alpha, so only the white 2.5-pixel outline with 5-pixel corners
    // shows.
    g.setColour (juce::Colour (0x00000000));
    g.fillRoundedRectangle (area, 5.0f);
    g.setColour (juce::Colours::white);
    g.drawRoundedRectangle (area, 5.0f, 2.5f);
}
} // namespace

juce::Font makeArialFont (float height, int styleFlags)
{
    // Only the bold flag picks the face; fontFrom then keeps underline and drops the rest.
    const bool bold = (styleFlags & juce::Font::bold) != 0;
    return fontFrom (bold ? arialBold() : arialRegular(), height, styleFlags);
}

juce::Font makeImpactFont (float height)
{
    return fontFrom (impact(), height, juce::Font::plain);
}

juce::Font fontForText (const juce::Font& font, const juce::String& text)
{
#if JUCE_LINUX
    const auto* coverage = coverageOf (font.getTypefacePtr().get());
    if (coverage == nullptr)
        return font;
    bool covered = true;
    // Every drawn character must be in the face's map; an empty text counts as covered.
    for (auto c : text)
        covered = covered && (! isDrawn (c) || coverage->has (c));
    if (covered)
        return font;

    // Any embedded face other than the regular one, the condensed bold face included, asks for a
    // bold system face.
    const bool bold = font.getTypefacePtr() != arialRegular();
    auto face = systemFaceFor (text, bold);
    if (face == nullptr)
        return font;
    // Only height and underline carry over to the system font.
    juce::Font system (face);
    system.setHeight (font.getHeight());
    system.setUnderline (font.isUnderlined());
    return system;
#else
    return font;
#endif
}

//==============================================================================
LayoutMetrics::LayoutMetrics (int width)
{
    // At a 735-pixel width, s is 0.75, so R (328) = 246 and R (20) = 15.
    const double s = width / 980.0;
    const auto R = [s] (double v) { return juce::roundToInt (v * s); };

    nameFieldBounds = { R (328), R (27), R (327), R (44) };
    previousBounds = { R (328), R (2), R (20), R (22) };
    // Positions are sums of rounded widths, so the pieces abut exactly: at 0.75 the separator
    // starts at 261 and next at 269.
    separatorBounds = { R (328) + R (20), R (2), R (10), R (22) };
    nextBounds = { R (328) + R (20) + R (10), R (2), R (20), R (22) };
    // Built leftward from the right edge: at 0.75, R (655) = 491, so delete starts at 435, its
    // separator at 426 and save at 388.
    saveBounds = { R (655) - R (74) - R (12) - R (50), R (2), R (50), R (22) };
    saveSeparatorBounds = { R (655) - R (74) - R (12), R (2), R (12), R (22) };
    deleteBounds = { R (655) - R (74), R (2), R (74), R (22) };
    // The action slot occupies the same place as the delete link.
    actionBounds = deleteBounds;
    linkFontHeight = (float) (18.0 * s);
    arrowFontHeight = (float) (26.1 * s);
    nameFontHeight = (float) (20.0 * s);
    nameCornerRadius = (float) (5.0 * s);
}

std::unique_ptr<juce::Drawable> makeFolderIcon()
{
    juce::Path outline;
    // The outline lies inside a 10-unit box and is drawn hollow with a 0.8-unit grey stroke.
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
    // Transparent backgrounds leave the outline drawn by drawOutlinedBox as the only visible
    // shape.
    setColour (juce::ComboBox::backgroundColourId, juce::Colour (0x00000000));
    setColour (juce::TextButton::buttonColourId, juce::Colour (0x00000000));
    setColour (juce::PopupMenu::backgroundColourId, juce::Colour (0xFF050505));
    setColour (juce::ListBox::backgroundColourId, juce::Colour (0xFF050505));
}

// The colour and the highlighted and pressed states are ignored, so every state looks the same.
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
    // lastComboBoxHeight is only updated by getComboBoxFont: after a 30-pixel box was measured,
    // the popup text is 18 pixels.
    return makeArialFont (0.6f * lastComboBoxHeight, juce::Font::bold);
}

void CustomLookAndFeel1::drawComboBox (juce::Graphics& g, int width, int height, bool, int buttonX, int buttonY,
                                       int buttonW, int buttonH, juce::ComboBox&)
{
    drawOutlinedBox (g, width, height);

    const auto bx = (float) buttonX, by = (float) buttonY, bw = (float) buttonW, bh = (float) buttonH;
    juce::Path arrow;
    // A downward triangle over 30 to 70 percent of the arrow area's width and 40 to 60 percent of
    // its height.
    arrow.addTriangle (bx + 0.3f * bw, by + 0.4f * bh, bx + 0.7f * bw, by + 0.4f * bh, bx + 0.5f * bw, by + 0.6f * bh);
    g.setColour (juce::Colours::white);
    g.fillPath (arrow);
}

juce::Font CustomLookAndFeel1::getComboBoxFont (juce::ComboBox& box)
{
    // Recorded for getPopupMenuFont, which has no box to measure.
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
    // trim() lets a caption padded with spaces still match.
    if (isSmallScale && label.getText().trim() == "COMPRESSOR")
        font.setHeight (font.getHeight() - 2.0f); // JUCE keeps heights within 0.1 .. 10000
    // Passed through fontForText so that captions with characters the embedded faces lack still
    // draw.
    return fontForText (font, label.getText());
}

void ShadowedLabelLookAndFeel::drawLabel (juce::Graphics& g, juce::Label& label)
{
    g.fillAll (label.findColour (juce::Label::backgroundColourId));

    if (! label.isBeingEdited())
    {
        const float alpha = label.isEnabled() ? 1.0f : 0.5f;
        const auto font = getLabelFont (label);
        const auto textArea = getLabelBorderSize (label).subtractedFrom (label.getLocalBounds());
        // The number of whole lines that fit, never below one: a 40-pixel area with an 18-pixel
        // font allows 2.
        const int maxLines = juce::jmax (1, (int) ((float) textArea.getHeight() / font.getHeight()));
        g.setFont (font);

        if (label.getText().isNotEmpty())
        {
            juce::GlyphArrangement glyphs;
            // The shadow comes from a layout made with the same area, justification, line count
            // and scale as the text drawn below, so the two line up.
            glyphs.addFittedText (font, label.getText(), (float) textArea.getX(), (float) textArea.getY(),
                                  (float) textArea.getWidth(), (float) textArea.getHeight(),
                                  label.getJustificationType(), maxLines, label.getMinimumHorizontalScale());
            juce::Path shadow;
            glyphs.createPath (shadow);

            // Offset along 120 degrees: down and to the right.
            const float d = 0.0875f * font.getHeight();
            const float angle = juce::degreesToRadians (120.0f);
            // cos 120 degrees is -0.5 and sin is 0.866, so at a 20-pixel font (d = 1.75) the
            // shadow moves 0.875 px right and 1.52 px down.
            shadow.applyTransform (juce::AffineTransform::translation (-std::cos (angle) * d, std::sin (angle) * d));
            // The shadow is drawn first so the text covers it; a disabled label halves its opacity
            // as well.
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

    // The border is drawn in every state, in whatever colour was set last.
    g.drawRect (label.getLocalBounds());
}

//==============================================================================
CustomLookAndFeel::CustomLookAndFeel()
{
    // Unlike CustomLookAndFeel1, these backgrounds are opaque dark grey.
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
    // With fontBase at 25, popup text is 15 pixels.
    return makeArialFont (0.6f * fontBase);
}

juce::Font CustomLookAndFeel::getComboBoxFont (juce::ComboBox& box)
{
    // 0.6 of the box height in the regular face, where CustomLookAndFeel1 uses 0.7 in bold.
    return makeArialFont ((float) box.getHeight() * 0.6f);
}
