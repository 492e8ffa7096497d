/*
 * Copies video parts so that each copy owns its own chapter-offset list. Both copy operations go
 * through CopyList, which clones a present list and leaves an absent one absent.
 */
#include "config/XVideo.h"

namespace {

// A null source gives null; otherwise a new vector with the same offsets is made, so {0, 90000}
// becomes a separate {0, 90000}.
std::unique_ptr<std::vector<uint32_t>> CopyList(const std::unique_ptr<std::vector<uint32_t>>& list) {
    return list ? std::make_unique<std::vector<uint32_t>>(*list) : nullptr;
}

}  // namespace

XVideo::XVideo() : ZynXml("XVideo") {}

XVideo::XVideo(const XVideo& other)
    : ZynXml(other),
      transcodingtype(other.transcodingtype),
      title(other.title),
      dateTaken(other.dateTaken),
      width(other.width),
      height(other.height),
      aspect_ratio(other.aspect_ratio),
      duration(other.duration),
      bit_rate(other.bit_rate),
      audio_channels(other.audio_channels),
      audio_sample_rate(other.audio_sample_rate),
      num_chapters(other.num_chapters),
      chapter_offsets(CopyList(other.chapter_offsets)) {}

XVideo& XVideo::operator=(const XVideo& other) {
    // The copy of the source's list is made before the target's list goes, so assigning a
    // record to itself keeps its list.
    std::unique_ptr<std::vector<uint32_t>> offsets = CopyList(other.chapter_offsets);
    // The base assignment copies xml_message_name, which is XVideo on both sides.
    ZynXml::operator=(other);
    transcodingtype = other.transcodingtype;
    title = other.title;
    dateTaken = other.dateTaken;
    width = other.width;
    height = other.height;
    aspect_ratio = other.aspect_ratio;
    duration = other.duration;
    bit_rate = other.bit_rate;
    audio_channels = other.audio_channels;
    audio_sample_rate = other.audio_sample_rate;
    num_chapters = other.num_chapters;
    // Moving the prepared copy in frees the target's old list only now, after every other field is
    // set.
    chapter_offsets = std::move(offsets);
    return *this;
}

XVideo::~XVideo() = default;
