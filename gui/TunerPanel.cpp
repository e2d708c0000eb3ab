/*
 * Implements the tuner's image button and the tuner overlay. The overlay only draws the copies its
 * owner hands to `showReading`, and it lays everything out as fractions of its own width and
 * height. The reference label runs a cycle on each edit: the entry is parsed and clamped, reported
 * through `onReferenceChange`, and then rewritten in its canonical form. The label is refreshed
 * from the owner's value only while the user is not typing in it.
 */
#include "gui/TunerPanel.h"

#include "processor/EmbeddedResources.h"

#include <cmath>

namespace Gui
{
namespace
{
/** Nearest integer, halves away from zero, for any float (huge values are clamped first). */
int roundAwayFromZero (float value) noexcept
{
    // NaN and infinities would make `lround` undefined, so they read as 0.
    if (! std::isfinite (value))
        return 0;
    // Clamping to ±1e6 keeps the result within int range; `lround` rounds halves away from zero,
    // so 2.5 gives 3, -2.5 gives -3 and 441.6 gives 442.
    return (int) std::lround (juce::jlimit (-1.0e6, 1.0e6, (double) value));
}

juce::Rectangle<int> truncated (float x, float y, float w, float h)
{
    // The casts cut toward zero, so 10.9 becomes 10; the layout rectangles rely on this rather
    // than on rounding.
    return { (int) x, (int) y, (int) w, (int) h };
}

const juce::Colour transparent (0x00000000);
const juce::Colour needleInTune (0xFF56F97C);
const juce::Colour needleOutOfTune (0xFFF5A623);
} // namespace

//==============================================================================
TunerButton::TunerButton()
    : juce::Button ("TunerButton"),
      normalImage (juce::ImageCache::getFromMemory (EmbeddedResources::tuner_png, EmbeddedResources::tuner_pngSize)),
      hoverImage (
          juce::ImageCache::getFromMemory (EmbeddedResources::tunerhover_png, EmbeddedResources::tunerhover_pngSize))
{
}

TunerButton::~TunerButton() = default;

void TunerButton::mouseEnter (const juce::MouseEvent& event)
{
    // The base handler runs first so that Button's own over/down state stays correct; `isHovered`
    // only picks which image is drawn.
    juce::Button::mouseEnter (event);
    isHovered = true;
    repaint();
}

void TunerButton::mouseExit (const juce::MouseEvent& event)
{
    juce::Button::mouseExit (event);
    isHovered = false;
    repaint();
}

void TunerButton::paintButton (juce::Graphics& g, bool, bool shouldDrawButtonAsDown)
{
    const auto& image = isHovered ? hoverImage : normalImage;
    // When an embedded image fails to load, the button draws nothing rather than an empty image.
    if (! image.isValid())
        return;
    // A held press dims the image to 60 % opacity.
    g.setOpacity (shouldDrawButtonAsDown ? 0.6f : 1.0f);
    g.drawImageWithin (image, 0, 0, getWidth(), getHeight(), juce::RectanglePlacement::stretchToFit);
}

//==============================================================================
TunerPanel::TunerPanel()
{
    // Every background and outline colour is made transparent, so only the white "X" shows.
    closeButton.setColour (juce::TextButton::buttonColourId, transparent);
    closeButton.setColour (juce::TextButton::buttonOnColourId, transparent);
    closeButton.setColour (juce::ComboBox::outlineColourId, transparent);
    closeButton.setColour (juce::TextButton::textColourOffId, juce::Colours::white);
    closeButton.setColour (juce::TextButton::textColourOnId, juce::Colours::white);
    closeButton.onClick = [this]
    {
        // An unset callback makes the click do nothing.
        if (onClose)
            onClose();
    };
    addAndMakeVisible (closeButton);

    // Edited on a single click; leaving the field keeps what was typed.
    referenceLabel.setEditable (true, false, false);
    referenceLabel.setJustificationType (juce::Justification::centredRight);
    referenceLabel.setColour (juce::Label::backgroundColourId, transparent);
    referenceLabel.setColour (juce::Label::outlineColourId, transparent);
    referenceLabel.setColour (juce::Label::textColourId, juce::Colours::white.withAlpha ((juce::uint8) 115));
    referenceLabel.setColour (juce::Label::backgroundWhenEditingColourId, juce::Colour (0xFF222222));
    referenceLabel.setColour (juce::Label::textWhenEditingColourId, juce::Colours::white);
    // This fires when an edit is committed, not on every keystroke.
    referenceLabel.onTextChange = [this] { referenceEntered(); };
    addAndMakeVisible (referenceLabel);

    // The panel starts hidden; the owner shows it.
    setVisible (false);
}

TunerPanel::~TunerPanel() = default;

juce::String TunerPanel::referenceText (float hz) { return "A= " + juce::String (roundAwayFromZero (hz)) + " Hertz"; }

float TunerPanel::referenceFromEntry (const juce::String& entry)
{
    // Only digits and dots survive, so the label's own text "A= 442 Hertz" reads back as 442, and
    // "4.4.2" reads as 4.4 because parsing stops at the second dot.
    const auto number = entry.retainCharacters ("0123456789.").getDoubleValue();
    // An entry of 450 becomes 448, while 4.4, or an empty entry read as 0, becomes 432.
    return (float) juce::jlimit ((double) lowestReference, (double) highestReference, number);
}

void TunerPanel::referenceEntered()
{
    const auto hz = referenceFromEntry (referenceLabel.getText());
    // The owner hears the clamped value and never the raw entry.
    if (onReferenceChange)
        onReferenceChange (hz);
    // Rewriting without a notification keeps this from firing `onTextChange` again; typing 450
    // leaves "A= 448 Hertz" in the label.
    referenceLabel.setText (referenceText (hz), juce::dontSendNotification);
}

void TunerPanel::showReading (const TunerReading& latest, float reference)
{
    reading = latest;
    referencePitch = reference;
    // This skips the rewrite while the user is typing, so an incoming reading does not overwrite
    // their entry.
    if (! referenceLabel.isBeingEdited())
        referenceLabel.setText (referenceText (reference), juce::dontSendNotification);
    repaint();
}

juce::String TunerPanel::getNoteText() const
{
    return reading.hasNote ? TunerPitchDetector::noteName (reading.note) : juce::String ("--");
}

juce::String TunerPanel::getCentsText() const
{
    if (! reading.hasNote)
        return "-- Cents";
    // The value is clamped to the scale's ±50 before rounding, so a reading of 73 cents shows as
    // "+50 Cents".
    const auto cents = roundAwayFromZero (juce::jlimit (-50.0f, 50.0f, reading.cents));
    // Only positive values get a "+"; 12.4 gives "+12 Cents", and -0.4 rounds to "0 Cents" with no
    // sign.
    return (cents > 0 ? "+" : "") + juce::String (cents) + " Cents";
}

juce::String TunerPanel::getHertzText() const
{
    if (! reading.hasNote)
        return "-- Hertz";
    // A frequency of 110.5 Hz shows as "111 Hertz" because halves round away from zero.
    return juce::String (roundAwayFromZero (reading.frequency)) + " Hertz";
}

void TunerPanel::resized()
{
    const auto W = (float) getWidth(), H = (float) getHeight();
    // The close button is square, at least 18 pixels or a tenth of the height, so H = 300 gives
    // 30. Its right edge sits 3.5 % of the width in from the panel's edge.
    const int c = juce::jmax (18, (int) (0.1f * H));
    const auto right = W - 0.035f * W;
    closeButton.setBounds ((int) (right - (float) c), (int) (0.015f * H), c, c);

    referenceLabel.setFont (juce::Font (0.05f * H));
    // The reference label takes the right 24 % of the inner width, near the bottom at 90 % of the
    // height, and is right-aligned.
    referenceLabel.setBounds (truncated (right - 0.24f * W, 0.9f * H, 0.24f * W, 0.07f * H));
}

void TunerPanel::paint (juce::Graphics& g)
{
    const auto W = (float) getWidth(), H = (float) getHeight();
    // The same 3.5 % side padding as in `resized` frames the title, scale and labels.
    const auto pad = 0.035f * W, iw = W - 2.0f * pad;

    // Background and border.
    g.setColour (juce::Colours::black);
    g.fillRoundedRectangle (0.0f, 0.0f, W, H, 8.0f);
    g.setColour (juce::Colour (0xFF2E2E2E));
    g.drawRoundedRectangle (0.5f, 0.5f, juce::jmax (W - 1.0f, 0.0f), juce::jmax (H - 1.0f, 0.0f), 8.0f, 1.0f);

    // Title.
    g.setColour (juce::Colours::white);
    g.setFont (juce::Font (0.075f * H, juce::Font::bold));
    g.drawText ("TUNER", truncated (pad, 0.02f * H, iw, 0.1f * H), juce::Justification::centred);

    // Note.
    g.setColour (reading.hasNote ? juce::Colours::white : juce::Colours::white.withAlpha (0.5f));
    g.setFont (juce::Font (0.26f * H, juce::Font::bold));
    g.drawText (getNoteText(), truncated ((W - 0.42f * W) / 2.0f, 0.15f * H, 0.42f * W, 0.3f * H),
                juce::Justification::centred);

    // Scale bar.
    const auto y0 = 0.5f * H, bh = 0.14f * H;
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xFF3A3A3A), pad, y0, juce::Colour (0xFF1E1E1E), pad,
                                             y0 + bh, false));
    g.fillRoundedRectangle (pad, y0, iw, bh, 4.0f);
    g.setColour (juce::Colour (0xFF4A4A4A));
    g.drawRoundedRectangle (pad, y0, iw, bh, 4.0f, 1.0f);

    // Ticks: the centre and the quarter marks.
    g.setColour (juce::Colours::white.withAlpha (0.3f));
    // The centre tick is drawn longer than the two quarter ticks at ±25 cents.
    g.fillRect (juce::Rectangle<float> (pad + 0.5f * iw - 0.75f, y0 + 0.12f * bh, 1.5f, 0.76f * bh));
    for (const auto f : { 0.25f, 0.75f })
        g.fillRect (juce::Rectangle<float> (pad + f * iw - 0.75f, y0 + 0.28f * bh, 1.5f, 0.44f * bh));

    // Needle.
    if (showsNeedle())
    {
        const auto c = juce::jlimit (-50.0f, 50.0f, reading.cents);
        // The needle maps -50..+50 cents linearly onto the scale. With pad = 14 and iw = 400, -25
        // cents gives x = 114, on the left quarter tick.
        const auto x = (c + 50.0f) / 100.0f * iw + pad;
        // Readings within ±5 cents of the note draw the needle in `needleInTune`; anything farther
        // out uses `needleOutOfTune`.
        g.setColour (std::abs (c) <= 5.0f ? needleInTune : needleOutOfTune);
        g.fillRoundedRectangle (x - 2.0f, y0 + 0.1f * bh, 4.0f, 0.8f * bh, 1.5f);
    }

    // Scale labels.
    g.setColour (juce::Colours::white.withAlpha (0.45f));
    g.setFont (juce::Font (0.039f * H));
    const auto labelY = y0 + bh + 0.005f * H;
    g.drawText ("-50 Cents", truncated (pad, labelY, 0.4f * iw, 0.07f * H), juce::Justification::centredLeft);
    g.drawText ("+50 Cents", truncated (pad + 0.6f * iw, labelY, 0.4f * iw, 0.07f * H),
                juce::Justification::centredRight);

    // Read-outs.
    const auto rw = 0.34f * W, rx = (W - rw) / 2.0f, ry = 0.72f * H, rh = 0.2f * H;
    g.setColour (juce::Colours::white);
    g.setFont (juce::Font (0.064f * H));
    // The cents line sits in the upper part of the read-out box and the hertz line, in a smaller
    // font, in its lower half.
    g.drawText (getCentsText(), truncated (rx, ry + 0.08f * rh, rw, 0.44f * rh), juce::Justification::centred);
    g.setFont (juce::Font (0.054f * H));
    g.drawText (getHertzText(), truncated (rx, ry + 0.5f * rh, rw, 0.42f * rh), juce::Justification::centred);
}
} // namespace Gui
