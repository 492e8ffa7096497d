// The scanner's view of a FileDatabase, for tests and benchmarks that run the real scanner on a
// database without a file server around it.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "library/database/FileDatabase.h"
#include "library/scan/ScannerDatabase.h"

// Presents a FileDatabase to the scanner through the ScannerDatabase interface. Each question,
// insert and refusal goes straight to the FileDatabase method of the same name with the same
// arguments, and records are handed on with std::move. Only two calls differ: MustStop always
// answers false, so a scan is never cut short, and BeforeSleep commits the database's pending
// writes. The view holds only a reference, so the FileDatabase must outlive it.
class ScannerDatabaseView : public ScannerDatabase {
public:
    // Keeps a reference to the database; the view neither owns nor closes it.
    explicit ScannerDatabaseView(FileDatabase& db) : _db(db) {}
    bool IsFileToBeScannedAndInserted(unsigned rootId, bool newRoot, const ZynFilePath& path, int64_t time,
                                      uint32_t size, bool isFolder) override {
        return _db.IsFileToBeScannedAndInserted(rootId, newRoot, path, time, size, isFolder);
    }
    bool IsStoredFileToBeScannedAndInserted(unsigned rootId, bool newRoot, const std::string& storedPath, int64_t time,
                                            uint32_t size, bool isFolder) override {
        return _db.IsStoredFileToBeScannedAndInserted(rootId, newRoot, storedPath, time, size, isFolder);
    }
    FileVerdict AskAboutStoredFile(unsigned rootId, bool newRoot, const std::string& storedPath, int64_t time,
                                   uint32_t size, XFileErrorReason& reason, const PreciseTimes& precise) override {
        return _db.AskAboutStoredFile(rootId, newRoot, storedPath, time, size, reason, precise);
    }
    void AskAboutListedFiles(unsigned rootId, bool newRoot, const std::string& storedFolder,
                             const std::vector<ListedFile>& files, std::vector<FileVerdict>& verdicts) override {
        _db.AskAboutListedFiles(rootId, newRoot, storedFolder, files, verdicts);
    }
    // The scanner's unique_ptr is moved on, so after this call the caller no longer holds the
    // record.
    unsigned InsertFile(unsigned rootId, bool newRoot, const ZynFilePath& path, std::unique_ptr<XFile> record,
                        bool selected) override {
        return _db.InsertFile(rootId, newRoot, path, std::move(record), selected);
    }
    bool InsertScanFailure(const ZynFilePath& path, std::unique_ptr<XFile> record, XFileErrorReason reason) override {
        return _db.InsertScanFailure(path, std::move(record), reason);
    }
    bool RefuseFile(unsigned rootId, const ZynFilePath& path, const ZynFilePath& fullPath,
                    std::unique_ptr<XFile> record, XFileErrorReason reason, const PreciseTimes& precise) override {
        return _db.RefuseFile(rootId, path, fullPath, std::move(record), reason, precise);
    }
    bool IsDownloadedCopy(unsigned rootId, const ZynFilePath& path, const ZynFilePath& fullPath,
                          const char* md5hash) override {
        return _db.IsDownloadedCopy(rootId, path, fullPath, md5hash);
    }
    bool OpenRevisionHasChanges() override { return _db.OpenRevisionHasChanges(); }
    // With no file server to ask for a stop, every scan the test starts runs through its whole
    // tree.
    bool MustStop() override { return false; }
    // Writes the database has batched are committed before the scanner sleeps, so a reader of the
    // database file sees them then.
    void BeforeSleep() override { _db.CommitPendingWrites(); }

private:
    FileDatabase& _db;
};
