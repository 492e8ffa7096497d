/*
 * Keeps a lock-guarded map from album and artist pairs to picture URLs. GetUrl looks a pair up,
 * SetUrl adds a pair only once, and both log each outcome at debug level.
 */
#include "engine/AlbumArtUrlCache.h"

#include "base/Trace.h"

bool AlbumArtUrlCache::GetUrl(const std::string& album, const std::string& artist, std::string& url) {
    const char* const name = "AlbumArtUrlCache::GetUrl()";
    // The lock covers both the lookup and the copy into url, so a concurrent SetUrl cannot change
    // the map during the read.
    PThreadMutexLock lock(_mutex);
    // The key is matched exactly, case and spaces included, so "Abbey Road" and "abbey road" are
    // different keys.
    const auto found = _urls.find({album, artist});
    // On a miss, url is not written, so the caller's earlier value stays.
    if (found == _urls.end()) {
        ZYN_TRACE(TRACE_DEBUG, "%s: Not Found album=\"%s\" artist=\"%s\"", name, album.c_str(), artist.c_str());
        return false;
    }
    url = found->second;
    ZYN_TRACE(TRACE_DEBUG, "%s: Found album=\"%s\" artist=\"%s\" url=\"%s\"", name, album.c_str(), artist.c_str(),
              url.c_str());
    return true;
}

bool AlbumArtUrlCache::SetUrl(const std::string& album, const std::string& artist, const std::string& url) {
    const char* const name = "AlbumArtUrlCache::SetUrl()";
    ZYN_TRACE(TRACE_DEBUG, "%s: album=\"%s\" artist=\"%s\" url=%s", name, album.c_str(), artist.c_str(), url.c_str());
    // A song without an album, an artist or art (the service answers no art address) is common
    // and nothing a person can act on: not a warning.
    if (album.empty()) {
        ZYN_TRACE(TRACE_DEBUG, "%s: Empty album", name);
        return false;
    }
    if (artist.empty()) {
        ZYN_TRACE(TRACE_DEBUG, "%s: Empty artist", name);
        return false;
    }
    if (url.empty()) {
        ZYN_TRACE(TRACE_DEBUG, "%s: album=\"%s\" artist=\"%s\" Empty URL", name, album.c_str(), artist.c_str());
        return false;
    }
    // The lock is taken only after the checks, since they read nothing but the arguments.
    PThreadMutexLock lock(_mutex);
    // emplace leaves an existing entry as it is and reports false in .second, which keeps the
    // first URL without a separate find.
    if (!_urls.emplace(std::make_pair(album, artist), url).second) {
        ZYN_TRACE(TRACE_DEBUG, "%s: Already exists", name);
        return false;
    }
    ZYN_TRACE(TRACE_DEBUG, "%s: Stored", name);
    return true;
}
