/*
 * Turns the Xerces SAX2 callbacks into keyed values: startElement pushes a ParseNode holding the
 * element id and the key that came just before it, characters collects text, and endElement either
 * stores a key's name as the pending key or hands the text of a keyed value to HandleKeyValueLeaf
 * before popping. The name store holds the ten element names from construction, and subclasses add
 * their key names, so an unregistered key gets id 0 and the value after it reaches no subclass.
 * Scan acquires the Xerces reference first, then builds the handler, the restricted reader and the
 * filtered source, and reports success only when the reader counted no errors.
 */
#include "library/importers/AppleXmlParser.h"

#include <memory>

#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/sax2/SAX2XMLReader.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/XMLException.hpp>

#include "base/Trace.h"
#include "library/importers/FilteredBinFileInputStream.h"
#include "library/importers/SafeXmlReader.h"

using namespace xercesc;

namespace {

// The constructor numbers these from EXPECTED_PLIST upward in this order, so each name's position
// must match its enum value (plist 1 through false 10).
const char16_t* const kElementNames[] = {u"plist",  u"dict", u"key",  u"array", u"integer",
                                         u"string", u"data", u"date", u"true",  u"false"};

}  // namespace

AppleXmlHandler::AppleXmlHandler() {
    int id = EXPECTED_PLIST;
    for (const char16_t* name : kElementNames) {
        _names.Add(name, id++);
    }
}

AppleXmlHandler::~AppleXmlHandler() = default;

void AppleXmlHandler::startElement(const XMLCh* /*uri*/, const XMLCh* localName, const XMLCh* qualifiedName,
                                   const Attributes& /*attributes*/) {
    // Without namespace processing the local name may be empty; the qualified name is the name.
    const XMLCh* name = (localName != nullptr && localName[0] != 0) ? localName : qualifiedName;
    // A null name and a name missing from the store both give 0.
    int id = name == nullptr ? EXPECTED_NONE : _names.Find(name);
    // The pending key goes only to the very next element: after
    // "<key>Album</key><string>x</string>" the string node carries Album's id, and clearing it at
    // once keeps the key off any elements nested inside that value.
    _stack.push_back(ParseNode{id, _pendingKey});
    _pendingKey = EXPECTED_NONE;
    // Only text since the latest start or end event counts, so a leaf's text is exactly its own
    // content.
    _text.clear();
    HandleElementStart(_stack);
}

void AppleXmlHandler::HandleElementStart(const std::vector<ParseNode>& /*stack*/) {}

void AppleXmlHandler::characters(const XMLCh* chars, const XMLSize_t length) { _text.append(chars, length); }

void AppleXmlHandler::endElement(const XMLCh* /*uri*/, const XMLCh* /*localName*/, const XMLCh* /*qualifiedName*/) {
    if (!_stack.empty()) {
        const ParseNode& top = _stack.back();
        // The key's text is looked up as a whole name; an unregistered key gives 0, and the value
        // that follows it is then skipped.
        if (top.element == EXPECTED_KEY) {
            _pendingKey = _names.Find(_text);
        } else if (top.key != EXPECTED_NONE) {
            ZynUtf8String text;
            if (!_text.empty()) {
                // A conversion that yields invalid UTF-8 is logged and passed on as empty text, so
                // the handler still learns that the key was present.
                text = ZynUtf8String(ZynUtf16String(_text));
                if (!text.isValid()) {
                    ZYN_TRACE(TRACE_ERROR, "AppleXmlParser: string conversion failed");
                    text.clear();
                }
            }
            HandleKeyValueLeaf(top.key, top.element, text, _stack);
        }
    }
    // Popping after the handler call keeps the finished element on top of the stack the handler
    // receives.
    _text.clear();
    if (!_stack.empty()) {
        _stack.pop_back();
    }
}

// A warning does not throw, so the parse continues.
void AppleXmlHandler::warning(const SAXParseException& exception) {
    ZYN_TRACE(TRACE_ERROR, "AppleXmlHandler::error(): parse exception: warning at line %d column %d: <%s>",
              static_cast<int>(exception.getLineNumber()), static_cast<int>(exception.getColumnNumber()),
              XmlLogText(exception.getMessage()).c_str());
}

void AppleXmlHandler::error(const SAXParseException& exception) {
    ZYN_TRACE(TRACE_ERROR, "AppleXmlHandler::error(): parse exception: error at line %d column %d: <%s>",
              static_cast<int>(exception.getLineNumber()), static_cast<int>(exception.getColumnNumber()),
              XmlLogText(exception.getMessage()).c_str());
    // Rethrowing stops reader->parse; a SAXParseException is no XMLException, so Scan's catch-all
    // handler receives it.
    throw exception;
}

void AppleXmlHandler::fatalError(const SAXParseException& exception) {
    ZYN_TRACE(TRACE_ERROR, "AppleXmlHandler::error(): parse exception: fatal error at line %d column %d: <%s>",
              static_cast<int>(exception.getLineNumber()), static_cast<int>(exception.getColumnNumber()),
              XmlLogText(exception.getMessage()).c_str());
    throw exception;
}

AppleXmlParser::~AppleXmlParser() = default;

bool AppleXmlParser::Scan(const ZynFilePath& path) {
    // The parser's exceptions live in its memory: they are handled before its reference goes.
    std::unique_ptr<XercesReference> xerces;
    // Constructing the reference can throw before any handler exists; nothing else has been built
    // yet, so Scan simply returns false.
    try {
        xerces = std::make_unique<XercesReference>();
    } catch (const XMLException& exception) {
        ZYN_TRACE(TRACE_ERROR, "AppleXmlParser::Scan(): XML exception %s", XmlLogText(exception.getMessage()).c_str());
        return false;
    }

    bool ok = false;
    try {
        // Declaration order fixes destruction order: the source, reader, handler and security
        // manager all go before the Xerces reference declared in the outer scope, and the reader,
        // which uses the handler and the manager, goes before both.
        SecurityManager security;
        std::unique_ptr<AppleXmlHandler> handler(CreateHandler());
        if (!handler) {
            // A null handler fails the scan without a log line here.
            return false;
        }
        std::unique_ptr<SAX2XMLReader> reader = CreateSafeSaxReader(*handler, security);

        FilteredLocalFileInputSource source(path);
        reader->parse(source);
        // Errors already throw from the handler, so this count is a second check on the result.
        ok = reader->getErrorCount() == 0;
    } catch (const XMLException& exception) {
        ZYN_TRACE(TRACE_ERROR, "AppleXmlParser::Scan(): XML exception %s", XmlLogText(exception.getMessage()).c_str());
    } catch (const EntityDeclarationRefused&) {
        // logged by the reader
    } catch (...) {
        // This also catches exceptions thrown by a subclass's handler and the parse errors that
        // the handler rethrows.
        ZYN_TRACE(TRACE_ERROR, "AppleXmlParser::Scan(): unknown exception");
    }
    return ok;
}
