/*
 * Parses "major.minor.patch" strings and decides whether a model config's version can be loaded. A
 * process-wide list of checkers, guarded by one mutex and starting with the core checker, rates
 * each version. verify_config_version keeps the highest rating, throws when it is unsupported and
 * warns on standard error when it is partial. The core checker first demands the strict
 * digits-and-dots shape, then compares against 0.5.0 and 0.7.0.
 */
#include "model/nam/version.h"

#include <algorithm>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace nam
{
Version parse_version (const std::string& version)
{
    std::istringstream stream (version);
    std::string pieces[3];
    std::getline (stream, pieces[0], '.');
    std::getline (stream, pieces[1], '.');
    // The third piece takes the rest of the string, and std::stoi reads only a leading number, so
    // "1.2.3x" yields 1, 2, 3; the strict shape test is in has_version_shape.
    std::getline (stream, pieces[2]);

    int numbers[3] = {};
    for (int i = 0; i < 3; ++i)
    {
        try
        {
            // An empty piece throws here; "1.2" leaves pieces[2] empty.
            numbers[i] = std::stoi (pieces[i]);
        }
        catch (const std::invalid_argument&)
        {
            throw std::invalid_argument ("Invalid version string: " + version);
        }
        catch (const std::out_of_range&)
        {
            throw std::out_of_range ("Version string out of range: " + version);
        }
    }
    // std::stoi accepts a sign, so "-1.0.0" reaches this check.
    if (numbers[0] < 0 || numbers[1] < 0 || numbers[2] < 0)
        throw std::invalid_argument ("Negative version component: " + version);
    return {numbers[0], numbers[1], numbers[2]};
}

namespace
{
int compare (const Version& a, const Version& b)
{
    if (a.major != b.major)
        return a.major < b.major ? -1 : 1;
    if (a.minor != b.minor)
        return a.minor < b.minor ? -1 : 1;
    if (a.patch != b.patch)
        return a.patch < b.patch ? -1 : 1;
    return 0;
}

struct Checkers
{
    std::mutex mutex;
    std::vector<std::shared_ptr<IVersionSupportChecker>> list{std::make_shared<CoreVersionSupportChecker>()};
};

Checkers& version_checkers()
{
    // A function-local static is initialised once, even with concurrent first calls.
    static Checkers checkers;
    return checkers;
}

// The whole string matches ^\d+\.\d+\.\d+$ : three runs of decimal digits joined by
// full stops, nothing before, between or after.
bool has_version_shape (const std::string& version)
{
    int pieces = 1;
    bool digits = false; // the current piece has a digit
    for (const char ch : version)
    {
        if (ch == '.')
        {
            if (!digits || ++pieces > 3)
                return false;
            digits = false;
        }
        else if (ch >= '0' && ch <= '9')
            digits = true;
        else
            return false;
    }
    return pieces == 3 && digits;
}
} // namespace

int CoreVersionSupportChecker::check (const std::string& version) const
{
    if (!has_version_shape (version))
        return version_unsupported;

    const Version v = parse_version (version);
    const Version lowest = parse_version ("0.5.0");
    const Version highest = parse_version ("0.7.0");

    if (compare (v, lowest) < 0)
        return version_unsupported;
    // With major 0, 0.8.0 passes the lower bound but its minor 8 exceeds 7, so it is unsupported;
    // 0.7.5 is only partially supported.
    if (v.major > highest.major || v.minor > highest.minor)
        return version_unsupported;
    if (compare (v, highest) > 0)
        return version_partially_supported;
    return version_fully_supported;
}

void verify_config_version (const std::string& version)
{
    int level = version_unsupported;
    {
        auto& checkers = version_checkers();
        const std::lock_guard<std::mutex> lock (checkers.mutex); // released on every exit, exceptions included
        for (const auto& checker : checkers.list)
            level = std::max (level, checker->check (version));
    }

    if (level == version_unsupported)
        throw std::runtime_error ("Model config is an unsupported version " + version + ".");
    if (level == version_partially_supported)
        std::cerr << "Model config is a partially-supported version " << version << ". Continuing with partial support."
                  << std::endl;
}
} // namespace nam
