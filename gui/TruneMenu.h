#pragma once

// The small widgets of the preset strip and the impulse-response strip: a text link,
// a name box with a chevron that opens its owner's menu, and the popup menus' look.
// They hold no application logic; owners give them texts, sizes and click callbacks.
// Message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace Gui::TruneMenu
{
/** A piece of text that acts as a link. A link made not clickable ignores the mouse
    altogether: it never hovers and never clicks (the "|" separators). */
class TextLink : public juce::Component
{
public:
    TextLink (const juce::String& text, int justification, bool clickable);

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    /** Sets the font height (owners take it from LayoutMetrics) and repaints. */
    void setFontHeight (float newHeight);

    std::function<void()> onClick;
    juce::String text;
    int justification;
    bool clickable;
    bool isHovered = false;
    float fontHeight = 16.0f;

    static constexpr juce::uint32 idleColour = 0xFFE9E9E9, hoverColour = 0xFFFFFFFF, inertColour = 0xFF9A9A9A;
};

/** A dark rounded box showing a name and a chevron; a click runs `onClick`, which
    opens the owner's menu. While `menuOpen` the chevron points up. */
class NameField : public juce::Component
{
public:
    NameField();

    void setText (const juce::String& newText);
    /** Sets the font height and corner radius (owners take them from LayoutMetrics) and repaints. */
    void setMetrics (float newFontHeight, float newCornerRadius);
    void setMenuOpen (bool isOpen);

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    std::function<void()> onClick;
    juce::String text;
    bool menuOpen = false;
    bool isHovered = false;
    float fontHeight = 20.0f;
    float cornerRadius = 5.0f;

    static constexpr juce::uint32 boxColour = 0xFF1B1B1B, outlineColour = 0xFF3A3A3A, textColour = 0xFFE9E9E9;
};

/** The popup menus opened by the name boxes. */
class MenuLookAndFeel : public juce::LookAndFeel_V4
{
public:
    MenuLookAndFeel();

    void drawPopupMenuBackground (juce::Graphics&, int width, int height) override;
    /** The item's own text picks the font: one in a script the embedded face lacks is
        drawn (and measured) with a system font that has it. */
    juce::Font getPopupMenuFont() override;
    void drawPopupMenuItem (juce::Graphics&, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
                            bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text,
                            const juce::String& shortcutKeyText, const juce::Drawable* icon,
                            const juce::Colour* textColour) override;
    void getIdealPopupMenuItemSize (const juce::String& text, bool isSeparator, int standardMenuItemHeight,
                                    int& idealWidth, int& idealHeight) override;

    float fontHeight = 15.0f;

private:
    /** The item being drawn or measured, for getPopupMenuFont. */
    juce::String itemText;
};
/** JUCE's own look for the save dialog, with the file names in its list drawn in a font
    that has their characters (fontForText). */
class FileDialogLookAndFeel : public juce::LookAndFeel_V4
{
public:
    void drawFileBrowserRow (juce::Graphics&, int width, int height, const juce::File& file, const juce::String& filename,
                             juce::Image* icon, const juce::String& fileSizeDescription,
                             const juce::String& fileTimeDescription, bool isDirectory, bool isItemSelected,
                             int itemIndex, juce::DirectoryContentsDisplayComponent&) override;
};
} // namespace Gui::TruneMenu
