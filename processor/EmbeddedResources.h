#pragma once

// The table of embedded files, generated at build time from resources/: one
// read-only byte block per file, named after the file ("Zel 1.bin" is
// `EmbeddedResources::Zel_1_bin`, its size `EmbeddedResources::Zel_1_binSize`),
// each followed by one zero byte that its size does not count.
#include "EmbeddedResourcesData.h"

namespace EmbeddedResources
{
/** The data of the entry whose identifier is `name` (such as "Zel_1_bin" or
    "_1_preset"), with its byte count stored in `size`. A null or empty name, or
    one that is not in the table, gives null and a size of 0.

    Only the name's hash is compared (h = h x 31 + c over its bytes, taken as
    signed), so the lookup is a switch: no allocation, no locking, callable on
    any thread. Identifiers are case-sensitive. */
const char* lookupResource (const char* name, int& size) noexcept;
} // namespace EmbeddedResources
