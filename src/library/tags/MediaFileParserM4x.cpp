// The M4A reader: AAC in an MPEG-4 container, read through our own box reader (Mp4File).
#include <cstdlib>

#include "base/Trace.h"
#include "base/ZynNativePath.h"
#include "config/ConfigManager.h"
#include "library/tags/MediaFileParser.h"
#include "library/tags/Mp4File.h"

namespace {

// The leading decimal number of a text such as "2004-05-01".
uint16_t LeadingYear(const std::string& text) {
    // strtol skips leading blanks and stops at the first non-digit, so "2004-05-01" gives 2004;
    // text without leading digits gives 0, and a negative value or one above 65535 also gives 0
    // instead of wrapping.
    long value = std::strtol(text.c_str(), nullptr, 10);
    return value < 0 || value > 0xFFFF ? 0 : static_cast<uint16_t>(value);
}

}  // namespace

bool MediaFileParser::ParseM4x(XFile& xfile, const ZynFilePath& path, XFileErrorReason& reason) {
    const std::string display = ZynNativePath::Display(path);
    // M4P is refused before the container is opened at all.
    if (xfile.fileType == FILETYPE_M4P) {
        ZYN_TRACE(TRACE_WARNING, "File %s is in unsupported format (Apple DRM file)", display.c_str());
        reason = XFILE_ERROR_DRM;
        return false;
    }
    // Only M4A and M4B go on; any other type arriving here is a caller error, asserted and then
    // refused.
    if (xfile.fileType != FILETYPE_M4A && xfile.fileType != FILETYPE_M4B) {
        TRACE_ASSERT(false);
        ZYN_TRACE(TRACE_ERROR, "File %s is in unsupported format type %d", display.c_str(), xfile.fileType);
        reason = XFILE_ERROR_UNSUPPORTED_MUSIC_TYPE;
        return false;
    }

    Mp4File file;
    if (!file.Open(path, display)) {
        ZYN_TRACE(TRACE_WARNING, "Error, file %s does not seem to have a valid MPEG-4 container", display.c_str());
        reason = XFILE_ERROR_NO_MUSIC;
        return false;
    }
    if (file.TrackCount() == 0) {
        ZYN_TRACE(TRACE_WARNING, "File %s contains no tracks", display.c_str());
        reason = XFILE_ERROR_NO_MUSIC;
        return false;
    }
    bool isM4A = false;
    bool isMp42 = false;
    // The brand checks run only for M4A, so an M4B keeps isM4A and isMp42 false; that later lets
    // the SBR flag be read for it.
    if (xfile.fileType == FILETYPE_M4A) {
        isM4A = isFtypM4a(&file);
        isMp42 = isFtypMp42(&file);
        // The type is rewritten to ALAC before refusing, so the caller sees the format the file
        // really holds.
        if (isM4A && isAppleLossless(&file)) {
            xfile.fileType = FILETYPE_ALAC;
            ZYN_TRACE(TRACE_WARNING, "File %s is in unsupported format (Apple Lossless)", display.c_str());
            reason = XFILE_ERROR_UNSUPPORTED_MUSIC_TYPE;
            return false;
        }
        if (!isM4A && !isMp42) {
            ZYN_TRACE(TRACE_WARNING, "MP4 warning. File %s with invalid 'ftyp' was skipped", display.c_str());
            reason = XFILE_ERROR_UNSUPPORTED_MUSIC_TYPE;
            return false;
        }
    }
    if (!file.HasAudioTrack()) {
        ZYN_TRACE(TRACE_WARNING, "File %s contains no AUDIO track", display.c_str());
        reason = XFILE_ERROR_NO_MUSIC;
        return false;
    }

    const uint32_t timeScale = file.TimeScale();
    const uint32_t durationMs = static_cast<uint32_t>(file.DurationMs());  // truncated to 32 bits
    const uint32_t bitRate = file.BitRate();
    const std::string& configuration = file.EsConfiguration();
    int channels = 0;
    bool sbr = false;
    // With channel configuration 2 the second byte is 0x10, giving (0x10 >> 3) & 3 = 2;
    // configuration 6 gives 0x30, and 6 & 3 is also 2.
    if (configuration.size() == 2) {
        // The low two bits of the four-bit channel configuration: kept as the identity relies on it.
        channels = (static_cast<unsigned char>(configuration[1]) >> 3) & 3;
    } else {
        channels = file.AudioChannels();
        // Only a five-byte configuration whose bytes 2 and 3 hold exactly this pair sets sbr, from
        // the top bit of byte 4; outside the M4A brand.
        if (!isM4A && configuration.size() == 5 && static_cast<unsigned char>(configuration[2]) == 0x56 &&
            static_cast<unsigned char>(configuration[3]) == 0xE5) {
            sbr = (static_cast<unsigned char>(configuration[4]) & 0x80) != 0;
        }
    }

    xfile.SetMediaType();
    XMusic& music = xfile.Music();
    music.stoptime = durationMs;
    if (music.stoptime == 0) {
        ZYN_TRACE(TRACE_WARNING, "MP4 error. No music in file: %s", display.c_str());
        reason = XFILE_ERROR_NO_MUSIC;
        return false;
    }
    // Rounded to the nearest kilobit: 128500 bps gives 129, 128499 gives 128.
    music.bitrate = static_cast<uint16_t>((static_cast<uint64_t>(bitRate) + 500) / 1000);
    music.samplerate = timeScale;
    // A negative channel count is stored as 2.
    music.channels = static_cast<uint16_t>(channels < 0 ? 2 : channels);

    const unsigned objectType = file.EsdsObjectType();
    const unsigned audioType = file.Mpeg4AudioType();
    // aac holds only for object type 0x40 with audio type 1 or 2; which branch below uses it
    // depends on the file type and brand.
    const bool aac = objectType == 0x40 && (audioType == 1 || audioType == 2);
    // An M4B with a nonzero object type and audio type is relabelled M4A and goes on without the
    // aac test; a zero in either marks it as DRM.
    if (xfile.fileType == FILETYPE_M4B) {
        if (objectType != 0 && audioType != 0) {
            xfile.fileType = FILETYPE_M4A;
        } else {
            xfile.fileType = FILETYPE_M4P;
            ZYN_TRACE(TRACE_WARNING, "File %s is in unsupported format (Apple DRM file)", display.c_str());
            xfile.ClearMediaType();
            reason = XFILE_ERROR_DRM;
            return false;
        }
    } else if (isM4A) {
        if (!aac) {
            // The bitrate is copied first because ClearMediaType invalidates `music`; above 320
            // kbps only the log text changes.
            const unsigned kbps = music.bitrate;
            xfile.ClearMediaType();  // `music` is gone from here on
            reason = XFILE_ERROR_UNSUPPORTED_MUSIC_TYPE;
            if (kbps > 320) {
                ZYN_TRACE(TRACE_WARNING,
                          "M4A file skipped, most likely ALAC (Apple Lossless). Invalid type %d and/or sub-type %d or "
                          "sbr %d for file %s",
                          objectType, audioType, sbr ? 1 : 0, display.c_str());
            } else {
                ZYN_TRACE(TRACE_WARNING, "M4A file skipped. Invalid type %d and/or sub-type %d or sbr %d for file %s",
                          objectType, audioType, sbr ? 1 : 0, display.c_str());
            }
            return false;
        }
    } else if (sbr || !aac) {
        xfile.ClearMediaType();
        ZYN_TRACE(TRACE_WARNING, "MP4 file skipped. Invalid type %d and/or sub-type %d or sbr %d for file %s",
                  objectType, audioType, sbr ? 1 : 0, display.c_str());
        reason = XFILE_ERROR_UNSUPPORTED_MUSIC_TYPE;
        return false;
    }

    // Each field is set only when its item is found, so an absent item leaves whatever value the
    // field already had.
    std::string text;
    if (file.ItemText("\xA9nam", text))
        music.name = text;
    // The literal is split because a hex escape swallows every following hex digit: "\xA9alb"
    // would read as one escape \xA9a.
    if (file.ItemText("\xA9"
                      "alb",
                      text))
        music.album = text;
    if (file.ItemText("\xA9"
                      "ART",
                      text))
        music.artist = text;
    if (file.ItemText("aART", text))
        music.albumartist = text;
    if (file.ItemText("\xA9wrt", text))
        music.composer = text;
    if (file.Genre(text))
        music.genre = text;
    if (file.ItemText("\xA9"
                      "cmt",
                      text))
        music.comment = text;
    if (file.ItemText("\xA9"
                      "day",
                      text))
        music.year = LeadingYear(text);
    uint64_t number = 0;
    // The integer is cut to its low 16 bits for the field.
    if (file.ItemInteger("tmpo", number))
        music.bpm = static_cast<uint16_t>(number);
    // position and count are reused for the disc pair; a zero count leaves the earlier count field
    // as it was.
    uint16_t position = 0, count = 0;
    if (file.ItemPair("trkn", position, count)) {
        music.tracknumber = position;
        if (count != 0)
            music.trackcount = count;
    }
    if (file.ItemPair("disk", position, count)) {
        music.discnumber = position;
        if (count != 0)
            music.disccount = count;
    }
    if (file.ItemInteger("cpil", number))
        music.compilation = static_cast<uint8_t>(number);

    // With no configuration loaded, M4A files default to transcoding.
    const bool transcodeM4a = TheConfig == nullptr || TheConfig->_transcodeM4a;
    music.transcodingtype = (xfile.fileType == FILETYPE_ALAC || (xfile.fileType == FILETYPE_M4A && transcodeM4a))
                                ? XFILE_TRANSCODING_EXPECTED
                                : XFILE_RAW_FORMAT_ONLY;
    xfile.usage = file.CoverArtCount() != 0 ? XFILE_USAGE_M4A_ALBUM_ART : XFILE_USAGE_NONE;
    music.albumartstartpos = 0;
    music.albumartsize = 0;
    // The art's byte range is recorded only for files served raw; transcoded ones keep zeros even
    // with cover art.
    if (xfile.usage == XFILE_USAGE_M4A_ALBUM_ART && music.transcodingtype != XFILE_TRANSCODING_EXPECTED) {
        unsigned where = 0, size = 0;
        GetAlbumArtPosition(&file, where, size);
        music.albumartstartpos = where;
        music.albumartsize = size;
    }

    // musiclength is the mdat box's END offset, not its length: the hash (the track's identity)
    // covers that many bytes from the start of the box, clipped at the end of the file.
    uint64_t start = 0, end = 0;
    // Both values are cut to 32 bits when stored.
    GetMdatAtomPosition(&file, start, end);
    music.musicstart = static_cast<uint32_t>(start);
    music.musiclength = static_cast<uint32_t>(end);

    CompleteMusicInfo(xfile);
    // The hash reads through the same open file the box reader parsed, using its size for the
    // clipping.
    return HashMusicRange(xfile, file.OpenFile(), file.FileSize(), path, reason);
}
