// One file or folder found under a scanned root, owning at most one media part.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "config/SchemaEnumerations.h"
#include "config/XMusic.h"
#include "config/XPhoto.h"
#include "config/XVideo.h"
#include "config/ZynXml.h"

// The kind of an XFile's part.
enum XMediaType : int {
    XMEDIA_TYPE_INVALID = -1,  // more than one part: an inconsistent record
    XMEDIA_TYPE_NONE = 0,
    XMEDIA_TYPE_MUSIC = 1,
    XMEDIA_TYPE_PHOTO = 2,
    XMEDIA_TYPE_VIDEO = 4,
};

class XFile : public ZynXml {
public:
    static constexpr int kSoapType = 63;

    // Defaults: untyped (FILETYPE_INVALID), no part.
    XFile();
    // A scanned entry. The times keep their low 32 bits; a folder gets size 0 and FILETYPE_FOLDER,
    // a file keeps its size and gets FILETYPE_UNKNOWN until a file-type reader refines it.
    XFile(std::vector<std::string> displayPath, std::string displayName, int64_t dateCreated, int64_t dateModified,
          uint32_t size, bool isFolder);
    XFile(const XFile&) = delete;
    // Copies every field but the element name, drops the target's parts and copies the one part
    // that the source's GetMediaType names (none for an inconsistent source).
    XFile& operator=(const XFile& other);
    ~XFile() override;

    virtual int soap_type() const { return kSoapType; }

    // The kind of the part: none, music, photo or video; XMEDIA_TYPE_INVALID (with an assertion
    // line) when the record has more than one part.
    XMediaType GetMediaType() const;
    // Gives a record without a part a new default music part (true); a record with a part is left
    // as it is (false).
    bool SetMediaType();
    // Deletes every part.
    void ClearMediaType();

    // The music part. Without one, logs two error lines and gives the record a default part.
    XMusic& Music();
    // The music part. Without one, logs two error lines and returns a shared default part.
    const XMusic& Music() const;

    uint32_t id = 0;  // row id in the library database
    std::vector<std::string> displayPath;
    std::string displayName;
    bool isFolder = false;
    uint32_t size = 0;  // bytes; 0 for a folder
    uint32_t dateCreated = 0;
    uint32_t dateModified = 0;
    XFileType fileType = FILETYPE_INVALID;
    XFileUsage usage = XFILE_USAGE_NONE;  // where an audio file's album art is read from
    std::unique_ptr<XMusic> music;
    std::unique_ptr<XPhoto> photo;
    std::unique_ptr<XVideo> video;
};
