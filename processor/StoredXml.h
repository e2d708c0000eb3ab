#pragma once

#include <juce_core/juce_core.h>

#include <cstring>
#include <memory>

/** True when `size` bytes are UTF-8 as the standard defines it: no overlong forms, no
    surrogate halves, nothing above U+10FFFF, no broken or cut sequence. JUCE's own check
    lets those through, and its strings then hold characters that no longer read back
    the same. [any thread] */
inline bool isStrictUtf8 (const char* text, size_t size) noexcept
{
    const auto* b = reinterpret_cast<const unsigned char*> (text);
    for (size_t i = 0; i < size;)
    {
        const unsigned lead = b[i];
        if (lead < 0x80)
        {
            ++i;
            continue;
        }
        int length = 0;
        unsigned low = 0x80, high = 0xbf; // bounds of the second byte
        if (lead >= 0xc2 && lead <= 0xdf)
            length = 2;
        else if (lead >= 0xe0 && lead <= 0xef)
        {
            length = 3;
            if (lead == 0xe0)
                low = 0xa0; // overlong below U+0800
            else if (lead == 0xed)
                high = 0x9f; // U+D800..U+DFFF are surrogate halves
        }
        else if (lead >= 0xf0 && lead <= 0xf4)
        {
            length = 4;
            if (lead == 0xf0)
                low = 0x90; // overlong below U+10000
            else if (lead == 0xf4)
                high = 0x8f; // above U+10FFFF
        }
        else
            return false; // a continuation byte, an overlong lead (c0, c1) or f5..ff

        if (size - i < (size_t) length || b[i + 1] < low || b[i + 1] > high)
            return false;
        for (int k = 2; k < length; ++k)
            if ((b[i + (size_t) k] & 0xc0) != 0x80)
                return false;
        i += (size_t) length;
    }
    return true;
}

/** True when every reference ("&" ...) in `text` is one XML knows without a document type:
    a well-formed character reference naming a character XML allows ("&#x" with 1 to 8 hex
    digits or "&#" with 1 to 12 decimal digits, then ";") or one of the five named ones
    (amp, lt, gt, quot, apos). JUCE's parser steps past the end of a text that stops inside
    a hexadecimal reference; it takes the name of an unknown entity for its text, and a
    name starting with "<" for markup it then parses past the end of that name; and it turns
    a reference to a surrogate half or beyond U+10FFFF into a string character that no
    longer writes out as it was read. JUCE's writer writes only these references.
    [any thread] */
inline bool hasOnlyWellFormedReferences (const juce::String& text)
{
    for (int at = text.indexOfChar ('&'); at >= 0; at = text.indexOfChar (at + 1, '&'))
    {
        auto p = text.getCharPointer() + (at + 1);
        if (*p != '#')
        {
            // Compared in place: a copy of the rest of the text per "&" would cost the
            // square of the text's length.
            bool known = false;
            for (const char* name : { "amp;", "lt;", "gt;", "quot;", "apos;" })
                known = known || juce::CharacterFunctions::compareIgnoreCaseUpTo (p, juce::CharPointer_ASCII (name), (int) std::strlen (name)) == 0;
            if (! known)
                return false;
            continue;
        }
        ++p;
        const bool hex = *p == 'x' || *p == 'X';
        if (hex)
            ++p;
        juce::int64 code = 0;
        int digits = 0;
        for (;; ++p, ++digits)
        {
            const auto c = *p;
            const int value = hex ? juce::CharacterFunctions::getHexDigitValue (c) : (c >= '0' && c <= '9' ? (int) (c - '0') : -1);
            if (value < 0)
                break;
            if (digits >= (hex ? 8 : 12))
                return false;
            code = code * (hex ? 16 : 10) + value;
        }
        if (digits == 0 || *p != ';')
            return false;
        const bool isXmlChar = code == 0x9 || code == 0xa || code == 0xd || (code >= 0x20 && code <= 0xd7ff)
                               || (code >= 0xe000 && code <= 0xfffd) || (code >= 0x10000 && code <= 0x10ffff);
        if (! isXmlChar)
            return false;
    }
    return true;
}

/** Removes the text between elements, at every depth. A state or a preset is elements and
    attributes only (JUCE's writer puts no text in either); a ValueTree has no place for text,
    and building one from an element that holds some breaks JUCE's precondition. */
inline void removeTextElements (juce::XmlElement& xml)
{
    xml.deleteAllTextElements();
    for (auto* child : xml.getChildIterator())
        removeTextElements (*child);
}

/** Parses text from outside (a host's state, a preset file) as XML. JUCE's parser can
    loop forever on a processing instruction inside the document (right after text) and
    on a comment or CDATA section that is not closed. A state or preset holds at most one
    processing instruction, its XML declaration at the very start, so text with any other
    one, with an unclosed section or with a reference XML does not know, is refused before
    the parser sees it. Text between the elements is dropped.
    [any thread but the audio thread] */
inline std::unique_ptr<juce::XmlElement> parseStoredXml (const juce::String& text)
{
    const int instruction = text.indexOf ("<?");
    if (instruction >= 0)
    {
        const bool isLeadingDeclaration = text.trimStart().startsWith ("<?xml")
                                          && instruction == text.length() - text.trimStart().length();
        if (! isLeadingDeclaration || text.indexOf (instruction + 2, "<?") >= 0)
            return nullptr;
    }
    const char* const sections[][2] = { { "<?", "?>" }, { "<!--", "-->" }, { "<![CDATA[", "]]>" } };
    for (const auto& section : sections)
    {
        const int openLength = (int) std::strlen (section[0]);
        const int closeLength = (int) std::strlen (section[1]);
        for (int at = text.indexOf (section[0]); at >= 0;)
        {
            const int end = text.indexOf (at + openLength, section[1]);
            if (end < 0)
                return nullptr;
            at = text.indexOf (end + closeLength, section[0]);
        }
    }
    if (! hasOnlyWellFormedReferences (text))
        return nullptr;
    auto xml = juce::parseXML (text);
    if (xml != nullptr)
        removeTextElements (*xml);
    return xml;
}
