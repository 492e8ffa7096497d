#include "platform/PreferenceFile.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <json/json.h>

#include "base/FileDescriptorIo.h"
#include "base/Trace.h"
#include "platform/UserFolders.h"

namespace {

// Lossless UTF-16 <-> UTF-8 for the file's JSON texts. Zero units pass through; an unpaired
// surrogate or invalid UTF-8 is refused.
bool Utf16ToUtf8(const std::u16string& in, std::string& out) {
    out.clear();
    out.reserve(in.size() * 3);
    for (size_t i = 0; i < in.size(); ++i) {
        char32_t c = in[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= in.size() || in[i + 1] < 0xDC00 || in[i + 1] > 0xDFFF) {
                return false;
            }
            c = 0x10000 + ((c - 0xD800) << 10) + (in[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return false;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return true;
}

bool Utf8ToUtf16(const std::string& in, std::u16string& out) {
    out.clear();
    out.reserve(in.size());
    for (size_t i = 0; i < in.size();) {
        unsigned char lead = static_cast<unsigned char>(in[i]);
        size_t length;
        char32_t c;
        if (lead < 0x80) {
            length = 1;
            c = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            c = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            c = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            c = lead & 0x07;
        } else {
            return false;
        }
        if (i + length > in.size()) {
            return false;
        }
        for (size_t k = 1; k < length; ++k) {
            unsigned char next = static_cast<unsigned char>(in[i + k]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            c = (c << 6) | (next & 0x3F);
        }
        static const char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (c < smallest[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            return false;
        }
        if (c >= 0x10000) {
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
        i += length;
    }
    return true;
}

// A text value is kept without its terminating zero units and read back with one; a multi-text
// value is kept as the list of its texts and read back as each text with its zero unit, then one
// more zero unit. Both give every reader the same texts as the units that were written.
bool ValueToJson(const PreferenceValue& value, Json::Value& json) {
    std::string utf8;
    if (value.type == PreferenceValueType::Text) {
        size_t end = value.data.size();
        while (end > 0 && value.data[end - 1] == u'\0') {
            --end;
        }
        if (!Utf16ToUtf8(value.data.substr(0, end), utf8)) {
            return false;
        }
        json = Json::Value(utf8);
        return true;
    }
    std::u16string units = value.data;
    if (!units.empty() && units.back() == u'\0') {
        units.pop_back();  // the list's closing zero unit
    }
    json = Json::Value(Json::arrayValue);
    size_t start = 0;
    while (start < units.size()) {
        size_t zero = units.find(u'\0', start);
        size_t end = zero == std::u16string::npos ? units.size() : zero;
        if (!Utf16ToUtf8(units.substr(start, end - start), utf8)) {
            return false;
        }
        json.append(Json::Value(utf8));
        start = end + 1;
    }
    return true;
}

bool JsonToValue(const Json::Value& json, PreferenceValue& value) {
    std::u16string units;
    if (json.isString()) {
        if (!Utf8ToUtf16(json.asString(), value.data)) {
            return false;
        }
        value.type = PreferenceValueType::Text;
        value.data += u'\0';
        return true;
    }
    if (!json.isArray()) {
        return false;
    }
    std::u16string data;
    for (const Json::Value& item : json) {
        if (!item.isString() || !Utf8ToUtf16(item.asString(), units)) {
            return false;
        }
        data += units;
        data += u'\0';
    }
    data += u'\0';
    value.type = PreferenceValueType::MultiText;
    value.data = std::move(data);
    return true;
}

// Reads the whole file; 0 or an errno code (ENOENT when there is no file).
int ReadWholeFile(const std::string& path, std::string& content) {
    content.clear();
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    char buffer[8192];
    for (;;) {
        ssize_t count = read(fd, buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            int error = errno;
            close(fd);
            return error;
        }
        if (count == 0) {
            break;
        }
        content.append(buffer, static_cast<size_t>(count));
    }
    close(fd);
    return 0;
}

// Parses the file's text: an object of key objects. False when it is anything else.
bool ParseDocument(const std::string& content, Json::Value& root) {
    Json::CharReaderBuilder builder;
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    if (!reader->parse(content.data(), content.data() + content.size(), &root, &errors) || !root.isObject()) {
        return false;
    }
    for (const Json::Value& key : root) {
        if (!key.isObject()) {
            return false;
        }
    }
    return true;
}

// Writes the document to a new file beside the target and renames it over the target.
int ReplaceFile(const std::string& path, const Json::Value& root) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "  ";
    builder["emitUTF8"] = true;
    std::string content = Json::writeString(builder, root);
    content += '\n';

    std::string temporary = path + ".XXXXXX";
    int fd = mkostemp(temporary.data(), O_CLOEXEC);  // O_CREAT | O_EXCL, mode 0600
    if (fd < 0) {
        return errno;
    }
    int error = fchmod(fd, 0600) == 0 ? 0 : errno;
    if (error == 0) {
        error = WriteAll(fd, content.data(), content.size());
    }
    if (error == 0 && fsync(fd) != 0) {
        error = errno;
    }
    if (close(fd) != 0 && error == 0) {
        error = errno;
    }
    if (error == 0 && rename(temporary.c_str(), path.c_str()) != 0) {
        error = errno;
    }
    if (error != 0) {
        unlink(temporary.c_str());
        return error;
    }
    SyncFolder(FolderOfPath(path));
    return 0;
}

// Holds an exclusive lock on "<file>.lock" for the life of the object.
class WriterLock {
public:
    explicit WriterLock(const std::string& path) {
        _fd = open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (_fd < 0) {
            _error = errno;
            return;
        }
        while (flock(_fd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                _error = errno;
                return;
            }
        }
    }
    ~WriterLock() {
        if (_fd >= 0) {
            close(_fd);  // releases the lock
        }
    }
    WriterLock(const WriterLock&) = delete;
    WriterLock& operator=(const WriterLock&) = delete;

    int error() const { return _error; }

private:
    int _fd = -1;
    int _error = 0;
};

}  // namespace

PreferenceFile::PreferenceFile(std::string path) : _path(std::move(path)) {}

std::string PreferenceFile::DefaultPath() {
    std::string home = UserConfigHome();
    if (home.empty()) {
        return std::string();
    }
    return home + "/Vantor/Tunepost/preferences.json";
}

PreferenceResult PreferenceFile::Query(const std::string& key, const std::u16string& name, PreferenceValue& value) {
    if (_path.empty()) {
        return PreferenceResult{PreferenceStatus::KeyUnavailable, ENOENT};
    }
    std::string content;
    int error = ReadWholeFile(_path, content);
    if (error != 0) {
        return PreferenceResult{PreferenceStatus::KeyUnavailable, error};
    }
    Json::Value root;
    if (!ParseDocument(content, root)) {
        return PreferenceResult{PreferenceStatus::Failed, EBADMSG};
    }
    const Json::Value* values = root.find(key.data(), key.data() + key.size());
    if (values == nullptr) {
        return PreferenceResult{PreferenceStatus::KeyUnavailable, ENOENT};
    }
    std::string utf8Name;
    if (!Utf16ToUtf8(name, utf8Name)) {
        return PreferenceResult{PreferenceStatus::Failed, EILSEQ};
    }
    const Json::Value* stored = values->find(utf8Name.data(), utf8Name.data() + utf8Name.size());
    if (stored == nullptr) {
        return PreferenceResult{PreferenceStatus::ValueMissing, ENOENT};
    }
    if (!JsonToValue(*stored, value)) {
        return PreferenceResult{PreferenceStatus::Failed, EBADMSG};
    }
    return PreferenceResult{PreferenceStatus::Ok, 0};
}

template <typename Change>
PreferenceResult PreferenceFile::Rewrite(Change change) {
    if (_path.empty()) {
        return PreferenceResult{PreferenceStatus::KeyUnavailable, ENOENT};
    }
    int error = CreatePrivateFolders(FolderOfPath(_path));
    if (error != 0) {
        return PreferenceResult{PreferenceStatus::KeyUnavailable, error};
    }
    WriterLock lock(_path);
    if (lock.error() != 0) {
        return PreferenceResult{PreferenceStatus::KeyUnavailable, lock.error()};
    }
    std::string content;
    error = ReadWholeFile(_path, content);
    Json::Value root(Json::objectValue);
    if (error == 0 && !ParseDocument(content, root)) {
        // Keep the unreadable file for inspection and start a new one, so preferences can be
        // saved again. When it cannot be set aside nothing is written, so it is not lost.
        std::string kept = _path + ".bad";
        if (rename(_path.c_str(), kept.c_str()) != 0) {
            int renameError = errno;
            ZYN_TRACE(TRACE_ERROR, "Preference file %s is not readable and could not be moved to %s (error %d)",
                      _path.c_str(), kept.c_str(), renameError);
            return PreferenceResult{PreferenceStatus::Failed, renameError};
        }
        ZYN_TRACE(TRACE_WARNING, "Preference file %s is not readable; moved it to %s", _path.c_str(), kept.c_str());
        root = Json::Value(Json::objectValue);
    } else if (error != 0 && error != ENOENT) {
        return PreferenceResult{PreferenceStatus::Failed, error};
    }
    PreferenceResult result = change(root);
    if (!result.ok()) {
        return result;
    }
    error = ReplaceFile(_path, root);
    return error == 0 ? result : PreferenceResult{PreferenceStatus::Failed, error};
}

PreferenceResult PreferenceFile::Set(const std::string& key, const std::u16string& name, const PreferenceValue& value) {
    std::string utf8Name;
    Json::Value json;
    if (!Utf16ToUtf8(name, utf8Name) || !ValueToJson(value, json)) {
        return PreferenceResult{PreferenceStatus::Failed, EILSEQ};
    }
    return Rewrite([&](Json::Value& root) {
        Json::Value& values = root[key];
        if (!values.isObject()) {
            values = Json::Value(Json::objectValue);
        }
        values[utf8Name] = json;
        return PreferenceResult{PreferenceStatus::Ok, 0};
    });
}

PreferenceResult PreferenceFile::Delete(const std::string& key, const std::u16string& name) {
    std::string utf8Name;
    if (!Utf16ToUtf8(name, utf8Name)) {
        return PreferenceResult{PreferenceStatus::Failed, EILSEQ};
    }
    return Rewrite([&](Json::Value& root) {
        if (!root.isMember(key) || !root[key].isMember(utf8Name)) {
            return PreferenceResult{PreferenceStatus::ValueMissing, ENOENT};
        }
        root[key].removeMember(utf8Name);
        return PreferenceResult{PreferenceStatus::Ok, 0};
    });
}
