#include "library/database/SqliteDatabase.h"

#include <string>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/RandomUtils.h"
#include "base/Trace.h"
#include "base/ZynNativePath.h"
#include "base/ZynPort.h"

namespace {

const char kCreateSchemaTable[] =
    "create table SCHEMA ( SchemaVersion integer primary key not null, Signature integer, CreationDate integer, "
    "MaintenanceDate integer )";

}  // namespace

SqliteDatabase::SqliteDatabase(WallClock clock) : _clock(std::move(clock)) {
    // Before anything of this file uses SQLite (a statement's text is made with SQLite's own
    // formatting, which starts it too).
    Database::ConfigureProcess();
}

SqliteDatabase::~SqliteDatabase() = default;

int64_t SqliteDatabase::Now() const {
    if (_clock) {
        return _clock();
    }
    return _Port_GetCurrentTimeMs() / 1000;
}

std::string SqliteDatabase::PathText() const { return ZynNativePath::Display(_path); }

bool SqliteDatabase::NeedToResetDatabase(DatabaseHandle&, int64_t) { return false; }
bool SqliteDatabase::PostInitializationProcessing(DatabaseHandle&, bool) { return true; }
bool SqliteDatabase::UpgradeSchema(DatabaseHandle&, int, int) { return false; }
bool SqliteDatabase::InitializeTables(DatabaseHandle&) { return false; }

void SqliteDatabase::SetBusyTimeout(int milliseconds) {
    _busyTimeoutMs = milliseconds;
    if (_database) {
        _database->SetBusyTimeout(milliseconds);
    }
}

Database& SqliteDatabase::GetDatabase() {
    TRACE_ASSERT(_isInitialized);
    TRACE_ASSERT(_database.get());
    return *_database;
}

int SqliteDatabase::GetDatabaseSignature() const {
    TRACE_ASSERT(_isBaseInitialized);
    return _databaseSignature;
}

int64_t SqliteDatabase::GetMaintenanceDate() const {
    TRACE_ASSERT(_isBaseInitialized);
    return _maintenanceDate;
}

void SqliteDatabase::NoteFailure(const char* what, int code) {
    _openFailure = std::string(what) + ": " + FailureInWords(code);
}

namespace {

// The folder of a path ("." for a bare name, "/" for one in the root).
std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Exists and cannot be written by this process (the owner's write bit counts for the owner, who
// may be root, so that the modes a user would meet are seen as that user would).
bool ExistsReadOnly(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return false;
    }
    if (::access(path.c_str(), W_OK) != 0) {
        return true;
    }
    return info.st_uid == ::geteuid() && (info.st_mode & S_IWUSR) == 0;
}

}  // namespace

std::string SqliteDatabase::ReadOnlyPart() const {
    const ZynNativePath name(_path);
    if (!name.ok()) {
        return std::string();
    }
    const std::string file = name.str();
    if (ExistsReadOnly(FolderOf(file))) {
        return "the folder <" + FolderOf(file) + "> cannot be written";
    }
    for (const std::string& part : {file, file + "-wal", file + "-shm"}) {
        if (ExistsReadOnly(part)) {
            return "the file <" + part + "> cannot be written";
        }
    }
    return std::string();
}

bool SqliteDatabase::DiskFull(int code) const {
    if ((code & 0xFF) == SQLITE_FULL) {
        return true;
    }
    if ((code & 0xFF) != SQLITE_IOERR) {
        return false;
    }
    // The room SQLite needs at least to grow its shared-memory file by a page of it.
    constexpr unsigned long long kRoomNeeded = 64 * 1024;
    const ZynNativePath name(_path);
    struct statvfs disk {};
    return name.ok() && ::statvfs(FolderOf(name.str()).c_str(), &disk) == 0 &&
           static_cast<unsigned long long>(disk.f_bavail) * disk.f_frsize < kRoomNeeded;
}

std::string SqliteDatabase::FailureInWords(int code) const {
    if ((code & 0xFF) == SQLITE_IOERR && DiskFull(code)) {
        const ZynNativePath name(_path);
        return "the disk is full (the folder <" + FolderOf(name.str()) + "> has no room left; " + ResultInWords(code) +
               ")";
    }
    std::string words = ResultInWords(code);
    if ((code & 0xFF) == SQLITE_READONLY) {
        const std::string part = ReadOnlyPart();
        if (!part.empty()) {
            words += "; " + part;
        }
    }
    return words;
}

bool SqliteDatabase::RepairLeftoverFiles(const std::string& file) {
    struct stat database {};
    if (::stat(file.c_str(), &database) != 0 || ExistsReadOnly(file) || ExistsReadOnly(FolderOf(file))) {
        // A database that cannot be written now is not repaired here: its writes name it.
        return true;
    }
    for (const char* suffix : {"-wal", "-shm"}) {
        const std::string leftover = file + suffix;
        struct stat info {};
        if (::lstat(leftover.c_str(), &info) != 0 || !ExistsReadOnly(leftover)) {
            continue;
        }
        const mode_t mode = database.st_mode & 0777;
        bool repaired = false;
        if (S_ISREG(info.st_mode) && info.st_uid == ::geteuid()) {
            const int fd = ::open(leftover.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            struct stat opened {};
            repaired = fd >= 0 && ::fstat(fd, &opened) == 0 && opened.st_ino == info.st_ino &&
                       opened.st_dev == info.st_dev && ::fchmod(fd, mode) == 0;
            if (fd >= 0) {
                ::close(fd);
            }
        }
        if (repaired) {
            ZYN_TRACE(TRACE_INFO,
                      "SqliteDatabase <%s>: the file <%s>, left by a run that found the database read-only, could "
                      "not be written; it has the database file's mode (%03o) again",
                      PathText().c_str(), leftover.c_str(), static_cast<unsigned>(mode));
            continue;
        }
        _openFailure = "the file <" + leftover +
                       "> is left from an earlier run and cannot be written (it belongs to another user, or its "
                       "mode cannot be changed); with the program stopped, give it write permission for this user or "
                       "remove it";
        return false;
    }
    return true;
}

SqliteDatabase::ExistingFile SqliteDatabase::CheckExistingFile() {
    Database probe(_path);
    // The check logs nothing of its own failures: a file that cannot be read now is named once by
    // the caller. Another connection's lock is waited for a while first.
    probe.SetQuiet(true);
    probe.SetBusyTimeout(_startBusyTimeoutMs);
    // A stop ends that wait at once, as it ends the waits of the connections used later.
    probe.SetStopFlag(_stopWaiting);
    DatabaseHandle handle(probe);
    if (handle.Connection() == nullptr) {
        NoteFailure("the file cannot be opened", probe.LastOpenError());
        return ExistingFile::Unreadable;
    }
    // The result of a read that did not come back with what was asked: a finding (damaged, not a
    // database, no such table) or a failure that says nothing about the file.
    auto failed = [&](const char* what) -> bool {
        const int code = handle.LastReturnCode();
        if (IsReadFailure(code)) {
            NoteFailure(what, code);
            return true;
        }
        return false;
    };
    int version = 0;
    int64_t creationDate = 0;
    if (handle.Query("select * from SCHEMA")) {
        if (handle.NextRow(DB_HERE)) {
            version = handle.GetInteger("SchemaVersion");
            creationDate = handle.GetInteger("CreationDate");
        } else if (failed("its version cannot be read")) {
            return ExistingFile::Unreadable;
        }
        // Ended before the upgrade steps run: an open read would lock their tables.
        handle.EndQuery();
    } else if (failed("its version cannot be read")) {
        return ExistingFile::Unreadable;
    }
    if (IsCorruptFile(handle.LastReturnCode())) {
        ZYN_TRACE(TRACE_WARNING, "SqliteDatabase <%s>: the file is damaged or not a database (%s)", PathText().c_str(),
                  ResultName(handle.LastReturnCode()));
        return ExistingFile::Remove;
    }
    // A version of 0 (no SCHEMA row, or no such table) is a finding too: the file was read.
    if (version > _codeSchemaVersion) {
        return ExistingFile::Remove;
    }
    const bool reset = NeedToResetDatabase(handle, creationDate);
    if (handle.HasQuery()) {
        handle.EndQuery();
    }
    if (failed("its settings cannot be read")) {
        return ExistingFile::Unreadable;
    }
    if (reset) {
        return ExistingFile::Remove;
    }
    if (version == _codeSchemaVersion) {
        return ExistingFile::Keep;
    }
    // The steps and the new version are one transaction: a step that fails leaves the file as it
    // was, so that a step that could not write this time runs again at the next attempt.
    if (!handle.BeginTransaction()) {
        failed("it cannot be upgraded");
        return ExistingFile::Unreadable;
    }
    for (int v = version; v < _codeSchemaVersion; ++v) {
        if (!UpgradeSchema(handle, v, v + 1)) {
            const bool unreadable = failed("it cannot be upgraded");
            handle.RollbackTransaction();
            return unreadable ? ExistingFile::Unreadable : ExistingFile::Remove;
        }
    }
    UpdateSchemaVersion(handle, _codeSchemaVersion);
    if (failed("it cannot be upgraded") || !handle.CommitTransaction()) {
        if (_openFailure.empty()) {
            NoteFailure("it cannot be upgraded", handle.LastReturnCode());
        }
        return ExistingFile::Unreadable;
    }
    return ExistingFile::Keep;
}

bool SqliteDatabase::RemoveFile() {
    ZYN_TRACE(TRACE_INFO, "SqliteDatabase:  <%s> need to be unlinked", PathText().c_str());
    ZynNativePath name(_path);
    if (!name.ok() || ::unlink(name.c_str()) != 0) {
        const int error = name.ok() ? errno : name.error();
        ZYN_TRACE(TRACE_ERROR, "SqliteDatabase init FAILURE: cannot unlink file <%s>", PathText().c_str());
        _openFailure = std::string("the file cannot be deleted to be built anew: ") + std::strerror(error);
        return false;
    }
    // A write-ahead log left beside the old file must not be replayed into the new one.
    for (const char* suffix : {"-wal", "-shm"}) {
        ::unlink((std::string(name.c_str()) + suffix).c_str());
    }
    return true;
}

bool SqliteDatabase::CreateNewFile() {
    DatabaseHandle handle(*_database);
    if (handle.Connection() == nullptr) {
        ZYN_TRACE(TRACE_ERROR, "SqliteDatabase <%s> INIT FAILURE: cannot not connected - exiting", PathText().c_str());
        NoteFailure("the file cannot be created", _database->LastOpenError());
        return false;
    }
    // The tables are one transaction: a file that could not be built whole (a full disk) holds no
    // table, and is built again at the next attempt.
    if (!handle.Execute("PRAGMA page_size=4096", DB_HERE) || !handle.BeginTransaction()) {
        NoteFailure("the file cannot be created", handle.LastReturnCode());
        return false;
    }
    if (!createSchemaTable(handle, _codeSchemaVersion)) {
        NoteFailure("the file cannot be created", handle.LastReturnCode());
        return false;
    }
    if (!InitializeTables(handle)) {
        ZYN_TRACE(TRACE_ERROR, "SqliteDatabase <%s> INIT FAILURE: InitializeTables() failed", PathText().c_str());
        NoteFailure("its tables cannot be created", handle.LastReturnCode());
        return false;
    }
    if (!handle.CommitTransaction()) {
        NoteFailure("the new file cannot be written", handle.LastReturnCode());
        return false;
    }
    _isNewDatabase = true;
    if (!Prepare(handle, true)) {
        return false;
    }
    ZYN_TRACE(TRACE_INFO, "SqliteDatabase <%s> database initialized with SCHEMA %d", PathText().c_str(),
              _codeSchemaVersion);
    return true;
}

bool SqliteDatabase::OpenKeptFile() {
    DatabaseHandle handle(*_database);
    if (handle.Connection() == nullptr) {
        ZYN_TRACE(TRACE_ERROR, "SqliteDatabase <%s> INIT FAILURE: Database not connected for verification - exiting",
                  PathText().c_str());
        NoteFailure("the file cannot be opened", _database->LastOpenError());
        return false;
    }
    if (!readDatabaseInfoFromDatabase(handle)) {
        if (IsReadFailure(handle.LastReturnCode())) {
            NoteFailure("its version cannot be read", handle.LastReturnCode());
        } else {
            _openFailure = "its version or signature cannot be verified";
        }
        return false;
    }
    return Prepare(handle, false);
}

bool SqliteDatabase::Prepare(DatabaseHandle& handle, bool isNewDatabase) {
    _isBaseInitialized = true;
    if (!PostInitializationProcessing(handle, isNewDatabase)) {
        ZYN_TRACE(TRACE_ERROR, "SqliteDatabase <%s> INIT FAILURE: PostInitializationProcessing() failed",
                  PathText().c_str());
        NoteFailure("it cannot be prepared for use", handle.LastReturnCode());
        return false;
    }
    return true;
}

bool SqliteDatabase::InitializeDatabase(const ZynFilePath& path, int codeSchemaVersion) {
    if (_isInitialized) {
        ZYN_TRACE(TRACE_WARNING, "SqliteDatabase: InitializeDatabase() invoked more than once");
        return true;
    }
    _path = path;
    _codeSchemaVersion = codeSchemaVersion;
    _openFailure.clear();
    _isBaseInitialized = false;
    _isNewDatabase = false;
    _database.reset();
    if (_path.isEmpty()) {
        ZYN_TRACE(TRACE_ERROR, "SqliteDatabase init FAILURE: database file path is empty");
        _openFailure = "no database file is named";
        return false;
    }

    // Only a file that is not there is new: one that cannot be looked at now is not.
    const ZynNativePath name(_path);
    struct stat info {};
    bool exists = true;
    if (!name.ok()) {
        _openFailure = std::string("the file has no file-system name: ") + std::strerror(name.error());
        return false;
    }
    if (::stat(name.c_str(), &info) != 0) {
        if (errno != ENOENT) {
            _openFailure = std::string("the file cannot be looked at: ") + std::strerror(errno);
            return false;
        }
        exists = false;
    }

    if (exists && !RepairLeftoverFiles(name.str())) {
        return false;
    }
    if (exists) {
        switch (CheckExistingFile()) {
            case ExistingFile::Keep:
                break;
            case ExistingFile::Remove:
                if (!RemoveFile()) {
                    return false;
                }
                exists = false;
                break;
            case ExistingFile::Unreadable:
                return false;
        }
    }

    _database = std::make_unique<Database>(_path);
    _database->SetBusyTimeout(_busyTimeoutMs);
    _database->SetStopFlag(_stopWaiting);
    // Failures while the file is opened are named once, in words, by OpenFailure's reader.
    _database->SetQuiet(true);
    const bool opened = exists ? OpenKeptFile() : CreateNewFile();
    _database->SetQuiet(false);
    if (!opened) {
        _isBaseInitialized = false;
        _isNewDatabase = false;
        _database.reset();
        return false;
    }
    _openFailure.clear();
    _isInitialized = true;
    return true;
}

bool SqliteDatabase::createSchemaTable(DatabaseHandle& handle, int version) {
    if (!handle.Execute(kCreateSchemaTable, DB_HERE)) {
        return false;
    }
    _creationDate = Now();
    _maintenanceDate = _creationDate;
    // The file keeps dates as 32-bit values.
    int date = static_cast<int>(_creationDate);
    if (!handle.Execute(SqlFormat("insert into SCHEMA (SchemaVersion,CreationDate,MaintenanceDate) values( %d, %d, %d)",
                                  version, date, date),
                        DB_HERE)) {
        return false;
    }
    return RenewDatabaseSignature(handle);
}

bool SqliteDatabase::readDatabaseInfoFromDatabase(DatabaseHandle& handle) {
    int currentSchemaVersion = 0;
    if (handle.Query("select * from SCHEMA")) {
        if (handle.NextRow(DB_HERE)) {
            currentSchemaVersion = handle.GetInteger("SchemaVersion");
            _databaseSignature = handle.GetInteger("Signature");
            _creationDate = handle.GetInteger("CreationDate");
            _maintenanceDate = handle.GetInteger("MaintenanceDate");
            ZYN_TRACE(TRACE_DEBUG, "SqliteDatabase <%s>: signature: %d - creation date: %d - maintenance date %d",
                      PathText().c_str(), _databaseSignature, static_cast<int>(_creationDate),
                      static_cast<int>(_maintenanceDate));
        }
        handle.EndQuery();
    }
    TRACE_ASSERT(currentSchemaVersion == _codeSchemaVersion);
    TRACE_ASSERT(_databaseSignature != 0);
    TRACE_ASSERT(_creationDate != 0);
    TRACE_ASSERT(_maintenanceDate != 0);
    if (currentSchemaVersion == _codeSchemaVersion && _databaseSignature != 0) {
        return true;
    }
    ZYN_TRACE(TRACE_ERROR, "SqliteDatabase <%s> INIT FAILURE: : cannot verify schema version or signature is 0",
              PathText().c_str());
    return false;
}

bool SqliteDatabase::RenewDatabaseSignature(DatabaseHandle& handle) {
    RandomUtils::SeedFromTickCount();
    int signature = 0;
    // A renewal within the same tick would draw the old value again: draw on until it differs.
    do {
        int high = RandomUtils::Random15Bits();
        int low = RandomUtils::Random15Bits();
        signature = (high << 16) | (low & 0xFFFF);
    } while (signature == _databaseSignature);
    ZYN_TRACE(TRACE_DEBUG, "SqliteDatabase <%s> database: generate signature %d", PathText().c_str(), signature);
    if (!handle.Execute(SqlFormat("update SCHEMA set Signature = %d", signature), DB_HERE)) {
        return false;
    }
    _databaseSignature = signature;
    return true;
}

void SqliteDatabase::SetMaintenanceDate(DatabaseHandle& handle) {
    TRACE_ASSERT(_isBaseInitialized);
    _maintenanceDate = Now();
    if (!handle.Execute(SqlFormat("update SCHEMA set MaintenanceDate = %d", static_cast<int>(_maintenanceDate)),
                        DB_HERE)) {
        ZYN_TRACE(TRACE_ERROR, "SqliteDatabase <%s>: fail to set maintenance date", PathText().c_str());
    }
}

void SqliteDatabase::UpdateSchemaVersion(DatabaseHandle& handle, int version) {
    if (!handle.Execute(SqlFormat("update SCHEMA set SchemaVersion = %d", version), DB_HERE)) {
        ZYN_TRACE(TRACE_ERROR, "SqliteDatabase <%s>: failed to update the schema version to %d", PathText().c_str(),
                  version);
    }
}
