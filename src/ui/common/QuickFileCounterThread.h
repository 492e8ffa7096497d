// A quick estimate of how many music files a source holds, on a thread of its own: a folder walk
// that only looks at directory entries and extensions, or, for the two player libraries, one run of
// the library's importer (which also stores the library's playlists in the preferences when it could
// read the library, and tells the configuration whether it could: SetPlayerLibraryUnreadable). Nothing
// is read from the files and the library database is not touched.
//
// Owners stop the thread before it goes (Stop: interruption requested, the count waited for; the
// destructor does it too, and a derived class's destructor must do it first); the walk checks for
// interruption at every entry.
#pragma once

#include <QString>
#include <QThread>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "base/FileTypeUtils.h"
#include "base/ZynString.h"

class MusicImporter;

class QuickFileCounterThread : public QThread {
    Q_OBJECT

public:
    // Music sources that count a player library; every other mode walks the folders.
    static constexpr int kModeAppleLibrary = 2;
    static constexpr int kModeRhythmbox = 3;

    // The importer of a library mode, without a database; null when the mode has none.
    using ImporterFactory = std::function<std::unique_ptr<MusicImporter>(int mode)>;

    QuickFileCounterThread(QObject* parent, int mode, std::vector<ZynFilePath> folders);
    // Stops the thread (Stop).
    ~QuickFileCounterThread() override;

    // Requests interruption and waits until the count's run has ended: what the thread did with
    // this object (its class read to name the thread and to run it included) is over once it
    // returns, in an order that the thread checker sees too (Qt's own wait tells the end through
    // a lock that the checker does not see). Any thread but the counter's own; again at will.
    void Stop();

    // The final count once the thread has finished (any thread).
    unsigned getCount() const;
    // A library mode whose library could not be read (any thread, once the thread has finished).
    bool libraryUnreadable() const;

    // Replaces the importer factory (null: the built-in one). Not while counts run.
    static void SetImporterFactory(ImporterFactory factory);

    // GUI thread: starts a self-deleting count of a library mode; StopBackgroundCounts stops and
    // waits for every one still running (the program's teardown calls it before the configuration
    // goes).
    static void StartBackgroundCount(int mode);
    static void StopBackgroundCounts();
    // Background counts not yet deleted.
    static size_t BackgroundCountsAlive();

signals:
    // The running total at every multiple of 100 during a folder walk.
    void ProgressCount(uint count);
    // The final count, once at the end of every run.
    void FinalCount(uint count);
    // After each top folder of a folder walk: its path and its own count.
    void FolderCount(QString folder, uint count);

protected:
    // The count, on the thread: the importer of a library mode, else the folder walk; then
    // FinalCount. Tests that need another count replace it.
    virtual void count();

private:
    // count(); its finish is told to Stop.
    void run() final;
    void countLibrary();
    void walkFolders();
    void scanDirectory(const ZynFilePath& directory, FileTypeUtils::MediaClass mediaClass, unsigned& folderCount);

    const int _mode;
    const std::vector<ZynFilePath> _folders;
    std::vector<unsigned> _folderCounts;
    unsigned _count = 0;  // the counter's thread only
    // The final count, published at the end of a run for other threads; the thread's finish is told
    // to Stop through it too.
    mutable std::mutex _resultMutex;
    unsigned _result = 0;
    bool _libraryUnreadable = false;
};
