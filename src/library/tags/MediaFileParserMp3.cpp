// The MP3 reader: one open file, read once (Mp3File): the ID3v2 texts exactly as stored come from
// our walker, the ID3v1 tag from TagLib, the stream facts from the first MPEG frames, and the
// audio hash from the same open file.
#include <climits>
#include <cstdlib>

#include "base/Trace.h"
#include "base/ZynNativePath.h"
#include "library/tags/GenreTable.h"
#include "library/tags/MediaFileParser.h"
#include "library/tags/Mp3File.h"
#include "library/tags/Mp3Rules.h"

namespace {

// Files shorter than this hold no music worth reading.
constexpr uint64_t kSmallestFile = 128;

// The owners of the store's private frames.
constexpr const char* kStoreLabelCode = "Vantor/StoreLabelCode";
constexpr const char* kStoreId = "Vantor/StoreId";
constexpr const char* kPromoId = "Vantor/PromoId";

// The ID3v2 text of a frame; false when the frame is absent. A frame that cannot be read (too
// large, encrypted, compressed beyond its bound) counts as present and empty.
bool Text(const Id3v2Walker& walker, const char* id, std::string& out) {
    out.clear();
    const Id3v2Walker::Frame* frame = walker.Find(id);
    if (frame == nullptr) {
        return false;
    }
    if (frame->readable) {
        walker.Text(id, out);
    }
    return true;
}

// The ID3v2 text when it is not empty, else the ID3v1 text (which may be empty too).
bool TextOr(const Id3v2Walker& walker, const char* id, const std::string& fallback, std::string& out) {
    bool present = Text(walker, id, out);
    if (out.empty() && !fallback.empty()) {
        out = fallback;
        return true;
    }
    return present;
}

// A decimal number that must fit the 16-bit field.
bool SmallNumber(const std::string& text, uint16_t& value) {
    long number = std::strtol(text.c_str(), nullptr, 10);
    if (number < 0 || number > 0xFFFF) {
        return false;
    }
    value = static_cast<uint16_t>(number);
    return true;
}

// "n/m": the count is m, or 0 without "/"; the number is n when it is not negative.
void NumberAndCount(const std::string& text, uint16_t& number, uint16_t& count) {
    size_t slash = text.find('/');
    uint16_t value = 0;
    count = (slash != std::string::npos && SmallNumber(text.substr(slash + 1), value)) ? value : 0;
    if (SmallNumber(text, value)) {
        number = value;
    }
}

}  // namespace
std::string Mp3Rules::GenreOfContentType(const std::string& text) {
    size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
        ++digits;
    }
    unsigned long index = 0;
    std::string rest;
    if (!text.empty() && digits == text.size()) {
        index = digits > 9 ? ULONG_MAX : std::strtoul(text.c_str(), nullptr, 10);
    } else if (text.size() > 2 && text[0] == '(') {
        size_t close = 1;
        while (close < text.size() && text[close] >= '0' && text[close] <= '9') {
            ++close;
        }
        if (close == 1 || close >= text.size() || text[close] != ')') {
            return text;
        }
        index = close - 1 > 9 ? ULONG_MAX : std::strtoul(text.c_str() + 1, nullptr, 10);
        rest = text.substr(close + 1);
    } else {
        return text;
    }
    if (index < GenreTable::kCount) {
        return GenreTable::Name(static_cast<unsigned>(index));
    }
    if (index < 255) {
        return rest.size() > 1 ? rest : text;
    }
    return text;
}

bool Mp3Rules::AudioRange(uint64_t fileSize, uint64_t prepended, uint64_t appended, uint32_t& start, uint32_t& length) {
    if (prepended + appended >= fileSize) {
        return false;
    }
    start = static_cast<uint32_t>(prepended);
    length = static_cast<uint32_t>(fileSize - prepended - appended);
    return true;
}

bool MediaFileParser::ParseMp3(XFile& xfile, const ZynFilePath& path, XFileErrorReason& reason) {
    TRACE_ASSERT(xfile.fileType == FILETYPE_MP3);
    const std::string display = ZynNativePath::Display(path);

    Mp3File file({kStoreLabelCode, kStoreId, kPromoId});
    const Mp3File::Result opened = file.Open(path, display);
    if (opened == Mp3File::Result::Ok && !file.Walker().Problem().empty()) {
        // A damaged tag costs only what it damages: the frames before the damage are kept.
        ZYN_TRACE(TRACE_WARNING, "MP3 warning. ID3v2 tag read only in part (%s) in file: %s",
                  file.Walker().Problem().c_str(), display.c_str());
    }
    MpegAudioInfo audio;
    if (opened != Mp3File::Result::Ok || file.FileSize() < kSmallestFile || !file.Audio(audio)) {
        ZYN_TRACE(TRACE_WARNING, "%s is not uploaded: no MP3 audio can be read in it (the file is damaged or is not an MP3)",
                  display.c_str());
        reason = XFILE_ERROR_INVALID_MP3;
        return false;
    }
    const Id3v2Walker& walker = file.Walker();
    const Id3v1Fields& v1 = file.Id3v1();

    TRACE_ASSERT((xfile.GetMediaType() != XMEDIA_TYPE_MUSIC));
    xfile.SetMediaType();
    XMusic& music = xfile.Music();
    music.channels = audio.channels;
    music.samplerate = audio.sampleRate;
    music.stoptime = audio.lengthMs;
    if (music.stoptime == 0) {
        ZYN_TRACE(TRACE_WARNING, "MP3 error. No music in file: %s", display.c_str());
        reason = XFILE_ERROR_NO_MUSIC;
        return false;
    }
    music.bitrate = static_cast<uint16_t>(std::min<uint32_t>(audio.bitRateKbps, UINT16_MAX));

    std::string text;
    if (TextOr(walker, "TIT2", v1.title, text)) {
        music.name = text;
    }
    if (TextOr(walker, "TALB", v1.album, text)) {
        music.album = text;
    }
    text.clear();
    for (const char* id : {"TPE1", "TPE2", "TPE3", "TCOM"}) {
        if (Text(walker, id, text)) {
            break;
        }
    }
    if (text.empty()) {
        text = v1.artist;
    }
    if (!text.empty()) {
        music.artist = text;
    }
    if (Text(walker, "TPE2", text)) {
        music.albumartist = text;
    }
    if (Text(walker, "TCOM", text)) {
        music.composer = text;
    }
    text.clear();
    walker.Comment(text);
    if (text.empty()) {
        text = v1.comment;
    }
    if (!text.empty()) {
        music.comment = text;
    }
    if (Text(walker, "TCON", text) && !text.empty()) {
        music.genre = Mp3Rules::GenreOfContentType(text);
    } else if (v1.genre >= 0 && static_cast<unsigned>(v1.genre) < GenreTable::kCount) {
        music.genre = GenreTable::Name(static_cast<unsigned>(v1.genre));
    }
    // The year: a TYER text that is not empty, else a TDRC one, else the ID3v1 year (an empty
    // ID3v2 text gives way to ID3v1, as titles do).
    uint16_t number = 0;
    if ((Text(walker, "TYER", text) && !text.empty()) || (Text(walker, "TDRC", text) && !text.empty())) {
        if (SmallNumber(text, number)) {
            music.year = number;
        }
    } else {
        music.year = v1.year;
    }
    if (Text(walker, "TRCK", text)) {
        NumberAndCount(text, music.tracknumber, music.trackcount);
    } else {
        music.tracknumber = v1.track;
    }
    if (Text(walker, "TPOS", text)) {
        NumberAndCount(text, music.discnumber, music.disccount);
    }
    if (Text(walker, "TBPM", text) && SmallNumber(text, number)) {
        music.bpm = number;
    }
    music.compilation = walker.Compilation() ? 1 : 0;

    xfile.usage = walker.HasPicture() ? XFILE_USAGE_ID3_ALBUM_ART : XFILE_USAGE_NONE;
    music.albumartstartpos = 0;
    music.albumartsize = 0;
    if (xfile.usage == XFILE_USAGE_ID3_ALBUM_ART && !walker.Unsynchronised()) {
        for (int type : {3, 0, 4}) {
            Id3v2Walker::Picture picture;
            if (walker.FindPicture(static_cast<uint8_t>(type), picture) && picture.size != 0) {
                music.albumartsize = picture.size;
                music.albumartstartpos =
                    picture.fileOffset <= 0xFFFFFFFFull ? static_cast<uint32_t>(picture.fileOffset) : 0;
                break;
            }
        }
    }

    music.transcodingtype = XFILE_TRANSCODING_EXPECTED;
    CompleteMusicInfo(xfile);

    const auto privateText = [&walker](const char* owner) {
        std::string data;
        if (!walker.PrivateData(owner, data)) {
            return std::string();
        }
        return ZynUtf8String(ZynLatin1String(data.data(), static_cast<int>(data.size()))).str();
    };
    music.labelcode = privateText(kStoreLabelCode);
    const std::string storeId = privateText(kStoreId);
    const std::string promoId = storeId.empty() ? privateText(kPromoId) : std::string();
    if (!storeId.empty()) {
        music.storeType = XFILE_STORE_PURCHASED_FILE;
        music.md5hash = storeId;
    } else if (!promoId.empty()) {
        music.storeType = XFILE_STORE_PROMO_FILE;
        music.md5hash = promoId;
    } else {
        if (!Mp3Rules::AudioRange(file.FileSize(), file.PrependedBytes(), file.AppendedBytes(), music.musicstart,
                                  music.musiclength)) {
            ZYN_TRACE(TRACE_WARNING, "MP3 error. No music in file: %s", display.c_str());
            reason = XFILE_ERROR_NO_MUSIC;
            return false;
        }
        if (!file.Hash(music.musicstart, music.musiclength, music.md5hash)) {
            ZYN_TRACE(TRACE_WARNING, "Audio hash could not be computed for %s", display.c_str());
            music.md5hash.clear();
            reason = XFILE_ERROR_NO_MUSIC;
            return false;
        }
    }
    return true;
}
