// The window at scale 1.0 with each panel a guitarist opens between songs: the preset
// panel, the tuner showing a played note, and a clipping output meter. With
// ZEL_SCREENSHOT_DIR set, the pictures are written there (scripts/screenshots.sh).

#include "GuiHarness.h"
#include "support/ProcessorHarness.h"
#include "support/ToneSignals.h"
#include "UserEvents.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace zel::test;

namespace
{
class PanelScreenshot : public EditorFixture
{
protected:
    void SetUp() override
    {
        EditorFixture::SetUp();
        closeEditor();
        processor->scale = 1.0;
        openEditor();
    }

    juce::Image snapshot()
    {
        pumpMessages (50);
        return editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
    }

    static void save (const juce::Image& image, const char* name)
    {
        const auto dir = juce::SystemStats::getEnvironmentVariable ("ZEL_SCREENSHOT_DIR", {});
        if (dir.isEmpty() || ! juce::File::isAbsolutePath (dir))
            return;
        const auto file = juce::File (dir).getChildFile (name);
        file.getParentDirectory().createDirectory();
        file.deleteFile();
        juce::FileOutputStream out (file);
        juce::PNGImageFormat().writeImageToStream (image, out);
    }

    /** Mean absolute grey-level difference of two snapshots over an area. */
    static double difference (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
    {
        double sum = 0.0;
        int n = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x, ++n)
                sum += std::abs (a.getPixelAt (x, y).getBrightness() - b.getPixelAt (x, y).getBrightness()) * 255.0;
        return n > 0 ? sum / n : 0.0;
    }
};

TEST_F (PanelScreenshot, ThePresetPanelOpensOverTheTopStrip)
{
    const auto closed = snapshot();
    auto& slot = *panel().presetButtons[0];
    pointer->click (slot); // already selected: a repeated click shows the preset's name
    pointer->click (slot); // the next one opens the preset panel
    ASSERT_TRUE (panel().presetPanel.isVisible());
    const auto open = snapshot();
    EXPECT_EQ (open.getWidth(), 980);
    EXPECT_GT (difference (open, closed, panel().presetPanel.getBoundsInParent()), 3.0) << "the panel is drawn";
    save (open, "panel-preset.png");
}

TEST_F (PanelScreenshot, TheTunerShowsAPlayedNote)
{
    const auto closed = snapshot();
    pointer->click (editor->tunerButton);
    ASSERT_TRUE (editor->tunerPanel.isVisible());
    const double hz = 110.0 * std::pow (2.0, 8.0 / 1200.0); // an A a little sharp
    const auto tone = sine (hz, 48000.0, 3 * 2560, 0.3f, 0.0);
    render (*processor, 3 * 2560, 256, [&] (int, int i) { return tone[(size_t) i]; });
    ASSERT_TRUE (pumpUntil ([this] { return editor->tunerPanel.getNoteText() == "A"; }, 500))
        << "the panel shows " << editor->tunerPanel.getNoteText();
    const auto open = snapshot();
    EXPECT_GT (difference (open, closed, editor->tunerPanel.getBounds()), 3.0) << "the panel is drawn";
    save (open, "panel-tuner.png");
}

TEST_F (PanelScreenshot, AClippingOutputLightsItsLamp)
{
    neutralise (*processor);
    setByHost ("output gain", 20.0f);
    render (*processor, 24000, 256, [] (int, int i) { return 0.5f * (float) std::sin (twoPi * 110.0 * i / 48000.0); });
    ASSERT_TRUE (pumpUntil ([this] { return editor->outputClip.clipped; }, 1000))
        << "output level " << processor->getOutputLevel();
    EXPECT_FALSE (editor->inputClip.clipped);
    const auto image = snapshot();
    const auto lamp = editor->outputClip.getBounds().withHeight (juce::jmin (20, editor->outputClip.getHeight()));
    double red = 0.0;
    for (int y = lamp.getY(); y < lamp.getBottom(); ++y)
        for (int x = lamp.getX(); x < lamp.getRight(); ++x)
            red += image.getPixelAt (x, y).getRed() - image.getPixelAt (x, y).getGreen();
    EXPECT_GT (red / (double) (lamp.getWidth() * lamp.getHeight()), 100.0) << "the lamp's top is red";
    save (image, "meter-clip.png");
}
} // namespace
