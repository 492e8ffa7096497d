// The photo part of a scanned file.
#pragma once

#include <cstdint>
#include <string>

#include "config/ZynXml.h"

class XPhoto : public ZynXml {
public:
    // The number soap_type returns; it differs from the other record classes' numbers 41, 53, 63,
    // 92 and 94.
    static constexpr int kSoapType = 51;

    XPhoto();
    // Member-wise, element name included, because ZynXml's copy is defaulted too.
    XPhoto(const XPhoto&) = default;
    XPhoto& operator=(const XPhoto&) = default;
    ~XPhoto() override;

    virtual int soap_type() const { return kSoapType; }

    uint32_t colors = 0;
    uint32_t depth = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t horizontalDPI = 0;
    uint32_t verticalDPI = 0;
    uint8_t orientation = 0;
    std::string title;
    std::string subject;
    std::string tags;
    std::string comments;
    std::string author;
    uint32_t dateTaken = 0;
    std::string cameraMaker;
    std::string cameraModel;
    std::string location;
    int32_t latitude = -1;
    int32_t longitude = -1;
};
