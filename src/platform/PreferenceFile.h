// The preference store of the desktop: one JSON file per user, by default
// $XDG_CONFIG_HOME/Vantor/Tunepost/preferences.json.
//
// File layout: one object per key, each holding the key's values by name; a text value is a JSON
// string (its terminating zero units left out), a multi-text value an array of its texts:
//   { "SOFTWARE\\Vantor\\Tunepost": { "MusicFilesSharing": "0", "SharedMusicFolders": ["/a", "/b"] } }
//
// A value set to what the file already holds writes nothing (no lock, no folders, no file): a
// caller that stores the same counts again and again costs one look at the file's status. Any
// other write replaces the whole file atomically (temporary file, fsync, rename) while holding an
// exclusive lock on "<file>.lock", so writers in other threads and processes never lose each
// other's values and readers always find a complete file. The file has mode 0600, the folders
// created for it 0700. Only a regular file is read, and never with a wait: anything else in its
// place reads as no file.
//
// Reads come from memory: the store keeps the parsed file and reads it again only when the file on
// disk is another one (device, inode, size, modification or change time, in nanoseconds), so a
// value written by another process or by hand is seen at the next read. A file changed less than a
// second before it was read is read again at every query until it has been still for a second:
// two changes within one tick of the file system's clock can leave the same times and size.
// Reads made inside one PreferenceReadBatch look at the file's status once, at the first of them.
//
// A value set with SetDeferred (a count the program makes again whenever it needs it) is held back
// in memory: queries to this store read it at once, and it reaches the file with the store's next
// other write, at Flush, when the store is destroyed, or at the first SetDeferred after it has
// waited SetDeferral's longest wait (30 seconds by default). A value that changes at every pass
// thus costs no synchronous write each time, and every write still replaces the whole file as
// above, so the file is never torn and a person's own settings are on disk when Set returns. A Set
// or Delete the file cannot take (a full disk, say) reports the failure and is held back the same
// way, so that it is read at once and reaches the file as soon as the file can take it. A held back value
// that the file already holds again is dropped; a Set or Delete of its name replaces it.
// With WriteHeldValuesInBackground (the program's own store), a thread of the store's own also
// writes them once the oldest has waited that wait, so that they reach the file while nothing else
// is written too, and tries a write that failed again after the same wait (HeldValueWriter.h).
//
// Damage from a hand edit costs as little as it can: in a file that parses, a key or value of
// another shape reads as absent (its default applies) with one WARN line naming it, and goes only
// when it is written again. A file that does not parse reads as empty; the next write keeps a copy
// under "<file>.bad-<UTC time>" (a new name every time, never replacing an earlier copy) and
// starts a new file.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include <sys/types.h>

#include <json/value.h>

#include "base/ZynTimerExecuter.h"
#include "platform/PreferenceStore.h"

class EventLoopInterface;
class HeldValueWriter;

class PreferenceFile : public PreferenceStore {
public:
    // The store kept in the file at this path; nothing is touched until the first call.
    explicit PreferenceFile(std::string path);
    // Stops and joins the thread that writes the values held back, then writes those still held.
    ~PreferenceFile() override;
    PreferenceFile(const PreferenceFile&) = delete;
    PreferenceFile& operator=(const PreferenceFile&) = delete;

    // $XDG_CONFIG_HOME/Vantor/Tunepost/preferences.json (~/.config when the variable is unset);
    // empty when the user's home folder is unknown.
    static std::string DefaultPath();

    const std::string& Path() const { return _path; }

    PreferenceResult Query(const std::string& key, const std::u16string& name, PreferenceValue& value) override;
    PreferenceResult Set(const std::string& key, const std::u16string& name, const PreferenceValue& value) override;
    PreferenceResult Delete(const std::string& key, const std::u16string& name) override;
    PreferenceResult SetDeferred(const std::string& key, const std::u16string& name,
                                 const PreferenceValue& value) override;
    PreferenceResult Flush() override;

    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    // The longest a value set with SetDeferred waits for a write, and the clock that measures it.
    void SetDeferral(std::chrono::milliseconds longest, Clock clock);
    std::chrono::milliseconds LongestDeferral() const;
    // From now on the values held back are also written by a thread of this store's own once the
    // oldest has waited the longest wait, and a write of them that fails is tried again after that
    // wait (HeldValueWriter). The thread starts with the first value held back (a process that
    // holds none back starts none) and ends with the store. `clock` (milliseconds, monotonic: the
    // system's when empty) times its waits, `maxWaitMs` bounds each of its sleeps; tests hand in
    // their own clock and a long wait.
    static constexpr unsigned kWriterMaxWaitMs = 60000;  // the event loops' usual longest sleep
    void WriteHeldValuesInBackground(ZynTimerExecuter::Clock clock = nullptr, unsigned maxWaitMs = kWriterMaxWaitMs);
    // The loop of that thread once it runs (null before), for tests that turn it.
    EventLoopInterface* HeldValueWriterLoop();

    // How many times the file has been replaced (written, flushed to disk and renamed into place),
    // for tests and diagnostics.
    uint64_t Writes() const;
    // How many values are held back, for tests and diagnostics.
    size_t HeldBack() const;

    // How many times the file has been read and parsed, for tests and diagnostics.
    uint64_t Loads() const;
    // How many times a read looked at the file's status to see whether it changed, for tests and
    // diagnostics.
    uint64_t StatusChecks() const;

    // Which file the path named when it was read: a file is taken to be unchanged while all of
    // these stay the same.
    struct Identity {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        timespec modified{};
        timespec changed{};
        bool operator==(const Identity& other) const;
    };

private:
    // The parsed file as last read. `error` is 0 when `root` holds it, EBADMSG when it did not parse.
    struct Snapshot {
        bool valid = false;
        Identity identity;
        bool settled = false;  // still for a second when read, so its identity is to be trusted
        uint64_t run = 0;      // the read run (PreferenceReadBatch) it was last found current in
        int error = 0;
        std::string message;
        Json::Value root;
    };

    // Brings the snapshot up to date with the file (with `_snapshotMutex` held). Returns 0, or the
    // errno code of the failed read (ENOENT when there is no file), which leaves no snapshot. Within
    // a read run (`run` not 0) a snapshot found current earlier in that run is taken as it is.
    int RefreshSnapshot(uint64_t run = 0);

    // Whether the file as it stands holds exactly this value under the key (with `_snapshotMutex`
    // free): a set of the same value then writes nothing.
    bool Holds(const std::string& key, const std::string& name, const Json::Value& json);
    template <typename Change>
    PreferenceResult Rewrite(Change change);
    // True the first time a fault is reported (so each is logged once until it is mended).
    bool FirstReport(const std::string& what);
    void ForgetReport(const std::string& what);

    // Values held back by SetDeferred, by key and name.
    using HeldValues = std::map<std::pair<std::string, std::string>, Json::Value>;
    bool IsHeldBack(const std::string& key, const std::string& name) const;
    // Holds back a Set or Delete the file could not take (`json` null: a deletion), so that it is
    // read at once and written with the next write that succeeds.
    void HoldBackUnwritten(const std::string& key, const std::string& name, const Json::Value& json);
    // Forgets the values of `written` that are still held back as they were written.
    void ForgetWritten(const HeldValues& written);

    // A value began to be held back: the writer thread (started now when it is wanted and does not
    // run yet) arms its wait. With no lock of the store held.
    void HeldValuesBegan();

    std::string _path;
    mutable std::mutex _snapshotMutex;
    Snapshot _snapshot;
    uint64_t _loads = 0;
    uint64_t _writes = 0;
    mutable std::mutex _heldMutex;
    HeldValues _held;
    std::chrono::steady_clock::time_point _heldSince;  // when the oldest value held back was set
    std::chrono::milliseconds _longestDeferral{30000};
    Clock _clock = [] { return std::chrono::steady_clock::now(); };
    uint64_t _statusChecks = 0;
    std::mutex _reportedMutex;
    std::set<std::string> _reported;
    std::atomic<bool> _anyReported{false};  // some fault was reported, so a read may mend it
    // The thread that writes the values held back (WriteHeldValuesInBackground), under its mutex.
    std::mutex _writerMutex;
    bool _writerWanted = false;
    ZynTimerExecuter::Clock _writerClock;
    unsigned _writerMaxWaitMs = 0;
    std::unique_ptr<HeldValueWriter> _writer;
};
