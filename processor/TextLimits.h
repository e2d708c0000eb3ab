#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

/** How long a text the plug-in keeps may be: what the file systems its users keep presets
    and cabinets on can hold. A longer text cannot name a file there, and kept unbounded it
    would let a state grow past what the state reader accepts. */
namespace TextLimits
{
/** Bytes of UTF-8 one file name holds on ext4; so many bytes never come to more than the
    255 UTF-16 units NTFS holds, whatever the characters. */
inline constexpr size_t maxFileNameBytes = 255;
/** Bytes of UTF-8 one path holds (Linux's PATH_MAX, far beyond Windows' classic 260 characters). */
inline constexpr size_t maxPathBytes = 4096;

/** `text` cut to at most `maxBytes` bytes of UTF-8, at a character boundary: a cut never
    leaves half a character. [any thread] */
inline juce::String cutToUtf8Bytes (const juce::String& text, size_t maxBytes)
{
    const auto start = text.getCharPointer();
    auto end = start;
    size_t bytes = 0;
    while (! end.isEmpty())
    {
        const auto n = juce::CharPointer_UTF8::getBytesRequiredFor (*end);
        if (bytes + n > maxBytes)
            break;
        bytes += n;
        ++end;
    }
    return end.isEmpty() ? text : juce::String (start, end);
}

/** True when `text` holds at most `maxBytes` bytes of UTF-8. [any thread] */
inline bool fitsUtf8Bytes (const juce::String& text, size_t maxBytes) noexcept
{
    return text.getNumBytesAsUTF8() <= maxBytes;
}
} // namespace TextLimits
