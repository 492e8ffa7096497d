/*
 * Turns the text of config.xml into a ConfigXml with the Xerces DOM parser. Read initialises
 * Xerces for the length of the call and scans the document token by token, so a document type
 * declaration or the first error stops the scan. ReadDocument then walks the tree. The first
 * UiConfig gives the language list, and the first ServerConfig fills the server values through the
 * same field tables that ConfigXml uses. Unknown elements are skipped and repeats after the first
 * are ignored, while a number or flag that does not parse fails the whole read with a message.
 */
#include "config/ConfigXmlReader.h"

#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/framework/XMLPScanToken.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax/ErrorHandler.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/TransService.hpp>
#include <xercesc/util/XMLException.hpp>

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/Trace.h"
#include "config/ConfigXml.h"

using namespace xercesc;

namespace {

// Xerces keeps a process-wide, reference-counted initialisation; this holds one reference, taken
// once Initialize has succeeded.
class XercesUse {
public:
    XercesUse() = default;
    // Terminate is called only after a successful Initialize, so the process-wide reference count
    // stays balanced.
    ~XercesUse() {
        if (_initialised) {
            XMLPlatformUtils::Terminate();
        }
    }
    XercesUse(const XercesUse&) = delete;
    XercesUse& operator=(const XercesUse&) = delete;

    // Returns false with a message when Initialize throws an XMLException; the object then holds
    // no reference.
    bool Initialise(std::string& error) {
        try {
            XMLPlatformUtils::Initialize();
            _initialised = true;
        } catch (const XMLException&) {
            error = "the XML parser could not be initialised";
        }
        return _initialised;
    }

private:
    bool _initialised = false;
};

// A null or empty input gives an empty string without calling the transcoder; length() is the byte
// count of the UTF-8 result.
std::string ToUtf8(const XMLCh* text, XMLSize_t length) {
    if (text == nullptr || length == 0) {
        return std::string();
    }
    TranscodeToStr utf8(text, length, "UTF-8");
    return std::string(reinterpret_cast<const char*>(utf8.str()), utf8.length());
}

std::string ToUtf8(const XMLCh* text) {
    return text == nullptr ? std::string() : ToUtf8(text, XMLString::stringLen(text));
}

// config.xml never has a document type declaration, and one is the only way to declare entities:
// the parse stops as soon as one shows, before anything it declares can be expanded.
class NoDoctypeParser : public XercesDOMParser {
public:
    // Only marks the declaration and defers to the base class; Read checks the mark after each
    // token and stops there.
    void doctypeDecl(const DTDElementDecl& elemDecl, const XMLCh* const publicId, const XMLCh* const systemId,
                     const bool hasIntSubset, const bool hasExtSubset) override {
        _doctypeSeen = true;
        XercesDOMParser::doctypeDecl(elemDecl, publicId, systemId, hasIntSubset, hasExtSubset);
    }
    bool doctypeSeen() const { return _doctypeSeen; }

private:
    bool _doctypeSeen = false;
};

// Records the first error of the parse; the parse stops at the first fatal one.
class FirstErrorHandler : public ErrorHandler {
public:
    // Warnings are dropped; errors and fatal errors both go to Record, and resetErrors keeps what
    // was recorded.
    void warning(const SAXParseException&) override {}
    void error(const SAXParseException& e) override { Record(e); }
    void fatalError(const SAXParseException& e) override { Record(e); }
    void resetErrors() override {}

    bool failed() const { return _failed; }
    const std::string& message() const { return _message; }

private:
    void Record(const SAXParseException& e) {
        if (!_failed) {
            _failed = true;
            _message = ToUtf8(e.getMessage()) + " (line " + std::to_string(e.getLineNumber()) + ")";
        }
    }

    bool _failed = false;
    std::string _message;
};

// With namespaces on, getLocalName drops any prefix, so <x:UiConfig> also matches; the tag name is
// the fallback for nodes that have no local name.
bool LocalNameIs(const DOMElement* element, std::u16string_view name) {
    const XMLCh* local = element->getLocalName();
    if (local == nullptr) {
        local = element->getTagName();
    }
    return local != nullptr && std::u16string_view(local) == name;
}

std::string LocalName(const DOMElement* element) {
    const XMLCh* local = element->getLocalName();
    return ToUtf8(local != nullptr ? local : element->getTagName());
}

// The element's own text: its text and CDATA children, in order; child elements are not looked into.
std::string ElementText(const DOMElement* element) {
    std::u16string text;
    for (DOMNode* child = element->getFirstChild(); child != nullptr; child = child->getNextSibling()) {
        const auto type = child->getNodeType();
        if (type == DOMNode::TEXT_NODE || type == DOMNode::CDATA_SECTION_NODE) {
            text += child->getNodeValue();
        }
    }
    return ToUtf8(text.data(), text.size());
}

// Trims only the four XML white-space characters; an all-space text gives an empty view. For
// example, "  42\n" gives "42".
std::string_view TrimXmlSpace(std::string_view text) {
    const char* const space = " \t\r\n";
    const auto first = text.find_first_not_of(space);
    if (first == std::string_view::npos) {
        return std::string_view();
    }
    const auto last = text.find_last_not_of(space);
    return text.substr(first, last - first + 1);
}

// An xsd:unsignedInt: decimal digits with an optional "+", surrounding white space allowed.
std::optional<uint32_t> ParseUnsignedInt(std::string_view text) {
    text = TrimXmlSpace(text);
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<uint64_t>(c - '0');
        if (value > std::numeric_limits<uint32_t>::max()) {
            return std::nullopt;
        }
    }
    return static_cast<uint32_t>(value);
}

// A flag: "true", "false" or a decimal number (true when not 0).
std::optional<bool> ParseFlag(std::string_view text) {
    text = TrimXmlSpace(text);
    if (text == "true") {
        return true;
    }
    if (text == "false") {
        return false;
    }
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    bool nonZero = false;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        nonZero = nonZero || c != '0';
    }
    return nonZero;
}

// Skips text, comment and any other non-element nodes between elements.
DOMElement* FirstChildElement(const DOMNode* parent) {
    for (DOMNode* child = parent->getFirstChild(); child != nullptr; child = child->getNextSibling()) {
        if (child->getNodeType() == DOMNode::ELEMENT_NODE) {
            return static_cast<DOMElement*>(child);
        }
    }
    return nullptr;
}

DOMElement* NextSiblingElement(const DOMNode* node) {
    for (DOMNode* next = node->getNextSibling(); next != nullptr; next = next->getNextSibling()) {
        if (next->getNodeType() == DOMNode::ELEMENT_NODE) {
            return static_cast<DOMElement*>(next);
        }
    }
    return nullptr;
}

// Only the first child of each name fills its member, and unknown children are ignored; members
// with no matching child keep the value of the new LanguageSpec.
void ReadLanguage(const DOMElement* element, LanguageSpec& language) {
    struct Text {
        std::u16string_view name;
        ZynUtf8String LanguageSpec::*member;
        bool seen;
    };
    Text texts[] = {
        {u"IsoCode", &LanguageSpec::IsoCode, false},
        {u"FileSuffix", &LanguageSpec::FileSuffix, false},
        {u"WendlowQueryCode", &LanguageSpec::WendlowQueryCode, false},
        {u"VantorPageCode", &LanguageSpec::VantorPageCode, false},
        {u"EnglishName", &LanguageSpec::EnglishName, false},
        {u"LocalizedName", &LanguageSpec::LocalizedName, false},
    };
    for (DOMElement* child = FirstChildElement(element); child != nullptr; child = NextSiblingElement(child)) {
        for (Text& text : texts) {
            if (!text.seen && LocalNameIs(child, text.name)) {
                text.seen = true;
                language.*text.member = ZynUtf8String(ElementText(child));
                break;
            }
        }
    }
    // The suffix becomes part of a file name: anything but a plain name counts as none.
    if (!language.FileSuffix.isEmpty() && !LanguageSpec::IsSafeFileSuffix(language.FileSuffix.c_str())) {
        ZYN_TRACE(TRACE_WARNING, "Language <%s>: file suffix <%s> ignored", language.IsoCode.c_str(),
                  language.FileSuffix.c_str());
        language.FileSuffix = ZynUtf8String();
    }
}

// One LanguageSpec per Language child, in document order; other children are ignored.
void ReadUiConfig(const DOMElement* element, UserInterfaceConfigClass& ui) {
    ui.Language.clear();
    for (DOMElement* child = FirstChildElement(element); child != nullptr; child = NextSiblingElement(child)) {
        if (LocalNameIs(child, u"Language")) {
            ui.Language.emplace_back();
            ReadLanguage(child, ui.Language.back());
        }
    }
}

// Starting from the unset state means that elements the file leaves out stay unset, and
// MergeOverrides skips them. Texts take any content; an empty element stays empty and so stays
// unset. The first value that does not parse ends the read with a message such as "invalid value
// <abc> of MaxScanDelta", and the fields read so far remain in server.
bool ReadServerConfig(const DOMElement* element, ServerConfigClass& server, std::string& error) {
    server.SetUnset();
    std::vector<ServerConfigField> fields = ServerConfigFields();
    fields.insert(fields.end(), DeploymentConfigFields().begin(), DeploymentConfigFields().end());
    std::vector<bool> seen(fields.size(), false);
    for (DOMElement* child = FirstChildElement(element); child != nullptr; child = NextSiblingElement(child)) {
        const std::string name = LocalName(child);
        for (size_t i = 0; i < fields.size(); ++i) {
            if (seen[i] || name != fields[i].name) {
                continue;
            }
            seen[i] = true;
            const std::string text = ElementText(child);
            bool valid = true;
            std::visit(
                [&](auto member) {
                    auto& value = server.*member;
                    using Value = std::decay_t<decltype(value)>;
                    if constexpr (std::is_same_v<Value, uint32_t>) {
                        const auto number = ParseUnsignedInt(text);
                        valid = number.has_value();
                        if (valid) {
                            value = *number;
                        }
                    } else if constexpr (std::is_same_v<Value, bool>) {
                        const auto flag = ParseFlag(text);
                        valid = flag.has_value();
                        if (valid) {
                            value = *flag;
                        }
                    } else {
                        value = ZynUtf8String(text);
                    }
                },
                fields[i].member);
            if (!valid) {
                error = "invalid value <" + text + "> of " + name;
                return false;
            }
            // A name matches at most one table entry, so the search stops here.
            break;
        }
    }
    return true;
}

// Only the first UiConfig and the first ServerConfig are read, and other children are ignored. A
// section that is missing leaves fresh's existing values, so a lone <ConfigXml/> reads as true.
bool ReadDocument(const DOMDocument* document, ConfigXml& fresh, std::string& error) {
    const DOMElement* root = document != nullptr ? document->getDocumentElement() : nullptr;
    if (root == nullptr || !LocalNameIs(root, u"ConfigXml")) {
        error = "the root element is not ConfigXml";
        return false;
    }
    bool uiSeen = false;
    bool serverSeen = false;
    for (DOMElement* child = FirstChildElement(root); child != nullptr; child = NextSiblingElement(child)) {
        if (!uiSeen && LocalNameIs(child, u"UiConfig")) {
            uiSeen = true;
            ReadUiConfig(child, fresh.UiConfig);
        } else if (!serverSeen && LocalNameIs(child, u"ServerConfig")) {
            serverSeen = true;
            if (!ReadServerConfig(child, fresh.ServerConfig, error)) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace

// fresh is filled in place and may be partly filled on failure; error is written only when the
// result is false.
bool ConfigXmlReader::Read(std::string_view document, ConfigXml& fresh, std::string* error) {
    std::string reason;
    bool readable = false;
    // Declared before the try block, so the parser and its document are destroyed before Terminate
    // runs.
    XercesUse xerces;
    if (!xerces.Initialise(reason)) {
        if (error != nullptr) {
            *error = reason;
        }
        return false;
    }
    try {
        SecurityManager limits;  // bounds entity expansion
        FirstErrorHandler errors;
        NoDoctypeParser parser;
        // Validation, schemas and external DTDs are all off, so the document is only checked for
        // well-formedness. Namespaces are on so that local names come without prefixes.
        parser.setValidationScheme(XercesDOMParser::Val_Never);
        parser.setDoNamespaces(true);
        parser.setDoSchema(false);
        parser.setLoadSchema(false);
        parser.setLoadExternalDTD(false);
        parser.setSkipDTDValidation(true);
        parser.setDisableDefaultEntityResolution(true);
        parser.setCreateEntityReferenceNodes(false);
        parser.setCreateCommentNodes(false);
        parser.setSecurityManager(&limits);
        parser.setErrorHandler(&errors);

        // The final false means the buffer is not adopted; document stays owned by the caller and
        // outlives the parse.
        MemBufInputSource source(reinterpret_cast<const XMLByte*>(document.data()), document.size(), "config.xml",
                                 false);
        // Token by token, so that a document type declaration ends the parse at once.
        XMLPScanToken token;
        // Each parseNext handles one token. The loop ends at the end of the document, at a
        // document type declaration, or at the first recorded error.
        bool more = parser.parseFirst(source, token);
        while (more && !parser.doctypeSeen() && !errors.failed()) {
            more = parser.parseNext(token);
        }
        // When the scan stopped early, parseReset releases the scanner's state for the unfinished
        // document.
        if (more) {
            parser.parseReset(token);
        }
        if (parser.doctypeSeen()) {
            reason = "a document type declaration is not allowed";
        } else if (errors.failed()) {
            reason = errors.message();
        } else if (parser.getErrorCount() != 0) {
            reason = "the document is not well-formed";
        } else {
            readable = ReadDocument(parser.getDocument(), fresh, reason);
        }
    } catch (const XMLException& e) {
        reason = ToUtf8(e.getMessage());
        readable = false;
    } catch (const DOMException& e) {
        reason = ToUtf8(e.getMessage());
        readable = false;
    } catch (const OutOfMemoryException&) {
        reason = "out of memory";
        readable = false;
    }
    if (!readable && error != nullptr) {
        *error = reason;
    }
    return readable;
}
