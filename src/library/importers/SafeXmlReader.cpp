/*
 * Builds a streaming XML reader that reads nothing outside the parsed file and expands no entity
 * the document declares, and feeds it a file the caller already opened. CreateSafeSaxReader gives
 * the caller's handler both content and errors. It wires in a shared resolver that answers every
 * external entity with an empty buffer and a shared declaration guard that throws
 * EntityDeclarationRefused on any entity declaration, and it caps expansions through the caller's
 * security manager. OpenFileInputSource hands its FILE to one OpenFileInputStream on the first
 * makeStream, and that stream then owns and closes it.
 */
#include "library/importers/SafeXmlReader.h"

#include "base/Trace.h"

#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/sax/EntityResolver.hpp>
#include <xercesc/sax2/DeclHandler.hpp>
#include <xercesc/sax2/XMLReaderFactory.hpp>
#include <xercesc/util/BinInputStream.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLUni.hpp>

using namespace xercesc;

namespace {

// The library's files declare no entities of their own (a DOCTYPE only names the format), so a low
// limit costs nothing and keeps a small document from growing into hundreds of megabytes of text.
constexpr XMLSize_t kEntityExpansionLimit = 200;

// Every external entity, and the DTD, resolves to nothing.
class NothingResolver : public EntityResolver {
public:
    // Returns a new zero-length source on every call, since the parser takes over the source it is
    // given.
    InputSource* resolveEntity(const XMLCh* const /*publicId*/, const XMLCh* const /*systemId*/) override {
        // The one-byte array only gives the buffer a real address; with a length of 0 none of it
        // is read.
        static const XMLByte kNothing[] = {0};
        return new MemBufInputSource(kNothing, 0, "external entity");
    }
};

// It holds no state, so every reader made by CreateSafeSaxReader shares this one instance.
NothingResolver theNothingResolver;

// Refuses every entity the document declares (internal, external, general or parameter): nested
// internal entities can turn a few kilobytes into gigabytes of text, and no library file needs one.
class EntityDeclarationGuard : public DeclHandler {
public:
    // Element and attribute declarations of a DOCTYPE pass silently; only entity declarations end
    // the parse.
    void elementDecl(const XMLCh* const, const XMLCh* const) override {}
    void attributeDecl(const XMLCh* const, const XMLCh* const, const XMLCh* const, const XMLCh* const,
                       const XMLCh* const) override {}
    void internalEntityDecl(const XMLCh* const name, const XMLCh* const) override { Refuse(name); }
    void externalEntityDecl(const XMLCh* const name, const XMLCh* const, const XMLCh* const) override { Refuse(name); }

private:
    // Logs first, then throws out through the parser before any text of the entity is expanded;
    // the reader's caller catches EntityDeclarationRefused.
    [[noreturn]] static void Refuse(const XMLCh* name) {
        ZYN_TRACE(TRACE_ERROR,
                  "XML file declares the entity <%s>: a file that declares entities is not read, nothing is imported",
                  XmlLogText(name).c_str());
        throw EntityDeclarationRefused();
    }
};

EntityDeclarationGuard theEntityDeclarationGuard;

// Streams the FILE taken over from OpenFileInputSource::makeStream, and closes it when the stream
// is destroyed; the position counts the bytes handed out so far.
class OpenFileInputStream : public BinInputStream {
public:
    explicit OpenFileInputStream(FILE* file) : _file(file) {}
    ~OpenFileInputStream() override { std::fclose(_file); }
    OpenFileInputStream(const OpenFileInputStream&) = delete;
    OpenFileInputStream& operator=(const OpenFileInputStream&) = delete;

    XMLFilePos curPos() const override { return _position; }
    // Passes on what fread returned; a count of 0 tells the parser that the input has ended.
    XMLSize_t readBytes(XMLByte* const toFill, const XMLSize_t maxToRead) override {
        const size_t count = std::fread(toFill, 1, maxToRead, _file);
        _position += count;
        return count;
    }
    const XMLCh* getContentType() const override { return nullptr; }

private:
    FILE* _file;
    XMLFilePos _position = 0;
};

}  // namespace

// Initialize and Terminate pair up, so every reader and source made under a reference must be gone
// before the reference is destroyed.
XercesReference::XercesReference() { XMLPlatformUtils::Initialize(); }

XercesReference::~XercesReference() { XMLPlatformUtils::Terminate(); }

// A null text gives an empty string, so log lines may pass a name that is absent.
std::string XmlLogText(const XMLCh* text) {
    if (text == nullptr) {
        return std::string();
    }
    return ZynUtf8String(ZynUtf16String(text)).str();
}

std::unique_ptr<SAX2XMLReader> CreateSafeSaxReader(DefaultHandler& handler, SecurityManager& security) {
    std::unique_ptr<SAX2XMLReader> reader(XMLReaderFactory::createXMLReader());
    reader->setFeature(XMLUni::fgSAX2CoreValidation, false);
    reader->setFeature(XMLUni::fgXercesLoadExternalDTD, false);
    reader->setFeature(XMLUni::fgSAX2CoreNameSpaces, false);
    reader->setFeature(XMLUni::fgXercesSchema, false);
    reader->setFeature(XMLUni::fgXercesSchemaFullChecking, false);
    reader->setFeature(XMLUni::fgSAX2CoreNameSpacePrefixes, false);
    // With default resolution off, an external entity goes only to the resolver set below, which
    // answers with an empty buffer.
    reader->setFeature(XMLUni::fgXercesDisableDefaultEntityResolution, true);
    // The limit is set before the manager is handed over; the reader keeps only its address, hence
    // the caller's manager must outlive it.
    security.setEntityExpansionLimit(kEntityExpansionLimit);
    reader->setProperty(XMLUni::fgXercesSecurityManager, &security);
    // One object gets both content and errors, so the handler decides how a parse error ends a
    // read.
    reader->setContentHandler(&handler);
    reader->setErrorHandler(&handler);
    reader->setEntityResolver(&theNothingResolver);
    reader->setDeclarationHandler(&theEntityDeclarationGuard);
    return reader;
}

// The system id names the file in the parser's messages; the source keeps the FILE until
// makeStream takes it.
OpenFileInputSource::OpenFileInputSource(FILE* file, const ZynFilePath& path) : _file(file) {
    const std::u16string name = path.str();
    setSystemId(name.c_str());
}

OpenFileInputSource::~OpenFileInputSource() {
    if (_file != nullptr) {
        std::fclose(_file);
    }
}

// Ownership moves to the stream: _file is cleared first, so the destructor closes the file only
// when no stream took it, and a second call returns null.
BinInputStream* OpenFileInputSource::makeStream() const {
    if (_file == nullptr) {
        return nullptr;
    }
    FILE* file = _file;
    _file = nullptr;
    return new OpenFileInputStream(file);
}
