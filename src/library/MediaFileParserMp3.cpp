// The MP3 reader: the ID3 library gives the MPEG header, the ID3v1 tag and the 2.2 and 2.3 frames;
// our walker checks every ID3v2 tag first and gives the 2.4 frames, the compilation flag and the
// picture positions.
#include <climits>
#include <cstdlib>
#include <memory>

#include <id3/misc_support.h>
#include <id3/tag.h>

#include "base/Trace.h"
#include "base/ZynNativePath.h"
#include "library/GenreTable.h"
#include "library/Id3Support.h"
#include "library/Id3v2Walker.h"
#include "library/MediaFileParser.h"
#include "library/Mp3Rules.h"

namespace {

// One view over both readers: the frames of a tag that the walker reads alone come from it, the
// rest from the ID3 library (which also holds what an ID3v1 tag says).
class Mp3Tags {
public:
    // Keeps references only, so the tag and the walker must outlive the view; in ParseMp3 both
    // belong to the open file.
    Mp3Tags(const ID3_Tag& tag, const Id3v2Walker& walker) : _tag(tag), _walker(walker) {}

    // The frame's text; false when the frame is absent. A frame that is too large to read counts
    // as present and empty.
    bool Text(const char* id, ID3_FrameID libraryId, std::string& out) const {
        out.clear();
        const Id3v2Walker::Frame* frame = _walker.Find(id);
        // A frame the walker found but marked unreadable stops here with an empty text, so the
        // library is not asked for that id even when it holds it.
        if (frame != nullptr && !frame->readable) {
            return true;
        }
        // When the walker reads frames itself and has this id, its answer stands, including false;
        // the library is asked only for ids the walker lacks or when it does not read frames.
        if (_walker.ReadsFramesItself() && frame != nullptr) {
            return _walker.Text(id, out);
        }
        const ID3_Frame* libraryFrame = _tag.Find(libraryId);
        if (libraryFrame == nullptr) {
            return false;
        }
        ZynUtf8String text;
        ID3_GetStringUtf8(libraryFrame, ID3FN_TEXT, text);
        // A library frame counts as present whatever its text turns out to be.
        out = text.str();
        return true;
    }

    void Artist(std::string& out) const {
        // The first of these ids the walker holds decides the artist, in this order: a tag with
        // TPE2 and TCOM but no TPE1 takes TPE2.
        static const std::pair<const char*, ID3_FrameID> kOrder[] = {
            {"TPE1", ID3FID_LEADARTIST}, {"TPE2", ID3FID_BAND}, {"TPE3", ID3FID_CONDUCTOR}, {"TCOM", ID3FID_COMPOSER}};
        out.clear();
        if (_walker.ReadsFramesItself()) {
            for (const auto& [id, libraryId] : kOrder) {
                if (_walker.Find(id) != nullptr) {
                    // Find also returns unreadable frames; Text then leaves an empty artist, and
                    // the loop still stops, so later ids are not tried.
                    Text(id, libraryId, out);
                    return;
                }
            }
        }
        // Reached when the walker does not read frames itself or holds none of the four ids.
        ZynUtf8String text;
        ID3_GetArtist(_tag, text);
        out = text.str();
    }

    void Comment(std::string& out) const {
        out.clear();
        // Without a COMM described "COMM" or one with an empty description, the library's comment
        // is used.
        if (_walker.ReadsFramesItself() && _walker.Comment(out)) {
            return;
        }
        ZynUtf8String text;
        ID3_GetComment(_tag, text);
        out = text.str();
    }

    std::string Private(const char* owner) const {
        std::string data;
        if (_walker.ReadsFramesItself() && _walker.PrivateData(owner, data)) {
            // The raw PRIV bytes are taken as Latin-1 text and turned into UTF-8.
            return ZynUtf8String(ZynLatin1String(data.data(), static_cast<int>(data.size()))).str();
        }
        ZynUtf8String text;
        ID3_GetPrivateFrameText(_tag, owner, text);
        return text.str();
    }

    bool HasPicture() const {
        // The library's picture check counts only when the walker does not read frames itself.
        return _walker.HasPicture() || (!_walker.ReadsFramesItself() && ID3_HasPicture(&_tag));
    }

private:
    const ID3_Tag& _tag;
    const Id3v2Walker& _walker;
};

// A decimal number that must fit the 16-bit field.
bool SmallNumber(const std::string& text, uint16_t& value) {
    // Only the leading number is read: "2005-03-01" gives 2005 and "abc" gives 0 and still
    // succeeds. Values below 0 or above 65535, including strtol's clamped result on overflow, are
    // refused and leave `value` unchanged.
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
    // The count is parsed from the text after the first slash; a missing or out-of-range count
    // becomes 0.
    count = (slash != std::string::npos && SmallNumber(text.substr(slash + 1), value)) ? value : 0;
    // strtol stops at the slash: "3/12" gives number 3 and count 12, "3" gives 3 and 0, and "-1/5"
    // gives count 5 and leaves the number as it was.
    if (SmallNumber(text, value)) {
        number = value;
    }
}

}  // namespace

std::string Mp3Rules::GenreOfContentType(const std::string& text) {
    // Counts leading digits to tell three forms apart: digits only, "(n)" followed by text, or
    // anything else, which comes back unchanged.
    size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
        ++digits;
    }
    unsigned long index = 0;
    std::string rest;
    if (!text.empty() && digits == text.size()) {
        // More than nine digits become ULONG_MAX, which keeps strtoul from overflowing and sends
        // the text back unchanged.
        index = digits > 9 ? ULONG_MAX : std::strtoul(text.c_str(), nullptr, 10);
    } else if (text.size() > 2 && text[0] == '(') {
        size_t close = 1;
        while (close < text.size() && text[close] >= '0' && text[close] <= '9') {
            ++close;
        }
        // The '(' must be followed by at least one digit and then ')': "()", "(12" and "(1a)" come
        // back unchanged.
        if (close == 1 || close >= text.size() || text[close] != ')') {
            return text;
        }
        index = close - 1 > 9 ? ULONG_MAX : std::strtoul(text.c_str() + 1, nullptr, 10);
        rest = text.substr(close + 1);
    } else {
        return text;
    }
    // An index inside the table gives its name and drops any text after ')'.
    if (index < GenreTable::kCount) {
        return GenreTable::Name(static_cast<unsigned>(index));
    }
    // Past the table but below 255, the text after ')' is kept when it has two or more characters,
    // else the raw text; a digits-only text has no such part and comes back unchanged.
    if (index < 255) {
        return rest.size() > 1 ? rest : text;
    }
    return text;
}

bool Mp3Rules::AudioRange(uint64_t fileSize, uint64_t prepended, uint64_t appended, uint32_t& start,
                          uint32_t& length) {
    // The prepended and appended bytes must leave at least one byte: a 1000-byte file with 600
    // before and 400 after has none and fails.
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

    Id3File file;
    switch (file.Open(path, display)) {
    case Id3File::Result::CannotOpen:
        ZYN_TRACE(TRACE_ERROR, "MP3 error. Not tag found: %s", display.c_str());
        reason = XFILE_ERROR_INVALID_MP3;
        return false;
    case Id3File::Result::Malformed:
        ZYN_TRACE(TRACE_WARNING, "MP3 error. Malformed ID3v2 tag (%s) in file: %s",
                  file.Walker().Problem().c_str(), display.c_str());
        reason = XFILE_ERROR_INVALID_MP3;
        return false;
    case Id3File::Result::Ok:
        break;
    }
    const Id3v2Walker& walker = file.Walker();
    const ID3_Tag& tag = file.Tag();

    const Mp3_Headerinfo* header = tag.GetMp3HeaderInfo();
    if (header == nullptr) {
        ZYN_TRACE(TRACE_ERROR, "MP3 error. Not tag found: %s", display.c_str());
        reason = XFILE_ERROR_INVALID_MP3;
        return false;
    }

    TRACE_ASSERT((xfile.GetMediaType() != XMEDIA_TYPE_MUSIC));
    xfile.SetMediaType();
    XMusic& music = xfile.Music();
    music.channels = header->channelmode == MP3CHANNELMODE_SINGLE_CHANNEL ? 1 : 2;
    music.samplerate = header->frequency;
    // A time of 0 gives a stoptime of 0, and the file is refused as having no music.
    music.stoptime = header->time * 1000u;
    if (music.stoptime == 0) {
        ZYN_TRACE(TRACE_WARNING, "MP3 error. No music in file: %s", display.c_str());
        reason = XFILE_ERROR_NO_MUSIC;
        return false;
    }
    // The VBR rate wins when it is nonzero and is divided by 1000: 128000 gives 128.
    music.bitrate = static_cast<uint16_t>((header->vbr_bitrate != 0 ? header->vbr_bitrate
                                                                     : static_cast<uint32_t>(header->bitrate)) /
                                          1000);

    Mp3Tags tags(tag, walker);
    std::string text;
    // Each field is set only when its frame is present; an unreadable frame counts as present and
    // sets an empty value.
    if (tags.Text("TIT2", ID3FID_TITLE, text)) {
        music.name = text;
    }
    if (tags.Text("TALB", ID3FID_ALBUM, text)) {
        music.album = text;
    }
    // Artist always fills `text`, so only a non-empty result replaces the artist.
    tags.Artist(text);
    if (!text.empty()) {
        music.artist = text;
    }
    if (tags.Text("TPE2", ID3FID_BAND, text)) {
        music.albumartist = text;
    }
    if (tags.Text("TCOM", ID3FID_COMPOSER, text)) {
        music.composer = text;
    }
    tags.Comment(text);
    if (!text.empty()) {
        music.comment = text;
    }
    if (tags.Text("TCON", ID3FID_CONTENTTYPE, text)) {
        music.genre = Mp3Rules::GenreOfContentType(text);
    }
    uint16_t number = 0;
    // TYER wins whenever present, even when it is not a number; only without it is the walker's
    // TDRC tried, and "2005-03-01" gives 2005.
    if (tags.Text("TYER", ID3FID_YEAR, text)) {
        if (SmallNumber(text, number)) {
            music.year = number;
        }
    } else if (walker.Text("TDRC", text) && SmallNumber(text, number)) {
        music.year = number;
    }
    if (tags.Text("TRCK", ID3FID_TRACKNUM, text)) {
        NumberAndCount(text, music.tracknumber, music.trackcount);
    }
    if (tags.Text("TPOS", ID3FID_PARTINSET, text)) {
        NumberAndCount(text, music.discnumber, music.disccount);
    }
    if (tags.Text("TBPM", ID3FID_BPM, text) && SmallNumber(text, number)) {
        music.bpm = number;
    }
    // The compilation flag comes from the walker alone.
    music.compilation = walker.Compilation() ? 1 : 0;

    xfile.usage = tags.HasPicture() ? XFILE_USAGE_ID3_ALBUM_ART : XFILE_USAGE_NONE;
    music.albumartstartpos = 0;
    music.albumartsize = 0;
    // In an unsynchronised tag the picture bytes in the file differ from the picture, so no
    // position is looked for, and start and size stay 0.
    if (xfile.usage == XFILE_USAGE_ID3_ALBUM_ART && !walker.Unsynchronised() && !tag.GetUnsync()) {
        unsigned position = 0;
        size_t size = 0;
        // Front cover (3), then other (0), then back cover (4); the first type with a nonzero size
        // wins, and otherwise the size stays 0.
        for (int type : {3, 0, 4}) {
            size = ZynId3::ID3_GetPictureDataOfPicTypeAndStartPosition(walker, type, position);
            if (size != 0) {
                break;
            }
        }
        music.albumartsize = static_cast<uint32_t>(size);
        music.albumartstartpos = position;
    }

    music.transcodingtype = XFILE_TRANSCODING_EXPECTED;
    CompleteMusicInfo(xfile);

    // A store id marks a purchase and becomes the hash; without one a promo id marks a promo file
    // and becomes the hash; without either, the audio bytes are hashed.
    music.labelcode = tags.Private("Vantor/StoreLabelCode");
    std::string storeId = tags.Private("Vantor/StoreId");
    std::string promoId = storeId.empty() ? tags.Private("Vantor/PromoId") : std::string();
    if (!storeId.empty()) {
        music.storeType = XFILE_STORE_PURCHASED_FILE;
        music.md5hash = storeId;
    } else if (!promoId.empty()) {
        music.storeType = XFILE_STORE_PROMO_FILE;
        music.md5hash = promoId;
    } else {
        // The audio lies between the file's prepended bytes and the appended bytes the library
        // counts; musicstart and musiclength tell HashMusicRange what to hash.
        if (!Mp3Rules::AudioRange(file.FileSize(), file.PrependedBytes(), tag.GetAppendedBytes(),
                                  music.musicstart, music.musiclength)) {
            ZYN_TRACE(TRACE_WARNING, "MP3 error. No music in file: %s", display.c_str());
            reason = XFILE_ERROR_NO_MUSIC;
            return false;
        }
        if (!HashMusicRange(xfile, path, reason)) {
            return false;
        }
    }
    return true;
}
