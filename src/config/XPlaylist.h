// A playlist and one of its entries.
#pragma once

#include <cstdint>
#include <string>

#include "config/ZynXml.h"

// The kind of a playlist collection, as the library database keeps it. The only kind the system
// uses is the playlists imported from a media player's library.
enum XCollectionType : int {
    XCOLLECTION_TYPE_PLAYER_PLAYLIST = 257,
};

class XPlaylist : public ZynXml {
public:
    static constexpr int kSoapType = 92;

    XPlaylist();
    XPlaylist(const XPlaylist&) = default;
    XPlaylist& operator=(const XPlaylist&) = default;
    ~XPlaylist() override;

    virtual int soap_type() const { return kSoapType; }

    uint32_t id = 0;
    std::string name;
    int32_t collectionType = XCOLLECTION_TYPE_PLAYER_PLAYLIST;
};

class XPlaylistItem : public ZynXml {
public:
    static constexpr int kSoapType = 94;

    XPlaylistItem();
    XPlaylistItem(const XPlaylistItem&) = default;
    XPlaylistItem& operator=(const XPlaylistItem&) = default;
    ~XPlaylistItem() override;

    virtual int soap_type() const { return kSoapType; }

    uint32_t id = 0;
    uint32_t playlistId = 0;
    uint32_t fileId = 0;
};
