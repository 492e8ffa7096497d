// The WMA reader: the music part from the ASF header that AsfObject reads.
#include <algorithm>
#include <cstdint>

#include "base/Trace.h"
#include "base/ZynNativePath.h"
#include "library/tags/AsfObject.h"
#include "library/tags/MediaFileParser.h"

namespace {

// Clamps to the largest 16-bit value instead of wrapping, so 70000 becomes 65535.
uint16_t Saturate16(uint64_t value) { return static_cast<uint16_t>(std::min<uint64_t>(value, UINT16_MAX)); }

}  // namespace

// Fills the music fields of a WMA XFile from its ASF header and then hashes the audio range. It
// returns false with `reason` set when the header cannot be parsed or gives no duration; otherwise
// the hash step decides the result.
bool MediaFileParser::ParseSfa(XFile& xfile, const ZynFilePath& path, XFileErrorReason& reason) {
    TRACE_ASSERT(xfile.fileType == FILETYPE_WMA);
    const std::string display = ZynNativePath::Display(path);
    {
        AsfObject asf;
        // Any parse failure is reported with the DRM reason, whether the file lacks an audio
        // stream or carries DRM.
        if (!asf.Parse(path)) {
            ZYN_TRACE(TRACE_WARNING, "WMA warning. File without Audio Stream or with DRM skipped: %s", display.c_str());
            reason = XFILE_ERROR_DRM;
            return false;
        }
        TRACE_ASSERT(xfile.GetMediaType() != XMEDIA_TYPE_MUSIC);
        xfile.SetMediaType();
        XMusic& music = xfile.Music();
        music.name = asf.GetTitle().str();
        // The send duration is divided by 10000 and clamped to 32 bits, so 1,800,000,000 becomes
        // 180,000. Anything below 10000 gives 0 and is rejected just below.
        music.stoptime = static_cast<uint32_t>(std::min<uint64_t>(asf.GetSendDuration() / 10000, UINT32_MAX));
        if (music.stoptime == 0) {
            ZYN_TRACE(TRACE_WARNING, "WMA error. No music in file: %s", display.c_str());
            reason = XFILE_ERROR_NO_MUSIC;
            return false;
        }
        music.channels = asf.GetChannels();
        // The sum is formed in 64 bits so the added one cannot wrap. 127999 and 128000 both give
        // 128, and results over 65535 saturate.
        music.bitrate = Saturate16((uint64_t{asf.GetMaxBitrate()} + 1) / 1000);
        music.artist = asf.GetAuthor().str();
        music.albumartist = asf.GetAlbumArtist().str();
        music.album = asf.GetAlbum().str();
        music.composer = asf.GetComposer().str();
        music.comment = asf.GetDescription().str();
        music.genre = asf.GetGenre().str();
        music.year = asf.GetYear();
        music.tracknumber = asf.GetTrackNumber();
        music.samplerate = asf.GetSamplesPerSecond();

        // The position comes from the picture's own MIME type and description, so any of them
        // gives the right place.
        AsfPicture picture;
        // Album art usage is flagged only when the header yields a picture, but the position and
        // size are taken either way.
        xfile.usage = asf.GetPicture(picture) ? XFILE_USAGE_WMA_ALBUM_ART : XFILE_USAGE_NONE;
        asf.GetPicturePosAndSize(music.albumartstartpos, music.albumartsize);

        music.transcodingtype = XFILE_TRANSCODING_EXPECTED;
        CompleteMusicInfo(xfile);
        // The audio is hashed from the file the header was read from.
        music.musicstart = static_cast<uint32_t>(asf.GetHeaderSize());
        music.musiclength = static_cast<uint32_t>(asf.GetDataObjectSize());
        return HashMusicRange(xfile, asf.OpenFile(), asf.FileSize(), path, reason);
    }
}
