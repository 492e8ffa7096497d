// The importer of the desktop media player's library (music source 3). On Linux that player is
// Rhythmbox: its "rhythmdb.xml" and "playlists.xml" in $XDG_DATA_HOME/rhythmbox give the tracks and
// the playlists. After the first import stored successfully, a WmpDatabaseMonitor watches that
// folder so that later change checks stay cheap.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/ZynString.h"
#include "library/importers/MusicImporter.h"
#include "library/importers/RhythmboxLibrary.h"

class Processor;
class WmpDatabaseMonitor;

class WmpImporter : public MusicImporter {
public:
    // Seconds since 1970.
    using WallClock = std::function<int64_t()>;
    // Makes the monitor of the library folder.
    using MonitorFactory = std::function<std::unique_ptr<WmpDatabaseMonitor>(const ZynFilePath& folder)>;

    // Reads the player's library in its default folder. The owner's must-shutdown flag stops an
    // import; null (the quick file counter) never stops it.
    explicit WmpImporter(Processor* owner);
    // Reads the library in the given folder.
    WmpImporter(Processor* owner, const ZynFilePath& folder);
    // Terminates and deletes the monitor.
    ~WmpImporter() override;

    // False, with both maps empty, when the owner must shut down, when rhythmdb.xml is missing or
    // malformed, or when playlists.xml is malformed (a missing one means no playlists).
    bool Import(TrackInfoMap& tracks, PlaylistInfoMap& playlists) override;
    // The import proper.
    bool importWmpLibrary(TrackInfoMap& tracks, PlaylistInfoMap& playlists);
    // True when the selection settings changed, when the monitor saw a write to either file, or
    // when either file's modification time or size differs from the import last stored. Asked
    // before any import was stored, it logs an assertion and answers true.
    bool HasChangesSinceLastSuccessfulImport() override;
    // Stores now as the time of the import last stored, with the files' states of its parse; the
    // first call creates and starts the monitor.
    void MarkSuccessfulImport() override;
    // True when either file's presence, modification time (to the nanosecond) or size differs from
    // what the last failed import found.
    bool HasChangedSinceFailedImport() override;
    // Lets go of the monitor (an assertion when there is none).
    virtual void Terminate();

    int64_t GetLastSuccessfulImportTime() const { return _lastImportTime; }
    const ZynFilePath& GetFolder() const { return _folder; }

    void SetClock(WallClock clock) { _clock = std::move(clock); }
    void SetMonitorFactory(MonitorFactory factory) { _monitorFactory = std::move(factory); }

private:
    // What identifies a version of one file: presence, modification time and size.
    struct FileState {
        bool exists = false;
        int64_t modifiedNs = 0;
        int64_t size = 0;
        bool operator==(const FileState& other) const = default;
    };
    struct LibraryState {
        FileState database;
        FileState playlists;
        bool operator==(const LibraryState& other) const = default;
    };

    LibraryState ReadState() const;
    bool MustStop() const;

    Processor* _owner;
    ZynFilePath _folder;
    int64_t _lastImportTime = 0;
    std::unique_ptr<WmpDatabaseMonitor> _wmpDatabaseMonitor;
    LibraryState _parsedState;    // at the start of the last successful import
    LibraryState _importedState;  // at the start of the import last stored
    LibraryState _failedState;    // at the start of the last import that failed
    WallClock _clock;
    MonitorFactory _monitorFactory;
};

// The player's availability for the troubleshooting tool: true and the library's format version
// (the version attribute of <rhythmdb>, e.g. "2.0") when rhythmdb.xml exists and parses; false and
// "" otherwise.
// `stop`, asked as the read goes, ends it early (false).
bool GetWmpVersion(std::string& version, const RhythmboxLibrary::StopCheck& stop = nullptr);
