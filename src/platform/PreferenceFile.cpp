#include "platform/PreferenceFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <json/json.h>

#include "base/FileDescriptorIo.h"
#include "base/HexDigits.h"
#include "base/Trace.h"
#include "platform/AtomicFileWriter.h"
#include "platform/HeldValueWriter.h"
#include "platform/PreferenceReadBatch.h"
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

// Reads the whole file; 0 or an errno code (ENOENT when there is no file). The open never waits
// (a FIFO in place of the file would block it for good, with the writer lock and the store's mutex
// held) and only a regular file is read: a folder gives EISDIR, anything else ENXIO. `read`, when
// given, receives the status of the file that was read.
int ReadWholeFile(const std::string& path, std::string& content, struct stat* read = nullptr) {
    content.clear();
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        return errno;
    }
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        int error = errno;
        if (error == 0 || S_ISDIR(info.st_mode) || !S_ISREG(info.st_mode)) {
            error = S_ISDIR(info.st_mode) ? EISDIR : ENXIO;
        }
        close(fd);
        return error;
    }
    if (info.st_size > 0) {
        content.reserve(static_cast<size_t>(info.st_size));
    }
    char buffer[8192];
    for (;;) {
        ssize_t count = ::read(fd, buffer, sizeof buffer);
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
    if (read != nullptr) {
        *read = info;
    }
    return 0;
}

PreferenceFile::Identity IdentityOf(const struct stat& info) {
    PreferenceFile::Identity identity;
    identity.device = info.st_dev;
    identity.inode = info.st_ino;
    identity.size = info.st_size;
    identity.modified = info.st_mtim;
    identity.changed = info.st_ctim;
    return identity;
}

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// True when the file was last modified at least a second before `now`. A file changed within the
// same tick of the file system's clock as it was read may change again with the same times and
// size, so until it has been still that long only a new read tells whether it changed.
bool HasSettled(const struct stat& info, const timespec& now) {
    const int64_t modified = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    const int64_t read = static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
    return read - modified >= 1000000000;
}

bool IsHexEscape(const std::string& text, size_t at, unsigned low, unsigned high) {
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') {
        return false;
    }
    unsigned value = 0;
    for (size_t k = at + 2; k < at + 6; ++k) {
        const int digit = HexDigitValue(static_cast<unsigned char>(text[k]));
        if (digit < 0) {
            return false;
        }
        value = value * 16 + static_cast<unsigned>(digit);
    }
    return value >= low && value <= high;
}

// The writer never stores an unpaired surrogate, but a hand edit may, and an escaped high surrogate
// without its low half stops the JSON reader for the whole file. Such an escape is turned into a
// lone low surrogate, which the reader takes and the text conversion refuses, so only the value
// that holds it reads as absent.
std::string WithoutLoneHighSurrogates(const std::string& text) {
    if (text.find("\\u") == std::string::npos) {
        return text;
    }
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '\\' || i + 1 >= text.size()) {
            out += text[i++];
            continue;
        }
        if (IsHexEscape(text, i, 0xD800, 0xDBFF)) {
            if (IsHexEscape(text, i + 6, 0xDC00, 0xDFFF)) {
                out.append(text, i, 12);
                i += 12;
            } else {
                out += "\\udc00";
                i += 6;
            }
            continue;
        }
        out.append(text, i, 2);  // any other escape, "\\\\" among them
        i += 2;
    }
    return out;
}

// Parses the file's text, which must be a JSON object. False, with the reader's message, when it
// is anything else; a key that is not an object is left for the reader of that key to find.
bool ParseDocument(const std::string& content, Json::Value& root, std::string* message = nullptr) {
    Json::CharReaderBuilder builder;
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    const std::string text = WithoutLoneHighSurrogates(content);
    if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors)) {
        if (message != nullptr) {
            // The reader's first line names the place.
            *message = errors.substr(0, errors.find('\n'));
        }
        return false;
    }
    if (!root.isObject()) {
        if (message != nullptr) {
            *message = "not a JSON object";
        }
        return false;
    }
    return true;
}

// A UTC time stamp for the name of a kept copy: 20261213T095443Z.
std::string UtcStamp() {
    const time_t now = time(nullptr);
    struct tm fields;
    gmtime_r(&now, &fields);
    char text[32];
    strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &fields);
    return text;
}

// Keeps the text of a file that does not parse under "<file>.bad-<UTC time>" (with "-2", "-3", ...
// when that name is taken), made with O_EXCL so no earlier copy is ever replaced. Returns 0 with
// the name in `kept`, or an errno code.
int KeepDamagedCopy(const std::string& path, const std::string& content, std::string& kept) {
    const std::string base = path + ".bad-" + UtcStamp();
    for (int attempt = 1; attempt <= 1000; ++attempt) {
        kept = attempt == 1 ? base : base + "-" + std::to_string(attempt);
        int fd = open(kept.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            if (errno == EEXIST) {
                continue;
            }
            return errno;
        }
        int error = WriteAll(fd, content.data(), content.size());
        if (error == 0 && fsync(fd) != 0) {
            error = errno;
        }
        if (close(fd) != 0 && error == 0) {
            error = errno;
        }
        if (error != 0) {
            unlink(kept.c_str());
        }
        return error;
    }
    return EEXIST;
}

// Writes the document to a new file beside the target and renames it over the target.
int ReplaceFile(const std::string& path, const Json::Value& root) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "  ";
    builder["emitUTF8"] = true;
    std::string content = Json::writeString(builder, root);
    content += '\n';
    return WriteFileAtomically(path, content, 0600);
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

bool PreferenceFile::Identity::operator==(const Identity& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           SameTime(modified, other.modified) && SameTime(changed, other.changed);
}

PreferenceFile::PreferenceFile(std::string path) : _path(std::move(path)) {}

PreferenceFile::~PreferenceFile() {
    std::unique_ptr<HeldValueWriter> writer;
    {
        std::lock_guard<std::mutex> lock(_writerMutex);
        writer = std::move(_writer);
        _writerWanted = false;
    }
    if (writer) {
        writer->Shutdown();
        writer->WaitShutdownCompletion();
        writer.reset();
    }
    const PreferenceResult result = Flush();
    if (!result.ok()) {
        // Counts are made again at the next start; a person's setting that never reached the file
        // is not, so this is said as the loss it may be.
        ZYN_TRACE(TRACE_ERROR, "Preference file %s: the values held back could not be written and are lost: %s",
                  _path.c_str(), strerror(result.error));
    }
}

void PreferenceFile::SetDeferral(std::chrono::milliseconds longest, Clock clock) {
    std::lock_guard<std::mutex> lock(_heldMutex);
    _longestDeferral = longest;
    _clock = std::move(clock);
}

std::chrono::milliseconds PreferenceFile::LongestDeferral() const {
    std::lock_guard<std::mutex> lock(_heldMutex);
    return _longestDeferral;
}

void PreferenceFile::WriteHeldValuesInBackground(ZynTimerExecuter::Clock clock, unsigned maxWaitMs) {
    {
        std::lock_guard<std::mutex> lock(_writerMutex);
        _writerWanted = true;
        _writerClock = std::move(clock);
        _writerMaxWaitMs = maxWaitMs;
    }
    if (HeldBack() > 0) {
        HeldValuesBegan();
    }
}

EventLoopInterface* PreferenceFile::HeldValueWriterLoop() {
    std::lock_guard<std::mutex> lock(_writerMutex);
    return _writer.get();
}

void PreferenceFile::HeldValuesBegan() {
    std::lock_guard<std::mutex> lock(_writerMutex);
    if (!_writerWanted) {
        return;
    }
    if (!_writer) {
        auto writer = std::make_unique<HeldValueWriter>(*this, _writerClock, _writerMaxWaitMs);
        if (!writer->Startup()) {
            // Its thread could not start: the values held back are written with the next write,
            // at Flush, at the first count set after the longest wait, or at the end, as before.
            ZYN_TRACE(TRACE_WARNING,
                      "Preference file %s: the thread that writes the values held back could not start; they are "
                      "written with the next write of the file",
                      _path.c_str());
            _writerWanted = false;
            return;
        }
        _writer = std::move(writer);
    }
    _writer->Held();
}

uint64_t PreferenceFile::Writes() const {
    std::lock_guard<std::mutex> lock(_snapshotMutex);
    return _writes;
}

size_t PreferenceFile::HeldBack() const {
    std::lock_guard<std::mutex> lock(_heldMutex);
    return _held.size();
}

bool PreferenceFile::IsHeldBack(const std::string& key, const std::string& name) const {
    std::lock_guard<std::mutex> lock(_heldMutex);
    return _held.count({key, name}) != 0;
}

void PreferenceFile::ForgetWritten(const HeldValues& written) {
    if (written.empty()) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(_heldMutex);
        for (const auto& [id, json] : written) {
            auto held = _held.find(id);
            // A value set again while the file was written waits for its own write.
            if (held != _held.end() && held->second == json) {
                _held.erase(held);
            }
        }
    }
    for (const auto& [id, json] : written) {
        ForgetReport(id.first);
        ForgetReport(id.first + '\n' + id.second);
    }
}

uint64_t PreferenceFile::Loads() const {
    std::lock_guard<std::mutex> lock(_snapshotMutex);
    return _loads;
}

uint64_t PreferenceFile::StatusChecks() const {
    std::lock_guard<std::mutex> lock(_snapshotMutex);
    return _statusChecks;
}

int PreferenceFile::RefreshSnapshot(uint64_t run) {
    if (_snapshot.valid && run != 0 && _snapshot.run == run) {
        return 0;
    }
    if (_snapshot.valid && _snapshot.settled) {
        ++_statusChecks;
        struct stat info;
        if (stat(_path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && IdentityOf(info) == _snapshot.identity) {
            _snapshot.run = run;
            return 0;
        }
    }
    _snapshot.valid = false;
    std::string content;
    struct stat info;
    const int error = ReadWholeFile(_path, content, &info);
    if (error != 0) {
        return error;
    }
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    ++_loads;
    _snapshot.identity = IdentityOf(info);
    _snapshot.settled = HasSettled(info, now);
    _snapshot.message.clear();
    _snapshot.root = Json::Value();
    _snapshot.error = ParseDocument(content, _snapshot.root, &_snapshot.message) ? 0 : EBADMSG;
    _snapshot.run = run;
    _snapshot.valid = true;
    return 0;
}

std::string PreferenceFile::DefaultPath() {
    std::string home = UserConfigHome();
    if (home.empty()) {
        return std::string();
    }
    return home + "/Vantor/Tunepost/preferences.json";
}

bool PreferenceFile::FirstReport(const std::string& what) {
    std::lock_guard<std::mutex> lock(_reportedMutex);
    _anyReported = true;
    return _reported.insert(what).second;
}

void PreferenceFile::ForgetReport(const std::string& what) {
    std::lock_guard<std::mutex> lock(_reportedMutex);
    _reported.erase(what);
    _anyReported = !_reported.empty();
}

PreferenceResult PreferenceFile::Query(const std::string& key, const std::u16string& name, PreferenceValue& value) {
    if (_path.empty()) {
        return PreferenceResult{PreferenceStatus::KeyUnavailable, ENOENT};
    }
    std::string utf8Name;
    const bool named = Utf16ToUtf8(name, utf8Name);
    if (named) {
        std::lock_guard<std::mutex> heldLock(_heldMutex);
        auto held = _held.find({key, utf8Name});
        if (held != _held.end() && held->second.isNull()) {
            return PreferenceResult{PreferenceStatus::ValueMissing, ENOENT};  // a deletion held back
        }
        if (held != _held.end() && JsonToValue(held->second, value)) {
            return PreferenceResult{PreferenceStatus::Ok, 0};
        }
    }
    std::lock_guard<std::mutex> lock(_snapshotMutex);
    int error = RefreshSnapshot(PreferenceReadBatch::Current());
    if (error != 0) {
        if (error != ENOENT && FirstReport("\n(unreadable)")) {
            ZYN_TRACE(TRACE_WARNING, "Preference file %s cannot be read (%s); defaults apply", _path.c_str(),
                      strerror(error));
        }
        return PreferenceResult{PreferenceStatus::KeyUnavailable, error};
    }
    if (_snapshot.error != 0) {
        if (FirstReport("\n(damaged)")) {
            ZYN_TRACE(TRACE_WARNING,
                      "Preference file %s does not parse (%s); defaults apply until the next write sets it aside",
                      _path.c_str(), _snapshot.message.c_str());
        }
        return PreferenceResult{PreferenceStatus::Failed, EBADMSG};
    }
    if (_anyReported) {
        ForgetReport("\n(damaged)");
        ForgetReport("\n(unreadable)");
    }
    const Json::Value& root = _snapshot.root;
    const Json::Value* values = root.find(key.data(), key.data() + key.size());
    if (values == nullptr) {
        return PreferenceResult{PreferenceStatus::KeyUnavailable, ENOENT};
    }
    if (!values->isObject()) {
        if (FirstReport(key)) {
            ZYN_TRACE(TRACE_WARNING, "Preference file %s: key %s is not an object; its values read as absent",
                      _path.c_str(), key.c_str());
        }
        return PreferenceResult{PreferenceStatus::ValueMissing, ENOENT};
    }
    if (!named) {
        return PreferenceResult{PreferenceStatus::Failed, EILSEQ};
    }
    const Json::Value* stored = values->find(utf8Name.data(), utf8Name.data() + utf8Name.size());
    if (stored == nullptr) {
        return PreferenceResult{PreferenceStatus::ValueMissing, ENOENT};
    }
    if (!JsonToValue(*stored, value)) {
        // A hand edit gave the value another shape: it counts as absent, so its default applies,
        // until the value is written again.
        if (FirstReport(key + '\n' + utf8Name)) {
            ZYN_TRACE(TRACE_WARNING, "Preference file %s: value %s has a form that cannot be read; its default applies",
                      _path.c_str(), utf8Name.c_str());
        }
        return PreferenceResult{PreferenceStatus::ValueMissing, EBADMSG};
    }
    return PreferenceResult{PreferenceStatus::Ok, 0};
}

bool PreferenceFile::Holds(const std::string& key, const std::string& name, const Json::Value& json) {
    if (_path.empty()) {
        return false;
    }
    std::lock_guard<std::mutex> lock(_snapshotMutex);
    if (RefreshSnapshot() != 0 || _snapshot.error != 0) {
        return false;  // no file, or one that does not parse: written (and set aside) as before
    }
    const Json::Value* values = _snapshot.root.find(key.data(), key.data() + key.size());
    if (values == nullptr || !values->isObject()) {
        return false;
    }
    const Json::Value* stored = values->find(name.data(), name.data() + name.size());
    // Same type and same texts; a value of another shape (a hand edit) is written again.
    return stored != nullptr && *stored == json;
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
    Json::Value root(Json::objectValue);
    bool known = false;
    {
        // The file as last read serves when it is still the one on disk; a file that does not
        // parse is read again below, for its copy.
        std::lock_guard<std::mutex> snapshotLock(_snapshotMutex);
        if (RefreshSnapshot() == 0 && _snapshot.error == 0) {
            root = _snapshot.root;
            known = true;
        }
    }
    std::string content;
    error = known ? 0 : ReadWholeFile(_path, content);
    std::string message;
    if (!known && error == 0 && !ParseDocument(content, root, &message)) {
        // Keep a copy of the damaged file for the user and start a new one, so preferences can be
        // saved again. When no copy can be made nothing is written, so the file is not lost.
        std::string kept;
        error = KeepDamagedCopy(_path, content, kept);
        if (error != 0) {
            ZYN_TRACE(TRACE_ERROR, "Preference file %s does not parse and could not be kept as %s: %s", _path.c_str(),
                      kept.c_str(), strerror(error));
            return PreferenceResult{PreferenceStatus::Failed, error};
        }
        ZYN_TRACE(TRACE_WARNING, "Preference file %s does not parse (%s); kept it as %s and started a new one",
                  _path.c_str(), message.c_str(), kept.c_str());
        ForgetReport("\n(damaged)");
        root = Json::Value(Json::objectValue);
    } else if (error != 0 && error != ENOENT) {
        return PreferenceResult{PreferenceStatus::Failed, error};
    }
    // The values held back go with this write, and the change has the last word on its own value.
    HeldValues held;
    {
        std::lock_guard<std::mutex> heldLock(_heldMutex);
        held = _held;
    }
    for (const auto& [id, json] : held) {
        if (json.isNull()) {
            // A deletion held back.
            if (root.isMember(id.first) && root[id.first].isObject()) {
                root[id.first].removeMember(id.second);
            }
            continue;
        }
        Json::Value& values = root[id.first];
        if (!values.isObject()) {
            values = Json::Value(Json::objectValue);
        }
        values[id.second] = json;
    }
    PreferenceResult result = change(root);
    if (!result.ok()) {
        return result;
    }
    error = ReplaceFile(_path, root);
    {
        // Read again at the next query: the new file has only just changed.
        std::lock_guard<std::mutex> snapshotLock(_snapshotMutex);
        _snapshot.valid = false;
        if (error == 0) {
            ++_writes;
        }
    }
    if (error != 0) {
        return PreferenceResult{PreferenceStatus::Failed, error};
    }
    ForgetWritten(held);
    return result;
}

PreferenceResult PreferenceFile::Set(const std::string& key, const std::u16string& name, const PreferenceValue& value) {
    std::string utf8Name;
    Json::Value json;
    if (!Utf16ToUtf8(name, utf8Name) || !ValueToJson(value, json)) {
        return PreferenceResult{PreferenceStatus::Failed, EILSEQ};
    }
    if (!IsHeldBack(key, utf8Name) && Holds(key, utf8Name, json)) {
        return PreferenceResult{PreferenceStatus::Ok, 0};  // the file stays as it is
    }
    PreferenceResult result = Rewrite([&](Json::Value& root) {
        Json::Value& values = root[key];
        if (!values.isObject()) {
            values = Json::Value(Json::objectValue);
        }
        values[utf8Name] = json;
        return PreferenceResult{PreferenceStatus::Ok, 0};
    });
    if (result.ok()) {
        ForgetReport(key);
        ForgetReport(key + '\n' + utf8Name);
    } else {
        // The file could not take it (a full disk, a folder that cannot be written, its lock): the
        // person's value is not dropped. It is held back as a count is - this store reads it at
        // once, and it reaches the file with the next write that succeeds, the writer thread's
        // after its wait or the end's. The caller is still told that it is not on disk yet.
        HoldBackUnwritten(key, utf8Name, json);
    }
    return result;
}

void PreferenceFile::HoldBackUnwritten(const std::string& key, const std::string& name, const Json::Value& json) {
    if (_path.empty()) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(_heldMutex);
        if (_held.empty()) {
            _heldSince = _clock();
        }
        _held[{key, name}] = json;
    }
    HeldValuesBegan();
}

PreferenceResult PreferenceFile::Delete(const std::string& key, const std::u16string& name) {
    std::string utf8Name;
    if (!Utf16ToUtf8(name, utf8Name)) {
        return PreferenceResult{PreferenceStatus::Failed, EILSEQ};
    }
    bool wasHeld = false;
    {
        std::lock_guard<std::mutex> lock(_heldMutex);
        wasHeld = _held.erase({key, utf8Name}) != 0;
    }
    bool applied = false;
    const PreferenceResult result = Rewrite([&](Json::Value& root) {
        applied = true;
        if (!root.isMember(key) || !root[key].isObject() || !root[key].isMember(utf8Name)) {
            // A value only held back is gone with the write of the others.
            return wasHeld ? PreferenceResult{PreferenceStatus::Ok, 0}
                           : PreferenceResult{PreferenceStatus::ValueMissing, ENOENT};
        }
        root[key].removeMember(utf8Name);
        return PreferenceResult{PreferenceStatus::Ok, 0};
    });
    if (!result.ok() && (!applied || result.status == PreferenceStatus::Failed)) {
        // The file could not be written (a sign-out's tokens, say): the deletion is held back as a
        // value is, so the value reads as gone at once and goes from the file once it can be written.
        HoldBackUnwritten(key, utf8Name, Json::Value(Json::nullValue));
    }
    return result;
}

PreferenceResult PreferenceFile::SetDeferred(const std::string& key, const std::u16string& name,
                                             const PreferenceValue& value) {
    if (_path.empty()) {
        return PreferenceResult{PreferenceStatus::KeyUnavailable, ENOENT};
    }
    std::string utf8Name;
    Json::Value json;
    if (!Utf16ToUtf8(name, utf8Name) || !ValueToJson(value, json)) {
        return PreferenceResult{PreferenceStatus::Failed, EILSEQ};
    }
    const bool inFile = Holds(key, utf8Name, json);
    bool due = false;
    bool began = false;
    {
        std::lock_guard<std::mutex> lock(_heldMutex);
        const auto now = _clock();
        if (inFile) {
            _held.erase({key, utf8Name});  // back to what the file holds: nothing to write
        } else {
            if (_held.empty()) {
                _heldSince = now;
                began = true;
            }
            _held[{key, utf8Name}] = json;
        }
        due = !_held.empty() && now - _heldSince >= _longestDeferral;
    }
    const PreferenceResult result = due ? Flush() : PreferenceResult{PreferenceStatus::Ok, 0};
    if (began || !result.ok()) {
        HeldValuesBegan();  // what stays held back is written after the longest wait
    }
    return result;
}

PreferenceResult PreferenceFile::Flush() {
    {
        std::lock_guard<std::mutex> lock(_heldMutex);
        if (_held.empty()) {
            return PreferenceResult{PreferenceStatus::Ok, 0};
        }
    }
    return Rewrite([](Json::Value&) { return PreferenceResult{PreferenceStatus::Ok, 0}; });
}
