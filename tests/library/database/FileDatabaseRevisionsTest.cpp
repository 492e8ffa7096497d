/*
 * Tests the library database's revisions. Rows go in through the fixture's Insert helper and the
 * revisions are closed with CloseRevisionsUpTo. Each revision's delta is then read back and its
 * tracks, playlists, entries and oversized hashes are compared with what each test expects. Other
 * tests store the service's answers and reopen revisions whose answers were never recorded, and
 * they check that upload counts match a count made from scratch. DbReader reads the database file
 * apart from db, so the assertions see what was actually written and not only what db reports.
 */
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FileDatabaseTestSupport.h"
#include "ShellWriteLock.h"
#include "base/StringUtils.h"
#include "base/Trace.h"
#include "upload.pb.h"

using testsupport::LogCapture;
namespace pb = wireless_mobiro_brisko;

namespace librarytest {
namespace {

// Collects the five requests and the oversized list that ReadDeltaFromDatabase fills for one
// revision, so a test can check them together.
struct Delta {
    pb::UploadMetadataRequest tracks;
    pb::UploadPlaylistRequest playlistsAdded, playlistsDeleted;
    pb::UploadPlaylistEntryRequest entriesAdded, entriesDeleted;
    // Client ids (the md5 hashes) of the tracks left out of the delta for their size, in the order
    // the rows were read; SizeLimit expects {"f1", "m2"}.
    std::vector<std::string> oversized;

    // Titles in the order the tracks appear in the delta; tests compare whole ordered vectors, so
    // a change in row order fails them.
    std::vector<std::string> Titles() const {
        std::vector<std::string> titles;
        for (const pb::Track& t : tracks.track()) {
            titles.push_back(t.title());
        }
        return titles;
    }
};

class FileDatabaseRevisionsTest : public FileDatabaseTest {
protected:
    // Builds a new Delta on each call so one revision's results never mix with another's; the
    // optional waiting count argument is left at its default here.
    Delta Read(unsigned revision) {
        Delta d;
        db->ReadDeltaFromDatabase(d.tracks, d.playlistsAdded, d.playlistsDeleted, d.entriesAdded, d.entriesDeleted,
                                  revision, d.oversized);
        return d;
    }
};

// Writes one music row full of edge values (all-ones unsigned fields, quotes, percent signs,
// control bytes, an embedded NUL) and checks both the raw columns and what readXFile rebuilds.
TEST_F(FileDatabaseRevisionsTest, RowRoundTripKeepsEveryColumn) {
    // The three unsigned arguments come back as dateCreated 0xFFFFFFFF, dateModified 0xFFFFFFFE
    // and size 0xFFFFFFFD, so each one is checked at the top of its range.
    XFile file(std::vector<std::string>{"Music", "Artist", "Album"}, "It's 100% R\xC3\xA9mi\x01.flac", 0xFFFFFFFFu,
               0xFFFFFFFEu, 0xFFFFFFFDu, false);
    file.fileType = FILETYPE_FLAC;
    file.usage = XFILE_USAGE_FLAC_ALBUM_ART;
    file.SetMediaType();
    XMusic& m = file.Music();
    m.transcodingtype = XFILE_TRANSCODING_EXPECTED;
    m.channels = 6;
    m.name = "Title 'quoted' %d";
    m.album = "Alb\xC3\xBCm";
    m.artist = "Art'ist";
    m.albumartist = "Album Artist";
    m.composer = "Comp%oser";
    m.comment = "line\x01two";
    m.genre = "Genre";
    m.year = 1999;
    m.time = 111;  // the column holds stoptime
    m.starttime = 5;
    // starttime 5 is not kept: it reads back as 0, and both time and stoptime read back as 234567.
    m.stoptime = 234567;
    m.trackcount = 12;
    m.tracknumber = 7;
    m.disccount = 2;
    m.discnumber = 1;
    m.compilation = 1;
    m.bitrate = 320;
    m.samplerate = 44100;
    m.bpm = 128;
    m.albumartstartpos = 0xFFFFFFFFu;
    m.albumartsize = 4096;
    // Eight bytes with a NUL after "ART"; the row stores and returns only "ART", so the bytes
    // after the NUL are lost.
    m.albumArt = std::string("ART\0tail", 8);
    m.musicstart = 77;
    m.musiclength = 0x80000000u;
    m.md5hash = "0123456789abcdef";
    m.serverId = "not stored by the writer";
    m.rating = 4;
    m.playCount = 33;
    m.dateAdded = 0xFFFFFFFFu;
    m.datePlayed = 1234;
    m.isPodcast = true;
    m.storeType = XFILE_STORE_PURCHASED_FILE;
    m.labelcode = "LC'1";
    const std::string path = "Artist/It's \x01 100%.flac";
    // Revision 3, selected, root 4 and the file handle path; the raw row below shows them in
    // RootId, RevisionAdded and FileHandle.
    unsigned id = Insert(file, 3, true, 4, path);
    ASSERT_GT(id, 0u);
    unsigned folderId = Insert(*FolderRecord("Folder"), 3, false);
    ASSERT_GT(folderId, 0u);

    DbReader reader(DatabaseFile());
    auto stored = reader.Rows(
        "select RootId, FileHandle, RevisionAdded, DisplayPath, MusicUploadStatus, "
        "MusicAlbumArtType, MusicAlbumArt, ServerId, DateCreated from XFILES where Id = " +
        std::to_string(id));
    ASSERT_EQ(1u, stored.size());
    // DisplayPath is the parts joined with '|'. ServerId is NULL because the writer skips
    // serverId, and DateCreated 0xFFFFFFFF reads as -1 in the signed column but comes back
    // unsigned through readXFile.
    EXPECT_EQ((std::vector<std::string>{"4", path, "3", "Music|Artist|Album", "0", "0", "ART", "NULL", "-1"}),
              stored[0]);

    // readXFile reads the handle's current row, so NextRow must succeed first; EndQuery closes the
    // query before the handle runs the next one.
    DatabaseHandle handle(db->GetDatabase());
    ASSERT_TRUE(handle.Query(SqlFormat("select * from XFILES where Id = %d", static_cast<int>(id))));
    ASSERT_TRUE(handle.NextRow(DB_HERE));
    XFile back;
    db->readXFile(handle, back);
    handle.EndQuery();
    EXPECT_EQ(id, back.id);
    EXPECT_EQ(file.displayName, back.displayName);
    EXPECT_EQ(file.displayPath, back.displayPath);
    EXPECT_FALSE(back.isFolder);
    EXPECT_EQ(0xFFFFFFFDu, back.size);
    EXPECT_EQ(FILETYPE_FLAC, back.fileType);
    EXPECT_EQ(XFILE_USAGE_FLAC_ALBUM_ART, back.usage);
    EXPECT_EQ(0xFFFFFFFFu, back.dateCreated);
    EXPECT_EQ(0xFFFFFFFEu, back.dateModified);
    ASSERT_EQ(XMEDIA_TYPE_MUSIC, back.GetMediaType());
    const XMusic& b = back.Music();
    EXPECT_EQ(m.transcodingtype, b.transcodingtype);
    EXPECT_EQ(m.channels, b.channels);
    EXPECT_EQ(m.name, b.name);
    EXPECT_EQ(m.album, b.album);
    EXPECT_EQ(m.artist, b.artist);
    EXPECT_EQ(m.albumartist, b.albumartist);
    EXPECT_EQ(m.composer, b.composer);
    EXPECT_EQ(m.comment, b.comment);
    EXPECT_EQ(m.genre, b.genre);
    EXPECT_EQ(m.year, b.year);
    EXPECT_EQ(234567u, b.time);
    EXPECT_EQ(234567u, b.stoptime);
    EXPECT_EQ(0u, b.starttime);
    EXPECT_EQ(m.trackcount, b.trackcount);
    EXPECT_EQ(m.tracknumber, b.tracknumber);
    EXPECT_EQ(m.disccount, b.disccount);
    EXPECT_EQ(m.discnumber, b.discnumber);
    EXPECT_EQ(m.compilation, b.compilation);
    EXPECT_EQ(m.bitrate, b.bitrate);
    EXPECT_EQ(m.samplerate, b.samplerate);
    EXPECT_EQ(m.bpm, b.bpm);
    EXPECT_EQ(m.albumartstartpos, b.albumartstartpos);
    EXPECT_EQ(m.albumartsize, b.albumartsize);
    EXPECT_EQ("ART", b.albumArt);
    EXPECT_EQ(m.musicstart, b.musicstart);
    EXPECT_EQ(m.musiclength, b.musiclength);
    EXPECT_EQ(m.md5hash, b.md5hash);
    EXPECT_EQ("", b.serverId);
    EXPECT_EQ(m.rating, b.rating);
    EXPECT_EQ(m.playCount, b.playCount);
    EXPECT_EQ(m.dateAdded, b.dateAdded);
    EXPECT_EQ(m.datePlayed, b.datePlayed);
    EXPECT_TRUE(b.isPodcast);
    // isSelected reflects the true passed to Insert.
    EXPECT_TRUE(b.isSelected);
    EXPECT_EQ(XFILE_STORE_PURCHASED_FILE, b.storeType);
    EXPECT_EQ(m.labelcode, b.labelcode);
    const std::string joined = "Music|Artist|Album";
    // pathHash is the hash of the same '|'-joined display path that is stored in DisplayPath.
    EXPECT_EQ(StringUtils::HashString(joined.data(), static_cast<int>(joined.size())), b.pathHash);

    // The folder record reads back as a folder with no media type and a single-part display path.
    ASSERT_TRUE(handle.Query(SqlFormat("select * from XFILES where Id = %d", static_cast<int>(folderId))));
    ASSERT_TRUE(handle.NextRow(DB_HERE));
    XFile folderBack;
    db->readXFile(handle, folderBack);
    handle.EndQuery();
    EXPECT_TRUE(folderBack.isFolder);
    EXPECT_EQ(XMEDIA_TYPE_NONE, folderBack.GetMediaType());
    EXPECT_EQ(std::vector<std::string>{"Music"}, folderBack.displayPath);

    // A path without an OS name is refused, never stored altered.
    LogCapture log;
    // 0xD800 is a high surrogate with no low surrogate after it, so the name cannot be converted
    // and fails with EILSEQ.
    const char16_t lone[] = {u'a', 0xD800, u'b', 0};
    // insertXFile returns 0 for the refused row, logs one error naming the cause, and leaves the
    // table at the two rows inserted earlier.
    EXPECT_EQ(0u, db->insertXFile(handle, *MusicRecord("Lone", "h"), 1, ZynFilePath(lone), 3, true));
    EXPECT_EQ(1u, log.CountContaining(TRACE_ERROR,
                                      "is not stored in the library database: its name has no form in "
                                      "the file system (" +
                                          std::string(strerror(EILSEQ)) + ")"))
        << log.Dump();
    EXPECT_EQ(2, reader.Value("select count(*) from XFILES"));
}

// Each closed revision's delta holds only its own selected, live, not yet uploaded music; reading
// revision 2 also returns S1, which was added at revision 1.
TEST_F(FileDatabaseRevisionsTest, DeltaWindowsAndTrackChoice) {
    Insert(*MusicRecord("S1", "h1"), 1);
    Insert(*MusicRecord("S2", "h2"), 2);
    Insert(*MusicRecord("S2 copy", "h2"), 2);  // same hash: one track
    Insert(*MusicRecord("S4", "h4"), 4);
    Insert(*MusicRecord("S5", "h5"), 5);
    // Revision 5 also gets a folder, an unselected row, a row deleted at 5 and a row already
    // uploaded with a server id; none of them shows up in revision 5's delta, which holds only S5.
    Insert(*FolderRecord("F5"), 5);
    Insert(*MusicRecord("Unselected", "h6"), 5, false);
    unsigned deleted = Insert(*MusicRecord("Deleted", "h7"), 5);
    unsigned uploaded = Insert(*MusicRecord("Uploaded", "h8"), 5);
    ASSERT_TRUE(Sql("update XFILES set RevisionDeleted = 5 where Id = " + std::to_string(deleted)));
    ASSERT_TRUE(Sql("update XFILES set MusicUploadStatus = 2, ServerId = 'srv-h8' where Id = " +
                    std::to_string(uploaded)));
    CloseRevisionsUpTo(5);

    struct Case {
        unsigned revision;
        std::vector<std::string> titles;
    } cases[] = {
        {2, {"S1", "S2"}},
        {3, {}},
        {4, {"S4"}},
        {5, {"S5"}},
    };
    // Each read must report nothing oversized, since every record here uses the default size.
    for (const Case& c : cases) {
        Delta d = Read(c.revision);
        EXPECT_EQ(c.titles, d.Titles()) << c.revision;
        EXPECT_TRUE(d.oversized.empty());
    }
    LogCapture log;
    // Revision 6 is beyond the last closed revision (5), so the read trips the toRevision <=
    // _revision assertion once.
    Read(6);  // still open
    EXPECT_EQ(1u, log.AssertionCount("toRevision <= _revision"));
}

// Limit is 1 MB. Non-FLAC files are compared by size, where exactly 1,048,576 bytes passes and
// 1,048,577 does not. FLAC files are judged by an estimate from their duration instead of the size
// passed in.
TEST_F(FileDatabaseRevisionsTest, SizeLimit) {
    config.config.SetTrackSizeLimitInMb(1);  // 1,048,576 bytes
    auto flacLong = MusicRecord("Flac long", "f1", 100, FILETYPE_FLAC);
    flacLong->Music().time = flacLong->Music().stoptime = 3600000;  // 1,152,000 estimated
    // Its size is 0xFFFFFFFF and it still goes out, while Flac long, with a size of 100, is
    // refused; only the duration-based estimate (3,600 s versus 3,000 s at 320 per second)
    // decides.
    auto flacShort = MusicRecord("Flac short", "f2", 0xFFFFFFFFu, FILETYPE_FLAC);
    flacShort->Music().time = flacShort->Music().stoptime = 3000000;  // 960,000 estimated
    Insert(*flacLong, 2);
    Insert(*flacShort, 2);
    Insert(*MusicRecord("At limit", "m1", 1048576), 2);
    Insert(*MusicRecord("Over limit", "m2", 1048577), 2);
    CloseRevisionsUpTo(2);
    Delta d = Read(2);
    // Tracks that pass keep their insert order; the refused ones appear only in oversized, by
    // hash.
    EXPECT_EQ((std::vector<std::string>{"Flac short", "At limit"}), d.Titles());
    EXPECT_EQ((std::vector<std::string>{"f1", "m2"}), d.oversized);
}

// Checks how one row becomes one Track: the title, rating, client and album ids, content type and
// duration.
TEST_F(FileDatabaseRevisionsTest, RowsBecomeTracks) {
    auto untitled = MusicRecord("", "u1");
    // With an empty title, the Track's title falls back to the file's displayName.
    untitled->displayName = "untitled.mp3";
    // A rating of 0 maps to NOT_RATED and a rating of 5 maps to FIVE_STARS.
    untitled->Music().rating = 0;
    auto wav = MusicRecord("Wave", "w1", 1000, FILETYPE_WAV);
    wav->Music().rating = 5;
    Insert(*untitled, 2);
    Insert(*wav, 2);
    CloseRevisionsUpTo(2);
    LogCapture log;
    Delta d = Read(2);
    ASSERT_EQ(2, d.tracks.track_size());
    const pb::Track& first = d.tracks.track(0);
    EXPECT_EQ("untitled.mp3", first.title());
    EXPECT_EQ(pb::Track::NOT_RATED, first.rating());
    EXPECT_EQ("u1", first.client_id());
    EXPECT_EQ(pb::Track::MP3, first.original_content_type());
    const std::string joined = "Music|Artist|Album";
    // client_album_id is the hash of the '|'-joined display path, the same value stored as
    // pathHash.
    EXPECT_EQ(StringUtils::HashString(joined.data(), static_cast<int>(joined.size())), first.client_album_id());
    EXPECT_EQ(180000, first.duration_millis());
    const pb::Track& second = d.tracks.track(1);
    EXPECT_EQ(pb::Track::FIVE_STARS, second.rating());
    // WAV has no original content type: the field stays unset and one assertion whose text is
    // "false" is logged.
    EXPECT_FALSE(second.has_original_content_type());
    EXPECT_EQ(1u, log.AssertionCount("false"));
    EXPECT_FALSE(d.tracks.has_uploader_id());
}

// The LISTS rows give their revision added and deleted in the fifth and sixth columns, then the
// client id and server id. The LISTITEMS rows give the item id, the playlist client id, the file
// id, the revisions added and deleted, the server list id and the server entry id.
TEST_F(FileDatabaseRevisionsTest, PlaylistsAndEntries) {
    unsigned known = Insert(*MusicRecord("Known", "k1"), 2);
    unsigned unknown = Insert(*MusicRecord("Unknown", "k2"), 2);
    ASSERT_TRUE(Sql("update XFILES set ServerId = 'srv-k1' where Id = " + std::to_string(known)));
    // Only playlists added at revision 3 that are still live are added (P1, P2). Of the deleted
    // ones, only P5 is sent, because it is the only one with a server id; P3 was added and deleted
    // in the same revision and is sent neither way.
    ASSERT_TRUE(
        Sql("insert into LISTS values (1, 'Added', 1, 257, 3, null, 'P1', null);"
            "insert into LISTS values (2, 'Also added', 1, 257, 3, null, 'P2', null);"
            "insert into LISTS values (3, 'Born and gone', 1, 257, 3, 3, 'P3', 'srv-3');"
            "insert into LISTS values (4, 'Gone unknown', 1, 257, 2, 3, 'P4', null);"
            "insert into LISTS values (5, 'Gone known', 1, 257, 2, 3, 'P5', 'srv-5');"));
    // Entry 17 goes out. Entry 18 stays back because its track has no server id, entry 19 is
    // deleted with its entry id, and entry 20, deleted without an entry id, is not sent.
    ASSERT_TRUE(Sql("insert into LISTITEMS values (17, 'P1', " + std::to_string(known) +
                    ", 3, null, 'srv-P1', null);"
                    "insert into LISTITEMS values (18, 'P1', " +
                    std::to_string(unknown) +
                    ", 3, null, 'srv-P1', null);"
                    "insert into LISTITEMS values (19, 'P5', " +
                    std::to_string(known) +
                    ", 2, 3, 'srv-5', 'e-19');"
                    "insert into LISTITEMS values (20, 'P5', " +
                    std::to_string(known) + ", 2, 3, 'srv-5', null);"));
    CloseRevisionsUpTo(3);

    Delta all = Read(3);
    ASSERT_EQ(2, all.playlistsAdded.playlist_size());
    EXPECT_EQ("P1", all.playlistsAdded.playlist(0).client_id());
    EXPECT_EQ("Added", all.playlistsAdded.playlist(0).name());
    EXPECT_FALSE(all.playlistsAdded.playlist(0).has_id());
    ASSERT_EQ(1, all.playlistsDeleted.playlist_size());
    EXPECT_EQ("srv-5", all.playlistsDeleted.playlist(0).id());
    EXPECT_EQ("P5", all.playlistsDeleted.playlist(0).client_id());
    EXPECT_EQ("Gone known", all.playlistsDeleted.playlist(0).name());
    ASSERT_EQ(1, all.entriesAdded.playlist_entry_size());
    const pb::PlaylistEntry& added = all.entriesAdded.playlist_entry(0);
    // The client id is the item id, then '-', then the playlist client id; the absolute position
    // is the item id, 17.
    EXPECT_EQ("17-P1", added.client_id());
    // playlist_id comes from the item's ServerListId, even though playlist P1 itself has no server
    // id.
    EXPECT_EQ("srv-P1", added.playlist_id());
    EXPECT_EQ("srv-k1", added.track_id());
    EXPECT_EQ(17, added.absolute_position());
    ASSERT_EQ(1, all.entriesDeleted.playlist_entry_size());
    EXPECT_EQ("srv-5", all.entriesDeleted.playlist_entry(0).playlist_id());
    EXPECT_EQ("e-19", all.entriesDeleted.playlist_entry(0).id());
    EXPECT_FALSE(all.playlistsAdded.has_upload_operation());

    // With filtering on and nothing selected, no playlist is added; once P2 is selected, only P2
    // is.
    config.config.SetPlaylistFiltering(true);
    EXPECT_EQ(0, Read(3).playlistsAdded.playlist_size());
    config.config.SetSelectedPlaylists({PathOf("P2")});
    Delta chosen = Read(3);
    ASSERT_EQ(1, chosen.playlistsAdded.playlist_size());
    EXPECT_EQ("P2", chosen.playlistsAdded.playlist(0).client_id());
}

// Checks that the service's answers land on the stored rows and that the revision bookkeeping
// follows them.
TEST_F(FileDatabaseRevisionsTest, ServiceAnswersAreRecorded) {
    unsigned live = Insert(*MusicRecord("Live", "h1"), 2);
    unsigned gone = Insert(*MusicRecord("Gone", "h1"), 2);
    ASSERT_TRUE(Sql("update XFILES set RevisionDeleted = 3 where Id = " + std::to_string(gone)));
    // The answer for hash h1 is written to both copies, including the one deleted at revision 3;
    // the quote is stored as written, and XFILE_UPLOAD_UPLOADED is stored as 2.
    db->UpdateServerId("h1", "srv 'one'", XFILE_UPLOAD_UPLOADED);
    DbReader reader(DatabaseFile());
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"srv 'one'", "2"}, {"srv 'one'", "2"}}),
              reader.Rows("select ServerId, MusicUploadStatus from XFILES order by Id"));

    ASSERT_TRUE(
        Sql("insert into LISTS values (1, 'L', 1, 257, 2, null, 'pid ''x''', null);"
            "insert into LISTITEMS values (17, 'pid ''x''', " +
            std::to_string(live) +
            ", 2, null, null, null);"
            "insert into LISTITEMS values (18, 'pid ''x''', " +
            std::to_string(live) + ", 2, null, null, null);"));
    // Sets the playlist's ServerId and the ServerListId of every item that refers to its client
    // id.
    db->UpdatePlaylists("pid 'x'", "list 'srv'");
    EXPECT_EQ("list 'srv'", reader.Rows("select ServerId from LISTS")[0][0]);
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"list 'srv'"}, {"list 'srv'"}}),
              reader.Rows("select ServerListId from LISTITEMS order by Id"));

    LogCapture log;
    // The number before '-' picks the LISTITEMS row (17). "abc" has no such number, so it changes
    // no row and logs one message from UpdatePlaylistEntry.
    db->UpdatePlaylistEntry("17-abc", "entry 'e'");
    db->UpdatePlaylistEntry("abc", "nothing");
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"entry 'e'"}, {"NULL"}}),
              reader.Rows("select ServerEntryId from LISTITEMS order by Id"));
    EXPECT_EQ(1u, log.CountContaining("FileDatabase::UpdatePlaylistEntry"));

    CloseRevisionsUpTo(4);
    // GetRevisionsToUpload returns the closed revisions not yet uploaded, starting at the argument
    // itself: with 2 the result still holds 2, and 3 drops out once it is marked uploaded.
    EXPECT_EQ((std::vector<int>{2, 3, 4}), db->GetRevisionsToUpload(1));
    db->MarkRevisionUploaded(3);
    EXPECT_EQ((std::vector<int>{2, 4}), db->GetRevisionsToUpload(2));
    EXPECT_EQ((std::vector<int>{4}), db->GetRevisionsToUpload(3));
    // 0 because nothing is queued in FILESTOUPLOAD.
    EXPECT_EQ(0u, db->GetMusicUploadRevision());
    EXPECT_EQ(reader.Value("select Signature from SCHEMA"), db->GetCurrentSignature());
}

// An entry goes out only with its playlist's server id (the playlist's own, when the entry was made
// before it had one); the entries of a playlist that waits for the service's answer hold their
// revision back; a playlist or entry that has its server id already is not sent again.
TEST_F(FileDatabaseRevisionsTest, EntriesGoOnlyWithTheirPlaylistsServerId) {
    // Playlist PW has no server id, PK has srv-K, and PR has an empty one. Of the entries, 10
    // waits on PW, 11 lacks its list id, 12 already has an entry id, and 13 belongs to PR.
    unsigned song = Insert(*MusicRecord("Song", "s1"), 2);
    ASSERT_TRUE(Sql("update XFILES set ServerId = 'srv-s1' where Id = " + std::to_string(song)));
    const std::string id = std::to_string(song);
    ASSERT_TRUE(
        Sql("insert into LISTS values (1, 'Waiting', 1, 257, 3, null, 'PW', null);"
            "insert into LISTS values (2, 'Known', 1, 257, 3, null, 'PK', 'srv-K');"
            "insert into LISTS values (3, 'Refused', 1, 257, 3, null, 'PR', '');"
            "insert into LISTITEMS values (10, 'PW', " + id + ", 4, null, '', null);"
            "insert into LISTITEMS values (11, 'PK', " + id + ", 4, null, '', null);"
            "insert into LISTITEMS values (12, 'PK', " + id + ", 4, null, 'srv-K', 'e-12');"
            "insert into LISTITEMS values (13, 'PR', " + id + ", 4, null, '', null);"));
    CloseRevisionsUpTo(4);

    // The playlist with its server id is not made again.
    Delta lists = Read(3);
    // Read(3) adds only PW: PK already has its server id, and PR's empty id keeps it out as well.
    ASSERT_EQ(1, lists.playlistsAdded.playlist_size());
    EXPECT_EQ("PW", lists.playlistsAdded.playlist(0).client_id());

    Delta entries;
    // 99 only shows that the call overwrites the count.
    unsigned waiting = 99;
    db->ReadDeltaFromDatabase(entries.tracks, entries.playlistsAdded, entries.playlistsDeleted, entries.entriesAdded,
                              entries.entriesDeleted, 4, entries.oversized, &waiting);
    // Only entry 11 goes out, and it takes PK's server id. Entry 10 waits on PW, 12 already has
    // its entry id, and 13 of the refused PR neither goes out nor counts as waiting.
    ASSERT_EQ(1, entries.entriesAdded.playlist_entry_size());
    EXPECT_EQ("11-PK", entries.entriesAdded.playlist_entry(0).client_id());
    EXPECT_EQ("srv-K", entries.entriesAdded.playlist_entry(0).playlist_id());
    EXPECT_EQ(1u, waiting) << "the entry of the playlist that waits for its answer";

    // A playlist not sent at all holds nothing back.
    config.config.SetPlaylistFiltering(true);
    config.config.SetSelectedPlaylists({PathOf("PK")});
    // entries is reused without being cleared; only waiting is checked after this call.
    db->ReadDeltaFromDatabase(entries.tracks, entries.playlistsAdded, entries.playlistsDeleted, entries.entriesAdded,
                              entries.entriesDeleted, 4, entries.oversized, &waiting);
    // With only PK selected, PW is not sent at all, so its entry no longer counts as waiting.
    EXPECT_EQ(0u, waiting);
}

// What an earlier run could not store is found: the revisions of selected songs still waiting
// without a server id and of playlists sent without one (with their entries' revisions) are
// marked not uploaded; everything else is left as it is.
TEST_F(FileDatabaseRevisionsTest, RevisionsWithUnrecordedAnswersAreReopened) {
    // Songs at revisions 2 to 6, as named. Playlists PL and PK are added at revision 7 and their
    // entries at 8; PN is added at 9 and is not selected.
    Insert(*MusicRecord("Stuck", "stuck"), 2);
    Insert(*MusicRecord("Recorded", "done"), 3);
    Insert(*MusicRecord("Unselected", "unselected"), 4, false);
    Insert(*MusicRecord("Refused", "refused"), 5);
    Insert(*MusicRecord("Waiting", "waiting"), 6);
    ASSERT_TRUE(
        Sql("update XFILES set ServerId = 'srv-done', MusicUploadStatus = 2 where md5hash = 'done';"
            "update XFILES set ServerId = '', MusicUploadStatus = 11 where md5hash = 'refused';"
            "insert into LISTS values (1, 'Lost', 1, 257, 7, null, 'PL', null);"
            "insert into LISTS values (2, 'Known', 1, 257, 7, null, 'PK', 'srv-K');"
            "insert into LISTS values (3, 'Not chosen', 1, 257, 9, null, 'PN', null);"
            "insert into LISTITEMS values (10, 'PL', 1, 8, null, '', '');"
            "insert into LISTITEMS values (11, 'PK', 1, 8, null, 'srv-K', 'e-11');"));
    CloseRevisionsUpTo(9);
    // Revision 6 was never marked: it is sent at the next start anyway.
    ASSERT_TRUE(Sql("update REVISIONS set Uploaded = 1 where Revision <> 6"));
    config.config.SetPlaylistFiltering(true);
    config.config.SetSelectedPlaylists({PathOf("PL"), PathOf("PK")});

    std::vector<int> revisions;
    unsigned songs = 0;
    unsigned playlists = 0;
    // Revision 2 is reopened for Stuck, 7 for PL and 8 for PL's entry. Recorded, Unselected and
    // Refused are left alone, and the count of one song leaves out Waiting.
    ASSERT_TRUE(db->ReopenUnrecordedRevisions(revisions, songs, playlists));
    EXPECT_EQ((std::vector<int>{2, 7, 8}), revisions);
    EXPECT_EQ(1u, songs);
    EXPECT_EQ(1u, playlists);
    DbReader reader(DatabaseFile());
    // After the call, revisions 2, 7 and 8 are marked not uploaded again, alongside 6.
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"2"}, {"6"}, {"7"}, {"8"}}),
              reader.Rows("select Revision from REVISIONS where Uploaded = 0 order by Revision"));
    // Entry 10's empty ServerEntryId becomes NULL; entry 11 keeps e-11.
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"NULL"}, {"e-11"}}),
              reader.Rows("select ServerEntryId from LISTITEMS order by Id"));

    // Sent again, the revision's delta holds the stuck song and the lost playlist only.
    Delta again = Read(2);
    ASSERT_EQ(1, again.tracks.track_size());
    EXPECT_EQ("stuck", again.tracks.track(0).client_id());
    Delta lists = Read(7);
    ASSERT_EQ(1, lists.playlistsAdded.playlist_size());
    EXPECT_EQ("PL", lists.playlistsAdded.playlist(0).client_id());

    // Found once: a second look finds nothing more.
    ASSERT_TRUE(db->ReopenUnrecordedRevisions(revisions, songs, playlists));
    // The same vector comes back empty on the second call.
    EXPECT_TRUE(revisions.empty());
}

// A copy that an earlier run marked uploaded without the service's id (the other copy's upload ended
// while the copy's metadata waited for its answer) is sent again with its revision; the answer
// brings the id to every copy.
TEST_F(FileDatabaseRevisionsTest, ACopyMarkedUploadedWithoutItsIdIsSentAgain) {
    // Both copies share the hash "song". The one at revision 2 has its id and status 2; the one at
    // revision 3 has status 2 but an empty id. All revisions are marked uploaded.
    const unsigned original = Insert(*MusicRecord("Original", "song"), 2);
    const unsigned copy = Insert(*MusicRecord("Copy", "song"), 3);
    ASSERT_TRUE(Sql("update XFILES set ServerId = 'srv-song', MusicUploadStatus = 2 where Id = " +
                    std::to_string(original) + "; update XFILES set ServerId = '', MusicUploadStatus = 2 where Id = " +
                    std::to_string(copy)));
    CloseRevisionsUpTo(3);
    ASSERT_TRUE(Sql("update REVISIONS set Uploaded = 1"));
    std::vector<int> revisions;
    unsigned songs = 0;
    unsigned playlists = 0;
    ASSERT_TRUE(db->ReopenUnrecordedRevisions(revisions, songs, playlists));
    // Only the copy's revision is reopened; revision 2's delta holds no track.
    EXPECT_EQ(std::vector<int>{3}, revisions);
    EXPECT_EQ(1u, songs);
    EXPECT_EQ(0, Read(2).tracks.track_size()) << "the copy with its id is not sent again";
    const Delta again = Read(3);
    ASSERT_EQ(1, again.tracks.track_size());
    EXPECT_EQ("song", again.tracks.track(0).client_id());
    // XFILE_UPLOAD_IDENTIFIED is stored as 1, and the id and status are written to both copies.
    ASSERT_TRUE(db->UpdateServerId("song", "srv-song", XFILE_UPLOAD_IDENTIFIED));
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"1", "srv-song"}, {"1", "srv-song"}}),
              DbReader(DatabaseFile()).Rows("select MusicUploadStatus, ServerId from XFILES where md5hash = 'song' "
                                            "order by Id"));
}

// The older copy is deleted at revision 3 and the newer one is live; AddToUpload queues the live
// copy.
TEST_F(FileDatabaseRevisionsTest, QueueingTakesTheLiveCopy) {
    unsigned deletedCopy = Insert(*MusicRecord("Old", "h1"), 2);
    unsigned liveCopy = Insert(*MusicRecord("New", "h1"), 3);
    ASSERT_TRUE(Sql("update XFILES set RevisionDeleted = 3 where Id = " + std::to_string(deletedCopy)));
    // Values in order: file id, revision 2, status 1, the session, then an upload column.
    ASSERT_TRUE(Sql("insert into FILESTOUPLOAD values (" + std::to_string(liveCopy) + ", 2, 1, 'session', 'upload')"));
    // The live copy is already queued, so AddToUpload leaves its revision, status and session as
    // they are.
    db->AddToUpload("h1", 3);
    DbReader reader(DatabaseFile());
    // Queued already: the row and the session of the upload begun stay.
    EXPECT_EQ((std::vector<std::vector<std::string>>{{std::to_string(liveCopy), "2", "1", "session"}}),
              reader.Rows("select XFileId, Revision, Status, SessionUrl from FILESTOUPLOAD"));
    ASSERT_TRUE(Sql("delete from FILESTOUPLOAD"));
    // Once the row is gone, the live copy is queued with revision 3, status 0 and no session, and
    // GetMusicUploadRevision reports 3.
    db->AddToUpload("h1", 3);
    EXPECT_EQ((std::vector<std::vector<std::string>>{{std::to_string(liveCopy), "3", "0", "NULL"}}),
              reader.Rows("select XFileId, Revision, Status, SessionUrl from FILESTOUPLOAD"));
    EXPECT_EQ(3u, db->GetMusicUploadRevision());

    unsigned onlyDeleted = Insert(*MusicRecord("Gone", "h2"), 2);
    ASSERT_TRUE(Sql("update XFILES set RevisionDeleted = 3 where Id = " + std::to_string(onlyDeleted)));
    // Hash h2 has only a deleted copy, so nothing is queued and the count stays at 1.
    db->AddToUpload("h2", 3);
    EXPECT_EQ(1, reader.Value("select count(*) from FILESTOUPLOAD"));
}

TEST_F(FileDatabaseRevisionsTest, Counts) {
    config.config.SetCurrentBatchRevision(3);
    // Inserts a music row whose title and hash are both the given name, then sets its upload
    // status directly.
    auto add = [this](const char* hash, int revision, int status, bool selected = true, XFileType type = FILETYPE_MP3) {
        unsigned id = Insert(*MusicRecord(hash, hash, 1000, type), revision, selected);
        EXPECT_TRUE(Sql("update XFILES set MusicUploadStatus = " + std::to_string(status) +
                        " where Id = " + std::to_string(id)));
        return id;
    };
    add("a", 2, 2);  // before the batch
    add("b", 3, 2);
    add("b", 3, 2);  // same hash
    add("c", 3, 1);
    add("d", 4, 5);
    add("e", 4, 4);  // failed
    add("f", 4, 11);
    add("g", 4, 0);  // waiting
    // Not selected, so it is left out of the files-to-upload count.
    add("h", 4, 0, false);
    unsigned gone = add("i", 4, 2);
    ASSERT_TRUE(Sql("update XFILES set RevisionDeleted = 5 where Id = " + std::to_string(gone)));
    Insert(*FolderRecord("folder"), 4);
    add("j", 4, 2, false);  // one copy reached the service, another failed: counted in both
    add("j", 4, 4, false);
    unsigned unknown = add("k", 4, 0, false);
    // A NULL status falls in neither count, because NULL never matches "in" or "not in".
    ASSERT_TRUE(Sql("update XFILES set MusicUploadStatus = null where Id = " + std::to_string(unknown)));

    // The distinct hashes of live music added at or after the batch revision (3) with status 1, 2
    // or 5; a is before the batch, and i is deleted.
    EXPECT_EQ(4, db->GetUploadedFilesCount());        // b, c, d, j
    EXPECT_EQ(3, db->GetFilesWithErrorsCount());      // e, f, j
    // Selected live music added at or after the argument, counted once per hash: b through g at 3,
    // and d through g at 4.
    EXPECT_EQ(6, db->GetMusicFilesToUploadCount(3));  // b .. g: selected live music
    EXPECT_EQ(4, db->GetMusicFilesToUploadCount(4));
    // Copies the two counts into the config.
    db->UpdateUploadCounters();
    EXPECT_EQ(4, config.config.GetMusicFilesUploaded());
    EXPECT_EQ(3, config.config.GetMusicFilesWithErrors());

    XFile found;
    EXPECT_TRUE(db->ReadXFileByMD5("b", found));
    EXPECT_EQ("b", found.Music().name);
    XFile none;
    // ReadXFileByMD5 finds only live rows: i's only copy is deleted, and zzz matches no row.
    EXPECT_FALSE(db->ReadXFileByMD5("i", none));
    EXPECT_FALSE(db->ReadXFileByMD5("zzz", none));
}

// The upload counts as the engine reads them after every revision, uploaded song and sample: the
// program's own writes of a song's state move them without counting the rows again (so that their
// cost does not grow with the library), whatever else changed meanwhile that counts nowhere (a
// scan's new rows, which all wait); they are counted again when another program changed rows they
// read, a write of the program's own changed many songs at once, or the batch moved. After every
// step they are what a count from scratch gives, also after a write the database refused.
TEST_F(FileDatabaseRevisionsTest, UploadCountsFollowTheProgramsOwnWritesAndCountAgainOnlyForTheRest) {
    config.config.SetCurrentBatchRevision(2);
    std::map<std::string, unsigned> ids;
    for (const char* hash : {"a", "b", "c", "d", "e"}) {
        ids[hash] = Insert(*MusicRecord(hash, hash), 2);
    }
    // A second, later copy of a; a case below stamps it deleted.
    const unsigned copyOfA = Insert(*MusicRecord("a copy", "a"), 3);
    Insert(*MusicRecord("before the batch", "old"), 1);
    DbReader reader(DatabaseFile());
    // The count from scratch that each case is checked against: distinct hashes of live,
    // non-folder rows from the current batch onward whose status matches the given SQL condition.
    auto fresh = [&reader](const char* states) {
        return static_cast<int>(reader.Value(std::string("select count(distinct MD5Hash) from XFILES where "
                                                         "RevisionDeleted is null and IsFolder = 0 and RevisionAdded "
                                                         ">= ") +
                                             std::to_string(TheConfig->GetCurrentBatchRevision()) +
                                             " and MusicUploadStatus " + states));
    };
    // Reads once before the cases so that the first case measures a change and not the first
    // count.
    db->GetUploadedFilesCount();
    struct Case {
        const char* write;
        std::function<void()> run;
        // GetRowReads().counts going up is what shows the rows were counted again.
        bool counted;  // the rows are counted again
    } cases[] = {
        {"a song identified", [&] { EXPECT_TRUE(db->UpdateServerId("a", "server-a", XFILE_UPLOAD_IDENTIFIED)); },
         false},
        {"a song wanted and queued",
         [&] { EXPECT_TRUE(db->AddToUpload("b", 2) && db->UpdateServerId("b", "server-b", XFILE_TO_UPLOAD)); }, false},
        {"its upload ended", [&] { EXPECT_TRUE(db->RemoveFromUpload(ids["b"], "b", XFILE_UPLOAD_UPLOADED)); }, false},
        {"an upload failed until the next start", [&] { EXPECT_TRUE(db->FailUploadUntilNextStart(ids["c"], "c")); },
         false},
        {"a song refused", [&] { EXPECT_TRUE(db->UpdateServerId("d", "", XFILE_PERMANENT_FAILURE)); }, false},
        {"the same answer again", [&] { EXPECT_TRUE(db->UpdateServerId("d", "", XFILE_PERMANENT_FAILURE)); }, false},
        {"a scan's new rows", [&] { Insert(*MusicRecord("new", "new"), 4); }, false},
        {"another program writes a song's state",
         [&] { ASSERT_TRUE(RunSql("update XFILES set MusicUploadStatus = 2 where MD5Hash = 'e';")); }, true},
        {"another program deletes a waiting row",
         [&] { ASSERT_TRUE(RunSql("delete from XFILES where MD5Hash = 'new';")); }, false},
        {"another program stamps a counted copy deleted",
         [&] {
             ASSERT_TRUE(RunSql("update XFILES set RevisionDeleted = 5 where Id = " + std::to_string(copyOfA) + ";"));
         },
         true},
        {"a song's copies answered again", [&] { EXPECT_TRUE(db->UpdateServerId("a", "server-a", XFILE_TO_UPLOAD)); },
         false},
        {"the start's repair of the queue", [&] { EXPECT_TRUE(db->ResetUploadQueue()); }, true},
        {"the batch moved", [&] { config.config.SetCurrentBatchRevision(3); }, true},
        {"a song's answer in the new batch",
         [&] { EXPECT_TRUE(db->UpdateServerId("a", "server-a", XFILE_UPLOAD_UPLOADED)); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.write);
        const unsigned before = db->GetRowReads().counts;
        c.run();
        EXPECT_EQ(fresh("in (1, 2, 5)"), db->GetUploadedFilesCount());
        EXPECT_EQ(fresh("not in (0, 1, 2, 5)"), db->GetFilesWithErrorsCount());
        EXPECT_EQ(c.counted, db->GetRowReads().counts > before);
    }
    // A write the database refuses (another program's write lock) changes nothing, the counts
    // included; written once the lock is gone, it moves them.
    db->SetBusyTimeout(50);
    const int uploaded = db->GetUploadedFilesCount();
    {
        ShellWriteLock lock(DatabaseFile());
        ASSERT_TRUE(lock.Held());
        LogCapture log;
        EXPECT_FALSE(db->UpdateServerId("b", "server-b", XFILE_UPLOAD_ERROR));
        EXPECT_EQ(uploaded, db->GetUploadedFilesCount());
    }
    // After the lock is released, the counts still equal a count from scratch, since the refused
    // write left no trace.
    EXPECT_EQ(fresh("in (1, 2, 5)"), db->GetUploadedFilesCount());
    EXPECT_TRUE(db->UpdateServerId("b", "server-b", XFILE_UPLOAD_ERROR));
    EXPECT_EQ(fresh("in (1, 2, 5)"), db->GetUploadedFilesCount());
    EXPECT_EQ(fresh("not in (0, 1, 2, 5)"), db->GetFilesWithErrorsCount());
}

// The answers of one reply are stored together, in their order: each song's server id and state
// on every copy, the wanted ones queued (their live copy of the lowest id). A reply that cannot be
// written (another program's write lock) leaves nothing of it behind, to be written again whole.
TEST_F(FileDatabaseRevisionsTest, TheAnswersOfAReplyAreStoredTogether) {
    // One hash (b) has a copy deleted at revision 3 and a live copy; a and c each have one row.
    config.config.SetCurrentBatchRevision(2);
    const unsigned gone = Insert(*MusicRecord("b gone", "b"), 2);
    ASSERT_TRUE(Sql("update XFILES set RevisionDeleted = 3 where Id = " + std::to_string(gone)));
    Insert(*MusicRecord("a", "a"), 2);
    const unsigned live = Insert(*MusicRecord("b", "b"), 2);
    Insert(*MusicRecord("c", "c"), 2);
    // Each answer holds the hash, the server id, the state and whether the song is wanted for
    // upload; only b is wanted.
    const std::vector<FileDatabase::TrackAnswer> answers = {{"a", "server-a", XFILE_UPLOAD_IDENTIFIED, false},
                                                            {"b", "server-b", XFILE_TO_UPLOAD, true},
                                                            {"c", "", XFILE_PERMANENT_FAILURE, false}};
    db->SetBusyTimeout(50);
    DbReader reader(DatabaseFile());
    const char* const stored = "select MD5Hash, ServerId, MusicUploadStatus from XFILES order by Id";
    const auto before = reader.Rows(stored);
    {
        ShellWriteLock lock(DatabaseFile());
        ASSERT_TRUE(lock.Held());
        LogCapture log;
        // While another program holds the write lock, RecordAnswers returns false. The rows and
        // the queue stay as they were checked below.
        EXPECT_FALSE(db->RecordAnswers(4, answers));
    }
    EXPECT_EQ(before, reader.Rows(stored));
    EXPECT_EQ(0, reader.Value("select count(*) from FILESTOUPLOAD"));
    EXPECT_TRUE(db->RecordAnswers(4, answers));
    // In Id order: both b copies get status 0 and the id, a gets status 1, and c gets an empty id
    // with status 11.
    EXPECT_EQ((std::vector<std::vector<std::string>>{
                  {"b", "server-b", "0"}, {"a", "server-a", "1"}, {"b", "server-b", "0"}, {"c", "", "11"}}),
              reader.Rows(stored));
    // Only b's live copy is queued, with the reply's revision 4 and status 0.
    EXPECT_EQ((std::vector<std::vector<std::string>>{{std::to_string(live), "4", "0"}}),
              reader.Rows("select XFileId, Revision, Status from FILESTOUPLOAD"));
    EXPECT_EQ(1, db->GetUploadedFilesCount());
    EXPECT_EQ(1, db->GetFilesWithErrorsCount());
}

// Items are tied to their playlist by the playlist's client id, not its row id.
TEST_F(FileDatabaseRevisionsTest, PlaylistItemCountFollowsThePersistentId) {
    unsigned file = Insert(*MusicRecord("S", "h"), 2);
    const std::string f = std::to_string(file);
    ASSERT_TRUE(
        Sql("insert into LISTS values (1, 'Live', 1, 257, 2, null, 'A', null);"
            "insert into LISTS values (2, 'Gone', 1, 257, 2, 3, 'B', null);"
            "insert into LISTS values (3, 'Video', 4, 257, 2, null, 'C', null);"
            "insert into LISTITEMS values (10, 'A', " +
            f +
            ", 2, null, null, null);"
            "insert into LISTITEMS values (11, 'A', " +
            f +
            ", 2, null, null, null);"
            "insert into LISTITEMS values (12, 'A', " +
            f +
            ", 2, 3, null, null);"
            "insert into LISTITEMS values (13, 'B', " +
            f +
            ", 2, null, null, null);"
            "insert into LISTITEMS values (14, 'C', " +
            f + ", 2, null, null, null);"));
    // Only items 10 and 11 count. Item 12 is deleted, 13 belongs to the deleted playlist B, and 14
    // belongs to C, the row with 4 in the third column.
    EXPECT_EQ(2, db->GetPlaylistItemCount());
}

}  // namespace
}  // namespace librarytest
