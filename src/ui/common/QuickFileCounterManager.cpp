/*
 * Runs folder counts with one QuickFileCounterThread at a time. countFolders queues folders, and
 * startNextBatch turns the queue into the running batch. Each thread's finished signal calls
 * onCountFinished, which schedules that thread's deletion and starts the next batch.
 */
#include "ui/common/QuickFileCounterManager.h"

#include "ui/common/QuickFileCounterThread.h"

QuickFileCounterManager::QuickFileCounterManager(QObject* parent) : QObject(parent) {}

QuickFileCounterManager::~QuickFileCounterManager() {
    QuickFileCounterThread* thread = nullptr;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        thread = _thread;
        // The pointer is taken out under the lock; the delete, which waits for the walk, runs
        // after the lock is released.
        _thread = nullptr;
    }
    delete thread;  // interrupts the walk and waits for it
}

void QuickFileCounterManager::countFolders(const std::vector<ZynFilePath>& folders) {
    std::lock_guard<std::mutex> lock(_mutex);
    for (const ZynFilePath& folder : folders) {
        // Only folders of the running batch are skipped; the queue is a set, so a folder asked for
        // twice is queued once.
        if (_countingFolders.count(folder) == 0) {
            _queuedFolders.insert(folder);
        }
    }
    if (_thread == nullptr) {
        startNextBatch();
    }
}

bool QuickFileCounterManager::isCounting() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _thread != nullptr;
}

void QuickFileCounterManager::onCountFinished() {
    std::lock_guard<std::mutex> lock(_mutex);
    if (_thread != nullptr) {
        _thread->deleteLater();
        _thread = nullptr;
    }
    startNextBatch();
}

void QuickFileCounterManager::startNextBatch() {
    // Clearing after the move leaves the queue empty whatever state the move left it in.
    _countingFolders = std::move(_queuedFolders);
    _queuedFolders.clear();
    if (_countingFolders.empty()) {
        return;
    }
    _thread =
        new QuickFileCounterThread(this, 0, std::vector<ZynFilePath>(_countingFolders.begin(), _countingFolders.end()));
    connect(_thread, &QuickFileCounterThread::FolderCount, this, &QuickFileCounterManager::FolderCount);
    connect(_thread, &QThread::finished, this, &QuickFileCounterManager::onCountFinished);
    _thread->start(QThread::InheritPriority);
}
