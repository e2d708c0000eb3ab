#pragma once

#include <cstddef>
#include <cstring>

namespace dsp
{
/** True when the `count` values at a and b are the same bit for bit: two channels
    carrying one signal with one filter state compute the same output, so a stage
    may run the first and copy it to the second. */
template <typename T>
bool sameBits (const T* a, const T* b, size_t count = 1) noexcept
{
    return std::memcmp (a, b, sizeof (T) * count) == 0;
}
} // namespace dsp
