/*
 * Guards the generated table's name lookup, so null or empty names never reach it.
 */
#include "processor/EmbeddedResources.h"

namespace EmbeddedResources
{
const char* lookupResource (const char* name, int& size) noexcept
{
    // Cleared first so the early return below reports a size of 0.
    size = 0;

    if (name == nullptr || *name == 0)
        return nullptr;

    return getNamedResource (name, size);
}
} // namespace EmbeddedResources
