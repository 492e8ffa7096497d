// Streaming reader of the Apple music player's XML property lists ("plist" documents of dict, key,
// array and value elements). A subclass's handler gets every value that follows a registered key,
// with the path of elements that leads to it; only that path and the current text stay in memory.
//
// The parser never validates, never loads a DTD and never resolves an external entity: the
// player's files name Apple's DTD by URL, and nothing outside the file itself is read.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <xercesc/sax2/DefaultHandler.hpp>

#include "base/ZynString.h"

class AppleXmlHandler : public xercesc::DefaultHandler {
public:
    // Element ids 1-10 and key ids (11 and up, registered by subclasses); 0 is none or unknown.
    enum ExpectedElement {
        EXPECTED_NONE = 0,
        EXPECTED_PLIST = 1,
        EXPECTED_DICT = 2,
        EXPECTED_KEY = 3,
        EXPECTED_ARRAY = 4,
        EXPECTED_INTEGER = 5,
        EXPECTED_STRING = 6,
        EXPECTED_DATA = 7,
        EXPECTED_DATE = 8,
        EXPECTED_TRUE = 9,
        EXPECTED_FALSE = 10,
    };

    // One entry of the element stack: the element and the key whose value it is (0 for none).
    struct ParseNode {
        int element;
        int key;
        bool operator==(const ParseNode& other) const { return element == other.element && key == other.key; }
    };

    // Names of elements and keys, each mapped to its id by exact match of the whole name.
    class ExpectedElementsStore {
    public:
        void Add(const std::u16string& name, int id) { _ids[name] = id; }
        int Find(const std::u16string& name) const {
            auto found = _ids.find(name);
            return found == _ids.end() ? EXPECTED_NONE : found->second;
        }

    private:
        std::map<std::u16string, int> _ids;
    };

    AppleXmlHandler();
    ~AppleXmlHandler() override;

    // Called once per value element that follows a registered key, with the element's UTF-8 text;
    // the stack holds the element itself as its top entry.
    virtual void HandleKeyValueLeaf(int key, int element, const ZynUtf8String& text,
                                    const std::vector<ParseNode>& stack) = 0;

    // Content handler.
    void startElement(const XMLCh* uri, const XMLCh* localName, const XMLCh* qualifiedName,
                      const xercesc::Attributes& attributes) override;
    void characters(const XMLCh* chars, const XMLSize_t length) override;
    void endElement(const XMLCh* uri, const XMLCh* localName, const XMLCh* qualifiedName) override;

    // Error handler: a warning is logged and parsing goes on; an error or a fatal error is logged
    // and ends the parse.
    void warning(const xercesc::SAXParseException& exception) override;
    void error(const xercesc::SAXParseException& exception) override;
    void fatalError(const xercesc::SAXParseException& exception) override;

protected:
    // Registers a key name under an id of 11 or more.
    void RegisterKey(const char16_t* name, int id) { _names.Add(name, id); }
    // Called after each element start with the stack, whose top entry is the new element; the base
    // does nothing.
    virtual void HandleElementStart(const std::vector<ParseNode>& stack);

private:
    ExpectedElementsStore _names;
    std::vector<ParseNode> _stack;
    int _pendingKey = EXPECTED_NONE;
    std::u16string _text;
};

class AppleXmlParser {
public:
    AppleXmlParser() = default;
    virtual ~AppleXmlParser();
    AppleXmlParser(const AppleXmlParser&) = delete;
    AppleXmlParser& operator=(const AppleXmlParser&) = delete;

    // Parses the whole file with a handler from CreateHandler; true when the parse ended without
    // an error. A file that cannot be opened, a malformed document or an exception from the
    // handler give false and one ERROR line.
    bool Scan(const ZynFilePath& path);

protected:
    // The handler for one parse; Scan owns and deletes it.
    virtual AppleXmlHandler* CreateHandler() = 0;
};
