// The VST3 bundle's editor as a DAW opens it: the plug-in's own window at its default
// scale, shown in a host window and closed again while the plug-in lives on.

#include "support/MessageLoop.h"
#include "support/XServerAtoms.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <gtest/gtest.h>

namespace
{
TEST (HostedEditor, OpensTheProductsWindowAt735PixelsAndClosesCleanly)
{
    zel::test::internWindowManagerAtoms();
    juce::ScopedJuceInitialiser_GUI juceInit;
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, ZEL_VST3_BUNDLE);
    ASSERT_EQ (types.size(), 1);
    juce::String error;
    auto plugin = format.createInstanceFromDescription (*types[0], 48000.0, 512, error);
    ASSERT_NE (plugin, nullptr) << error;
    ASSERT_TRUE (plugin->hasEditor());

    for (int round = 0; round < 3; ++round)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        // A generic parameter list would be far taller than wide; the product's window is
        // the 980-pixel square at the default scale 0.75.
        EXPECT_EQ (editor->getWidth(), 735);
        EXPECT_EQ (editor->getHeight(), 735);

        editor->addToDesktop (0);
        editor->setVisible (true);
        zel::test::pumpMessages (200);
        EXPECT_EQ (editor->getWidth(), 735);
        editor.reset();
        zel::test::pumpMessages (50);
    }
    plugin.reset();
}
} // namespace
