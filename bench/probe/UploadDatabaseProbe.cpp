// One step of the upload database benchmark (bench/UploadDatabaseBench.cpp) in a fresh process.
//
//   make N DBFOLDER        a library database of N distinct live songs, as a first scan leaves it
//                          (revisions of 32 songs, all selected), a quarter of them uploaded, the
//                          next quarter answered by the service and waiting in the upload queue,
//                          the rest not yet sent; the whole library is the current upload batch.
//                          Prints "songs=N" once it is made
//   upload DBFOLDER K      the database work the engine does for K revisions of songs not yet
//                          sent, one after the other from the middle of the library, each timed:
//                          prints "per_song_us=<median over the revisions> revisions=K"
//   counts DBFOLDER K      the counts of a start, a pass and an upload counted afresh K times (the
//                          songs to upload and both upload counts, their batch moved between two
//                          revisions each time, so that none is taken as remembered), each time
//                          timed: prints "counts_ms=<median> rounds=K"
//
// The work of one revision, as the engine does it (the service wanting every song's audio, a
// sample asked for every eighth song): its songs listed for look-ups by their audio hash
// (SongHashListing::ListRevision) and the revision's delta (ReadDeltaFromDatabase); per song the
// service's answer recorded by its audio hash (AddToUpload, UpdateServerId); the revision marked
// uploaded and the two upload counts read (GetUploadedFilesCount, GetFilesWithErrorsCount); per
// sample the file read by its hash, the sample's answer recorded and the counts read again; then
// the music upload: the revision's queue handed over (GetMusicToUpload), per song its session
// recorded (UpdateUploadSession) and the finished upload (RemoveFromUpload, which counts again).
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "BenchClock.h"
#include "base/Processor.h"
#include "base/Trace.h"
#include "config/ConfigManager.h"
#include "config/UserPreferencesRegistry.h"
#include "config/XFile.h"
#include "library/database/FileDatabase.h"
#include "library/database/SongHashListing.h"
#include "platform/PreferenceFile.h"
#include "platform/SecretProtector.h"
#include "upload.pb.h"

namespace {

constexpr int kSongsPerRevision = 32;
constexpr int kFirstRevision = 2;

class Owner : public Processor {
public:
    Owner() : Processor("FileServer", 1) {}
};

// 32 hexadecimal digits that differ for every song, spread as an MD5's are.
std::string SongHash(int song) {
    uint64_t halves[2] = {0xcbf29ce484222325ULL ^ static_cast<uint64_t>(song), 0x84222325cbf29ce4ULL};
    for (uint64_t& half : halves) {
        for (int round = 0; round < 4; ++round) {
            half = (half ^ (half >> 29) ^ static_cast<uint64_t>(song)) * 0x100000001b3ULL;
        }
    }
    char text[33];
    std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(halves[0]),
                  static_cast<unsigned long long>(halves[1]));
    return text;
}

int RevisionOf(int song) { return kFirstRevision + song / kSongsPerRevision; }

bool Exec(sqlite3* connection, const char* sql) {
    char* error = nullptr;
    const bool ok = sqlite3_exec(connection, sql, nullptr, nullptr, &error) == SQLITE_OK;
    if (!ok) {
        std::fprintf(stderr, "%s: %s\n", sql, error != nullptr ? error : "");
    }
    sqlite3_free(error);
    return ok;
}

// The rows of N songs written straight into the file the program made (its schema, counters and
// indexes), in one transaction.
bool MakeLibrary(FileDatabase& db, int songs) {
    DatabaseHandle handle(db.GetDatabase());
    sqlite3* connection = handle.Connection();
    if (!Exec(connection, "BEGIN IMMEDIATE") ||
        !Exec(connection, "insert into ROOTS (Directory, RootType, Deleted) values ('/music', 1, 0)")) {
        return false;
    }
    sqlite3_stmt* file = nullptr;
    sqlite3_stmt* queue = nullptr;
    sqlite3_prepare_v2(connection,
                       "insert into XFILES (RootId, FileHandle, RevisionAdded, DisplayName, DisplayPath, IsFolder, "
                       "Size, FileType, Usage, DateCreated, DateModified, TranscodingType, MusicChannels, MusicName, "
                       "MusicAlbum, MusicArtist, MusicAlbumArtist, MusicComposer, MusicComment, MusicGenre, MusicYear, "
                       "MusicDuration, MusicTrackCount, MusicTrackNumber, MusicDiscCount, MusicDiscNumber, "
                       "MusicCompilation, MusicBitRate, MusicSampleRate, MusicBpm, MusicAlbumArtStart, "
                       "MusicAlbumArtSize, MusicAlbumArtType, MusicAlbumArt, MusicStart, MusicLength, MD5Hash, "
                       "ServerId, MusicRating, MusicPlayCount, MusicDateAdded, MusicDatePlayed, MusicUploadStatus, "
                       "MusicUploadSelected, MusicIsPodcast, StoreType, MusicLabelCode, HashListed) values (1, ?1, "
                       "?2, ?3, ?4, 0, 4000000, 16, 2, 1600000000, 1600000000, 0, 2, ?5, ?6, ?7, '', '', '', 'Rock', "
                       "2001, 180000, 20, ?8, 1, 1, 0, 192, 44100, 0, 0, 0, 0, '', 400, 3999000, ?9, ?10, 0, 0, 0, "
                       "0, ?11, 1, 0, 0, '', ?12)",
                       -1, &file, nullptr);
    sqlite3_prepare_v2(connection, "insert into FILESTOUPLOAD (XFileId, Revision, Status) values (?1, ?2, 0)", -1,
                       &queue, nullptr);
    bool ok = file != nullptr && queue != nullptr;
    for (int song = 0; ok && song < songs; ++song) {
        const int artist = song / 200;
        const int album = song / 20;
        const std::string name = "Song " + std::to_string(song);
        const std::string artistName = "Artist " + std::to_string(artist);
        const std::string albumName = "Album " + std::to_string(album);
        const std::string path = artistName + "/" + albumName + "/" + name + ".mp3";
        const std::string displayPath = "music|" + artistName + "|" + albumName;
        const std::string hash = SongHash(song);
        const bool uploaded = song < songs / 4;
        const bool answered = song < songs / 2;
        const std::string serverId = "server-" + hash;
        sqlite3_bind_text(file, 1, path.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(file, 2, RevisionOf(song));
        sqlite3_bind_text(file, 3, (name + ".mp3").c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(file, 4, displayPath.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(file, 5, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(file, 6, albumName.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(file, 7, artistName.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(file, 8, song % 20 + 1);
        sqlite3_bind_text(file, 9, hash.c_str(), -1, SQLITE_TRANSIENT);
        if (answered) {
            sqlite3_bind_text(file, 10, serverId.c_str(), -1, SQLITE_TRANSIENT);
        } else {
            sqlite3_bind_null(file, 10);
        }
        sqlite3_bind_int(file, 11, uploaded ? XFILE_UPLOAD_UPLOADED : XFILE_TO_UPLOAD);
        // Songs whose revision was not read to be sent yet are not listed for look-ups by hash.
        if (answered) {
            sqlite3_bind_int(file, 12, 1);
        } else {
            sqlite3_bind_null(file, 12);
        }
        ok = sqlite3_step(file) == SQLITE_DONE;
        sqlite3_reset(file);
        if (ok && answered && !uploaded) {
            sqlite3_bind_int64(queue, 1, sqlite3_last_insert_rowid(connection));
            sqlite3_bind_int(queue, 2, RevisionOf(song));
            ok = sqlite3_step(queue) == SQLITE_DONE;
            sqlite3_reset(queue);
        }
    }
    sqlite3_finalize(file);
    sqlite3_finalize(queue);
    const int last = RevisionOf(songs - 1);
    for (int revision = kFirstRevision; ok && revision <= last; ++revision) {
        const bool sent = revision < RevisionOf(songs / 2);
        ok = Exec(connection,
                  ("insert into REVISIONS values (" + std::to_string(revision) + ", " +
                   std::to_string(kSongsPerRevision) + ", 0, 0, 0, 0, 0, 1600000000, " + (sent ? "1" : "0") + ")")
                      .c_str());
    }
    return ok && Exec(connection, "COMMIT");
}

// One revision's work; false when a step failed.
bool UploadRevision(FileDatabase& db, int revision) {
    wireless_mobiro_brisko::UploadMetadataRequest metadata;
    wireless_mobiro_brisko::UploadPlaylistRequest playlistAdditions;
    wireless_mobiro_brisko::UploadPlaylistRequest playlistDeletions;
    wireless_mobiro_brisko::UploadPlaylistEntryRequest entryAdditions;
    wireless_mobiro_brisko::UploadPlaylistEntryRequest entryDeletions;
    std::vector<std::string> oversized;
    if (!SongHashListing::ListRevision(db, static_cast<unsigned>(revision))) {
        return false;
    }
    db.ReadDeltaFromDatabase(metadata, playlistAdditions, playlistDeletions, entryAdditions, entryDeletions,
                             static_cast<unsigned>(revision), oversized);
    if (metadata.track_size() != kSongsPerRevision) {
        std::fprintf(stderr, "revision %d: %d tracks\n", revision, metadata.track_size());
        return false;
    }
    for (const auto& track : metadata.track()) {
        const std::string& hash = track.client_id();
        if (!db.AddToUpload(hash.c_str(), revision) ||
            !db.UpdateServerId(hash.c_str(), ("server-" + hash).c_str(), XFILE_TO_UPLOAD)) {
            return false;
        }
    }
    if (!db.MarkRevisionUploaded(revision)) {
        return false;
    }
    TheConfig->SetMusicFilesUploaded(db.GetUploadedFilesCount());
    TheConfig->SetMusicFilesWithErrors(db.GetFilesWithErrorsCount());
    for (int song = 0; song < metadata.track_size(); song += 8) {
        const std::string& hash = metadata.track(song).client_id();
        XFile file;
        if (!db.ReadXFileByMD5(hash.c_str(), file) ||
            !db.UpdateServerId(hash.c_str(), ("server-" + hash).c_str(), XFILE_TO_UPLOAD)) {
            return false;
        }
        TheConfig->SetMusicFilesUploaded(db.GetUploadedFilesCount());
        TheConfig->SetMusicFilesWithErrors(db.GetFilesWithErrorsCount());
    }
    std::vector<std::unique_ptr<UploadInfo>> uploads;
    if (!db.GetMusicToUpload(uploads, revision) || uploads.size() != kSongsPerRevision) {
        std::fprintf(stderr, "revision %d: %zu uploads\n", revision, uploads.size());
        return false;
    }
    for (const auto& upload : uploads) {
        const XFile& file = *upload->xfile;
        if (!db.IsWaitingForUpload(file.id) ||
            !db.UpdateUploadSession(file.id, UPLOAD_QUEUE_HANDED_OUT, "https://upload.invalid/session",
                                    "https://upload.invalid/put") ||
            !db.RemoveFromUpload(file.id, file.Music().md5hash.c_str(), XFILE_UPLOAD_UPLOADED)) {
            return false;
        }
    }
    return true;
}

// The three counts counted afresh (the batch moved since they were last counted); false when one
// could not be counted.
bool CountAfresh(FileDatabase& db, int batch) {
    const unsigned before = db.GetRowReads().counts;
    const bool counted = db.GetMusicFilesToUploadCount(batch) >= 0 && db.GetUploadedFilesCount() >= 0 &&
                         db.GetFilesWithErrorsCount() >= 0;
    return counted && db.GetRowReads().counts == before + 2;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s make N DBFOLDER | upload DBFOLDER REVISIONS | counts DBFOLDER ROUNDS\n",
                     argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    const bool make = mode == "make";
    if (!make && mode != "upload" && mode != "counts") {
        return 2;
    }
    const std::string folder = make ? argv[3] : argv[2];
    const int number = std::atoi(make ? argv[2] : argv[3]);
    SetLoggerLevel(TRACE_WARNING);
    std::filesystem::create_directories(folder);
    ConfigManager config;
    config.InstallPreferenceStore(std::make_unique<UserPreferencesRegistry>(
        std::make_shared<PreferenceFile>(folder + "/config/Vantor/Tunepost/preferences.json"),
        std::make_shared<SecretProtector>(folder + "/secret.key")));
    TheConfig = &config;
    int result = 0;
    {
        Owner owner;
        FileDatabase db(owner, ZynFilePath(ZynUtf8String(folder)), kSongsPerRevision);
        if (!db.Initialize()) {
            TheConfig = nullptr;
            return 1;
        }
        if (make) {
            TheConfig->SetCurrentBatchRevision(kFirstRevision);
            TheConfig->_prefs->Flush();
            result = MakeLibrary(db, number) ? 0 : 1;
            if (result == 0) {
                std::printf("songs=%d\n", number);
            }
        } else if (mode == "counts") {
            // The batch the start counted with, and the one revision after it, taking turns.
            const int started = TheConfig->GetCurrentBatchRevision();
            std::vector<double> times;
            for (int round = 0; round < number && result == 0; ++round) {
                const int batch = round % 2 == 0 ? started + 1 : started;
                TheConfig->SetCurrentBatchRevision(batch);
                const double start = benchclock::WallSeconds();
                if (!CountAfresh(db, batch)) {
                    result = 1;
                }
                times.push_back((benchclock::WallSeconds() - start) * 1e3);
            }
            TheConfig->SetCurrentBatchRevision(started);
            if (result == 0) {
                std::printf("counts_ms=%.3f rounds=%d\n", benchclock::Median(times), number);
            }
        } else {
            // The revisions just past the songs the service has answered.
            int songs = 0;
            {
                DatabaseHandle handle(db.GetDatabase());
                songs = handle.QueryInteger("select count(*) from XFILES");
            }
            const int first = RevisionOf(songs / 2);
            std::vector<double> perSong;
            for (int revision = first; revision < first + number && result == 0; ++revision) {
                const double start = benchclock::WallSeconds();
                if (!UploadRevision(db, revision)) {
                    result = 1;
                }
                perSong.push_back((benchclock::WallSeconds() - start) * 1e6 / kSongsPerRevision);
            }
            if (result == 0) {
                std::printf("per_song_us=%.3f revisions=%d\n", benchclock::Median(perSong), number);
            }
        }
    }
    TheConfig = nullptr;
    return result;
}
