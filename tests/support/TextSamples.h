#pragma once

// Texts in other scripts for the tests of names a user types.

#include <juce_core/juce_core.h>

namespace zel::test
{
/** The character (or text) `utf8` repeated `count` times. */
inline juce::String repeated (const char* utf8, int count)
{
    juce::String s;
    for (int i = 0; i < count; ++i)
        s += juce::String (juce::CharPointer_UTF8 (utf8));
    return s;
}
} // namespace zel::test
