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
// Damage from a hand edit costs as little as it can: in a file that parses, a key or value of
// another shape reads as absent (its default applies) with one WARN line naming it, and goes only
// when it is written again. A file that does not parse reads as empty; the next write keeps a copy
// under "<file>.bad-<UTC time>" (a new name every time, never replacing an earlier copy) and
// starts a new file.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <set>
#include <string>

#include <sys/types.h>

#include <json/value.h>

#include "platform/PreferenceStore.h"

class PreferenceFile : public PreferenceStore {
public:
    // The store kept in the file at this path; nothing is touched until the first call.
    explicit PreferenceFile(std::string path);

    // $XDG_CONFIG_HOME/Vantor/Tunepost/preferences.json (~/.config when the variable is unset);
    // empty when the user's home folder is unknown.
    static std::string DefaultPath();

    const std::string& Path() const { return _path; }

    PreferenceResult Query(const std::string& key, const std::u16string& name, PreferenceValue& value) override;
    PreferenceResult Set(const std::string& key, const std::u16string& name, const PreferenceValue& value) override;
    PreferenceResult Delete(const std::string& key, const std::u16string& name) override;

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

    std::string _path;
    mutable std::mutex _snapshotMutex;
    Snapshot _snapshot;
    uint64_t _loads = 0;
    uint64_t _statusChecks = 0;
    std::mutex _reportedMutex;
    std::set<std::string> _reported;
    std::atomic<bool> _anyReported{false};  // some fault was reported, so a read may mend it
};
