// The text links, the name box and the popup menus' look, clicked and hovered through a
// real desktop window.

#include "GuiHarness.h"
#include "gui/LookAndFeel.h"
#include "gui/TruneMenu.h"

#include <gtest/gtest.h>

using namespace Gui::TruneMenu;
using zel::test::Pointer;

namespace
{
/** A small window holding the widgets under test. */
struct Window : juce::Component
{
    // The window is added to the desktop and made visible so that the Pointer helper can send its
    // events through a real window.
    Window()
    {
        setSize (300, 120);
        setTopLeftPosition (60, 60);
        addToDesktop (0);
        setVisible (true);
    }
    ~Window() override { removeFromDesktop(); }
    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }
    // This counts mouse-ups that reach the window itself. The separator test uses it to show that
    // a click passed through the widget in front.
    void mouseUp (const juce::MouseEvent&) override { ++clicksOnWindow; }
    int clicksOnWindow = 0;
};

// This paints the component alone into a transparent ARGB image. Pixels it never draws keep alpha
// 0, which lets the brightness checks tell drawn pixels apart from empty ones.
juce::Image render (juce::Component& c)
{
    juce::Image image (juce::Image::ARGB, c.getWidth(), c.getHeight(), true);
    juce::Graphics g (image);
    c.paintEntireComponent (g, false);
    return image;
}

/** The brightest grey level among the pixels of `image` inside `area`. */
int brightest (const juce::Image& image, juce::Rectangle<int> area = {})
{
    // An empty area, which is the default argument, means the whole image is scanned.
    if (area.isEmpty())
        area = image.getBounds();
    int best = 0;
    // Only fully opaque pixels count, so antialiased edges and the transparent background never
    // raise the result. The red channel stands in for the grey level because the test colours are
    // greys.
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (image.getPixelAt (x, y).getAlpha() == 255)
                best = std::max (best, (int) image.getPixelAt (x, y).getRed());
    return best;
}
} // namespace

TEST (TextLink, ClicksOnlyWhenPressedAndReleasedInside)
{
    Window window;
    TextLink link ("LOAD IR", juce::Justification::centredRight, true);
    link.setBounds (20, 20, 100, 30);
    window.addAndMakeVisible (link);
    int clicks = 0;
    link.onClick = [&] { ++clicks; };

    Pointer pointer (window);
    pointer.click (link);
    EXPECT_EQ (clicks, 1);

    // The release point lies beyond the link's 100-pixel width, so this press starts inside the
    // link and ends outside it.
    pointer.drag (link, Pointer::centreOf (link), { 150.0f, 15.0f });
    EXPECT_EQ (clicks, 1) << "a press inside and a release outside does not click";

    EXPECT_EQ (link.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::PointingHandCursor));
}

TEST (TextLink, HoverTurnsTheTextWhite)
{
    Window window;
    TextLink link (">", juce::Justification::centred, true);
    link.setBounds (20, 20, 60, 40);
    link.setFontHeight (36.0f);
    window.addAndMakeVisible (link);

    // At rest the text is drawn at 0xE9, and hovering raises it to 0xFF.
    EXPECT_EQ (brightest (render (link)), 0xE9);
    Pointer pointer (window);
    pointer.hover (link);
    EXPECT_TRUE (link.isHovered);
    EXPECT_EQ (brightest (render (link)), 0xFF);
    pointer.leave();
    EXPECT_FALSE (link.isHovered);
    EXPECT_EQ (brightest (render (link)), 0xE9);
}

TEST (TextLink, ASeparatorNeverHoversNorClicks)
{
    Window window;
    TextLink separator ("|", juce::Justification::centred, false);
    separator.setBounds (20, 20, 40, 40);
    separator.setFontHeight (36.0f);
    window.addAndMakeVisible (separator);
    int clicks = 0;
    separator.onClick = [&] { ++clicks; };

    Pointer pointer (window);
    pointer.hover (separator);
    pointer.click (separator);
    EXPECT_EQ (clicks, 0);
    EXPECT_FALSE (separator.isHovered);
    // The separator neither counts the click nor takes hover, and the window behind it receives
    // the mouse-up.
    EXPECT_EQ (window.clicksOnWindow, 1) << "the click falls through to what lies behind";
    // A separator draws at the dimmer 0x9A level.
    EXPECT_EQ (brightest (render (separator)), 0x9A);
}

TEST (NameField, OpensItsMenuOnAClickAndShowsTheChevronState)
{
    Window window;
    NameField field;
    field.setBounds (10, 10, 200, 44);
    window.addAndMakeVisible (field);
    int opened = 0;
    field.onClick = [&] { ++opened; };

    Pointer pointer (window);
    pointer.click (field);
    EXPECT_EQ (opened, 1);
    pointer.drag (field, Pointer::centreOf (field), { 250.0f, 100.0f });
    EXPECT_EQ (opened, 1);
    EXPECT_EQ (field.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::PointingHandCursor));

    // Chevron: "V" while closed (its middle is its lowest point), "^" while open.
    const float F = field.fontHeight, H = 44.0f;
    // The box keeps an inset of 0.3 H on each side, leaving inner = 200 - 26.4 = 173.6 when H =
    // 44. The chevron cell is 1.1 F wide, clamped to inner, and sits at the right of the inner
    // area; cx is the centre of that cell.
    const float inner = 200.0f - 0.6f * H, cw = std::min (inner, 1.1f * F);
    const int cx = juce::roundToInt (0.3f * H + (inner - cw) + cw / 2.0f);
    // This returns the row index of the lowest pixel in column x whose red value is above 0xA0, or
    // -1 if that column has no such pixel.
    const auto lowestLit = [&] (const juce::Image& image, int x) {
        int lowest = -1;
        for (int y = 0; y < image.getHeight(); ++y)
            if (image.getPixelAt (x, y).getRed() > 0xA0)
                lowest = y;
        return lowest;
    };
    // The chevron is taken to be 0.6 of the font ascent wide, so cx - halfWidth + 1 is a column
    // just inside its left arm.
    const int halfWidth = juce::roundToInt (0.6f * makeArialFont (F).getAscent() / 2.0f);
    const auto closed = render (field);
    // For a "V", the middle column reaches lower (a larger y) than the arm's end. After opening,
    // the comparison flips for "^".
    EXPECT_GT (lowestLit (closed, cx), lowestLit (closed, cx - halfWidth + 1));
    field.setMenuOpen (true);
    const auto open = render (field);
    EXPECT_LT (lowestLit (open, cx), lowestLit (open, cx - halfWidth + 1));
}

TEST (NameField, HoverBrightensTheOutline)
{
    Window window;
    NameField field;
    field.setBounds (10, 10, 200, 44);
    window.addAndMakeVisible (field);

    // Pixel (100, 0) lies on the top edge of the box, where the outline is drawn.
    const auto outlineAt = [&] { return render (field).getPixelAt (100, 0); };
    const auto idle = outlineAt();
    Pointer pointer (window);
    pointer.hover (field);
    const auto hovered = outlineAt();
    EXPECT_GT (hovered.getRed(), idle.getRed());
    // 0x3A brightened by 0.3: 255 - (255 - 58) / 1.3 = 103.5
    EXPECT_NEAR ((int) hovered.getRed(), 103, 12);
}

TEST (NameField, LongTextEndsInAnEllipsisBeforeTheChevron)
{
    NameField field;
    field.setBounds (0, 0, 200, 40);
    field.setText ("WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW");
    const auto image = render (field);

    const float H = 40.0f, F = field.fontHeight;
    const float inner = 200.0f - 0.6f * H, cw = std::min (inner, 1.1f * F);
    // The text area ends where the chevron cell begins.
    const int textEnd = juce::roundToInt (0.3f * H + inner - cw);
    // The chevron's left edge is its centre minus half of 0.6 times the ascent.
    const int chevronLeft = juce::roundToInt (0.3f * H + inner - cw + cw / 2.0f - 0.3f * makeArialFont (F).getAscent());

    // Between the text area and the chevron nothing is drawn.
    EXPECT_LT (brightest (image, { textEnd + 1, 4, std::max (1, chevronLeft - textEnd - 2), 32 }), 0x40);
    // The last characters are dots near the baseline: nothing lit in the upper half there.
    EXPECT_LT (brightest (image, { textEnd - 8, 6, 8, 12 }), 0x60);
    // The lower band of that same strip must be lit, which shows that the dots were actually drawn
    // and the upper band is not merely empty.
    EXPECT_GT (brightest (image, { textEnd - 8, 20, 8, 10 }), 0xA0);
}

TEST (NameField, ABoxNarrowerThanItsInsetsDrawsOnlyTheChevronAtTheInset)
{
    NameField field;
    field.setBounds (0, 0, 20, 40); // 0.6 H = 24 > 20: no room for text or chevron
    field.setText ("Zel 1");
    const auto image = render (field);
    // Chevron centred at x = 0.3 H = 12.
    int leftmost = 99, rightmost = -1;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 20; ++x)
            if (image.getPixelAt (x, y).getRed() > 0xA0)
            {
                leftmost = std::min (leftmost, x);
                rightmost = std::max (rightmost, x);
            }
    // This stops the test if nothing was lit, because otherwise the midpoint below would be
    // computed from the placeholder values 99 and -1.
    ASSERT_GE (rightmost, 0);
    EXPECT_NEAR ((leftmost + rightmost) / 2.0, 12.0, 1.5);
}

TEST (MenuLookAndFeel, HasTheDarkMenuColoursAndOutline)
{
    MenuLookAndFeel lnf;
    // These are the expected popup colours as ARGB values; the loop checks each one through
    // findColour.
    const std::pair<int, juce::uint32> colours[] = {
        { juce::PopupMenu::backgroundColourId, 0xFF272727 },
        { juce::PopupMenu::textColourId, 0xFFE9E9E9 },
        { juce::PopupMenu::headerTextColourId, 0xFF9A9A9A },
        { juce::PopupMenu::highlightedBackgroundColourId, 0xFF3D3D3D },
        { juce::PopupMenu::highlightedTextColourId, 0xFFFFFFFF },
    };
    for (const auto& [id, argb] : colours)
        EXPECT_EQ (lnf.findColour (id).getARGB(), argb) << "colour id " << id;

    // The Graphics object lives in its own scope so that drawing is finished before any pixel is
    // read.
    juce::Image image (juce::Image::ARGB, 50, 30, true);
    {
        juce::Graphics g (image);
        lnf.drawPopupMenuBackground (g, 50, 30);
    }
    // Both corners hold the 0x3A outline colour, while the centre holds the 0x27 background fill.
    EXPECT_EQ (image.getPixelAt (0, 0).getARGB(), 0xFF3A3A3Au);
    EXPECT_EQ (image.getPixelAt (49, 29).getARGB(), 0xFF3A3A3Au);
    EXPECT_EQ (image.getPixelAt (25, 15).getARGB(), 0xFF272727u);

    // The popup font height defaults to 15 and follows the public fontHeight field whenever it is
    // changed.
    EXPECT_FLOAT_EQ (lnf.getPopupMenuFont().getHeight(), 15.0f);
    lnf.fontHeight = 20.0f;
    EXPECT_FLOAT_EQ (lnf.getPopupMenuFont().getHeight(), 20.0f);
    // The popup font must resolve to the Liberation Sans typeface.
    EXPECT_EQ (lnf.getPopupMenuFont().getTypefacePtr()->getName(), "Liberation Sans");
}
