#pragma once

#include <juce_core/juce_core.h>

#include <cstring>
#include <memory>

/** Parses text from outside (a host's state, a preset file) as XML. JUCE's parser can
    loop forever on processing instructions inside the document and on a comment or CDATA
    section that is not closed. A state or preset holds at most one processing instruction,
    its XML declaration, so text with another one, or with an unclosed section, is refused
    before the parser sees it. [any thread but the audio thread] */
inline std::unique_ptr<juce::XmlElement> parseStoredXml (const juce::String& text)
{
    const int declaration = text.indexOf ("<?");
    if (declaration >= 0 && text.indexOf (declaration + 2, "<?") >= 0)
        return nullptr;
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
    return juce::parseXML (text);
}
