// The model-file fuzzer's seed corpus (tests/fuzz/corpus/model_file/) is written by the
// builders in support/ModelFiles.h. This test keeps the committed files in step with them;
// run it with ZEL_WRITE_FUZZ_CORPUS=1 to write the files again.

#include "model/nam/model_file.h"
#include "support/ModelFiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace fs = std::filesystem;
namespace mf = zel::test::model_files;

namespace
{
const fs::path corpus_folder()
{
    return fs::path (ZEL_SOURCE_DIR) / "tests" / "fuzz" / "corpus" / "model_file";
}

std::string read_file (const fs::path& path)
{
    std::ifstream in (path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}
} // namespace

TEST (FuzzSeedCorpus, CommittedFilesMatchTheBuilders)
{
    const auto seeds = mf::fuzz_seeds();
    const auto folder = corpus_folder();

    if (std::getenv ("ZEL_WRITE_FUZZ_CORPUS") != nullptr)
    {
        fs::remove_all (folder);
        fs::create_directories (folder);
        for (const auto& [name, text] : seeds)
            std::ofstream (folder / name, std::ios::binary) << text;
    }

    std::set<std::string> expectedNames;
    for (const auto& [name, text] : seeds)
    {
        expectedNames.insert (name);
        ASSERT_TRUE (fs::exists (folder / name)) << name << " missing: run with ZEL_WRITE_FUZZ_CORPUS=1";
        EXPECT_EQ (read_file (folder / name), text) << name << " is stale: run with ZEL_WRITE_FUZZ_CORPUS=1";
    }
    for (const auto& entry : fs::directory_iterator (folder))
        EXPECT_TRUE (expectedNames.count (entry.path().filename().string()) > 0)
            << entry.path().filename() << " is not written by the builders";
}

TEST (FuzzSeedCorpus, ValidSeedsReadAndBrokenOnesAreRefusedAsTheReaderSays)
{
    // Files whose document the reader itself must refuse; every other seed reads (and may
    // still fail in its architecture).
    const std::set<std::string> unreadable{
        "unsupported_version.json", "version_out_of_range.json", "version_not_a_string.json", "missing_weights.json",
        "weights_not_numbers.json", "weight_beyond_float.json",  "not_an_object.json",        "truncated.json"};
    for (const auto& [name, text] : mf::fuzz_seeds())
    {
        testing::internal::CaptureStderr();
        bool read = false;
        try
        {
            nam::ModelData data;
            nam::read_model_data (nlohmann::json::parse (text), data);
            read = true;
        }
        catch (const std::exception&)
        {
        }
        testing::internal::GetCapturedStderr();
        EXPECT_EQ (read, unreadable.count (name) == 0) << name;
    }
}

TEST (FuzzSeedCorpus, EverySeedBuildsAModelOrThrows)
{
    // What the fuzzer checks for every input, here for the seeds (also under the sanitizers).
    for (const auto& [name, text] : mf::fuzz_seeds())
    {
        testing::internal::CaptureStderr();
        try
        {
            auto model = nam::create_dsp_from_json (nlohmann::json::parse (text));
            ASSERT_NE (model, nullptr) << name;
            model->reset (48000.0, 64);
            std::vector<double> in (64, 0.25), out (64);
            std::vector<double*> ins (static_cast<size_t> (model->num_input_channels()), in.data());
            std::vector<std::vector<double>> outs (static_cast<size_t> (model->num_output_channels()), out);
            std::vector<double*> outPtrs;
            for (auto& o : outs)
                outPtrs.push_back (o.data());
            model->process (ins.data(), outPtrs.data(), 64);
        }
        catch (const std::exception&)
        {
        }
        testing::internal::GetCapturedStderr();
    }
}
