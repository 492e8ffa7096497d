// The fake's online library as uploads fill it: a finished upload's track comes after everything
// listed (its update value one above the highest, also of tracks a test put there directly), and a
// track uploaded again takes the place of the one of its id; a folder offered as the library.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "FakeLibrary.h"
#include "OnlineLibrary.h"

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

// A folder offered as the online library (the fake's --offer-folder): every MP3 below it in path
// order, its tags from the path and its bytes as the audio; other files are left out.
TEST(FakeLibraryTest, AnOfferedFolderIsTheOnlineLibraryWithTagsFromThePaths) {
    const std::filesystem::path music =
        std::filesystem::path(::testing::TempDir()) / ("offered-" + std::to_string(::getpid()));
    std::filesystem::remove_all(music);
    const auto put = [&](const std::string& relative, const std::string& bytes) {
        std::filesystem::create_directories((music / relative).parent_path());
        std::ofstream(music / relative, std::ios::binary) << bytes;
    };
    put("Ana Ruiz/First Songs/02 - Second Wind.mp3", "second");
    put("Ana Ruiz/First Songs/01 - Morning Light.mp3", "first");
    put("Loose Song.mp3", "loose");
    put("Ana Ruiz/First Songs/cover.jpg", "not a song");
    fakeservice::FakeLibrary library;
    ASSERT_EQ(3, fakeservice::OfferFolder(library, music.string()));
    ASSERT_EQ(3u, library.onlineTracks.size());
    const auto& first = library.onlineTracks[0].info;
    EXPECT_EQ("offered-1", first.id());
    EXPECT_EQ("Morning Light", first.title());
    EXPECT_EQ("Ana Ruiz", first.artist());
    EXPECT_EQ("First Songs", first.album());
    EXPECT_EQ(1, first.track_number());
    EXPECT_EQ(5, first.track_size());
    EXPECT_EQ("first", library.downloadTracks.at("offered-1"));
    EXPECT_EQ("Second Wind", library.onlineTracks[1].info.title());
    const auto& loose = library.onlineTracks[2].info;
    EXPECT_EQ("Loose Song", loose.title());
    EXPECT_FALSE(loose.has_artist());
    EXPECT_FALSE(loose.has_album());
    EXPECT_FALSE(loose.has_track_number());
    EXPECT_EQ(-1, fakeservice::OfferFolder(library, (music / "missing").string()));
    std::filesystem::remove_all(music);
}

}  // namespace
