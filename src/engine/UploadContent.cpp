/*
 * Assembles the parts of one music upload for the caller. FillMetadata and CreateInputStream fill
 * the same name-value map, and CreateInputStream returns a stream allocated with new.
 * ChooseAlbumArt then adds either an art entry to that map or picture bytes into art. MP3 files
 * are streamed as they are; any other type goes through a transcoder, and "TrackBitRate" ends up
 * holding the rate the encoder actually produces. Album art falls back from the cache's URL, to
 * the picture's position inside an MP3, to the embedded picture, to picture files beside the
 * track. Every member is static and keeps no state between calls.
 */
#include "engine/UploadContent.h"

#include <curl/curl.h>
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "base/Trace.h"
#include "base/ZynNativePath.h"
#include "base/ZynPathUtils.h"
#include "base/ZynPort.h"
#include "config/ConfigManager.h"
#include "engine/AlbumArtUrlCache.h"
#include "engine/EngineTasks.h"
#include "engine/MusicFileInputStream.h"
#include "engine/TranscoderInputStream.h"
#include "engine/transcoder/MusicTranscoder.h"

namespace {

std::string Number(int64_t value) { return std::to_string(value); }

// The MD5 text of a track as the service's client id: base64 holds "+", "/" and "=".
std::string EscapedClientId(const std::string& hash) {
    // Escaping works without a curl handle: "ab+/=" comes back as "ab%2B%2F%3D". A null result
    // falls back to the unescaped text.
    char* escaped = curl_easy_escape(nullptr, hash.c_str(), static_cast<int>(hash.size()));
    if (escaped == nullptr) {
        return hash;
    }
    std::string text(escaped);
    curl_free(escaped);
    return text;
}

// Reads a whole regular file of 1 to limit bytes into art; false leaves art as it was.
bool ReadPictureFile(const ZynFilePath& path, int64_t limit, ParsedAlbumArt& art) {
    // Only a regular file of 1 byte up to limit goes on. A folder, an empty file or a larger
    // picture is passed over with no trace.
    struct stat record {};
    if (_Port_FileStat(path, &record) != 0 || !S_ISREG(record.st_mode) || record.st_size <= 0 ||
        record.st_size > limit) {
        return false;
    }
    FILE* file = _Port_fopen(path, ZYN_FOPEN_READ, ZYN_FILE_BINARY);
    if (file == nullptr) {
        return false;
    }
    const auto size = static_cast<size_t>(record.st_size);
    std::unique_ptr<char[]> bytes(new char[size]);
    const size_t read = std::fread(bytes.get(), 1, size, file);
    // One byte more tells a file that grew since the stat.
    char extra = 0;
    // A short read and a file that grew both count as not whole. A file that shrank since the stat
    // shows as a short read.
    const bool whole = read == size && std::fread(&extra, 1, 1, file) == 0;
    std::fclose(file);
    if (!whole) {
        ZYN_TRACE(TRACE_WARNING, "Album art file %s could not be read whole", ZynNativePath::Display(path).c_str());
        return false;
    }
    // Only now is art touched: its old contents are cleared and it takes the byte array, so each
    // later successful read replaces the earlier one. Size is at most limit, so the unsigned cast
    // holds for the limit used here.
    art.Clear();
    art.data = bytes.release();
    art.size = static_cast<unsigned>(size);
    art.isText = false;
    return true;
}

}  // namespace

const std::string& UploadContent::ArtistKey(const XMusic& music) {
    return music.albumartist.empty() ? music.artist : music.albumartist;
}

std::string UploadContent::TrackName(const MusicUploadRequest& request) {
    const std::string& title = request.file->Music().name;
    return title.empty() ? request.file->displayName : title;
}

void UploadContent::FillMetadata(const MusicUploadRequest& request, UploadMetadata& metadata) {
    const XMusic& music = request.file->Music();
    // Counts the tracks the library expects, minus those with errors, plus an estimate of the
    // unscanned ones: 100 - 3 + 5 = 102. The first term, widened to 64 bits, makes the whole sum
    // 64-bit, and a negative result is sent as "0".
    const int64_t total = int64_t{TheConfig->GetMusicEstimationStatus()} - TheConfig->GetMusicFilesWithErrors() +
                          TheConfig->GetMusicFileUnscannedEstimate();
    metadata["ClientTotalSongCount"] = Number(std::max<int64_t>(total, 0));
    metadata["CurrentTotalUploadedCount"] = Number(TheConfig->GetMusicFilesUploaded());
    metadata["CurrentUploadingTrack"] = TrackName(request);
    metadata["CurrentUploadingTrackArtist"] = music.artist;
    metadata["ClientId"] = EscapedClientId(music.md5hash);
    metadata["ServerId"] = music.serverId;
    metadata["TrackDoNotRematch"] = request.force ? "true" : "false";
    metadata["UploaderId"] = TheConfig->_machineIdentifier.str();
}

PeltaClientInputStream* UploadContent::CreateInputStream(const MusicUploadRequest& request, const ZynFilePath& path,
                                                         UploadMetadata& metadata, std::function<bool()> mustAbort,
                                                         bool& transcodeError, std::string* failure) {
    // Reset first so that it is true only when Init failed. A null result because no transcoder
    // was created leaves it false.
    transcodeError = false;
    const XFile& file = *request.file;
    const XMusic& music = file.Music();
    // An MP3 keeps its own bit rate and gets no transcoder, so nothing on this path sets
    // transcodeError.
    if (file.fileType == FILETYPE_MP3) {
        metadata["TrackBitRate"] = Number(music.bitrate);
        return new MusicFileInputStream(path, file.size, false);
    }
    // The asked rate is the track's rate capped at 320: a 1411 kbps track is transcoded at 320,
    // and a 192 kbps one at 192.
    const int bitRate = std::min<int>(music.bitrate, kMaxTranscodeKbps);
    metadata["TrackBitRate"] = Number(bitRate);
    // The unique_ptr frees the transcoder on every early return below. The range 0, 0 converts the
    // whole file.
    std::unique_ptr<MusicTranscoder> transcoder(CreateMusicTranscoder(path, file.fileType, music.time / 1000,
                                                                      music.channels, music.samplerate,
                                                                      static_cast<uint16_t>(bitRate), 0, 0));
    if (!transcoder) {
        ZYN_TRACE(TRACE_ERROR, "%s", "Failed to create transcoder");
        return nullptr;
    }
    bool initialised = false;
    {
        // The caller tells the failure once, with the file and why.
        TraceErrorsAsDebug toldByTheCaller;
        initialised = transcoder->Init(static_cast<long>(music.musicstart), music.bitrate);
        if (!initialised) {
            ZYN_TRACE(TRACE_ERROR, "%s", "Failed to init transcoder");
        }
    }
    // FailureReason is read after the scope above has closed and before the transcoder is freed on
    // return.
    if (!initialised) {
        transcodeError = true;
        if (failure != nullptr) {
            *failure = transcoder->FailureReason();
        }
        return nullptr;
    }
    // The service is told the rate of the MP3 it receives, which the encoder may have rounded to one
    // of MPEG's own rates.
    if (transcoder->OutputBitRateKbps() > 0) {
        metadata["TrackBitRate"] = Number(transcoder->OutputBitRateKbps());
    }
    // What the transcoding is expected to come to: the bit rate's bytes per second over the
    // track's whole seconds.
    const int64_t estimate = int64_t{bitRate} * 1024 / 8 * (music.time / 1000);
    // release hands the transcoder to the stream, which owns it from then on.
    return new TranscoderInputStream(transcoder.release(), static_cast<int>(std::min<int64_t>(estimate, INT32_MAX)),
                                     std::move(mustAbort));
}

void UploadContent::ChooseAlbumArt(AlbumArtUrlCache& cache, const MusicUploadRequest& request, const ZynFilePath& path,
                                   UploadMetadata& metadata, ParsedAlbumArt& art) {
    const XFile& file = *request.file;
    const XMusic& music = file.Music();
    std::string url;
    // A cache hit with a non-empty URL ends the search; art is not touched and no byte position is
    // sent.
    if (cache.GetUrl(music.album, ArtistKey(music), url) && !url.empty()) {
        metadata["AlbumArtUrl"] = url;
        return;
    }
    // A position in the file means something to the service only when the file itself is what it
    // receives; a transcoding carries no picture there.
    if (file.fileType == FILETYPE_MP3 && music.albumartstartpos != 0 && music.albumartsize != 0) {
        metadata["AlbumArtStart"] = Number(music.albumartstartpos);
        metadata["AlbumArtLength"] = Number(music.albumartsize);
        return;
    }
    // Tried only when the file has a known usage; success leaves the embedded picture in art.
    if (file.usage != XFILE_USAGE_NONE && MediaFileParser::ReadAlbumArt(path, file.usage, art)) {
        return;
    }
    // Clears whatever a failed embedded read may have left, so art ends empty when no folder
    // picture is taken either.
    art.Clear();
    ZynFilePath folder;
    // The folder is searched only when the path splits into a folder part.
    if (ZynPathUtils::SplitPath(path, &folder, nullptr)) {
        ReadFolderPicture(folder, art);
    }
}

bool UploadContent::ReadFolderPicture(const ZynFilePath& folder, ParsedAlbumArt& art) {
    static const char* const kNames[] = {"Folder.jpg", "AlbumArt.jpg", "AlbumArtSmall.jpg"};
    constexpr size_t kCount = sizeof kNames / sizeof kNames[0];
    // One listing of the folder; a name spelt exactly as above wins over one in another case.
    std::string found[kCount];
    const ZynNativePath native(folder);
    DIR* directory = native.ok() ? opendir(native.c_str()) : nullptr;
    if (directory == nullptr) {
        return false;
    }
    while (const dirent* entry = readdir(directory)) {
        for (size_t i = 0; i < kCount; ++i) {
            // Each listed name is tested against all three. A case-insensitive match replaces the
            // kept name unless the kept one is already spelt exactly. Among other spellings the
            // bytewise smallest wins, so the result does not depend on listing order: "FOLDER.JPG"
            // beats "folder.jpg" because 'F' sorts before 'f'.
            if (strcasecmp(entry->d_name, kNames[i]) == 0 &&
                (found[i].empty() || (found[i] != kNames[i] && (std::strcmp(entry->d_name, kNames[i]) == 0 ||
                                                                std::strcmp(entry->d_name, found[i].c_str()) < 0)))) {
                found[i] = entry->d_name;
            }
        }
    }
    closedir(directory);
    bool taken = false;
    // Names are tried in kNames order and each successful read replaces art, so AlbumArtSmall.jpg
    // wins over Folder.jpg when both read. A failed read leaves the earlier picture in place.
    for (const std::string& name : found) {
        ZynFilePath component;
        if (name.empty() || !ZynNativePath::ToFilePath(name, component)) {
            continue;
        }
        ZynFilePath picture = folder;
        picture.AppendPath(component);
        // The read comes first in the or, so it runs for every name even after one has been taken.
        taken = ReadPictureFile(picture, kMaxFolderPictureBytes, art) || taken;
    }
    return taken;
}
