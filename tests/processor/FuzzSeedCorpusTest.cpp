// The seed corpora of the state and preset fuzzers (tests/fuzz/corpus/state_blob/ and
// preset_file/) are written by the builders in support/StateFiles.h and HostileXml.h. This test keeps the
// committed files in step with them; run it with ZEL_WRITE_FUZZ_CORPUS=1 to write the
// files again. It also checks that the valid seeds are what they claim to be.

#include "support/JuceEnvironment.h"
#include "support/HostileXml.h"
#include "support/ProcessorHarness.h"
#include "support/SeedCorpus.h"
#include "support/StateFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

namespace fs = std::filesystem;
namespace sf = zel::test::state_files;

namespace
{
fs::path corpusFolder (const char* name) { return fs::path (ZEL_SOURCE_DIR) / "tests" / "fuzz" / "corpus" / name; }
} // namespace

TEST (ProcessorFuzzSeeds, CommittedFilesMatchTheBuilders)
{
    auto stateSeeds = sf::stateSeeds(), presetSeeds = sf::presetSeeds();
    for (const auto& seed : zel::test::hostile_xml::stateSeeds())
        stateSeeds.push_back (seed);
    for (const auto& seed : zel::test::hostile_xml::presetSeeds())
        presetSeeds.push_back (seed);
    zel::test::expectSeedCorpusMatches (corpusFolder ("state_blob"), stateSeeds);
    zel::test::expectSeedCorpusMatches (corpusFolder ("preset_file"), presetSeeds);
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

    const auto before = sf::savedText (p);
    for (const char* refused : { "foreign_root.bin", "length_zero.bin", "length_negative.bin", "wrong_magic.bin",
                                 "not_xml.bin", "truncated.bin" })
    {
        const auto& bytes = seeds.at (refused);
        p.setStateInformation (bytes.data(), (int) bytes.size());
        EXPECT_EQ (sf::savedText (p), before) << refused;
    }
}

TEST (ProcessorFuzzSeeds, TheSeedsBeyondABoundChangeNothingAndTheOthersRestore)
{
    EqAudioProcessor p;
    const auto marked = sf::blobOf (sf::withProperty (sf::defaultTree(), StateKeys::size, 1.0));
    for (const auto& [file, bytes] : zel::test::hostile_xml::stateSeeds())
    {
        SCOPED_TRACE (file);
        p.setStateInformation (marked.data(), (int) marked.size());
        p.setStateInformation (bytes.data(), (int) bytes.size());
        const bool beyond = file.find ("beyond") != std::string::npos || file.find ("9_levels") != std::string::npos;
        EXPECT_DOUBLE_EQ ((double) p.apvts.state.getProperty (StateKeys::size), beyond ? 1.0 : 0.75);
    }
}
