// The written form of config.xml: the XML declaration, the root element with its five namespace
// declarations, no indentation, no attributes on any other element, CR LF line breaks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class ConfigXml;

class ConfigXmlWriter {
public:
    // The complete file: declaration, root element, then two line breaks.
    static std::string Write(const ConfigXml& config);

private:
    void StartElement(const char* name);
    void EndElement(const char* name);
    void TextElement(const char* name, std::string_view text);
    void NumberElement(const char* name, uint32_t value);
    void FlagElement(const char* name, bool value);
    void AppendEscaped(std::string_view text);

    std::string _out;
};
