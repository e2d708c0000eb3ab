#pragma once

// Keeps a fuzzer's committed seed corpus (a folder under tests/fuzz/corpus/) in step
// with the builders that make its seeds. Run the test with ZEL_WRITE_FUZZ_CORPUS=1 to
// write the folder again from the builders.

#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace zel::test
{
/** File name and bytes of each seed. */
using Seeds = std::vector<std::pair<std::string, std::string>>;

/** Every seed is in `folder` with exactly its bytes, and the folder holds nothing else. */
inline void expectSeedCorpusMatches (const std::filesystem::path& folder, const Seeds& seeds)
{
    const auto corpus = folder.filename().string();
    if (std::getenv ("ZEL_WRITE_FUZZ_CORPUS") != nullptr)
    {
        std::filesystem::remove_all (folder);
        std::filesystem::create_directories (folder);
        for (const auto& [file, bytes] : seeds)
            std::ofstream (folder / file, std::ios::binary) << bytes;
    }

    std::set<std::string> expected;
    for (const auto& [file, bytes] : seeds)
    {
        expected.insert (file);
        ASSERT_TRUE (std::filesystem::exists (folder / file))
            << corpus << "/" << file << " missing: run with ZEL_WRITE_FUZZ_CORPUS=1";
        EXPECT_EQ (readFile (folder / file), bytes) << corpus << "/" << file << " is stale: run with ZEL_WRITE_FUZZ_CORPUS=1";
    }
    for (const auto& entry : std::filesystem::directory_iterator (folder))
        EXPECT_TRUE (expected.count (entry.path().filename().string()) > 0)
            << corpus << "/" << entry.path().filename().string() << " is not written by the builders";
}
} // namespace zel::test
