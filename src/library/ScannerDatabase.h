// The folder scanner's view of the library database: exactly the calls the scanner makes. The
// library database implements it; scanner tests use a fake that records the calls.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/ZynString.h"
#include "config/SchemaEnumerations.h"
#include "config/XFile.h"

class ScannerDatabase {
public:
    virtual ~ScannerDatabase() = default;

    // True when the file (or folder) is new or changed and must be read and inserted.
    virtual bool IsFileToBeScannedAndInserted(unsigned rootId, bool newRoot, const ZynFilePath& path,
                                              int64_t modificationTime, uint32_t size, bool isFolder) = 0;
    // Inserts the record in the open revision; the new row's id, 0 on failure.
    virtual unsigned InsertFile(unsigned rootId, bool newRoot, const ZynFilePath& path, std::unique_ptr<XFile> record,
                                bool selected) = 0;
    // Records why a file was refused; the record may be null.
    virtual bool InsertScanFailure(const ZynFilePath& path, std::unique_ptr<XFile> record,
                                   XFileErrorReason reason) = 0;
    // Whether the audio hash belongs to a file the program downloaded itself.
    virtual bool IsAlreadyDownloaded(const char* md5hash) = 0;
    // The open revision already holds changes (read without the lock; it only steers the pacing).
    virtual bool OpenRevisionHasChanges() = 0;
    // The owning processor must shut down.
    virtual bool MustShutdown() = 0;
};
