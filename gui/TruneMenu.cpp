/*
 * Implements the strip widgets and their looks: text links and a name box that run their owner's
 * `onClick` only when a press is released over them, a popup-menu look that picks a font for each
 * item from that item's own text, and a file-list row drawer for the save dialog. The menu look
 * shares one piece of state, `itemText`, between its item-drawing and item-measuring overrides and
 * `getPopupMenuFont`. The text is set only for the span of each base-class call, so the font JUCE
 * asks for inside that call matches the item being handled. Fonts come from `makeArialFont` and
 * `fontForText`.
 */
#include "gui/TruneMenu.h"

#include "gui/LookAndFeel.h"

namespace Gui::TruneMenu
{
namespace
{
// JUCE sends mouseUp to the component that took the mouseDown even when the pointer has left it,
// so a click counts only if the release lands inside. Dragging off a link or box and letting go
// there cancels the click.
bool releasedInside (juce::Component& c, const juce::MouseEvent& e)
{
    const auto p = e.getEventRelativeTo (&c).getPosition();
    // The bounds are half-open: on a 100-pixel-wide component, x = 99 is inside and x = 100 is
    // outside.
    return p.x >= 0 && p.x < c.getWidth() && p.y >= 0 && p.y < c.getHeight();
}
} // namespace

//==============================================================================
TextLink::TextLink (const juce::String& t, int j, bool isClickable)
    : text (t), justification (j), clickable (isClickable)
{
    // A link that is not clickable lets clicks pass to what lies beneath and gets no enter or exit
    // events, so `isHovered` stays false for it.
    if (clickable)
        setMouseCursor (juce::MouseCursor::PointingHandCursor);
    else
        setInterceptsMouseClicks (false, false);
}

void TextLink::mouseEnter (const juce::MouseEvent&)
{
    isHovered = true;
    repaint();
}

void TextLink::mouseExit (const juce::MouseEvent&)
{
    isHovered = false;
    repaint();
}

void TextLink::mouseUp (const juce::MouseEvent& e)
{
    if (clickable && onClick && releasedInside (*this, e))
        onClick();
}

void TextLink::setFontHeight (float newHeight)
{
    fontHeight = newHeight;
    repaint();
}

void TextLink::paint (juce::Graphics& g)
{
    g.setFont (makeArialFont (fontHeight));
    // The inert colour wins over hover, so a separator never changes colour.
    g.setColour (juce::Colour (! clickable ? inertColour : (isHovered ? hoverColour : idleColour)));
    g.drawText (text, getLocalBounds(), juce::Justification (justification), false);
}

//==============================================================================
NameField::NameField()
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

void NameField::setText (const juce::String& newText)
{
    text = newText;
    repaint();
}

void NameField::setMetrics (float newFontHeight, float newCornerRadius)
{
    fontHeight = newFontHeight;
    cornerRadius = newCornerRadius;
    repaint();
}

void NameField::setMenuOpen (bool isOpen)
{
    menuOpen = isOpen;
    repaint();
}

void NameField::mouseEnter (const juce::MouseEvent&)
{
    isHovered = true;
    repaint();
}

void NameField::mouseExit (const juce::MouseEvent&)
{
    isHovered = false;
    repaint();
}

void NameField::mouseUp (const juce::MouseEvent& e)
{
    if (onClick && releasedInside (*this, e))
        onClick();
}

void NameField::paint (juce::Graphics& g)
{
    // The text area and the chevron sit inside a margin of 0.3 × H on each side. For W = 200, H =
    // 30, F = 20: inset = 9, innerWidth = 182, cw = 22, textWidth = 160, and the chevron column
    // spans 169..191, centred at 180.
    const auto W = (float) getWidth(), H = (float) getHeight(), F = fontHeight;

    // Box and outline.
    g.setColour (juce::Colour (boxColour));
    g.fillRoundedRectangle (0.0f, 0.0f, W, H, cornerRadius);
    const auto outline = juce::Colour (outlineColour);
    g.setColour (isHovered ? outline.brighter (0.3f) : outline);
    // The 1-pixel outline is offset by half a pixel and shrunk by one so that it lands on whole
    // pixels inside the box; jmax stops a box under 1 pixel wide from giving a negative size.
    g.drawRoundedRectangle (0.5f, 0.5f, juce::jmax (W - 1.0f, 0.0f), juce::jmax (H - 1.0f, 0.0f), cornerRadius, 1.0f);

    // Text area, then the chevron area to its right.
    const float inset = 0.3f * H;
    const float innerWidth = juce::jmax (W - 0.6f * H, 0.0f);
    // The chevron column is 1.1 font heights, but never wider than the inner area, so a very
    // narrow box leaves no room for text rather than a negative width.
    const float cw = juce::jmin (innerWidth, 1.1f * F);
    const float textWidth = innerWidth - cw;
    const float chevronStart = inset + textWidth;

    const auto font = makeArialFont (F);
    g.setColour (juce::Colour (textColour));
    g.setFont (fontForText (font, text));
    // A name too long for the text area is cut short with an ellipsis instead of running under the
    // chevron.
    g.drawText (text,
                juce::Rectangle<int> (juce::roundToInt (inset), 0, juce::roundToInt (textWidth), juce::roundToInt (H)),
                juce::Justification::centredLeft, true);

    // The chevron's width follows the font's ascent, and its two ends sit 0.3 × s above the
    // vertical centre with the tip 0.3 × s below it.
    const float s = 0.6f * font.getAscent();
    const float cx = chevronStart + cw / 2.0f;
    float lowerY = H / 2.0f + 0.3f * s, upperY = H / 2.0f - 0.3f * s;
    // Swapping the two heights turns the tip upward while the menu is open.
    if (menuOpen)
        std::swap (lowerY, upperY);

    juce::Path chevron;
    chevron.startNewSubPath (cx - s / 2.0f, upperY);
    chevron.lineTo (cx, lowerY);
    chevron.lineTo (cx + s / 2.0f, upperY);
    g.strokePath (chevron, juce::PathStrokeType (juce::jmax (1.0f, 0.1f * F), juce::PathStrokeType::mitered,
                                                 juce::PathStrokeType::butt));
}

//==============================================================================
MenuLookAndFeel::MenuLookAndFeel()
{
    setColour (juce::PopupMenu::backgroundColourId, juce::Colour (0xFF272727));
    setColour (juce::PopupMenu::textColourId, juce::Colour (0xFFE9E9E9));
    setColour (juce::PopupMenu::headerTextColourId, juce::Colour (0xFF9A9A9A));
    setColour (juce::PopupMenu::highlightedBackgroundColourId, juce::Colour (0xFF3D3D3D));
    setColour (juce::PopupMenu::highlightedTextColourId, juce::Colour (0xFFFFFFFF));
}

void MenuLookAndFeel::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    // JUCE's default background is replaced by a flat fill in the same colour as
    // `backgroundColourId`, plus a 1-pixel border.
    g.fillAll (juce::Colour (0xFF272727));
    g.setColour (juce::Colour (0xFF3A3A3A));
    g.drawRect (0, 0, width, height, 1);
}

juce::Font MenuLookAndFeel::getPopupMenuFont()
{
    return fontForText (makeArialFont (fontHeight), itemText);
}

void MenuLookAndFeel::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator,
                                         bool isActive, bool isHighlighted, bool isTicked, bool hasSubMenu,
                                         const juce::String& text, const juce::String& shortcutKeyText,
                                         const juce::Drawable* icon, const juce::Colour* textColour)
{
    // The setter restores `itemText` when this call returns, so the text is only visible to the
    // `getPopupMenuFont` calls the base class makes while drawing this item.
    const juce::ScopedValueSetter<juce::String> forThisItem (itemText, text);
    LookAndFeel_V4::drawPopupMenuItem (g, area, isSeparator, isActive, isHighlighted, isTicked, hasSubMenu, text,
                                       shortcutKeyText, icon, textColour);
}

void MenuLookAndFeel::getIdealPopupMenuItemSize (const juce::String& text, bool isSeparator, int standardMenuItemHeight,
                                                 int& idealWidth, int& idealHeight)
{
    const juce::ScopedValueSetter<juce::String> forThisItem (itemText, text);
    LookAndFeel_V4::getIdealPopupMenuItemSize (text, isSeparator, standardMenuItemHeight, idealWidth, idealHeight);
}
//==============================================================================
void FileDialogLookAndFeel::drawFileBrowserRow (juce::Graphics& g, int width, int height, const juce::File& file,
                                                const juce::String& filename, juce::Image* icon,
                                                const juce::String& fileSizeDescription,
                                                const juce::String& fileTimeDescription, bool isDirectory,
                                                bool isItemSelected, int itemIndex,
                                                juce::DirectoryContentsDisplayComponent& list)
{
    // JUCE's row without its name, then the name where JUCE puts it, in its size.
    LookAndFeel_V4::drawFileBrowserRow (g, width, height, file, {}, icon, fileSizeDescription, fileTimeDescription,
                                        isDirectory, isItemSelected, itemIndex, list);
    // The list interface is not itself a Component; the concrete list usually is. When it is, its
    // own colours are used, and otherwise this look's colours are used.
    auto* listComponent = dynamic_cast<juce::Component*> (&list);
    const auto colourId = isItemSelected ? juce::DirectoryContentsDisplayComponent::highlightedTextColourId
                                         : juce::DirectoryContentsDisplayComponent::textColourId;
    g.setColour (listComponent != nullptr ? listComponent->findColour (colourId) : findColour (colourId));
    const auto font = makeArialFont ((float) height * 0.7f);
    const auto drawn = fontForText (font, filename);
    // When `fontForText` keeps the embedded face, a plain font of the same height is drawn
    // instead, matching JUCE's own rows. Only a name that needs a fallback face gets a different
    // font.
    g.setFont (drawn == font ? juce::Font ((float) height * 0.7f) : drawn);
    const int x = 32;
    // Wide lists of files leave the right part of the row for JUCE's size and time columns. For
    // example, at width 600 the name spans x = 32..420; directories and narrow lists use the full
    // width.
    const int right = width > 450 && ! isDirectory ? juce::roundToInt ((float) width * 0.7f) : width;
    g.drawFittedText (filename, x, 0, right - x, height, juce::Justification::centredLeft, 1);
}
} // namespace Gui::TruneMenu
