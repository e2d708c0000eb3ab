#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

/** How long a text the plug-in keeps may be: what the file systems its users keep presets
    and cabinets on can hold. A longer text cannot name a file there, and kept unbounded it
    would let a state grow past what the state reader accepts. */
namespace TextLimits
{
/** What one file name holds: 255 bytes of UTF-8 on ext4, 255 UTF-16 units on NTFS (a
    text of 255 bytes never comes to more units than that, whatever its characters). */
inline constexpr size_t maxFileNameBytes = 255;
/** Bytes of UTF-8 one path holds (Linux's PATH_MAX, far beyond Windows' classic 260 characters). */
inline constexpr size_t maxPathBytes = 4096;

namespace detail
{
template <typename UnitsOf>
juce::String cutToUnits (const juce::String& text, size_t maxUnits, UnitsOf unitsOf)
{
    const auto start = text.getCharPointer();
    auto end = start;
    size_t units = 0;
    while (! end.isEmpty())
    {
        const size_t n = unitsOf (*end);
        if (units + n > maxUnits)
            break;
        units += n;
        ++end;
    }
    return end.isEmpty() ? text : juce::String (start, end);
}
} // namespace detail

/** `text` cut to at most `maxBytes` bytes of UTF-8, at a character boundary: a cut never
    leaves half a character. [any thread] */
inline juce::String cutToUtf8Bytes (const juce::String& text, size_t maxBytes)
{
    return detail::cutToUnits (text, maxBytes, [] (juce::juce_wchar c) { return juce::CharPointer_UTF8::getBytesRequiredFor (c); });
}

/** `text` cut to at most `maxUnits` of what this system's file names are counted in, at a
    character boundary: UTF-16 units on Windows (NTFS), bytes of UTF-8 elsewhere. A name
    that an earlier version saved on Windows (up to 128 characters of any script) keeps
    naming its file there. [any thread] */
inline juce::String cutToFileNameUnits (const juce::String& text, size_t maxUnits)
{
   #if JUCE_WINDOWS
    return detail::cutToUnits (text, maxUnits, [] (juce::juce_wchar c) { return c > 0xffff ? 2 : 1; });
   #else
    return cutToUtf8Bytes (text, maxUnits);
   #endif
}
} // namespace TextLimits
