#pragma once

#include <juce_core/juce_core.h>

#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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

/** Stored XML (a host's state, a preset file) is read by JUCE's parser, which recurses
    once per element level and grows an attribute value by an exact reallocation at every
    reference in it (the cost of the value's length each time). Before it sees a text, one
    linear pass over the text checks that it stays within these bounds and decodes every
    attribute value that holds a reference, so that nothing a file holds can overflow the
    stack, take time beyond the text's length or make the state tree large. A saved
    state is two levels deep (the root and one "PARAM" per parameter) and holds about
    sixty attributes in all: every bound is far above that. */
namespace StoredXml
{
/** Largest host state, as XML text. A saved state is a few kilobytes, and whatever a
    state or preset held, what the processor keeps of it (ParameterValues::sanitise) saves
    in little more than 100 KiB: a save always stays far below this. */
inline constexpr size_t maxStateTextBytes = size_t (8) << 20;
/** Deepest nesting of elements; the root is level 1. */
inline constexpr int maxDepth = 8;
/** Elements and CDATA sections in a text. */
inline constexpr int maxElements = 1024;
inline constexpr int maxAttributesPerElement = 256;
inline constexpr int maxAttributes = 16384;

/** An attribute value the check decoded: the element's place in document order (the root
    is 0), the attribute's place in that element, and the value. */
struct DecodedValue
{
    int element = 0;
    int attribute = 0;
    std::string value;
};

namespace detail
{
inline bool isAsciiSpace (char c) noexcept { return c == ' ' || (c >= 9 && c <= 13); }

inline bool startsWith (const char* s, size_t n, size_t at, const char* prefix) noexcept
{
    const auto length = std::strlen (prefix);
    return n - at >= length && std::memcmp (s + at, prefix, length) == 0;
}

/** Position of `what` at or after `from`, or n when it is not there. */
inline size_t find (const char* s, size_t n, size_t from, const char* what) noexcept
{
    const auto at = std::string_view (s, n).find (what, from);
    return at == std::string_view::npos ? n : at;
}

/** Bytes of the character at `at` when it is white space as the parser reads it, else 0. */
inline size_t spaceAt (const char* s, size_t n, size_t at) noexcept
{
    if (at >= n)
        return 0;
    if ((unsigned char) s[at] < 0x80)
        return isAsciiSpace (s[at]) ? 1 : 0;
    auto p = juce::CharPointer_UTF8 (s + at);
    if (! juce::CharacterFunctions::isWhitespace ((juce::juce_wchar) *p))
        return 0;
    ++p;
    return (size_t) (p.getAddress() - (s + at));
}

inline size_t skipSpace (const char* s, size_t n, size_t at) noexcept
{
    for (size_t length; (length = spaceAt (s, n, at)) > 0;)
        at += length;
    return at;
}

/** End of a name: the parser reads names of letters, digits and a few marks; a run of
    anything but white space and markup is taken here, and where the parser's own name
    ends sooner it refuses the text itself. */
inline size_t skipName (const char* s, size_t n, size_t at) noexcept
{
    while (at < n && spaceAt (s, n, at) == 0 && std::strchr ("<>/=\"'&", s[at]) == nullptr)
        ++at;
    return at;
}

inline bool isXmlReferenceName (const char* s, size_t n, size_t at, const char* name) noexcept
{
    const auto length = std::strlen (name);
    if (n - at < length)
        return false;
    for (size_t k = 0; k < length; ++k)
        if (juce::CharacterFunctions::toLowerCase ((juce::juce_wchar) (unsigned char) s[at + k]) != (juce::juce_wchar) name[k])
            return false;
    return true;
}

/** A reference starting at the "&" at `at`: the character it stands for and its length in
    bytes; length 0 when it is no reference the parser reads as it stands. */
struct Reference
{
    juce::uint32 character = 0;
    size_t length = 0;
};

inline Reference readReference (const char* s, size_t n, size_t at) noexcept
{
    const size_t start = at++;
    if (at >= n)
        return {};
    if (s[at] != '#')
    {
        static constexpr struct { const char* name; char character; } named[] = {
            { "amp;", '&' }, { "lt;", '<' }, { "gt;", '>' }, { "quot;", '"' }, { "apos;", '\'' }
        };
        for (const auto& entity : named)
            if (isXmlReferenceName (s, n, at, entity.name))
                return { (juce::uint32) entity.character, 1 + std::strlen (entity.name) };
        return {};
    }
    ++at;
    const bool hex = at < n && (s[at] == 'x' || s[at] == 'X');
    if (hex)
        ++at;
    juce::int64 code = 0;
    int digits = 0;
    for (; at < n; ++at, ++digits)
    {
        const auto c = (juce::juce_wchar) (unsigned char) s[at];
        const int value = hex ? juce::CharacterFunctions::getHexDigitValue (c) : (c >= '0' && c <= '9' ? (int) (c - '0') : -1);
        if (value < 0)
            break;
        if (digits >= (hex ? 8 : 12))
            return {};
        code = code * (hex ? 16 : 10) + value;
    }
    if (digits == 0 || at >= n || s[at] != ';')
        return {};
    // Every character a string holds and writes out again as it was read: not character
    // zero (it ends a string), no surrogate half, nothing beyond U+10FFFF. The writer
    // writes control characters as references too, so they read back.
    if (code == 0 || (code >= 0xd800 && code <= 0xdfff) || code > 0x10ffff)
        return {};
    return { (juce::uint32) code, at + 1 - start };
}

inline void appendUtf8 (std::string& out, juce::uint32 c)
{
    char bytes[4];
    const auto length = juce::CharPointer_UTF8 (bytes).getBytesRequiredFor ((juce::juce_wchar) c);
    juce::CharPointer_UTF8 (bytes).write ((juce::juce_wchar) c);
    out.append (bytes, length);
}

/** The markup rules the parser needs to come back at all: at most one processing
    instruction, the XML declaration at the very start (the parser can loop forever on
    one right after text), every comment, CDATA section and instruction closed (it loops
    on an open one), every "&" a reference it reads as it stands. Checked on the whole
    text, as it stands. */
inline bool hasOnlyKnownMarkup (const char* s, size_t n)
{
    const auto firstInstruction = find (s, n, 0, "<?");
    if (firstInstruction < n)
    {
        // The start as the library trims it: white space as its strings read it.
        auto lead = juce::CharPointer_UTF8 (s);
        lead.incrementToEndOfWhitespace();
        const auto leading = (size_t) (lead.getAddress() - s);
        if (firstInstruction != leading || ! startsWith (s, n, leading, "<?xml")
            || find (s, n, firstInstruction + 2, "<?") < n)
            return false;
    }
    const char* const sections[][2] = { { "<?", "?>" }, { "<!--", "-->" }, { "<![CDATA[", "]]>" } };
    for (const auto& section : sections)
        for (size_t at = find (s, n, 0, section[0]); at < n;)
        {
            const auto end = find (s, n, at + std::strlen (section[0]), section[1]);
            if (end >= n)
                return false;
            at = find (s, n, end + std::strlen (section[1]), section[0]);
        }
    for (const char* amp = static_cast<const char*> (std::memchr (s, '&', n)); amp != nullptr;
         amp = static_cast<const char*> (std::memchr (amp + 1, '&', n - (size_t) (amp + 1 - s))))
        if (readReference (s, n, (size_t) (amp - s)).length == 0)
            return false;
    return true;
}

/** The walk of the elements as the parser makes it, up to the end of the root: nesting
    and counts against the bounds. Markup the parser would read otherwise than this walk
    does, and no state or preset holds (an attribute value without quotes, a comment
    inside a tag), is refused. Every attribute value holding a reference is decoded into
    `decoded`, and `rewritten` receives the text with those values empty: the parser
    then reads each value in one piece, and putDecodedValues puts them in place. */
inline bool walkWithinBounds (const char* s, size_t n, std::string& rewritten, std::vector<DecodedValue>& decoded)
{
    int depth = 0, elements = 0, attributes = 0, element = -1;
    size_t copiedUpTo = 0;

    for (size_t at = 0; at < n;)
    {
        if (depth == 0)
        {
            at = skipSpace (s, n, at);
            if (at >= n)
                break;
            if (s[at] != '<')
                return false; // text outside the root: no state or preset
        }
        else
        {
            const auto* next = static_cast<const char*> (std::memchr (s + at, '<', n - at));
            if (next == nullptr)
                break; // unclosed elements: the parser refuses the text
            at = (size_t) (next - s);
        }

        if (startsWith (s, n, at, "<!--"))
        {
            const auto end = find (s, n, at + 4, "-->");
            if (end >= n)
                return false;
            at = end + 3;
        }
        else if (startsWith (s, n, at, "<?"))
        {
            const auto end = find (s, n, at + 2, "?>");
            if (end >= n)
                return false;
            at = end + 2;
        }
        else if (startsWith (s, n, at, "<![CDATA["))
        {
            const auto end = find (s, n, at + 9, "]]>");
            if (depth == 0 || end >= n || ++elements > maxElements)
                return false;
            at = end + 3;
        }
        else if (depth == 0 && startsWith (s, n, at, "<!DOCTYPE"))
        {
            // As the parser skips a document type: to the ">" that balances every "<".
            at += 9;
            for (int open = 1; open > 0; ++at)
            {
                if (at >= n)
                    return false;
                open += s[at] == '<' ? 1 : (s[at] == '>' ? -1 : 0);
            }
        }
        else if (startsWith (s, n, at, "<!"))
            return false;
        else if (startsWith (s, n, at, "</"))
        {
            if (depth == 0)
                return false;
            const auto* close = static_cast<const char*> (std::memchr (s + at, '>', n - at));
            if (close == nullptr || --depth == 0)
                break; // the text ends, or the root does: the parser reads no further
            at = (size_t) (close - s) + 1;
        }
        else
        {
            if (++elements > maxElements)
                return false;
            ++element;
            at = skipSpace (s, n, at + 1);
            const auto nameEnd = skipName (s, n, at);
            if (nameEnd == at)
                return false;
            at = nameEnd;
            int ownAttributes = 0;
            for (;;)
            {
                at = skipSpace (s, n, at);
                if (at >= n)
                    break; // the parser takes the element read so far, or nothing
                if (startsWith (s, n, at, "/>"))
                {
                    at += 2;
                    break;
                }
                if (s[at] == '>')
                {
                    ++at;
                    if (++depth > maxDepth)
                        return false;
                    break;
                }
                const auto attributeEnd = skipName (s, n, at);
                if (attributeEnd == at)
                    return false;
                at = skipSpace (s, n, attributeEnd);
                if (at >= n || s[at] != '=')
                    return false;
                at = skipSpace (s, n, at + 1);
                if (at >= n || (s[at] != '"' && s[at] != '\''))
                    return false;
                if (++ownAttributes > maxAttributesPerElement || ++attributes > maxAttributes)
                    return false;

                const char quote = s[at];
                const auto valueStart = ++at;
                const auto* end = static_cast<const char*> (std::memchr (s + at, quote, n - at));
                if (end == nullptr)
                    return false;
                const auto valueEnd = (size_t) (end - s);
                if (std::memchr (s + valueStart, '&', valueEnd - valueStart) != nullptr)
                {
                    DecodedValue value { element, ownAttributes - 1, {} };
                    for (size_t k = valueStart; k < valueEnd;)
                    {
                        if (s[k] != '&')
                        {
                            value.value.push_back (s[k++]);
                            continue;
                        }
                        const auto ref = readReference (s, n, k);
                        if (ref.length == 0)
                            return false;
                        appendUtf8 (value.value, ref.character);
                        k += ref.length;
                    }
                    decoded.push_back (std::move (value));
                    if (rewritten.empty())
                        rewritten.reserve (n);
                    rewritten.append (s + copiedUpTo, valueStart - copiedUpTo);
                    copiedUpTo = valueEnd;
                }
                at = valueEnd + 1;
            }
            if (depth == 0 || at >= n)
                break; // the root closed itself, or the text ends inside a tag
        }
    }
    if (! decoded.empty())
        rewritten.append (s + copiedUpTo, n - copiedUpTo);
    return true;
}
} // namespace detail

/** True when a stored text stays within the bounds above and holds only markup the
    parser reads safely. `decoded` receives every attribute value that holds a reference,
    and `rewritten` the text with those values empty (it stays empty when there are
    none: the text is parsed as it stands). Linear in the text's length. [any thread] */
inline bool checkText (const juce::String& text, std::string& rewritten, std::vector<DecodedValue>& decoded)
{
    rewritten.clear();
    decoded.clear();
    const char* s = text.toRawUTF8();
    const size_t n = text.getNumBytesAsUTF8();
    return n <= maxStateTextBytes && detail::hasOnlyKnownMarkup (s, n) && detail::walkWithinBounds (s, n, rewritten, decoded);
}

namespace detail
{
inline void putDecodedValues (juce::XmlElement& xml, const std::vector<DecodedValue>& decoded, size_t& next, int& element)
{
    const int own = element++;
    if (next < decoded.size() && decoded[next].element == own)
    {
        // The names by place, read once (each lookup by place walks the list).
        juce::StringArray names;
        for (int i = 0; i < xml.getNumAttributes(); ++i)
            names.add (xml.getAttributeName (i));
        for (; next < decoded.size() && decoded[next].element == own; ++next)
        {
            // A repeated name keeps only its first copy in the state: later copies are
            // left as they are (empty).
            const auto& value = decoded[next];
            if (value.attribute >= names.size() || names.indexOf (names[value.attribute]) != value.attribute)
                continue;
            xml.setAttribute (names[value.attribute], juce::String::fromUTF8 (value.value.data(), (int) value.value.size()));
        }
    }
    for (auto* child : xml.getChildIterator())
        putDecodedValues (*child, decoded, next, element);
}
} // namespace detail

/** Puts the values checkText decoded into the element parsed from its rewritten text,
    which holds them empty. Recurses once per level, within maxDepth. */
inline void putDecodedValues (juce::XmlElement& xml, const std::vector<DecodedValue>& decoded)
{
    size_t next = 0;
    int element = 0;
    detail::putDecodedValues (xml, decoded, next, element);
}
} // namespace StoredXml

/** Removes the text between elements, at every depth. A state or a preset is elements and
    attributes only (JUCE's writer puts no text in either); a ValueTree has no place for text,
    and building one from an element that holds some breaks JUCE's precondition. Recurses
    once per level: only for elements within StoredXml::maxDepth. */
inline void removeTextElements (juce::XmlElement& xml)
{
    xml.deleteAllTextElements();
    for (auto* child : xml.getChildIterator())
        removeTextElements (*child);
}

/** Parses text from outside (a host's state, a preset file) as XML, after
    StoredXml::checkText: text beyond its bounds, with markup the parser could loop on or
    read past the end of, or with a reference XML does not know, is refused before the
    parser sees it. Text between the elements is dropped. Time and memory are linear in
    the text's length. [any thread but the audio thread] */
inline std::unique_ptr<juce::XmlElement> parseStoredXml (const juce::String& text)
{
    std::string rewritten;
    std::vector<StoredXml::DecodedValue> decoded;
    if (! StoredXml::checkText (text, rewritten, decoded))
        return nullptr;
    auto xml = decoded.empty() ? juce::parseXML (text) : juce::parseXML (juce::String::fromUTF8 (rewritten.data(), (int) rewritten.size()));
    if (xml == nullptr)
        return nullptr;
    removeTextElements (*xml);
    StoredXml::putDecodedValues (*xml, decoded);
    return xml;
}
