// The music part of a scanned file: audio properties, tags and upload state.
#pragma once

#include <cstdint>
#include <string>

#include "config/SchemaEnumerations.h"
#include "config/ZynXml.h"

class XMusic : public ZynXml {
public:
    static constexpr int kSoapType = 41;

    XMusic();
    XMusic(const XMusic&) = default;             // member-wise, album art included
    XMusic& operator=(const XMusic&) = default;  // member-wise, album art included
    ~XMusic() override;

    virtual int soap_type() const { return kSoapType; }

    // A copy of the album-art bytes.
    std::string GetAlbumArt() const { return albumArt; }

    XFileTranscoding transcodingtype = XFILE_NO_TRANSCODING;
    uint16_t channels = 2;
    uint8_t kind = 2;
    std::string name;  // title tag
    std::string album;
    std::string artist;
    std::string albumartist;
    std::string composer;
    std::string comment;
    std::string genre;
    uint16_t year = 0;
    uint32_t time = 0;       // duration in milliseconds
    uint32_t starttime = 0;  // start of the track within the file, ms; 0 for a whole file
    uint32_t stoptime = 0;   // end of the track within the file, ms; the duration for a whole file
    uint16_t trackcount = 0;
    uint16_t tracknumber = 0;
    uint16_t disccount = 0;
    uint16_t discnumber = 0;
    uint8_t compilation = 0;
    uint16_t bitrate = 0;
    uint32_t samplerate = 0;  // Hz
    uint16_t bpm = 0;
    uint32_t albumartstartpos = 0;  // byte position of the embedded picture in the file
    uint32_t albumartsize = 0;      // byte size of the embedded picture
    uint32_t musicstart = 0;        // byte offset of the audio data in the file
    uint32_t musiclength = 0;       // byte length of the audio data, the stretch md5hash covers
    std::string md5hash;            // MD5 of the audio data as text, or the store's id of the file
    std::string serverId;           // the service's id of the track
    std::string pathHash;           // hash text of the file's path
    int32_t rating = 0;
    int32_t playCount = 0;
    uint32_t dateAdded = 0;
    uint32_t datePlayed = 0;
    bool isPodcast = false;
    bool isSelected = false;  // selected for upload
    XFileStoreFileType storeType = XFILE_NOT_STORE_FILE;
    std::string labelcode;
    std::string albumArt;  // picture bytes that the database keeps with the track
};
