#pragma once

// The editor's shared drawing vocabulary: fonts, the scaled strip layout, the folder
// icon and the three look-and-feel classes. Message thread only.
//
// "Arial" and "Impact" are not installed on every system, so both faces travel with
// the product: Liberation Sans (metric-compatible with Arial) stands in for Arial and
// Open Sans Condensed Bold, a bold condensed face with lower case, for Impact. Every font made here carries its embedded typeface, so text
// measures and draws the same on every machine, with or without system fonts; only a
// text holding characters those faces lack is drawn with a system font (fontForText).

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

/** The Arial face (embedded Liberation Sans) at `height`; `styleFlags` may add
    juce::Font::bold, which picks the bold face. */
juce::Font makeArialFont (float height, int styleFlags = juce::Font::plain);

/** The Impact face (embedded Open Sans Condensed Bold) at `height`. */
juce::Font makeImpactFont (float height);

/** `font` when its face has every character of `text`; otherwise a system font of the
    same height that has them (a preset named "日本語のプリセット" or "Lead 🎸 Tone"), found
    by fontconfig, so no character is drawn as the empty box of a missing glyph. Latin
    texts keep the embedded faces. Colour emoji faces draw nothing through JUCE, so an
    outline face with the symbol is taken (Symbola, DejaVu). */
juce::Font fontForText (const juce::Font& font, const juce::String& text);

/** Sizes of the preset strip and the impulse-response strip for a component `width`
    pixels wide: every value is the unscaled 980-pixel layout times width / 980, rounded
    to whole pixels. */
struct LayoutMetrics
{
    explicit LayoutMetrics (int width);

    juce::Rectangle<int> nameFieldBounds;
    juce::Rectangle<int> previousBounds;
    juce::Rectangle<int> separatorBounds;
    juce::Rectangle<int> nextBounds;
    juce::Rectangle<int> saveBounds;
    juce::Rectangle<int> saveSeparatorBounds;
    juce::Rectangle<int> deleteBounds;
    juce::Rectangle<int> actionBounds;
    float linkFontHeight = 0;
    float arrowFontHeight = 0;
    float nameFontHeight = 0;
    float nameCornerRadius = 0;
};

/** The folder outline drawn beside the sub-menus of the preset and impulse-response menus. */
std::unique_ptr<juce::Drawable> makeFolderIcon();

/** Plain outlined buttons and combo boxes: the central panel's text buttons, the
    processor's impulse-response boxes and the standalone settings dialog. */
class CustomLookAndFeel1 : public juce::LookAndFeel_V4
{
public:
    CustomLookAndFeel1();

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    juce::Font getPopupMenuFont() override;
    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                       int buttonW, int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;
    juce::Font getLabelFont (juce::Label&) override;

    /** Height of the last combo box whose font was asked for; a popup opened before any
        box measured its font uses the height of a typical 25-pixel box. */
    float lastComboBoxHeight = 25.0f;
};

/** The large knob's caption and value labels: text with a soft drop shadow. */
class ShadowedLabelLookAndFeel : public juce::LookAndFeel_V4
{
public:
    void drawLabel (juce::Graphics&, juce::Label&) override;
    juce::Font getLabelFont (juce::Label&) override;

    /** True only at the smallest window size: the long caption "COMPRESSOR" is then
        drawn 2 pixels smaller. The central panel sets it on every layout. */
    bool isSmallScale = false;
};

/** The central panel's own look-and-feel, inherited by the children that set none. */
class CustomLookAndFeel : public juce::LookAndFeel_V4
{
public:
    CustomLookAndFeel();

    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    void drawToggleButton (juce::Graphics&, juce::ToggleButton&, bool shouldDrawButtonAsHighlighted,
                           bool shouldDrawButtonAsDown) override;
    juce::Font getPopupMenuFont() override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;

    /** Base of the popup-menu font (0.6 of it); nothing changes it. */
    float fontBase = 25.0f;
};
