// A preset folder that cannot be written (a read-only home, a file where the folder
// should be): a new instance still starts on the first factory preset, every factory
// preset loads from the copy built into the plug-in, and saving says what the folder
// refused while losing nothing.

#include "processor/EmbeddedResources.h"
#include "support/JuceEnvironment.h"
#include "support/ProcessorHarness.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using zel::test::ScopedEnvironment;
using zel::test::TempFolder;

namespace
{
/** True when nothing can be made inside `folder` (false for a superuser, who may write anywhere). */
bool refusesWrites (const fs::path& folder)
{
    std::error_code error;
    const auto probe = folder / "probe";
    const bool made = fs::create_directory (probe, error);
    if (made)
        fs::remove (probe, error);
    return ! made;
}

/** The parameter values factory preset `index` (1-based) stores, read from the embedded
    bytes with JUCE's plain XML reader (entries without a value are left out). */
std::map<juce::String, double> storedValues (int index)
{
    int size = 0;
    const char* data = EmbeddedResources::lookupResource (("_" + std::to_string (index) + "_preset").c_str(), size);
    std::map<juce::String, double> values;
    if (data == nullptr)
        return values;
    const auto xml = juce::parseXML (juce::String::fromUTF8 (data, size));
    if (xml == nullptr)
        return values;
    for (auto* param : xml->getChildWithTagNameIterator ("PARAM"))
        if (param->hasAttribute ("value"))
            values[param->getStringAttribute ("id")] = param->getDoubleAttribute ("value");
    return values;
}

/** Every parameter of factory preset `index` is what the preset stores. */
void expectFactoryPreset (EqAudioProcessor& p, int index, const std::string& where)
{
    const auto name = Service::FactoryPresetNames[index - 1];
    EXPECT_EQ (p.apvts.state[StateKeys::presetName].toString(), name) << where;
    const auto values = storedValues (index);
    ASSERT_GE (values.size(), 20u) << name;
    int compared = 0;
    for (const auto& [id, value] : values)
        if (auto* raw = p.apvts.getRawParameterValue (id))
        {
            EXPECT_NEAR (raw->load(), value, 1.0e-4 + 1.0e-5 * std::abs (value)) << name << ": " << id << ", " << where;
            ++compared;
        }
    EXPECT_GE (compared, 20) << name;
}

std::vector<std::string> namesIn (const fs::path& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it (folder, error), end; ! error && it != end; it.increment (error))
        names.push_back (it->path().filename().string());
    std::sort (names.begin(), names.end());
    return names;
}

/** One way the preset folder cannot be written. */
struct UnwritableCase
{
    const char* what;
    fs::path folder;
    /** What must stay exactly as it was. */
    fs::path kept;

    /** The bytes of `kept` when it is a file (a folder's are checked by name). */
    std::string keptBytes() const { return fs::is_regular_file (kept) ? zel::test::readFile (kept) : std::string(); }
};

/** The unwritable folders this machine can show, made inside `temp`. */
std::vector<UnwritableCase> unwritableFolders (const TempFolder& temp)
{
    std::vector<UnwritableCase> cases;

    const auto file = temp.path / "Zel Presets";
    std::ofstream (file) << "a file where the folder should be";
    cases.push_back ({ "a file where the folder should be", file, file });

    std::ofstream (temp.path / "Corvane DSP") << "a file where a parent folder should be";
    cases.push_back ({ "a file where a parent folder should be", temp.path / "Corvane DSP" / "Zel Presets",
                       temp.path / "Corvane DSP" });

    // A home in which no folder can be made. A superuser may write into any folder
    // whatever its permissions; /proc refuses even a superuser's new folder.
    const auto home = temp.path / "home";
    fs::create_directories (home);
    fs::permissions (home, fs::perms::owner_read | fs::perms::owner_exec);
    const auto readOnlyHome = refusesWrites (home) ? home : fs::path ("/proc");
    cases.push_back ({ "a read-only home", readOnlyHome / "Documents" / "Corvane DSP" / "Zel Presets", home });

    // A folder that exists, holding the user's presets, that cannot be written.
    const auto existing = temp.path / "existing";
    fs::create_directories (existing);
    std::ofstream (existing / "Mine.preset") << "<RORadaraDod presetName=\"Mine\"><PARAM id=\"amp gain\" value=\"2.5\"/></RORadaraDod>";
    fs::permissions (existing, fs::perms::owner_read | fs::perms::owner_exec);
    if (refusesWrites (existing))
        cases.push_back ({ "a folder that exists and cannot be written", existing, existing / "Mine.preset" });
    return cases;
}

/** Runs `body` once for each unwritable folder, with ZEL_PRESET_FOLDER naming it; what
    must stay as it was is checked afterwards. */
void forEachUnwritableFolder (const std::function<void (const UnwritableCase&, const TempFolder&)>& body)
{
    TempFolder temp;
    for (const auto& c : unwritableFolders (temp))
    {
        SCOPED_TRACE (c.what);
        ScopedEnvironment folder (Service::presetFolderVariable, c.folder.string());
        const auto keptBefore = c.keptBytes();
        body (c, temp);
        EXPECT_EQ (c.keptBytes(), keptBefore);
    }
}
} // namespace

TEST (UnwritablePresetFolder, ANewInstanceStartsOnTheFirstFactoryPresetAndEveryFactoryPresetLoads)
{
    forEachUnwritableFolder ([] (const UnwritableCase&, const TempFolder&)
    {
        EqAudioProcessor p;
        expectFactoryPreset (p, 1, "a new instance");
        const auto listed = p.presetManager->listAllPresets();
        ASSERT_GE (listed.size(), Service::FactoryPresetNames.size());
        EXPECT_EQ (listed[0], Service::FactoryPresetNames[0]);

        // Every factory preset, in an order that leaves none where it started.
        for (int index = Service::FactoryPresetNames.size(); index >= 1; --index)
        {
            ASSERT_TRUE (p.presetManager->loadPreset (Service::FactoryPresetNames[index - 1])) << index;
            expectFactoryPreset (p, index, "loaded by name");
        }
        EXPECT_EQ (p.presetManager->loadNextPreset(), 1) << "stepping works too";
        expectFactoryPreset (p, 2, "stepped to");
    });
}

TEST (UnwritablePresetFolder, SavingSaysWhatTheFolderRefusedAndLosesNothing)
{
    forEachUnwritableFolder ([] (const UnwritableCase& c, const TempFolder& temp)
    {
        const auto namesBefore = namesIn (temp.path);

        EqAudioProcessor p;
        ASSERT_TRUE (p.presetManager->loadPreset ("Bliss"));
        auto* gain = p.apvts.getParameter ("amp gain");
        gain->setValueNotifyingHost (gain->convertTo0to1 (3.5f));
        const auto stateBefore = p.apvts.copyState().toXmlString();

        for (const char* name : { "My Sound", "Mine" })
        {
            const auto result = p.presetManager->savePreset (name);
            ASSERT_TRUE (result.failed()) << name;
            const auto message = result.getErrorMessage();
            EXPECT_TRUE (message.contains ("could not be written")) << message;
            // The reason names the folder, or the file standing where it should be.
            const auto folderPath = juce::String (c.folder.string());
            EXPECT_TRUE (message.contains (folderPath) || message.contains (juce::String (c.kept.string())))
                << message;
            EXPECT_TRUE (message.contains ("is a file") || message.contains ("could not be made") ||
                         message.contains ("cannot be written"))
                << message;

            EXPECT_EQ (p.presetManager->getCurrentPreset(), "Bliss") << name;
            EXPECT_EQ (p.apvts.copyState().toXmlString(), stateBefore) << name;
        }
        EXPECT_FLOAT_EQ (p.apvts.getRawParameterValue ("amp gain")->load(), 3.5f);
        EXPECT_EQ (namesIn (temp.path), namesBefore) << "nothing was made beside the folder";
        if (fs::is_directory (c.folder))
        {
            EXPECT_EQ (namesIn (c.folder).size(), c.folder == c.kept ? 0u : 1u) << "no temporary file is left";
        }
    });
}
