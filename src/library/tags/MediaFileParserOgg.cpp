// The Ogg Vorbis reader, through libvorbis' vorbisfile interface.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>

#include <sys/stat.h>
#include <vorbis/vorbisfile.h>

#include "base/Trace.h"
#include "base/ZynNativePath.h"
#include "base/ZynPort.h"
#include "library/tags/MediaFileParser.h"
#include "library/tags/VorbisComments.h"

namespace {

struct FileCloser {
    void operator()(FILE* file) const { fclose(file); }
};

// An open vorbisfile stream over a file that it does not close: the file is closed once, by its
// own owner, on every path.
class VorbisStream {
public:
    explicit VorbisStream(FILE* file) {
        _open = ov_open_callbacks(file, &_file, nullptr, 0, OV_CALLBACKS_NOCLOSE) >= 0;
    }
    ~VorbisStream() {
        if (_open) {
            ov_clear(&_file);
        }
    }
    VorbisStream(const VorbisStream&) = delete;
    VorbisStream& operator=(const VorbisStream&) = delete;
    bool IsOpen() const { return _open; }
    OggVorbis_File* get() { return &_file; }

private:
    OggVorbis_File _file{};
    bool _open = false;
};

}  // namespace

bool MediaFileParser::ParseOggVorbis(XFile& xfile, const ZynFilePath& path, XFileErrorReason& reason) {
    TRACE_ASSERT(xfile.fileType == FILETYPE_OGGVORBIS);
    const std::string display = ZynNativePath::Display(path);
    std::unique_ptr<FILE, FileCloser> file(_Port_fopen(path, ZYN_FOPEN_READ, ZYN_FILE_BINARY));
    if (!file) {
        ZYN_TRACE(TRACE_ERROR, "Unable to open file: %s with error %d", display.c_str(), errno);
        reason = XFILE_ERROR_UNSUPPORTED_MUSIC_TYPE;
        return false;
    }
    int64_t rawStart = 0;
    int64_t headersEnd = -1;
    int64_t samples = 0;
    {
        VorbisStream stream(file.get());
        if (!stream.IsOpen()) {
            ZYN_TRACE(TRACE_ERROR, "Unable to open file callbacks for file: %s", display.c_str());
            reason = XFILE_ERROR_UNSUPPORTED_MUSIC_TYPE;
            return false;
        }
        const vorbis_info* info = ov_info(stream.get(), -1);
        if (info == nullptr) {
            ZYN_TRACE(TRACE_ERROR, "Empty vorbis info for file: %s", display.c_str());
            reason = XFILE_ERROR_NO_MUSIC;
            return false;
        }
        TRACE_ASSERT(xfile.GetMediaType() != XMEDIA_TYPE_MUSIC);
        xfile.SetMediaType();
        XMusic& music = xfile.Music();
        music.channels = static_cast<uint16_t>(std::clamp(info->channels, 0, int{UINT16_MAX}));
        music.samplerate = static_cast<uint32_t>(std::max(info->rate, 0L));
        music.bitrate = static_cast<uint16_t>(std::clamp(info->bitrate_nominal / 1000, 0L, long{UINT16_MAX}));
        const double seconds = ov_time_total(stream.get(), -1);
        music.stoptime = seconds >= 1 ? static_cast<uint32_t>(std::min<double>(seconds, UINT32_MAX / 1000)) * 1000 : 0;
        music.time = music.stoptime;
        if (music.stoptime == 0) {
            ZYN_TRACE(TRACE_WARNING, "OggVorbis error. No music in file: %s", display.c_str());
            reason = XFILE_ERROR_NO_MUSIC;
            return false;
        }
        const vorbis_comment* comment = ov_comment(stream.get(), -1);
        if (comment == nullptr) {
            ZYN_TRACE(TRACE_ERROR, "Empty vorbis comments for file: %s", display.c_str());
            reason = XFILE_ERROR_UNSUPPORTED_MUSIC_TYPE;
            return false;
        }
        VorbisComments comments;
        for (int i = 0; i < comment->comments; ++i) {
            if (comment->user_comments[i] != nullptr && comment->comment_lengths[i] >= 0) {
                comments.Add(comment->user_comments[i], static_cast<size_t>(comment->comment_lengths[i]));
            }
        }
        comments.ApplyTo(music);
        music.transcodingtype = XFILE_TRANSCODING_EXPECTED;
        CompleteMusicInfo(xfile);
        // The picture stays in its comment: there is no byte range to record.
        xfile.usage = comments.Has("METADATA_BLOCK_PICTURE") || comments.Has("COVERART")
                          ? XFILE_USAGE_OGG_VORBIS_ALBUM_ART
                          : XFILE_USAGE_NONE;
        music.albumartstartpos = 0;
        music.albumartsize = 0;
        // Where vorbisfile stands once open: past the first audio page that carries a granule
        // position (it reads that far to learn the first sample's number), not merely past the
        // headers.
        rawStart = ov_raw_tell(stream.get());
        const OggVorbis_File* vorbis = stream.get();
        if (vorbis->dataoffsets != nullptr) {
            headersEnd = vorbis->dataoffsets[0];
        }
        samples = ov_pcm_total(stream.get(), -1);
    }
    XMusic& music = xfile.Music();
    // Hashed from the file the stream was read from.
    struct stat status {};
    if (fstat(fileno(file.get()), &status) != 0) {
        ZYN_TRACE(TRACE_WARNING, "Audio hash could not be computed for %s", display.c_str());
        reason = XFILE_ERROR_NO_MUSIC;
        return false;
    }
    const int64_t fileSize = static_cast<int64_t>(status.st_size);
    // The identity of every file whose audio spans several pages is hashed from where vorbisfile
    // stands, and stays so. A short file (or a quiet one) holds all its audio on that first page,
    // which then ends the file and leaves nothing to hash from there: its range starts right after
    // the headers instead, which is still past the tags, so a change of tags keeps its identity.
    if (rawStart >= fileSize && headersEnd > 0 && headersEnd < fileSize) {
        rawStart = headersEnd;
    }
    // The sample count stands for the byte count of the hashed range, as the identity has always
    // been computed (the range ends where the file does when that comes first). A stream whose
    // counts cannot be read has no range to hash.
    if (rawStart < 0 || rawStart > UINT32_MAX || samples <= 0) {
        ZYN_TRACE(TRACE_WARNING, "Audio hash could not be computed for %s", display.c_str());
        reason = XFILE_ERROR_NO_MUSIC;
        return false;
    }
    music.musicstart = static_cast<uint32_t>(rawStart);
    music.musiclength = static_cast<uint32_t>(samples);
    return HashMusicRange(xfile, file.get(), static_cast<uint64_t>(fileSize), path, reason);
}
