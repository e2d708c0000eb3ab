// The same plug-in built for another system must sound as the Linux build does,
// and must keep its presets where that system's users look for them.
//
// The render test works in two steps, one per build:
//   the Linux build writes the guitar phrase and its render through the first
//   factory preset to build/renders/ (ZEL_RENDER_OUT names another file);
//   with ZEL_REFERENCE_RENDER naming such a file, a build renders the phrase
//   stored there and compares its render with the stored one.
// scripts/build-windows.sh runs the Windows build under Wine against the Linux file.

#include "host/HostedPlugin.h"
#include "support/TestFiles.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstdlib>
#include <optional>

using zel::test::HostedPlugin;

namespace
{
constexpr double renderRate = 48000.0;
constexpr int renderBlock = 256;

juce::String environment (const char* name)
{
    const char* value = std::getenv (name);
    return value != nullptr ? juce::String::fromUTF8 (value) : juce::String();
}

/** The phrase through the plug-in as it opens: the first factory preset, bounced at once
    with no message-loop turn (the model follows the parameters at the first block). */
std::vector<float> renderFirstPreset (juce::AudioPluginInstance& plugin, const std::vector<float>& phrase)
{
    plugin.prepareToPlay (renderRate, renderBlock);
    return zel::test::renderThrough (plugin, phrase, renderBlock);
}

bool writeRender (const juce::File& file, const std::vector<float>& input, const std::vector<float>& output)
{
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    std::unique_ptr<juce::OutputStream> stream (file.createOutputStream().release());
    if (stream == nullptr)
        return false;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), renderRate, 2, 32, {}, 0));
    if (writer == nullptr)
        return false;
    stream.release(); // the writer owns it now
    const float* channels[] = { input.data(), output.data() };
    return writer->writeFromFloatArrays (channels, 2, (int) input.size());
}

/** Channel 0: the phrase played in; channel 1: what the plug-in gave back. */
std::optional<juce::AudioBuffer<float>> readRender (const juce::File& file)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr || reader->numChannels != 2 || reader->lengthInSamples <= 0
        || reader->lengthInSamples > (juce::int64) (60 * renderRate))
        return std::nullopt;
    juce::AudioBuffer<float> buffer (2, (int) reader->lengthInSamples);
    if (! reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true))
        return std::nullopt;
    return buffer;
}
} // namespace

TEST_F (HostedPlugin, TheFirstFactoryPresetRendersThePhraseAsTheReferenceBuildDoes)
{
    auto out = environment ("ZEL_RENDER_OUT");
#ifdef ZEL_REFERENCE_RENDER_OUT
    if (out.isEmpty())
        out = ZEL_REFERENCE_RENDER_OUT;
#endif
    const auto reference = environment ("ZEL_REFERENCE_RENDER");
    if (out.isEmpty() && reference.isEmpty())
        GTEST_SKIP() << "needs ZEL_RENDER_OUT (write a render) or ZEL_REFERENCE_RENDER (compare with one)";

    const auto phrase = zel::test::guitarPhrase (renderRate, 0.05f);
    const auto rendered = renderFirstPreset (*plugin, phrase);
    for (float y : rendered)
        ASSERT_TRUE (std::isfinite (y));

    if (out.isNotEmpty())
    {
        const juce::File file (out);
        ASSERT_TRUE (writeRender (file, phrase, rendered)) << file.getFullPathName();
        const auto back = readRender (file);
        ASSERT_TRUE (back.has_value()) << file.getFullPathName();
        ASSERT_EQ (back->getNumSamples(), (int) rendered.size());
        for (int i = 0; i < back->getNumSamples(); i += 997)
            ASSERT_EQ (back->getSample (1, i), rendered[(size_t) i]) << "frame " << i;
    }

    if (reference.isNotEmpty())
    {
        const juce::File file (reference);
        const auto stored = readRender (file);
        ASSERT_TRUE (stored.has_value()) << "no readable render in " << file.getFullPathName();
        ASSERT_EQ (stored->getNumSamples(), (int) phrase.size()) << "the reference was made from another phrase";
        // Both builds must have played the same phrase, or the comparison means nothing.
        for (size_t i = 0; i < phrase.size(); ++i)
            ASSERT_NEAR (stored->getSample (0, (int) i), phrase[i], 1.0e-6f) << "phrase frame " << i;

        double referenceEnergy = 0.0, energy = 0.0, residualEnergy = 0.0;
        for (size_t i = 0; i < rendered.size(); ++i)
        {
            const double r = stored->getSample (1, (int) i);
            const double y = rendered[i];
            referenceEnergy += r * r;
            energy += y * y;
            residualEnergy += (y - r) * (y - r);
        }
        ASSERT_GT (referenceEnergy, 0.0) << "the reference render is silent";
        const double levelDifferenceDb = 10.0 * std::log10 (energy / referenceEnergy);
        const double residualDb = 10.0 * std::log10 (std::max (residualEnergy, 1.0e-30) / referenceEnergy);
        std::cout << "against the reference render: level " << levelDifferenceDb << " dB, residual " << residualDb
                  << " dB" << std::endl;
        EXPECT_LT (std::abs (levelDifferenceDb), 0.1);
        EXPECT_LT (residualDb, -60.0);
    }
}

#if JUCE_WINDOWS
namespace
{
using zel::test::ScopedEnvironment;

/** Loads the plug-in only once the test has set up the preset folder. */
class PresetFolderOnWindows : public HostedPlugin
{
protected:
    void SetUp() override {}

    void load() { HostedPlugin::SetUp(); }

    static void expectFactoryPresetsIn (const juce::File& folder)
    {
        for (const char* name : { "Neo Soul", "Amo Kesta Trune", "Jamz" })
            EXPECT_TRUE (folder.getChildFile (juce::String (name) + ".preset").existsAsFile())
                << name << " in " << folder.getFullPathName();
        EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false, "*.preset").size(), 31)
            << folder.getFullPathName();
    }
};
} // namespace

TEST_F (PresetFolderOnWindows, TheOverrideFolderReceivesTheFactoryPresets)
{
    // A native path, drive letter and backslashes, two folders below one of the test's own
    // (the plug-in makes both).
    const zel::test::TempFolder temp;
    const auto folder = juce::File (temp.path.string()).getChildFile ("zel-presets").getChildFile ("My Presets");
    ASSERT_TRUE (folder.getFullPathName().containsChar ('\\')) << folder.getFullPathName();
    ScopedEnvironment override ("ZEL_PRESET_FOLDER", folder.getFullPathName().toStdString());
    load();
    ASSERT_NE (plugin, nullptr);
    expectFactoryPresetsIn (folder);
    plugin.reset(); // before the folder goes
}

TEST_F (PresetFolderOnWindows, WithoutTheOverrideThePresetsGoToThePublicDocumentsFolder)
{
    // The public folder as Windows names it for every process, independent of JUCE.
    const auto publicFolder = environment ("PUBLIC");
    ASSERT_TRUE (publicFolder.isNotEmpty()) << "%PUBLIC% is not set";
    const auto expected = juce::File (publicFolder).getChildFile ("Documents").getChildFile ("Corvane DSP").getChildFile ("Zel Presets");
    expected.deleteRecursively();

    ScopedEnvironment noOverride ("ZEL_PRESET_FOLDER", std::nullopt);
    ASSERT_EQ (std::getenv ("ZEL_PRESET_FOLDER"), nullptr);
    load();
    ASSERT_NE (plugin, nullptr);
    expectFactoryPresetsIn (expected);
}
#endif
