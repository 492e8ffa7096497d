/*
 * Reads the player's two XML files, the song database and the playlist file, with a Xerces SAX2
 * reader, and turns file URIs into local paths. ReadSongs and ReadPlaylists each build a
 * RhythmboxHandler of the matching kind, attach the caller's callback and hand both to Parse.
 * Parse opens the file and runs a reader from CreateSafeSaxReader. The handler passes each song or
 * playlist to the callback at its closing tag, so nothing is collected here. A stop check, polled
 * before opening and every kStopCheckInterval entries, ends a parse by throwing StopRequested,
 * which Parse reports as Stopped.
 */
#include "library/importers/RhythmboxLibrary.h"

#include <cerrno>
#include <cstring>
#include <memory>

#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/sax2/Attributes.hpp>
#include <xercesc/sax2/DefaultHandler.hpp>
#include <xercesc/util/XMLException.hpp>

#include "base/HexDigits.h"
#include "base/Trace.h"
#include "base/ZynNativePath.h"
#include "base/ZynPathUtils.h"
#include "base/ZynPort.h"
#include "library/importers/SafeXmlReader.h"
#include "platform/ShellFolders.h"

using namespace xercesc;

// ---------------------------------------------------------------------------------------------
// File URIs
// ---------------------------------------------------------------------------------------------

namespace {

// The prefix check ignores case; a text shorter than the prefix gives false.
bool StartsWithNoCase(const std::string& text, const char* prefix) {
    const size_t length = std::strlen(prefix);
    return text.size() >= length && strncasecmp(text.c_str(), prefix, length) == 0;
}

}  // namespace

FileUriResult FileUriToPath(const std::string& uri, std::string& path) {
    path.clear();
    if (!StartsWithNoCase(uri, "file:")) {
        return FileUriResult::NotLocal;
    }
    std::string encoded = uri.substr(5);
    if (encoded.compare(0, 2, "//") == 0) {
        // file://host/path: only this computer's files.
        const size_t pathStart = encoded.find('/', 2);
        // The host runs from after "//" to the next "/", or to the end when there is none; an
        // empty host counts as this computer.
        const std::string host = encoded.substr(2, pathStart == std::string::npos ? std::string::npos : pathStart - 2);
        if (!host.empty() && strcasecmp(host.c_str(), "localhost") != 0) {
            return FileUriResult::NotLocal;
        }
        // The "/" that starts the path is kept, so the check for an absolute path below still
        // holds.
        encoded = pathStart == std::string::npos ? std::string() : encoded.substr(pathStart);
    }
    std::string decoded;
    for (size_t i = 0; i < encoded.size(); ++i) {
        if (encoded[i] != '%') {
            decoded.push_back(encoded[i]);
            continue;
        }
        // A "%" near the end, or one not followed by two hexadecimal digits, rejects the whole
        // URI; "%2G" is Invalid.
        if (i + 2 >= encoded.size() || HexDigitValue(encoded[i + 1]) < 0 || HexDigitValue(encoded[i + 2]) < 0) {
            return FileUriResult::Invalid;
        }
        const char byte = static_cast<char>(HexDigitValue(encoded[i + 1]) * 16 + HexDigitValue(encoded[i + 2]));
        // "%00" is rejected, since a NUL byte cannot be part of a path.
        if (byte == '\0') {
            return FileUriResult::Invalid;
        }
        decoded.push_back(byte);
        // This skips the two digits just decoded.
        i += 2;
    }
    if (decoded.empty() || decoded[0] != '/' || !ZynUtf8String(decoded).isValid()) {
        return FileUriResult::Invalid;
    }
    path = std::move(decoded);
    return FileUriResult::Ok;
}

// ---------------------------------------------------------------------------------------------
// The two files' handler
// ---------------------------------------------------------------------------------------------

namespace {

struct StopRequested {};

// Empty text returns at once without building the UTF-16 and UTF-8 strings.
std::string Utf8Of(const std::u16string& text) {
    if (text.empty()) {
        return std::string();
    }
    return ZynUtf8String(ZynUtf16String(text)).str();
}

// A missing attribute and an empty one both give an empty string.
std::string AttributeOf(const Attributes& attributes, const char16_t* name) {
    const XMLCh* value = attributes.getValue(name);
    return value == nullptr ? std::string() : Utf8Of(std::u16string(value));
}

// The local name is used when the reader gives a non-empty one; otherwise the qualified name is
// used.
const XMLCh* NameOf(const XMLCh* localName, const XMLCh* qualifiedName) {
    return (localName != nullptr && localName[0] != 0) ? localName : qualifiedName;
}

// Reads either file: the root element, its children (entries or playlists) and their child
// elements' texts. Deeper elements are passed over.
class RhythmboxHandler : public DefaultHandler {
public:
    enum class Kind { Database, Playlists };

    RhythmboxHandler(Kind kind, const ZynFilePath& path, const RhythmboxLibrary::StopCheck& stop)
        : _kind(kind), _path(path), _stop(stop) {}

    // Each callback is only called when set; ReadSongs sets onSong and ReadPlaylists sets
    // onPlaylist.
    std::function<void(const RhythmboxSong&)> onSong;
    std::function<void(const RhythmboxPlaylist&)> onPlaylist;
    std::string version;
    // Parse reports Ok only when this is set, so a parse that never reached a root element fails.
    bool rootSeen = false;

    void startElement(const XMLCh*, const XMLCh* localName, const XMLCh* qualifiedName,
                      const Attributes& attributes) override {
        const std::u16string name(NameOf(localName, qualifiedName));
        ++_depth;
        // Text is gathered afresh for each element, so no field takes text from the one before.
        _text.clear();
        // A wrong root element throws NotOurFile, which Parse catches; the database's version
        // attribute is read only from an accepted root.
        if (_depth == 1) {
            const char16_t* root = _kind == Kind::Database ? u"rhythmdb" : u"rhythmdb-playlists";
            if (name != root) {
                ZYN_TRACE(TRACE_ERROR, "RhythmboxLibrary: <%s> is not a %s file", ZynNativePath::Display(_path).c_str(),
                          _kind == Kind::Database ? "library" : "playlist");
                throw NotOurFile();
            }
            rootSeen = true;
            if (_kind == Kind::Database) {
                version = AttributeOf(attributes, u"version");
            }
        } else if (_depth == 2) {
            // The field name is cleared so it cannot carry over into the new entry.
            _element.clear();
            if (_kind == Kind::Database && name == u"entry") {
                // Every entry, song or not, counts toward the stop check.
                CountEntry();
                // Only entries of type "song" are read; fields of other entries are dropped
                // because _inSong stays false.
                _inSong = AttributeOf(attributes, u"type") == "song";
                _song = RhythmboxSong();
            } else if (_kind == Kind::Playlists && name == u"playlist") {
                _inPlaylist = true;
                _playlist = RhythmboxPlaylist();
                _playlist.name = AttributeOf(attributes, u"name");
                _playlist.type = AttributeOf(attributes, u"type");
            }
        } else if (_depth == 3) {
            _element = name;
            // Each playlist location counts as an entry, so a long playlist still polls the stop
            // check.
            if (_inPlaylist && name == u"location") {
                CountEntry();
            }
        }
    }

    void characters(const XMLCh* chars, const XMLSize_t length) override {
        // Only a field's own text is gathered; text at the entry level or deeper is dropped.
        if (_depth == 3) {
            _text.append(chars, length);
        }
    }

    void endElement(const XMLCh*, const XMLCh*, const XMLCh*) override {
        if (_depth == 3) {
            EndField();
        } else if (_depth == 2) {
            // A song is passed on only when it had a location. A playlist is passed on even with
            // no locations.
            if (_inSong && !_song.location.empty() && onSong) {
                onSong(_song);
            }
            if (_inPlaylist && onPlaylist) {
                onPlaylist(_playlist);
            }
            _inSong = false;
            _inPlaylist = false;
        }
        _text.clear();
        --_depth;
    }

    // Warnings are only logged. Errors and fatal errors are logged and rethrown through Fail,
    // which ends the parse.
    void warning(const SAXParseException& exception) override {
        ZYN_TRACE(TRACE_WARNING, "RhythmboxLibrary: warning at line %d column %d of <%s>: <%s>",
                  static_cast<int>(exception.getLineNumber()), static_cast<int>(exception.getColumnNumber()),
                  ZynNativePath::Display(_path).c_str(), XmlLogText(exception.getMessage()).c_str());
    }
    void error(const SAXParseException& exception) override { Fail("error", exception); }
    void fatalError(const SAXParseException& exception) override { Fail("fatal error", exception); }

    struct NotOurFile {};

private:
    // With an interval of N, the N-th, 2N-th and later entries poll the stop check.
    void CountEntry() {
        ++_entries;
        if (_entries % RhythmboxLibrary::kStopCheckInterval == 0 && _stop && _stop()) {
            throw StopRequested();
        }
    }

    // Values stay as text here, with no numbers parsed; hidden is true only for the exact text
    // "1".
    void EndField() {
        const std::string text = Utf8Of(_text);
        if (_inSong) {
            if (_element == u"location") {
                _song.location = text;
            } else if (_element == u"album") {
                _song.album = text;
            } else if (_element == u"play-count") {
                _song.playCount = text;
            } else if (_element == u"rating") {
                _song.rating = text;
            } else if (_element == u"first-seen") {
                _song.firstSeen = text;
            } else if (_element == u"last-played") {
                _song.lastPlayed = text;
            } else if (_element == u"hidden") {
                _song.hidden = text == "1";
            }
        } else if (_inPlaylist && _element == u"location") {
            // Locations are kept in document order, duplicates included.
            _playlist.locations.push_back(text);
        }
    }

    void Fail(const char* what, const SAXParseException& exception) {
        ZYN_TRACE(TRACE_ERROR, "RhythmboxLibrary: parse %s at line %d column %d of <%s>: <%s>", what,
                  static_cast<int>(exception.getLineNumber()), static_cast<int>(exception.getColumnNumber()),
                  ZynNativePath::Display(_path).c_str(), XmlLogText(exception.getMessage()).c_str());
        throw exception;
    }

    Kind _kind;
    ZynFilePath _path;
    // This is a reference, so the stop check passed to the constructor must outlive the handler.
    const RhythmboxLibrary::StopCheck& _stop;
    int _depth = 0;
    unsigned _entries = 0;
    std::u16string _element;
    std::u16string _text;
    bool _inSong = false;
    bool _inPlaylist = false;
    RhythmboxSong _song;
    RhythmboxPlaylist _playlist;
};

// Opens and parses one of the two files with the handler.
RhythmboxLibrary::Result Parse(const ZynFilePath& path, RhythmboxHandler& handler,
                               const RhythmboxLibrary::StopCheck& stop) {
    // The stop check is polled before the file is opened, so a pending stop returns Stopped
    // without touching the file.
    if (stop && stop()) {
        return RhythmboxLibrary::Result::Stopped;
    }
    // An empty path (no folder) is reported as a missing file, the same as ENOENT; other open
    // errors are Failed.
    FILE* file = path.isEmpty() ? nullptr : _Port_fopen(path, ZYN_FOPEN_READ, ZYN_FILE_BINARY);
    if (file == nullptr) {
        const int error = path.isEmpty() ? ENOENT : errno;
        if (error == ENOENT) {
            ZYN_TRACE(TRACE_INFO, "RhythmboxLibrary: no file <%s>", ZynNativePath::Display(path).c_str());
            return RhythmboxLibrary::Result::Missing;
        }
        ZYN_TRACE(TRACE_ERROR, "RhythmboxLibrary: cannot open <%s>: %s", ZynNativePath::Display(path).c_str(),
                  std::strerror(error));
        return RhythmboxLibrary::Result::Failed;
    }
    // The parser's objects, the input source among them, live within its reference.
    std::unique_ptr<XercesReference> xerces;
    // If the parser's reference cannot be set up, the file is closed here before returning Failed.
    try {
        xerces = std::make_unique<XercesReference>();
    } catch (const XMLException& exception) {
        std::fclose(file);
        ZYN_TRACE(TRACE_ERROR, "RhythmboxLibrary: XML exception %s", XmlLogText(exception.getMessage()).c_str());
        return RhythmboxLibrary::Result::Failed;
    }
    // The result starts as Failed, so every catch below that does not change it returns Failed.
    RhythmboxLibrary::Result result = RhythmboxLibrary::Result::Failed;
    try {
        OpenFileInputSource source(file, path);
        // Declared after the source, so the reader is destroyed before the security manager and
        // input source it was given.
        SecurityManager security;
        std::unique_ptr<SAX2XMLReader> reader = CreateSafeSaxReader(handler, security);
        reader->parse(source);
        // Errors that the handler's error methods did not throw still block Ok through the
        // reader's error count.
        if (reader->getErrorCount() == 0 && handler.rootSeen) {
            result = RhythmboxLibrary::Result::Ok;
        }
    } catch (const StopRequested&) {
        ZYN_TRACE(TRACE_INFO, "RhythmboxLibrary: reading <%s> stopped", ZynNativePath::Display(path).c_str());
        result = RhythmboxLibrary::Result::Stopped;
    } catch (const SAXParseException&) {
        // logged by the handler
    } catch (const RhythmboxHandler::NotOurFile&) {
        // logged by the handler
    } catch (const EntityDeclarationRefused&) {
        // logged by the reader
    } catch (const XMLException& exception) {
        ZYN_TRACE(TRACE_ERROR, "RhythmboxLibrary: XML exception %s in <%s>", XmlLogText(exception.getMessage()).c_str(),
                  ZynNativePath::Display(path).c_str());
    } catch (...) {
        ZYN_TRACE(TRACE_ERROR, "RhythmboxLibrary: unknown exception in <%s>", ZynNativePath::Display(path).c_str());
    }
    return result;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// RhythmboxLibrary
// ---------------------------------------------------------------------------------------------

RhythmboxLibrary::RhythmboxLibrary(const ZynFilePath& folder) : _folder(folder) {}

// This is the local application-data folder's "rhythmbox" entry. When that lookup fails, the path
// is built from the base folder instead. It is empty only when the base folder or the path
// conversion fails.
ZynFilePath RhythmboxLibrary::DefaultFolder() {
    std::string folder;
    if (ShellFolderPath(ShellFolder::LocalAppData, "rhythmbox", false, folder) != 0) {
        // Not there yet: the place where the player will make it.
        std::string base;
        if (ShellFolderPath(ShellFolder::LocalAppData, "", false, base) != 0) {
            return ZynFilePath();
        }
        folder = base + "/rhythmbox";
    }
    ZynFilePath path;
    if (!ZynNativePath::ToFilePath(folder, path)) {
        return ZynFilePath();
    }
    return path;
}

// With no folder the path is empty, which Parse reports as Missing.
ZynFilePath RhythmboxLibrary::DatabasePath() const {
    if (_folder.isEmpty()) {
        return ZynFilePath();
    }
    ZynFilePath path(_folder);
    path.AppendPath(ZynFilePath(u"rhythmdb.xml"));
    return path;
}

ZynFilePath RhythmboxLibrary::PlaylistsPath() const {
    if (_folder.isEmpty()) {
        return ZynFilePath();
    }
    ZynFilePath path(_folder);
    path.AppendPath(ZynFilePath(u"playlists.xml"));
    return path;
}

RhythmboxLibrary::Result RhythmboxLibrary::ReadSongs(const std::function<void(const RhythmboxSong&)>& onSong,
                                                     const StopCheck& stop, std::string* version) {
    // The handler and Parse get the same path; the handler uses it only in log lines.
    RhythmboxHandler handler(RhythmboxHandler::Kind::Database, DatabasePath(), stop);
    handler.onSong = onSong;
    const Result result = Parse(DatabasePath(), handler, stop);
    if (version != nullptr) {
        *version = result == Result::Ok ? handler.version : std::string();
    }
    return result;
}

RhythmboxLibrary::Result RhythmboxLibrary::ReadPlaylists(
    const std::function<void(const RhythmboxPlaylist&)>& onPlaylist, const StopCheck& stop) {
    // Playlists are read on their own, with no link to the songs read by ReadSongs.
    RhythmboxHandler handler(RhythmboxHandler::Kind::Playlists, PlaylistsPath(), stop);
    handler.onPlaylist = onPlaylist;
    return Parse(PlaylistsPath(), handler, stop);
}
