// The tag readers: one static reader per audio format fills the music part of a scanned XFile
// from the file's tags and stream headers, or says why the file cannot be taken as music. The
// rules every reader shares (the last common step and the audio hash) live here too, with the
// album-art reader that the upload uses and the picture helpers.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "base/ZynString.h"
#include "config/SchemaEnumerations.h"
#include "config/XFile.h"

// Picture bytes taken from a file's tags, owned by the record.
struct ParsedAlbumArt {
    ParsedAlbumArt() = default;
    ~ParsedAlbumArt() { Clear(); }
    ParsedAlbumArt(const ParsedAlbumArt&) = delete;
    ParsedAlbumArt& operator=(const ParsedAlbumArt&) = delete;

    // Releases the bytes: no data, size 0, not text.
    void Clear() {
        delete[] data;
        data = nullptr;
        size = 0;
        isText = false;
    }

    char* data = nullptr;  // new[]-allocated; null when empty
    unsigned size = 0;     // bytes in data
    bool isText = false;   // true: the base64 text of a Vorbis comment value, not decoded
};

class MediaFileParser {
public:
    // Every reader has one contract. On entry the record holds the scanner's values and no media
    // part. True: the music part exists and is filled. False: `reason` tells why the file is
    // refused (a half-filled music part may remain; the caller discards the record).
    static bool ParseMp3(XFile& xfile, const ZynFilePath& path, XFileErrorReason& reason);
    static bool ParseM4x(XFile& xfile, const ZynFilePath& path, XFileErrorReason& reason);
    static bool ParseSfa(XFile& xfile, const ZynFilePath& path, XFileErrorReason& reason);
    static bool ParseFLAC(XFile& xfile, const ZynFilePath& path, XFileErrorReason& reason);
    static bool ParseOggVorbis(XFile& xfile, const ZynFilePath& path, XFileErrorReason& reason);

    // The embedded picture of the kind that `usage` names (recorded at scan time). True with the
    // bytes in `art`, or true with an empty `art` for a usage that carries no picture; false with
    // an empty `art` when the picture cannot be read. Keeps no shared state: several upload
    // threads call it at once.
    static bool ReadAlbumArt(const ZynFilePath& path, XFileUsage usage, ParsedAlbumArt& art);

    // The last step of every reader: an empty title becomes the file name, the times are
    // completed, channels 0 become 2 and sample rate 0 becomes 44100, and a track number is taken
    // from a file name that starts with two digits when the record has an album but no number.
    static void CompleteMusicInfo(XFile& xfile);

    // MD5 of `length` bytes from `start` (fewer when the file ends first), as 22 characters of
    // base64 without the padding. False, with `out` unchanged, when the file cannot be opened or
    // the range holds no bytes (a start at or past the end, or a length of 0).
    static bool ComputeAudioHash(std::string& out, const ZynFilePath& path, unsigned start, unsigned length);
    // The same over a file that the reader already holds open (`fileSize` its size in bytes).
    static bool ComputeAudioHash(std::string& out, FILE* file, uint64_t fileSize, unsigned start, unsigned length);

    // The audio hash of the music part's [musicstart, musicstart + musiclength) into md5hash. The
    // hash is the track's identity, so a file whose hash cannot be computed is refused: false with
    // the warning "Audio hash could not be computed for %s" and XFILE_ERROR_NO_MUSIC.
    static bool HashMusicRange(XFile& xfile, const ZynFilePath& path, XFileErrorReason& reason);
    // The same over a file that the reader already holds open.
    static bool HashMusicRange(XFile& xfile, FILE* file, uint64_t fileSize, const ZynFilePath& path,
                               XFileErrorReason& reason);
};

// Shrinks a picture into a JPEG thumbnail of at most 256 pixels on its longer side. True with a
// new[]-allocated buffer in `out` and its size in `outSize` only when the thumbnail is smaller
// than the input; otherwise false with `outSize` 0 (the caller keeps the original bytes).
// A decoder warning (a JPEG cut short, corrupt data) fails the decode; the picture library reports
// such warnings only through its one message handler. That handler is the program's
// (zynFreeImageErrorHandler, installed by PeerInit); it calls NoteAlbumArtDecoderMessage for every
// message, which marks the decode running on the calling thread. The decoder installs no handler
// of its own.
bool ReencodeAlbumArt(const void* data, unsigned size, void** out, unsigned* outSize);
void NoteAlbumArtDecoderMessage();
