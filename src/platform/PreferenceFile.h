// The preference store of the desktop: one JSON file per user, by default
// $XDG_CONFIG_HOME/Vantor/Tunepost/preferences.json.
//
// File layout: one object per key, each holding the key's values by name; a text value is a JSON
// string (its terminating zero units left out), a multi-text value an array of its texts:
//   { "SOFTWARE\\Vantor\\Tunepost": { "MusicFilesSharing": "0", "SharedMusicFolders": ["/a", "/b"] } }
//
// Every write replaces the whole file atomically (temporary file, fsync, rename) while holding an
// exclusive lock on "<file>.lock", so writers in other threads and processes never lose each
// other's values and readers always find a complete file. The file has mode 0600, the folders
// created for it 0700. Every read goes to the file: nothing is cached. Only a regular file is read,
// and never with a wait: anything else in its place reads as no file.
//
// Damage from a hand edit costs as little as it can: in a file that parses, a key or value of
// another shape reads as absent (its default applies) with one WARN line naming it, and goes only
// when it is written again. A file that does not parse reads as empty; the next write keeps a copy
// under "<file>.bad-<UTC time>" (a new name every time, never replacing an earlier copy) and
// starts a new file.
#pragma once

#include <mutex>
#include <set>
#include <string>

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

private:
    template <typename Change>
    PreferenceResult Rewrite(Change change);
    // True the first time a fault is reported (so each is logged once until it is mended).
    bool FirstReport(const std::string& what);
    void ForgetReport(const std::string& what);

    std::string _path;
    std::mutex _reportedMutex;
    std::set<std::string> _reported;
};
