// The fake's online library as uploads fill it: a finished upload's track comes after everything
// listed (its update value one above the highest, also of tracks a test put there directly), and a
// track uploaded again takes the place of the one of its id.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "FakeLibrary.h"

namespace {

fakeservice::FakeOnlineTrack Track(const std::string& id, int64_t updated = 1) {
    fakeservice::FakeOnlineTrack track;
    track.info.set_id(id);
    track.updated = updated;
    return track;
}

std::vector<std::pair<std::string, int64_t>> Listed(const fakeservice::FakeLibrary& library) {
    std::vector<std::pair<std::string, int64_t>> listed;
    for (const fakeservice::FakeOnlineTrack& track : library.onlineTracks) {
        listed.emplace_back(track.info.id(), track.updated);
    }
    return listed;
}

TEST(FakeLibraryTest, UploadedTracksComeAfterEverythingListedAndReplaceTheirOwnId) {
    fakeservice::FakeLibrary library;
    library.onlineTracks = {Track("seeded-a", 7), Track("seeded-b", 3)};
    library.AppendOnlineTrack(Track("up-1"));
    library.onlineTracks.push_back(Track("seeded-c", 20));  // a test adds one directly
    library.AppendOnlineTrack(Track("up-2"));
    library.AppendOnlineTrack(Track("up-1"));  // uploaded again
    EXPECT_EQ((std::vector<std::pair<std::string, int64_t>>{
                  {"seeded-a", 7}, {"seeded-b", 3}, {"seeded-c", 20}, {"up-2", 21}, {"up-1", 22}}),
              Listed(library));
    library.onlineTracks.clear();  // a test starts over
    library.AppendOnlineTrack(Track("up-3"));
    EXPECT_EQ((std::vector<std::pair<std::string, int64_t>>{{"up-3", 1}}), Listed(library));
}

}  // namespace
