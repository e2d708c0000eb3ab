// The window at scale 1.0 with each panel a guitarist opens between songs: the preset
// panel, the impulse-response menu, the message about a cabinet file that cannot play,
// the tuner showing a played note, and a clipping output meter. With
// ZEL_SCREENSHOT_DIR set, the pictures are written there (scripts/screenshots.sh).

#include "GuiHarness.h"
#include "support/ProcessorHarness.h"
#include "support/ToneSignals.h"
#include "support/WavFileBuilder.h"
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

/** The pictures with presets of their own, in a preset folder of the test's own. */
class PanelScreenshotWithPresets : public PanelScreenshot
{
protected:
    PresetFolderScope scope; // made before the fixture's processor
};

TEST_F (PanelScreenshotWithPresets, APresetNamedInJapaneseIsDrawnInItsOwnScript)
{
    auto& slot = *panel().presetButtons[0];
    pointer->click (slot);
    pointer->click (slot);
    ASSERT_TRUE (panel().presetPanel.isVisible());
    const auto name = juce::String::fromUTF8 ("日本語のプリセット");
    // What the save dialog returns for the name typed.
    panel().presetPanel.saveToChosenFile (scope.folder.getChildFile (name + ".preset"));
    ASSERT_TRUE (messagesShown().isEmpty()) << messagesShown().joinIntoString ("; ");
    ASSERT_EQ (panel().presetPanel.nameField.text, name);
    ASSERT_EQ (panel().captionLabel.getText(), name);
    save (snapshot(), "panel-preset-japanese.png");
}

TEST_F (PanelScreenshot, TheImpulseResponseMenuOpensUnderTheNameField)
{
    auto* ir = findInTree<CustomButton> (*editor, [] (CustomButton& b) { return b.shortName == "ir"; });
    ASSERT_NE (ir, nullptr);
    pointer->click (*ir);
    auto& field = panel().irNameField;
    ASSERT_TRUE (field.isShowing());
    const auto shownName = field.text;

    // The click builds the menu's window with its items at once. It is photographed without
    // waiting: on a virtual display with no window manager, JUCE may soon close a menu whose
    // window never had the keyboard focus.
    pointer->click (field);
    auto* menu = openMenuWindow();
    ASSERT_NE (menu, nullptr) << "no menu window appeared";

    // The menu is a window of its own: it hangs from the name field, at least as wide.
    const auto fieldOnScreen = field.getScreenBounds();
    const auto menuOnScreen = menu->getScreenBounds();
    EXPECT_NEAR (menuOnScreen.getX(), fieldOnScreen.getX(), 8);
    EXPECT_NEAR (menuOnScreen.getY(), fieldOnScreen.getBottom(), 8);
    EXPECT_GE (menuOnScreen.getWidth(), fieldOnScreen.getWidth());
    EXPECT_TRUE (field.menuOpen);

    // The editor with the menu drawn over it where the screen shows it; a menu reaching past
    // the window's edge widens the picture.
    const auto window = editor->getScreenBounds();
    const auto all = window.getUnion (menuOnScreen);
    juce::Image picture (juce::Image::RGB, all.getWidth(), all.getHeight(), true);
    {
        juce::Graphics g (picture);
        g.drawImageAt (editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f), window.getX() - all.getX(),
                       window.getY() - all.getY());
        g.drawImageAt (menu->createComponentSnapshot (menu->getLocalBounds(), true, 1.0f),
                       menuOnScreen.getX() - all.getX(), menuOnScreen.getY() - all.getY());
    }
    EXPECT_EQ (picture.getWidth(), 980) << "at scale 1.0 the menu stays inside the window";
    EXPECT_EQ (picture.getHeight(), 980);

    // The menu paints its dark background with light item texts.
    const auto area = menuOnScreen - all.getPosition();
    int bright = 0, dark = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto b = picture.getPixelAt (x, y).getBrightness();
            bright += b > 0.7f ? 1 : 0;
            dark += b < 0.25f ? 1 : 0;
        }
    const double pixels = (double) area.getWidth() * area.getHeight();
    EXPECT_GT (dark / pixels, 0.6) << "the menu's background";
    EXPECT_GT (bright / pixels, 0.01) << "the item texts";
    save (picture, "panel-ir-menu.png");

    juce::PopupMenu::dismissAllActiveMenus();
    EXPECT_TRUE (pumpUntil ([&] { return ! field.menuOpen && openMenuWindow() == nullptr; }));
    EXPECT_EQ (field.text, shownName) << "a dismissed menu changes nothing";
}

TEST_F (PanelScreenshot, ACabinetFileThatCannotPlayIsNamedInAMessageOverTheWindow)
{
    auto* ir = findInTree<CustomButton> (*editor, [] (CustomButton& b) { return b.shortName == "ir"; });
    ASSERT_NE (ir, nullptr);
    pointer->click (*ir);
    // Where a user keeps cabinets: a folder "Cabinets" in the home folder (the test's
    // own home, never the real one), so the message shows a path a user would have.
    const auto cabinets = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("Cabinets");
    ASSERT_FALSE (cabinets.exists()) << "the test's home folder has no cabinets of its own";
    ASSERT_TRUE (cabinets.createDirectory());
    struct Remove
    {
        juce::File folder;
        ~Remove() { folder.deleteRecursively(); }
    } removeAfter { cabinets };
    const auto stereo = cabinets.getChildFile ("Room Stereo.wav");
    {
        const auto bytes = WavFileBuilder()
                               .format (WavFormat::pcm (48000, 16, 2))
                               .data (WavFileBuilder::pcm16 ({ 0.9f, 0.4f, 0.1f, -0.05f }))
                               .build();
        ASSERT_TRUE (stereo.replaceWithData (bytes.data(), bytes.size()));
    }
    const auto shownName = panel().irNameField.text;
    panel().handleIrFileChosen (stereo);
    juce::Component::SafePointer<juce::AlertWindow> message;
    ASSERT_TRUE (pumpUntil ([&] { return (message = findOnDesktop<juce::AlertWindow>()) != nullptr && message->isShowing(); }, 2000))
        << "no message appeared";
    pumpMessages (50);
    EXPECT_EQ (panel().irNameField.text, shownName) << "the cabinet that played is still named";
    const auto text = message->getDescription();
    EXPECT_TRUE (text.contains ("Cabinets/Room Stereo.wav")) << text;
    EXPECT_FALSE (text.contains (juce::File::getSpecialLocation (juce::File::tempDirectory).getFullPathName() + "/"))
        << "no test's temporary folder: " << text;

    // The message is a window of its own over the editor: both in one picture.
    const auto window = editor->getScreenBounds();
    const auto box = message->getScreenBounds();
    EXPECT_TRUE (window.contains (box)) << "the message lies over the window";
    juce::Image picture (juce::Image::RGB, window.getWidth(), window.getHeight(), true);
    {
        juce::Graphics g (picture);
        g.drawImageAt (editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f), 0, 0);
        g.drawImageAt (message->createComponentSnapshot (message->getLocalBounds(), true, 1.0f), box.getX() - window.getX(),
                       box.getY() - window.getY());
    }
    save (picture, "panel-ir-refused.png");
    message->exitModalState (0);
    EXPECT_TRUE (pumpUntil ([&] { return message == nullptr || ! message->isShowing(); }, 2000));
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
