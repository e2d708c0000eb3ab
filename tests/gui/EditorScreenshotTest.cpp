// The window at its three scales, rendered from an editor in this process. With
// ZEL_SCREENSHOT_DIR set, the pictures are written there as editor-<percent>.png
// (scripts/screenshots.sh makes the README's pictures this way).

#include "GuiHarness.h"
#include "processor/EmbeddedResources.h"

#include <gtest/gtest.h>

using namespace zel::test;

namespace
{
class EditorScreenshot : public EditorFixture
{
protected:
    juce::Image snapshot()
    {
        pumpMessages (50);
        return editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
    }

    static void save (const juce::Image& image, double scale)
    {
        const auto dir = juce::SystemStats::getEnvironmentVariable ("ZEL_SCREENSHOT_DIR", {});
        if (dir.isEmpty() || ! juce::File::isAbsolutePath (dir))
            return;
        const auto file = juce::File (dir).getChildFile ("editor-" + juce::String (juce::roundToInt (scale * 100)) + ".png");
        file.getParentDirectory().createDirectory();
        file.deleteFile();
        juce::FileOutputStream out (file);
        juce::PNGImageFormat().writeImageToStream (image, out);
    }
};

/** Mean colour of an area of `image`. */
juce::Colour meanColour (const juce::Image& image, juce::Rectangle<int> area)
{
    double r = 0, g = 0, b = 0;
    int n = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto c = image.getPixelAt (x, y);
            r += c.getRed();
            g += c.getGreen();
            b += c.getBlue();
            ++n;
        }
    return juce::Colour ((juce::uint8) (r / n), (juce::uint8) (g / n), (juce::uint8) (b / n));
}

/** Mean absolute difference of the grey levels of two images over an area. */
double meanDifference (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
{
    double sum = 0;
    int n = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            sum += std::abs (a.getPixelAt (x, y).getBrightness() - b.getPixelAt (x, y).getBrightness()) * 255.0;
            ++n;
        }
    return n > 0 ? sum / n : 0.0;
}

TEST_F (EditorScreenshot, TheWindowAtEachScale)
{
    const auto background = juce::ImageCache::getFromMemory (EmbeddedResources::background_png,
                                                              EmbeddedResources::background_pngSize);
    ASSERT_TRUE (background.isValid());

    for (double scale : { 1.0, 0.75, 0.5 })
    {
        SCOPED_TRACE (scale);
        closeEditor();
        processor->scale = scale;
        openEditor();
        const auto image = snapshot();
        const int side = (int) (980 * scale);
        EXPECT_EQ (image.getWidth(), side);
        EXPECT_EQ (image.getHeight(), side);

        // The background fills the window: the "ZEL TRUNE" corner matches the image.
        const auto s = [scale] (int v) { return (int) (v * scale); };
        const auto corner = meanColour (image, { s (30), s (20), s (200), s (45) });
        const auto expected = meanColour (background, { 30, 20, 200, 45 });
        EXPECT_NEAR (corner.getBrightness(), expected.getBrightness(), 0.05f);

        // Against the bare background: the knob area is covered, an empty corner is not.
        const auto bare = background.rescaled (side, side, juce::Graphics::highResamplingQuality);
        const auto knob = editor->centralComponents.mainKnob.getBounds();
        EXPECT_GT (meanDifference (image, bare, knob), 6.0);
        EXPECT_LT (meanDifference (image, bare, { s (20), s (860), s (200), s (40) }), 3.0);

        // The caption shows the remembered quick slot's preset.
        EXPECT_EQ (editor->centralComponents.captionLabel.getText(),
                   processor->quickSlotNames[(size_t) processor->lastPresetButton]);
        save (image, scale);
    }
}
} // namespace
