/*
 * Builds and copies scanned file records and keeps the rule that a record holds at most one of the
 * music, photo and video parts. Assignment replaces the target's part with a copy of the source's
 * part, and the part accessors use GetMediaType's count of set parts.
 */
#include "config/XFile.h"

#include <utility>

#include "base/Trace.h"

XFile::XFile() : ZynXml("XFile") {}

// Inside the initialiser expressions the names refer to the parameters, which shadow the members,
// so size(isFolder ? 0 : size) tests the isFolder argument and reads the size argument.
XFile::XFile(std::vector<std::string> displayPath, std::string displayName, int64_t dateCreated, int64_t dateModified,
             uint32_t size, bool isFolder)
    : ZynXml("XFile"),
      displayPath(std::move(displayPath)),
      displayName(std::move(displayName)),
      isFolder(isFolder),
      size(isFolder ? 0 : size),
      dateCreated(static_cast<uint32_t>(dateCreated)),
      dateModified(static_cast<uint32_t>(dateModified)),
      fileType(isFolder ? FILETYPE_FOLDER : FILETYPE_UNKNOWN) {}

XFile& XFile::operator=(const XFile& other) {
    // Without this guard, ClearMediaType below would delete this record's parts before they could
    // be copied from other, which is the same object.
    if (this == &other) {
        return *this;
    }
    id = other.id;
    displayPath = other.displayPath;
    displayName = other.displayName;
    isFolder = other.isFolder;
    size = other.size;
    dateCreated = other.dateCreated;
    dateModified = other.dateModified;
    fileType = other.fileType;
    usage = other.usage;

    // The parts are dropped first, so the target ends with only what the switch copies, whatever
    // it held before.
    ClearMediaType();
    // Each case dereferences other's part only after GetMediaType has found that exact pointer set
    // and no other, so none of these dereferences meets a null pointer.
    switch (other.GetMediaType()) {
        case XMEDIA_TYPE_MUSIC:
            music = std::make_unique<XMusic>(*other.music);
            break;
        case XMEDIA_TYPE_PHOTO:
            photo = std::make_unique<XPhoto>(*other.photo);
            break;
        case XMEDIA_TYPE_VIDEO:
            video = std::make_unique<XVideo>(*other.video);
            break;
        default:
            break;
    }
    return *this;
}

XFile::~XFile() = default;

XMediaType XFile::GetMediaType() const {
    // Counts the set parts: music alone gives 1 (XMEDIA_TYPE_MUSIC), while music and photo
    // together give 2 (XMEDIA_TYPE_INVALID).
    const int parts = (music ? 1 : 0) + (photo ? 1 : 0) + (video ? 1 : 0);
    if (parts == 0) {
        return XMEDIA_TYPE_NONE;
    }
    if (parts > 1) {
        TRACE_ASSERT(false);
        return XMEDIA_TYPE_INVALID;
    }
    if (music) {
        return XMEDIA_TYPE_MUSIC;
    }
    // Exactly one part is set at this point, so a record without a photo part has a video part.
    return photo ? XMEDIA_TYPE_PHOTO : XMEDIA_TYPE_VIDEO;
}

bool XFile::SetMediaType() {
    if (music || photo || video) {
        return false;
    }
    // This method never creates a photo or video part.
    music = std::make_unique<XMusic>();
    return true;
}

void XFile::ClearMediaType() {
    music.reset();
    photo.reset();
    video.reset();
}

XMusic& XFile::Music() {
    // No check is made for a photo or video part here; if one is set, adding the music part makes
    // GetMediaType report XMEDIA_TYPE_INVALID.
    if (!music) {
        TRACE_ASSERT(music);
        ZYN_TRACE(TRACE_ERROR, "Potential coding error, SetMediaType() must be called first");
        music = std::make_unique<XMusic>();
    }
    return *music;
}

const XMusic& XFile::Music() const {
    if (!music) {
        TRACE_ASSERT(music);
        ZYN_TRACE(TRACE_ERROR, "SERIOUS ERROR. SetMediaType() must be called first");
        // A caller that breaks the rule still gets a valid record rather than a crash.
        static const XMusic kNoMusic;
        return kNoMusic;
    }
    return *music;
}
