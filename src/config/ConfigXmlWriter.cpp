/*
 * Builds the config.xml text from a ConfigXml in one pass. Write owns a writer whose _out buffer
 * every helper appends to. It writes the declaration and root tag, then each UiConfig language as
 * six text children, then each field ServerConfigFields lists, then each deployment string field
 * whose text differs from its default. The element helpers only append; AppendEscaped is where
 * text values are escaped, so a text value appended any other way would be written unescaped.
 */
#include "config/ConfigXmlWriter.h"

#include <string_view>
#include <variant>

#include "config/ConfigXml.h"

namespace {

// Used after the declaration, twice after the root, and in place of each line feed inside a text
// value.
const char kLineBreak[] = "\r\n";

// The only tag that carries attributes, so these are the only namespace declarations in the file.
const char kRootStart[] =
    "<ConfigXml"
    " xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\""
    " xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\""
    " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
    " xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\""
    " xmlns:ns=\"urn:zyn_soap_xml\">";

}  // namespace

std::string ConfigXmlWriter::Write(const ConfigXml& config) {
    ConfigXmlWriter writer;
    // Aliases the writer's buffer, so the declaration and root tag land in the same string the
    // helpers fill.
    std::string& out = writer._out;
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    out += kLineBreak;
    out += kRootStart;

    writer.StartElement("UiConfig");
    for (const LanguageSpec& language : config.UiConfig.Language) {
        writer.StartElement("Language");
        writer.TextElement("IsoCode", language.IsoCode.c_str());
        writer.TextElement("FileSuffix", language.FileSuffix.c_str());
        writer.TextElement("WendlowQueryCode", language.WendlowQueryCode.c_str());
        writer.TextElement("VantorPageCode", language.VantorPageCode.c_str());
        writer.TextElement("EnglishName", language.EnglishName.c_str());
        writer.TextElement("LocalizedName", language.LocalizedName.c_str());
        writer.EndElement("Language");
    }
    writer.EndElement("UiConfig");

    writer.StartElement("ServerConfig");
    const ServerConfigClass& server = config.ServerConfig;
    for (const ServerConfigField& field : ServerConfigFields()) {
        // The visit picks the element form from the member pointer's type: a uint32_t 8080 gives
        // "8080", a bool gives "true" or "false", and any other member is taken as text through
        // c_str().
        std::visit(
            [&](auto member) {
                const auto& value = server.*member;
                using Value = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<Value, uint32_t>) {
                    writer.NumberElement(field.name, value);
                } else if constexpr (std::is_same_v<Value, bool>) {
                    writer.FlagElement(field.name, value);
                } else {
                    writer.TextElement(field.name, value.c_str());
                }
            },
            field.member);
    }
    // The deployment values only where they differ from their defaults.
    for (const ServerConfigField& field : DeploymentConfigFields()) {
        // get_if yields null for a member that is not a string, so such a deployment field is
        // never written; a string equal to its textDefault is skipped too.
        const auto* member = std::get_if<ZynUtf8String ServerConfigClass::*>(&field.member);
        if (member != nullptr && std::string_view((server.**member).c_str()) != field.textDefault) {
            writer.TextElement(field.name, (server.**member).c_str());
        }
    }
    writer.EndElement("ServerConfig");

    writer.EndElement("ConfigXml");
    out += kLineBreak;
    out += kLineBreak;
    // The buffer is moved out rather than copied; the local writer is not used after this.
    return std::move(writer._out);
}

void ConfigXmlWriter::StartElement(const char* name) {
    _out += '<';
    _out += name;
    _out += '>';
}

void ConfigXmlWriter::EndElement(const char* name) {
    _out += "</";
    _out += name;
    _out += '>';
}

void ConfigXmlWriter::TextElement(const char* name, std::string_view text) {
    StartElement(name);
    AppendEscaped(text);
    EndElement(name);
}

void ConfigXmlWriter::NumberElement(const char* name, uint32_t value) {
    StartElement(name);
    // Plain decimal digits, without sign or separators: 443 becomes "443".
    _out += std::to_string(value);
    EndElement(name);
}

void ConfigXmlWriter::FlagElement(const char* name, bool value) {
    StartElement(name);
    _out += value ? "true" : "false";
    EndElement(name);
}

// Markup characters become references; a line feed is written as the file's line break and a
// carriage return as a character reference, so that both read back as they were.
void ConfigXmlWriter::AppendEscaped(std::string_view text) {
    for (char c : text) {
        switch (c) {
            case '&':
                _out += "&amp;";
                break;
            case '<':
                _out += "&lt;";
                break;
            case '>':
                _out += "&gt;";
                break;
            // The apostrophe is left as is, since no attribute values are written.
            case '"':
                _out += "&quot;";
                break;
            // XML line-end handling turns a literal carriage return into a line feed on reading,
            // so only a character reference keeps it.
            case '\r':
                _out += "&#xD;";
                break;
            // The reader normalises this CR LF back to a single line feed.
            case '\n':
                _out += kLineBreak;
                break;
            default:
                _out += c;
                break;
        }
    }
}
