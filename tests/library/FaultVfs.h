// A SQLite file system that passes everything to the system's and fails what a test arms: the
// shared-memory map of a write-ahead log (as a full disk or a read-only folder answers), every
// write, or the locks of the log's shared memory. It counts the bytes written through it, and the
// commits written into a write-ahead log.
// Registered as the default while it lives, so the library's own connections use it.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <cstring>

#include "library/database/SqliteUtils.h"

namespace librarytest {

class FaultVfs {
public:
    FaultVfs() {
        // SQLite set up as the program sets it up: the settings hold only when made before SQLite's
        // first use, which looking up its file system is.
        Database::ConfigureProcess();
        _real = sqlite3_vfs_find(nullptr);
        std::memset(&_vfs, 0, sizeof _vfs);
        _vfs.iVersion = 1;
        _vfs.szOsFile = static_cast<int>(sizeof(FaultFile)) + _real->szOsFile;
        _vfs.mxPathname = _real->mxPathname;
        _vfs.zName = "tunepost-fault";
        _vfs.pAppData = this;
        _vfs.xOpen = &FaultVfs::Open;
        _vfs.xDelete = [](sqlite3_vfs* v, const char* name, int sync) { return Real(v)->xDelete(Real(v), name, sync); };
        _vfs.xAccess = [](sqlite3_vfs* v, const char* name, int flags, int* out) {
            return Real(v)->xAccess(Real(v), name, flags, out);
        };
        _vfs.xFullPathname = [](sqlite3_vfs* v, const char* name, int n, char* out) {
            return Real(v)->xFullPathname(Real(v), name, n, out);
        };
        _vfs.xDlOpen = [](sqlite3_vfs* v, const char* name) { return Real(v)->xDlOpen(Real(v), name); };
        _vfs.xDlError = [](sqlite3_vfs* v, int n, char* out) { Real(v)->xDlError(Real(v), n, out); };
        _vfs.xDlSym = [](sqlite3_vfs* v, void* h, const char* name) { return Real(v)->xDlSym(Real(v), h, name); };
        _vfs.xDlClose = [](sqlite3_vfs* v, void* h) { Real(v)->xDlClose(Real(v), h); };
        _vfs.xRandomness = [](sqlite3_vfs* v, int n, char* out) { return Real(v)->xRandomness(Real(v), n, out); };
        _vfs.xSleep = [](sqlite3_vfs* v, int us) { return Real(v)->xSleep(Real(v), us); };
        _vfs.xCurrentTime = [](sqlite3_vfs* v, double* out) { return Real(v)->xCurrentTime(Real(v), out); };
        _vfs.xGetLastError = [](sqlite3_vfs* v, int n, char* out) { return Real(v)->xGetLastError(Real(v), n, out); };
        InitMethods();
        sqlite3_vfs_register(&_vfs, 1);
    }
    ~FaultVfs() { sqlite3_vfs_unregister(&_vfs); }
    FaultVfs(const FaultVfs&) = delete;
    FaultVfs& operator=(const FaultVfs&) = delete;

    // The result the shared-memory map gives (SQLITE_OK: the system's own).
    std::atomic<int> shmMapFault{SQLITE_OK};
    // The result every write of a database file gives (SQLITE_OK: the system's own).
    std::atomic<int> writeFault{SQLITE_OK};
    // The result every lock of the write-ahead log's shared memory gives, as an I/O error of the
    // disk answers (SQLITE_OK: the system's own): no read or write of the database can begin.
    std::atomic<int> shmLockFault{SQLITE_OK};
    // Bytes written into database files (a main file, its write-ahead log or its journal), and
    // into every other file SQLite writes (statement journals, temporary tables and sorts).
    std::atomic<uint64_t> databaseBytesWritten{0};
    std::atomic<uint64_t> otherBytesWritten{0};
    // Transactions committed into a write-ahead log: its frames whose header holds the database's
    // size after the commit (a frame's 24-byte header is written on its own, before its page).
    std::atomic<uint64_t> walCommits{0};
    // Of databaseBytesWritten, those written into write-ahead logs (the rest went into main files and
    // their journals).
    std::atomic<uint64_t> walBytesWritten{0};

private:
    struct FaultFile {
        sqlite3_file base;
        FaultVfs* owner;
        sqlite3_file* real;
        bool database;
        bool wal;
    };

    static sqlite3_vfs* Real(sqlite3_vfs* vfs) { return static_cast<FaultVfs*>(vfs->pAppData)->_real; }
    static FaultFile* Of(sqlite3_file* file) { return reinterpret_cast<FaultFile*>(file); }
    static sqlite3_file* R(sqlite3_file* file) { return Of(file)->real; }

    static int Open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* outFlags) {
        FaultVfs* self = static_cast<FaultVfs*>(vfs->pAppData);
        FaultFile* f = Of(file);
        f->owner = self;
        f->database = (flags & (SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_WAL | SQLITE_OPEN_MAIN_JOURNAL)) != 0;
        f->wal = (flags & SQLITE_OPEN_WAL) != 0;
        f->real = reinterpret_cast<sqlite3_file*>(f + 1);
        f->base.pMethods = nullptr;
        int rc = self->_real->xOpen(self->_real, name, f->real, flags, outFlags);
        if (f->real->pMethods != nullptr) {
            self->_methods.iVersion = f->real->pMethods->iVersion;
            f->base.pMethods = &self->_methods;
        }
        return rc;
    }

    void InitMethods() {
        std::memset(&_methods, 0, sizeof _methods);
        _methods.iVersion = 3;
        _methods.xClose = [](sqlite3_file* f) {
            int rc = SQLITE_OK;
            if (R(f)->pMethods != nullptr) {
                rc = R(f)->pMethods->xClose(R(f));
            }
            return rc;
        };
        _methods.xRead = [](sqlite3_file* f, void* b, int n, sqlite3_int64 o) {
            return R(f)->pMethods->xRead(R(f), b, n, o);
        };
        _methods.xWrite = [](sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
            FaultVfs* owner = Of(f)->owner;
            const int fault = owner->writeFault.load();
            if (fault != SQLITE_OK) {
                return fault;
            }
            const int rc = R(f)->pMethods->xWrite(R(f), b, n, o);
            if (rc == SQLITE_OK) {
                (Of(f)->database ? owner->databaseBytesWritten : owner->otherBytesWritten) += static_cast<uint64_t>(n);
                if (Of(f)->wal) {
                    owner->walBytesWritten += static_cast<uint64_t>(n);
                    const auto* bytes = static_cast<const unsigned char*>(b);
                    if (n == 24 && o >= 32 && (bytes[4] | bytes[5] | bytes[6] | bytes[7]) != 0) {
                        ++owner->walCommits;
                    }
                }
            }
            return rc;
        };
        _methods.xTruncate = [](sqlite3_file* f, sqlite3_int64 s) { return R(f)->pMethods->xTruncate(R(f), s); };
        _methods.xSync = [](sqlite3_file* f, int flags) { return R(f)->pMethods->xSync(R(f), flags); };
        _methods.xFileSize = [](sqlite3_file* f, sqlite3_int64* s) { return R(f)->pMethods->xFileSize(R(f), s); };
        _methods.xLock = [](sqlite3_file* f, int l) { return R(f)->pMethods->xLock(R(f), l); };
        _methods.xUnlock = [](sqlite3_file* f, int l) { return R(f)->pMethods->xUnlock(R(f), l); };
        _methods.xCheckReservedLock = [](sqlite3_file* f, int* out) {
            return R(f)->pMethods->xCheckReservedLock(R(f), out);
        };
        _methods.xFileControl = [](sqlite3_file* f, int op, void* arg) {
            return R(f)->pMethods->xFileControl(R(f), op, arg);
        };
        _methods.xSectorSize = [](sqlite3_file* f) { return R(f)->pMethods->xSectorSize(R(f)); };
        _methods.xDeviceCharacteristics = [](sqlite3_file* f) { return R(f)->pMethods->xDeviceCharacteristics(R(f)); };
        _methods.xShmMap = [](sqlite3_file* f, int page, int size, int extend, void volatile** out) {
            const int fault = Of(f)->owner->shmMapFault.load();
            return fault != SQLITE_OK ? fault : R(f)->pMethods->xShmMap(R(f), page, size, extend, out);
        };
        _methods.xShmLock = [](sqlite3_file* f, int o, int n, int flags) {
            const int fault = Of(f)->owner->shmLockFault.load();
            if (fault != SQLITE_OK && (flags & SQLITE_SHM_LOCK) != 0) {
                return fault;
            }
            return R(f)->pMethods->xShmLock(R(f), o, n, flags);
        };
        _methods.xShmBarrier = [](sqlite3_file* f) { R(f)->pMethods->xShmBarrier(R(f)); };
        _methods.xShmUnmap = [](sqlite3_file* f, int del) { return R(f)->pMethods->xShmUnmap(R(f), del); };
        _methods.xFetch = [](sqlite3_file* f, sqlite3_int64 o, int n, void** out) {
            return R(f)->pMethods->xFetch(R(f), o, n, out);
        };
        _methods.xUnfetch = [](sqlite3_file* f, sqlite3_int64 o, void* p) {
            return R(f)->pMethods->xUnfetch(R(f), o, p);
        };
    }

    sqlite3_vfs* _real;
    sqlite3_vfs _vfs;
    sqlite3_io_methods _methods;
};

}  // namespace librarytest
