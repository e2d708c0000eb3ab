// The seed corpora of the state and preset fuzzers (tests/fuzz/corpus/state_blob/ and
// preset_file/) are written by the builders in support/StateFiles.h. This test keeps the
// committed files in step with them; run it with ZEL_WRITE_FUZZ_CORPUS=1 to write the
// files again. It also checks that the valid seeds are what they claim to be.

#include "support/JuceEnvironment.h"
#include "support/ProcessorHarness.h"
#include "support/StateFiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace fs = std::filesystem;
namespace sf = zel::test::state_files;

namespace
{
using Seeds = std::vector<std::pair<std::string, std::string>>;

fs::path corpusFolder (const char* name) { return fs::path (ZEL_SOURCE_DIR) / "tests" / "fuzz" / "corpus" / name; }

std::string readFile (const fs::path& path)
{
    std::ifstream in (path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void expectCorpusMatches (const char* name, const Seeds& seeds)
{
    const auto folder = corpusFolder (name);
    if (std::getenv ("ZEL_WRITE_FUZZ_CORPUS") != nullptr)
    {
        fs::remove_all (folder);
        fs::create_directories (folder);
        for (const auto& [file, bytes] : seeds)
            std::ofstream (folder / file, std::ios::binary) << bytes;
    }

    std::set<std::string> expected;
    for (const auto& [file, bytes] : seeds)
    {
        expected.insert (file);
        ASSERT_TRUE (fs::exists (folder / file)) << name << "/" << file << " missing: run with ZEL_WRITE_FUZZ_CORPUS=1";
        EXPECT_EQ (readFile (folder / file), bytes) << name << "/" << file << " is stale: run with ZEL_WRITE_FUZZ_CORPUS=1";
    }
    for (const auto& entry : fs::directory_iterator (folder))
        EXPECT_TRUE (expected.count (entry.path().filename().string()) > 0)
            << name << "/" << entry.path().filename().string() << " is not written by the builders";
}
} // namespace

TEST (ProcessorFuzzSeeds, CommittedFilesMatchTheBuilders)
{
    expectCorpusMatches ("state_blob", sf::stateSeeds());
    expectCorpusMatches ("preset_file", sf::presetSeeds());
}

TEST (ProcessorFuzzSeeds, TheDefaultStateSeedRestoresTheParameterDefaultsAndTheBrokenOnesChangeNothing)
{
    EqAudioProcessor p;
    std::map<std::string, std::string> seeds;
    for (const auto& [file, bytes] : sf::stateSeeds())
        seeds[file] = bytes;

    const auto& good = seeds.at ("default.bin");
    p.setStateInformation (good.data(), (int) good.size());
    for (const auto& spec : ParameterIds::all())
        EXPECT_FLOAT_EQ (p.apvts.getRawParameterValue (spec.id)->load(), spec.defaultValue) << spec.id;

    auto xmlOf = [&p]
    {
        juce::MemoryBlock block;
        p.getStateInformation (block);
        return juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize())->toString();
    };
    const auto before = xmlOf();
    for (const char* refused : { "foreign_root.bin", "length_zero.bin", "length_negative.bin", "wrong_magic.bin",
                                 "not_xml.bin", "truncated.bin" })
    {
        const auto& bytes = seeds.at (refused);
        p.setStateInformation (bytes.data(), (int) bytes.size());
        EXPECT_EQ (xmlOf(), before) << refused;
    }
}
