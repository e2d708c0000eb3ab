#pragma once

// Renders stored by an earlier build (raw 32-bit floats, this machine's byte order), which
// tests compare a present render against.

#include "support/TestFiles.h"

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace zel::test
{
/** The whole file as floats; empty when it cannot be read. */
inline std::vector<float> readFloats (const std::string& path)
{
    const auto text = readFile (path);
    std::vector<float> out (text.size() / sizeof (float));
    std::memcpy (out.data(), text.data(), out.size() * sizeof (float));
    return out;
}

inline void writeFloats (const std::string& path, const std::vector<float>& samples)
{
    std::ofstream file (path, std::ios::binary);
    file.write (reinterpret_cast<const char*> (samples.data()), (std::streamsize) (samples.size() * sizeof (float)));
}
} // namespace zel::test
