#pragma once

// The model-file format version check every document passes before anything else of
// it is read: 0.5.0 .. 0.7.0 are fully supported, later 0.7.x partially (one warning
// line on the standard error stream), everything else is refused.

#include <string>

namespace nam
{
struct Version
{
    int major = 0;
    int minor = 0;
    int patch = 0;
};

/** "major.minor.patch" as three ints. Throws std::invalid_argument "Invalid version
    string: <s>" for a piece that is not a number, std::out_of_range "Version string out
    of range: <s>" for one beyond the int range, std::invalid_argument "Negative version
    component: <s>" for a negative one. */
Version parse_version (const std::string& version);

/** Support levels returned by a checker. */
enum VersionSupport : int
{
    version_unsupported = 0,
    version_partially_supported = 1,
    version_fully_supported = 2,
};

class IVersionSupportChecker
{
public:
    virtual ~IVersionSupportChecker() = default;
    /** 0 unsupported, 1 partially supported, 2 fully supported. May throw (parse_version). */
    virtual int check (const std::string& version) const = 0;
};

/** The engine's own format range: 0.5.0 .. 0.7.0 fully, 0.7.1 and above within 0.7 partially. */
class CoreVersionSupportChecker : public IVersionSupportChecker
{
public:
    int check (const std::string& version) const override;
};

/** Returns when the version is usable; the highest level of all checkers decides. Level 1
    writes "Model config is a partially-supported version <v>. Continuing with partial
    support." and a newline to the standard error stream; level 0 throws std::runtime_error
    "Model config is an unsupported version <v>.". A checker's exception passes through
    (and the checker lock is released). Thread-safe. */
void verify_config_version (const std::string& version);
} // namespace nam
