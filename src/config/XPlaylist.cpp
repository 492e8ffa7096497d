/*
 * Sets the element names of playlist and playlist-entry records; both destructors are defaulted.
 */
#include "config/XPlaylist.h"

XPlaylist::XPlaylist() : ZynXml("XPlaylist") {}

XPlaylist::~XPlaylist() = default;

XPlaylistItem::XPlaylistItem() : ZynXml("XPlaylistItem") {}

XPlaylistItem::~XPlaylistItem() = default;
