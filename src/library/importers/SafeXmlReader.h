// The one safe set-up of the streaming XML reader that the library's file readers share: no
// validation, no DTD loaded, no namespaces, no schema, external entities and default entity
// resolution off (every external entity reads as empty), a security manager that allows at most
// 200 entity expansions, and no entity declared by the document itself: the player libraries'
// files declare none (a DOCTYPE only names the format), so a declaration ends the parse before
// anything is expanded (EntityDeclarationRefused). Nothing outside the parsed file is read.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include <xercesc/sax/InputSource.hpp>
#include <xercesc/sax2/DefaultHandler.hpp>
#include <xercesc/sax2/SAX2XMLReader.hpp>
#include <xercesc/util/SecurityManager.hpp>

#include "base/ZynString.h"

// The parser library keeps a reference-counted process-wide initialisation; one parse holds one
// reference. The constructor throws xercesc::XMLException when the initialisation fails.
class XercesReference {
public:
    XercesReference();
    ~XercesReference();
    XercesReference(const XercesReference&) = delete;
    XercesReference& operator=(const XercesReference&) = delete;
};

// Thrown out of the parse when the document declares an entity of its own; the reader has logged
// the one error line that names the entity.
struct EntityDeclarationRefused {};

// UTF-8 of parser text, for log lines.
std::string XmlLogText(const XMLCh* text);

// A SAX2 reader with the safe set-up; the handler receives content and errors. The security
// manager (its expansion limit set here) must outlive the reader.
std::unique_ptr<xercesc::SAX2XMLReader> CreateSafeSaxReader(xercesc::DefaultHandler& handler,
                                                            xercesc::SecurityManager& security);

// A file that the caller opened (through the port layer) as the parser's input: the file is read
// from that one descriptor, so a replacement of the file by rename meanwhile does not matter. The
// source owns the file and closes it.
class OpenFileInputSource : public xercesc::InputSource {
public:
    OpenFileInputSource(FILE* file, const ZynFilePath& path);
    ~OpenFileInputSource() override;
    OpenFileInputSource(const OpenFileInputSource&) = delete;
    OpenFileInputSource& operator=(const OpenFileInputSource&) = delete;

    // The stream over the file; the file can be streamed once, so later calls give none.
    xercesc::BinInputStream* makeStream() const override;

private:
    mutable FILE* _file;
};
