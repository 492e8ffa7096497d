// The library's tables as the file format describes them, for the benchmarks and probes that write
// rows into a file of that schema rather than through the program's own database (which adds its
// indexes, columns and counters to it).
#pragma once

namespace benchschema {

inline constexpr char kXFiles[] =
    "create table XFILES (Id integer primary key autoincrement not null, RootId integer not null, FileHandle text not "
    "null, RevisionAdded integer not null, RevisionDeleted integer, FieldUpdateRevision integer, DisplayName text not "
    "null, DisplayPath text not null, IsFolder integer not null, Size integer not null, FileType integer not null, "
    "Usage integer not null, DateCreated integer not null, DateModified integer not null, TranscodingType integer, "
    "MusicChannels integer, MusicName text, MusicAlbum text, MusicArtist text, MusicAlbumArtist text, MusicComposer "
    "text, MusicComment text, MusicGenre text, MusicYear integer, MusicDuration integer, MusicTrackCount integer, "
    "MusicTrackNumber integer, MusicDiscCount integer, MusicDiscNumber integer, MusicCompilation integer, "
    "MusicBitRate integer, MusicSampleRate integer, MusicBpm integer, MusicAlbumArtStart integer, MusicAlbumArtSize "
    "integer, MusicAlbumArtType integer, MusicAlbumArt text, MusicStart integer, MusicLength integer, MD5Hash text, "
    "ServerId text, MusicRating integer, MusicPlayCount integer, MusicDateAdded integer, MusicDatePlayed integer, "
    "MusicUploadStatus integer, MusicUploadSelected integer not null default 0, MusicLastScanned integer, "
    "MusicIsPodcast integer default 0)";

inline constexpr char kRevisions[] =
    "create table REVISIONS (Revision integer primary key not null, Additions integer not null, Deletions integer not "
    "null, PlaylistAdditions integer not null, PlaylistDeletions integer not null, PlaylistItemAdditions integer not "
    "null, PlaylistItemDeletions integer not null, Date integer, Uploaded integer not null default 0 )";

}  // namespace benchschema
