// What one music upload sends: the byte stream (the MP3 file itself, or an MP3 transcoding of any
// other format), the name-value metadata of the upload session and the album art (a URL the
// service already holds, the picture's byte position in the file, or the picture's bytes).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "base/ZynString.h"
#include "library/tags/MediaFileParser.h"

class AlbumArtUrlCache;
class MusicUploadRequest;
class PeltaClientInputStream;
class XMusic;

// Name -> value, both UTF-8; sent in the map's key order.
using UploadMetadata = std::map<std::string, std::string>;

class UploadContent {
public:
    // Pictures in the track's folder larger than this are not sent.
    static constexpr int64_t kMaxFolderPictureBytes = 131072;
    // The transcoding's bit rate is at most this.
    static constexpr int kMaxTranscodeKbps = 320;

    // The account figures and the track's identity: "ClientTotalSongCount",
    // "CurrentTotalUploadedCount", "CurrentUploadingTrack", "CurrentUploadingTrackArtist",
    // "ClientId", "ServerId", "TrackDoNotRematch" and "UploaderId".
    static void FillMetadata(const MusicUploadRequest& request, UploadMetadata& metadata);

    // The stream to upload, or null; sets "TrackBitRate". An MP3 goes as it is; every other type is
    // transcoded to MP3 at the track's bit rate, at most 320 kbps. A transcoder that cannot be
    // initialised sets transcodeError: the caller takes the file off the queue with a transcoding
    // error (a write it keeps while the library database refuses it), and why in words into
    // failure when given: the caller tells it once, with the file. mustAbort ends a resumed
    // transcoding's seek early.
    static PeltaClientInputStream* CreateInputStream(const MusicUploadRequest& request, const ZynFilePath& path,
                                                     UploadMetadata& metadata, std::function<bool()> mustAbort,
                                                     bool& transcodeError, std::string* failure = nullptr);

    // The album art, in this order of precedence: the URL the cache knows ("AlbumArtUrl"); for an
    // MP3, which is uploaded as it is, the picture's position in the file ("AlbumArtStart",
    // "AlbumArtLength"); the picture embedded in the file; the picture files of the track's folder.
    static void ChooseAlbumArt(AlbumArtUrlCache& cache, const MusicUploadRequest& request, const ZynFilePath& path,
                               UploadMetadata& metadata, ParsedAlbumArt& art);

    // The cache's artist key: the album artist, else the artist.
    static const std::string& ArtistKey(const XMusic& music);
    // The title, else the file's display name.
    static std::string TrackName(const MusicUploadRequest& request);

    // Reads "Folder.jpg", "AlbumArt.jpg" and "AlbumArtSmall.jpg" (names compared without regard to
    // case) from the folder; the last one present, readable and small enough wins. False when none
    // was taken (art is left as it was).
    static bool ReadFolderPicture(const ZynFilePath& folder, ParsedAlbumArt& art);
};
