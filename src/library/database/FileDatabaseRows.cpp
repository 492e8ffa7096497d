// Writing and reading one XFILES row.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "base/StringUtils.h"
#include "base/Trace.h"
#include "base/ZynNativePath.h"
#include "config/XFile.h"
#include "library/database/FileDatabaseCore.h"

namespace {

std::string JoinDisplayPath(const std::vector<std::string>& elements) {
    std::string text;
    for (size_t i = 0; i < elements.size(); ++i) {
        if (i > 0) {
            text += '|';
        }
        text += elements[i];
    }
    return text;
}

std::vector<std::string> SplitDisplayPath(const std::string& text) {
    std::vector<std::string> elements;
    if (text.empty()) {
        return elements;
    }
    size_t start = 0;
    for (;;) {
        size_t bar = text.find('|', start);
        elements.push_back(text.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        if (bar == std::string::npos) {
            break;
        }
        start = bar + 1;
    }
    return elements;
}

// Unsigned 32-bit values are stored with "%d" of the same bits.
int Bits(uint32_t value) { return static_cast<int>(value); }

}  // namespace

uint64_t FileDatabaseCore::insertXFile(DatabaseHandle& handle, const XFile& record, unsigned rootId,
                                       const ZynFilePath& path, int revision, bool selected) {
    // The stored path is the lossless OS name: a converted text could name another file.
    ZynNativePath native(path);
    if (!native.ok()) {
        ZYN_TRACE(TRACE_ERROR,
                  "The file <%s> is not stored in the library database: its name has no form in the file "
                  "system (%s)",
                  ZynNativePath::Display(path).c_str(), strerror(native.error()));
        return 0;
    }
    const bool music = record.GetMediaType() == XMEDIA_TYPE_MUSIC;
    // The full update inserts through statements prepared once on its handle; other callers
    // prepare one for the row.
    static const char kInsertMusic[] =
        "insert into XFILES(RootId, FileHandle, RevisionAdded, DisplayName, DisplayPath, IsFolder, Size, FileType, "
        "Usage, DateCreated, DateModified,TranscodingType,MusicChannels,MusicName,MusicAlbum,MusicArtist,"
        "MusicAlbumArtist,MusicComposer,MusicComment,MusicGenre,MusicYear,MusicDuration,MusicTrackCount,"
        "MusicTrackNumber,MusicDiscCount,MusicDiscNumber,MusicCompilation, MusicBitRate,MusicSampleRate,MusicBpm,"
        "MusicAlbumArtStart,MusicAlbumArtSize,MusicAlbumArtType,MusicAlbumArt,MusicStart,MusicLength,MD5Hash,"
        "MusicRating,MusicPlayCount,MusicDateAdded,MusicDatePlayed,MusicUploadStatus,MusicUploadSelected,"
        "MusicIsPodcast,StoreType,MusicLabelCode,HashListed) values(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,"
        "?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)";
    static const char kInsertOther[] =
        "insert into XFILES(RootId, FileHandle, RevisionAdded, DisplayName, DisplayPath, IsFolder, Size, FileType, "
        "Usage, DateCreated, DateModified) values(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
    std::unique_ptr<DatabaseStatement> local;
    DatabaseStatement* statement = nullptr;
    const bool update = &handle == _batch.HandleIfRunning();
    if (update) {
        statement =
            music ? &_batch.Statement(_insertMusic, kInsertMusic) : &_batch.Statement(_insertOther, kInsertOther);
    } else {
        local = std::make_unique<DatabaseStatement>(handle, music ? kInsertMusic : kInsertOther);
        statement = local.get();
    }
    RowTexts texts;  // bound below: they live until the step
    bool bound =
        statement->IsPrepared() && BindRowValues(*statement, record, rootId, native.c_str(), revision, selected, texts);
    // A song the full update finds joins the look-ups by its audio hash once its revision is read
    // to be sent (SongHashListing::ListRevision): keeping LISTEDHASHES in step with a scan of many
    // new files would write most of its pages again at every batch. The update's own statement
    // never binds the last parameter, which is null.
    if (music && !update) {
        bound = bound && statement->BindInteger(kRowValues + 1, 1);
    }
    const bool done = bound && statement->Execute(DB_HERE);
    statement->Rewind();
    if (!done) {
        ZYN_TRACE(TRACE_ERROR, "insertXFile(): SQL error");
        return 0;
    }
    return static_cast<uint64_t>(sqlite3_last_insert_rowid(handle.Connection()));
}

bool FileDatabaseCore::BindRowValues(DatabaseStatement& statement, const XFile& record, unsigned rootId,
                                     const char* fileHandle, int revision, bool selected, RowTexts& texts) {
    // Values are bound as the text of the row would carry them: numbers as 32-bit ints ("%d"),
    // texts up to their first zero byte ("%q"). Texts are bound without a copy: the record, the
    // names and `texts` outlive the step, and every parameter is bound again for the next row.
    texts.displayPath = JoinDisplayPath(record.displayPath);
    int index = 0;
    bool bound = true;
    auto integer = [&](int value) { bound = bound && statement.BindInteger(++index, value); };
    auto text = [&](const char* value) { bound = bound && statement.BindKeptText(++index, value); };
    integer(Bits(rootId));
    text(fileHandle);
    integer(revision);
    text(record.displayName.c_str());
    text(texts.displayPath.c_str());
    integer(record.isFolder ? 1 : 0);
    integer(Bits(record.size));
    integer(static_cast<int>(record.fileType));
    integer(static_cast<int>(record.usage));
    integer(Bits(record.dateCreated));
    integer(Bits(record.dateModified));
    if (record.GetMediaType() != XMEDIA_TYPE_MUSIC) {
        return bound;
    }
    const XMusic& m = record.Music();
    integer(static_cast<int>(m.transcodingtype));
    integer(static_cast<int>(m.channels));
    for (const std::string* value : {&m.name, &m.album, &m.artist, &m.albumartist, &m.composer, &m.comment, &m.genre}) {
        text(value->c_str());
    }
    integer(static_cast<int>(m.year));
    integer(Bits(m.stoptime));
    integer(static_cast<int>(m.trackcount));
    integer(static_cast<int>(m.tracknumber));
    integer(static_cast<int>(m.disccount));
    integer(static_cast<int>(m.discnumber));
    integer(m.compilation != 0 ? 1 : 0);
    integer(static_cast<int>(m.bitrate));
    integer(Bits(m.samplerate));
    integer(static_cast<int>(m.bpm));
    integer(Bits(m.albumartstartpos));
    integer(Bits(m.albumartsize));
    integer(0);
    // The album art is kept as text up to its first zero byte.
    texts.albumArt = m.GetAlbumArt();
    text(texts.albumArt.c_str());
    integer(Bits(m.musicstart));
    integer(Bits(m.musiclength));
    text(m.md5hash.c_str());
    integer(static_cast<int>(m.rating));
    integer(static_cast<int>(m.playCount));
    integer(Bits(m.dateAdded));
    integer(Bits(m.datePlayed));
    integer(static_cast<int>(XFILE_TO_UPLOAD));
    integer(selected ? 1 : 0);
    integer(m.isPodcast ? 1 : 0);
    integer(static_cast<int>(m.storeType));
    text(m.labelcode.c_str());
    return bound && index == kRowValues;
}

void FileDatabaseCore::readXFile(DatabaseHandle& handle, XFile& record) {
    auto u32 = [&handle](const char* column) { return static_cast<uint32_t>(handle.GetInteger64(column)); };
    auto u16 = [&handle](const char* column) { return static_cast<uint16_t>(handle.GetInteger64(column)); };
    record.id = u32("Id");
    record.displayName = handle.GetString("DisplayName");
    const std::string displayPath = handle.GetString("DisplayPath");
    record.displayPath = SplitDisplayPath(displayPath);
    record.isFolder = handle.GetInteger("IsFolder") != 0;
    record.size = u32("Size");
    record.fileType = static_cast<XFileType>(handle.GetInteger("FileType"));
    record.usage = static_cast<XFileUsage>(handle.GetInteger("Usage"));
    record.dateCreated = u32("DateCreated");
    record.dateModified = u32("DateModified");
    if (handle.IsNull("MusicName")) {
        return;
    }
    record.SetMediaType();
    XMusic& m = record.Music();
    m.transcodingtype = static_cast<XFileTranscoding>(handle.GetInteger("TranscodingType"));
    m.channels = u16("MusicChannels");
    m.name = handle.GetString("MusicName");
    m.album = handle.GetString("MusicAlbum");
    m.artist = handle.GetString("MusicArtist");
    m.albumartist = handle.GetString("MusicAlbumArtist");
    m.composer = handle.GetString("MusicComposer");
    m.comment = handle.GetString("MusicComment");
    m.genre = handle.GetString("MusicGenre");
    m.year = u16("MusicYear");
    m.time = u32("MusicDuration");
    m.stoptime = m.time;
    m.starttime = 0;
    m.trackcount = u16("MusicTrackCount");
    m.tracknumber = u16("MusicTrackNumber");
    m.disccount = u16("MusicDiscCount");
    m.discnumber = u16("MusicDiscNumber");
    m.compilation = static_cast<uint8_t>(handle.GetInteger("MusicCompilation"));
    m.bitrate = u16("MusicBitRate");
    m.samplerate = u32("MusicSampleRate");
    m.bpm = u16("MusicBpm");
    m.albumartstartpos = u32("MusicAlbumArtStart");
    m.albumartsize = u32("MusicAlbumArtSize");
    m.albumArt = handle.GetString("MusicAlbumArt");
    m.musicstart = u32("MusicStart");
    m.musiclength = u32("MusicLength");
    m.md5hash = handle.GetString("MD5Hash");
    m.serverId = handle.GetString("ServerId");
    m.rating = handle.GetInteger("MusicRating");
    m.playCount = handle.GetInteger("MusicPlayCount");
    m.dateAdded = u32("MusicDateAdded");
    m.datePlayed = u32("MusicDatePlayed");
    m.isPodcast = handle.GetInteger("MusicIsPodcast") != 0;
    m.pathHash = StringUtils::HashString(displayPath.data(), static_cast<int>(displayPath.size()));
    m.isSelected = handle.GetInteger("MusicUploadSelected") != 0;
    m.storeType = static_cast<XFileStoreFileType>(handle.GetInteger("StoreType"));
    m.labelcode = handle.GetString("MusicLabelCode");
}
