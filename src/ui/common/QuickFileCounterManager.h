// Counts the music files of folders for the folder chooser, one counter thread at a time: folders
// asked for while a count runs form the next batch, and a folder already counted or queued is not
// queued again. GUI thread.
#pragma once

#include <QObject>
#include <QString>

#include <mutex>
#include <set>
#include <vector>

#include "base/ZynString.h"

class QuickFileCounterThread;

class QuickFileCounterManager : public QObject {
    Q_OBJECT

public:
    explicit QuickFileCounterManager(QObject* parent);
    // Stops and waits for a running count.
    ~QuickFileCounterManager() override;

    // Queues the folders for counting and starts a count when none runs.
    void countFolders(const std::vector<ZynFilePath>& folders);

    // Whether a count runs (for the chooser's busy state and tests).
    bool isCounting() const;

public slots:
    void onCountFinished();

signals:
    // Relayed from each counter thread: a folder and its count.
    void FolderCount(QString folder, uint count);

private:
    // Under the mutex.
    void startNextBatch();

    mutable std::mutex _mutex;
    QuickFileCounterThread* _thread = nullptr;
    std::set<ZynFilePath> _countingFolders;
    std::set<ZynFilePath> _queuedFolders;
};
