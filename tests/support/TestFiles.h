#pragma once

// Files and folders of one test, with the standard library only (the model suite has
// no JUCE): reading a file whole or as little-endian floats, a temp folder of its own,
// and an environment variable set for a scope.

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <process.h> // _getpid
#include <stdlib.h>  // _putenv_s
#else
#include <unistd.h>
#endif

namespace zel::test
{
/** The whole file as bytes; empty when it cannot be read. */
inline std::string readFile (const std::filesystem::path& path)
{
    std::ifstream in (path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

/** The file as little-endian 32-bit floats (as the fixture tools write them), whatever
    this machine's byte order; empty when it cannot be read. */
inline std::vector<float> readLittleEndianFloats (const std::filesystem::path& path)
{
    const auto bytes = readFile (path);
    std::vector<float> samples (bytes.size() / sizeof (float));
    for (std::size_t i = 0; i < samples.size(); ++i)
    {
        std::uint32_t bits = 0;
        for (int b = 3; b >= 0; --b)
            bits = (bits << 8) | (std::uint8_t) bytes[i * 4 + (std::size_t) b];
        std::memcpy (&samples[i], &bits, sizeof bits);
    }
    return samples;
}

/** A folder of its own under the temp folder, removed with everything in it on destruction. */
class TempFolder
{
public:
    TempFolder()
    {
        static std::atomic<int> counter{ 0 };
        path = std::filesystem::temp_directory_path() /
               ("zel-test-" + std::to_string (processId()) + "-" + std::to_string (counter++));
        std::filesystem::create_directories (path);
    }
    ~TempFolder()
    {
        // A test may have taken the write permission away from folders inside.
        std::error_code ignored;
        const auto giveBack = [] (const std::filesystem::path& folder)
        {
            std::error_code error;
            std::filesystem::permissions (folder, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, error);
        };
        giveBack (path);
        for (std::filesystem::recursive_directory_iterator it (
                 path, std::filesystem::directory_options::skip_permission_denied, ignored),
             end;
             ! ignored && it != end; it.increment (ignored))
            if (it->is_directory (ignored))
                giveBack (it->path());
        ignored.clear();
        std::filesystem::remove_all (path, ignored);
    }
    TempFolder (const TempFolder&) = delete;
    TempFolder& operator= (const TempFolder&) = delete;

    /** Writes the bytes to a file of that name in the folder and returns its full path. */
    std::string write (const std::string& name, const std::vector<std::uint8_t>& bytes) const
    {
        return write (name, reinterpret_cast<const char*> (bytes.data()), bytes.size());
    }

    std::string write (const std::string& name, const char* data, std::size_t size) const
    {
        const auto file = path / name;
        std::ofstream out (file, std::ios::binary | std::ios::trunc);
        out.write (data, static_cast<std::streamsize> (size));
        return file.string();
    }

    std::filesystem::path path;

private:
    static long processId()
    {
#ifdef _WIN32
        return (long) ::_getpid();
#else
        return (long) ::getpid();
#endif
    }
};

/** Sets (or, with no value, removes) an environment variable while it exists; the
    earlier value comes back afterwards. On Windows an empty value removes it too; the
    process and a plug-in it loads share the C runtime's environment there. */
class ScopedEnvironment
{
public:
    ScopedEnvironment (std::string nameToSet, const std::optional<std::string>& value) : name (std::move (nameToSet))
    {
        if (const char* old = std::getenv (name.c_str()))
            previous = old;
        set (name, value);
    }
    ~ScopedEnvironment() { set (name, previous); }
    ScopedEnvironment (const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator= (const ScopedEnvironment&) = delete;

private:
    static void set (const std::string& name, const std::optional<std::string>& value)
    {
#ifdef _WIN32
        ::_putenv_s (name.c_str(), value ? value->c_str() : "");
#else
        if (value)
            ::setenv (name.c_str(), value->c_str(), 1);
        else
            ::unsetenv (name.c_str());
#endif
    }

    std::string name;
    std::optional<std::string> previous;
};
} // namespace zel::test
