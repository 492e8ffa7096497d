/*
 * Maps a stored MusicFilesSharing value to its Kind. kFolders and kMusicFolder both become
 * Kind::kFolders, and any value outside 0 to 4 logs, asserts and yields Kind::kUnknown.
 */
#include "ui/common/MusicSources.h"

#include "base/Trace.h"

MusicSources::Kind MusicSources::KindOf(int source) {
    switch (source) {
        case kFolders:
        case kMusicFolder:
            return Kind::kFolders;
        case kAppleLibrary:
            return Kind::kAppleLibrary;
        case kRhythmbox:
            return Kind::kRhythmbox;
        case kNone:
            return Kind::kNone;
        default:
            ZYN_TRACE(TRACE_ERROR, "Unknown music sharing type %i.", source);
            TRACE_ASSERT(false);
            return Kind::kUnknown;
    }
}
