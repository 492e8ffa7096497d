// The video part of a scanned file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "config/SchemaEnumerations.h"
#include "config/ZynXml.h"

class XVideo : public ZynXml {
public:
    static constexpr int kSoapType = 53;

    XVideo();
    // Member-wise; the chapter-offset list is copied into a list of the target's own.
    XVideo(const XVideo& other);
    XVideo& operator=(const XVideo& other);
    ~XVideo() override;

    virtual int soap_type() const { return kSoapType; }

    XFileTranscoding transcodingtype = XFILE_NO_TRANSCODING;
    std::string title;
    uint32_t dateTaken = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    double aspect_ratio = 0.0;
    uint32_t duration = 0;
    uint32_t bit_rate = 0;
    uint32_t audio_channels = 0;
    uint32_t audio_sample_rate = 0;
    uint32_t num_chapters = 0;
    std::unique_ptr<std::vector<uint32_t>> chapter_offsets;  // optional, owned
};
