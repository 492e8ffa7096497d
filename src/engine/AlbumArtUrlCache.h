// The picture URLs that the service returned for earlier uploads, per album and artist key, so
// that one album's picture is sent once. Shared by the music-upload threads; lives as long as the
// music-upload processor and is never stored.
#pragma once

#include <map>
#include <string>
#include <utility>

#include "base/PThreadUtils.h"

class AlbumArtUrlCache {
public:
    virtual ~AlbumArtUrlCache() = default;

    // True with the URL when the album and artist key are known.
    bool GetUrl(const std::string& album, const std::string& artist, std::string& url);
    // Stores the URL of a new album and artist key. False for an empty album, artist or URL, and
    // for a key that is known already (the first URL stays).
    bool SetUrl(const std::string& album, const std::string& artist, const std::string& url);

private:
    PThreadMutex _mutex;
    std::map<std::pair<std::string, std::string>, std::string> _urls;
};
