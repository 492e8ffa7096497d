/*
 * Pins down how XFile records keep at most one media part (music, photo or video), and how the
 * XMusic, XPhoto, XVideo and XPlaylist records copy themselves. Each XFileTest case runs under the
 * log-capturing fixture, so the expected assertions and error lines count exactly and any extra
 * line fails. SetMediaType, ClearMediaType and GetMediaType form a small state machine over the
 * three part pointers, and the Music accessors repair a missing part or fall back to a shared
 * default. The remaining cases cover deep copying on assignment, the constructor for scanned
 * entries, record defaults and type codes.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "base/Trace.h"
#include "config/XFile.h"
#include "config/XMusic.h"
#include "config/XPhoto.h"
#include "config/XPlaylist.h"
#include "config/XVideo.h"

namespace {

using XFileTest = testsupport::LogCaptureTest;

// The exact error text logged when the writable Music() accessor has to create the missing part.
const char kRepairLine[] = "Potential coding error, SetMediaType() must be called first";
// The exact error text logged when the read-only Music() accessor finds no part and cannot create
// one.
const char kReadOnlyLine[] = "SERIOUS ERROR. SetMediaType() must be called first";

TEST_F(XFileTest, MediaTypeStateMachine) {
    XFile file;
    EXPECT_EQ(FILETYPE_INVALID, file.fileType);
    EXPECT_EQ(XMEDIA_TYPE_NONE, file.GetMediaType());

    // With no part set, SetMediaType creates an empty music part and reports true.
    EXPECT_TRUE(file.SetMediaType());
    EXPECT_EQ(XMEDIA_TYPE_MUSIC, file.GetMediaType());
    file.music->name = "kept";
    // A second call refuses and leaves the existing part and its contents alone.
    EXPECT_FALSE(file.SetMediaType());
    EXPECT_EQ("kept", file.music->name);

    // A record with another part refuses too.
    XFile photoFile;
    photoFile.photo = std::make_unique<XPhoto>();
    EXPECT_EQ(XMEDIA_TYPE_PHOTO, photoFile.GetMediaType());
    EXPECT_FALSE(photoFile.SetMediaType());
    EXPECT_EQ(nullptr, photoFile.music);

    // ClearMediaType drops the part, so SetMediaType succeeds again; none of these steps logs
    // anything.
    file.ClearMediaType();
    EXPECT_EQ(XMEDIA_TYPE_NONE, file.GetMediaType());
    EXPECT_EQ(nullptr, file.music);
    EXPECT_TRUE(file.SetMediaType());
    EXPECT_TRUE(log.Lines().empty()) << log.Dump();
}

// Media type is derived from which part pointers are set; two or more are contradictory and each
// query asserts once.
TEST_F(XFileTest, MoreThanOnePartIsInconsistent) {
    XFile file;
    file.video = std::make_unique<XVideo>();
    EXPECT_EQ(XMEDIA_TYPE_VIDEO, file.GetMediaType());
    EXPECT_EQ(0u, log.AssertionCount("false"));

    file.music = std::make_unique<XMusic>();
    EXPECT_EQ(XMEDIA_TYPE_INVALID, file.GetMediaType());
    EXPECT_EQ(1u, log.AssertionCount("false"));

    file.photo = std::make_unique<XPhoto>();
    // The invalid media type compares equal to -1, and the assertion count keeps rising with every
    // call on the bad record.
    EXPECT_EQ(-1, file.GetMediaType());
    EXPECT_EQ(2u, log.AssertionCount("false"));

    file.ClearMediaType();
    EXPECT_EQ(XMEDIA_TYPE_NONE, file.GetMediaType());
}

// The writable accessor never fails: it asserts, logs the repair line, creates the part and
// returns it, so exactly two lines appear.
TEST_F(XFileTest, MusicForChangeRepairsARecordWithoutMusic) {
    XFile file;
    XMusic& music = file.Music();
    EXPECT_EQ(1u, log.AssertionCount("music"));
    EXPECT_EQ(1u, log.Count(TRACE_ERROR, kRepairLine));
    EXPECT_EQ(2u, log.Lines().size()) << log.Dump();
    EXPECT_EQ(XMEDIA_TYPE_MUSIC, file.GetMediaType());
    EXPECT_EQ(file.music.get(), &music);
    EXPECT_EQ(2, music.channels);

    music.name = "Title";
    log.Clear();
    // Once the part exists, the same accessor returns it without logging.
    EXPECT_EQ("Title", file.Music().name);
    EXPECT_TRUE(log.Lines().empty()) << log.Dump();
}

// A const record cannot gain a part, so the read-only accessor logs and returns a default XMusic
// shared by all records.
TEST_F(XFileTest, ReadOnlyMusicWithoutMusicGivesASharedDefault) {
    const XFile file;
    const XMusic& music = file.Music();
    EXPECT_EQ(1u, log.AssertionCount("music"));
    EXPECT_EQ(1u, log.Count(TRACE_ERROR, kReadOnlyLine));
    EXPECT_EQ(2u, log.Lines().size()) << log.Dump();
    EXPECT_EQ(XMEDIA_TYPE_NONE, file.GetMediaType());
    EXPECT_EQ(2, music.channels);
    EXPECT_TRUE(music.name.empty());

    const XFile other;
    // Two different records get the same default object, which is why callers must not treat it as
    // their own.
    EXPECT_EQ(&music, &other.Music());

    XFile withMusic;
    withMusic.SetMediaType();
    log.Clear();
    const XFile& view = withMusic;
    // A const view of a record that has music returns the real part, silently.
    EXPECT_EQ(withMusic.music.get(), &view.Music());
    EXPECT_TRUE(log.Lines().empty()) << log.Dump();
}

// Assignment copies every data field but keeps the target's own xml_message_name.
TEST_F(XFileTest, AssignmentCopiesFieldsAndTheMusicPartDeeply) {
    XFile source(std::vector<std::string>{"Music", "Album"}, "song.mp3", 100, 200, 4096, false);
    source.id = 7;
    source.fileType = FILETYPE_MP3;
    source.usage = XFILE_USAGE_ID3_ALBUM_ART;
    source.SetMediaType();
    source.music->name = "Original";
    source.music->albumArt = std::string("\x89PNG\0\x01", 6);

    XFile target;
    target.photo = std::make_unique<XPhoto>();
    target.xml_message_name = "kept";
    // The target's photo part is replaced, so afterwards only music is set.
    target = source;

    EXPECT_EQ(7u, target.id);
    EXPECT_EQ((std::vector<std::string>{"Music", "Album"}), target.displayPath);
    EXPECT_EQ("song.mp3", target.displayName);
    EXPECT_FALSE(target.isFolder);
    EXPECT_EQ(4096u, target.size);
    EXPECT_EQ(100u, target.dateCreated);
    EXPECT_EQ(200u, target.dateModified);
    EXPECT_EQ(FILETYPE_MP3, target.fileType);
    EXPECT_EQ(XFILE_USAGE_ID3_ALBUM_ART, target.usage);
    EXPECT_EQ("kept", target.xml_message_name);
    EXPECT_EQ(XMEDIA_TYPE_MUSIC, target.GetMediaType());
    EXPECT_EQ(nullptr, target.photo);

    // The music part is a fresh object, and changing it, including its album-art bytes, leaves the
    // source untouched.
    ASSERT_NE(source.music.get(), target.music.get());
    EXPECT_EQ("Original", target.music->name);
    EXPECT_EQ(source.music->GetAlbumArt(), target.music->GetAlbumArt());
    target.music->name = "Changed";
    target.music->albumArt.clear();
    EXPECT_EQ("Original", source.music->name);
    EXPECT_EQ(6u, source.music->albumArt.size());

    // Assigning a record without a part drops the target's part.
    target = XFile();
    // Assigning a default record clears both the part and fileType back to their defaults.
    EXPECT_EQ(XMEDIA_TYPE_NONE, target.GetMediaType());
    EXPECT_EQ(FILETYPE_INVALID, target.fileType);
    EXPECT_TRUE(log.Lines().empty()) << log.Dump();
}

TEST_F(XFileTest, AssignmentCopiesPhotoAndVideoParts) {
    XFile photoSource;
    photoSource.photo = std::make_unique<XPhoto>();
    photoSource.photo->title = "Beach";
    XFile videoSource;
    videoSource.video = std::make_unique<XVideo>();
    // The chapter list is itself owned through a pointer, so the video copy must copy the list
    // too.
    videoSource.video->chapter_offsets = std::make_unique<std::vector<uint32_t>>(std::vector<uint32_t>{1, 2});

    XFile target;
    target.SetMediaType();
    target = photoSource;
    EXPECT_EQ(XMEDIA_TYPE_PHOTO, target.GetMediaType());
    ASSERT_NE(photoSource.photo.get(), target.photo.get());
    EXPECT_EQ("Beach", target.photo->title);

    target = videoSource;
    EXPECT_EQ(XMEDIA_TYPE_VIDEO, target.GetMediaType());
    ASSERT_NE(nullptr, target.video->chapter_offsets);
    // Deep copy holds at the inner level: the list has a new address but the same values.
    EXPECT_NE(videoSource.video->chapter_offsets.get(), target.video->chapter_offsets.get());
    EXPECT_EQ((std::vector<uint32_t>{1, 2}), *target.video->chapter_offsets);
}

// A source holding two parts is treated as having none: the plain fields still copy, and the
// single assertion comes from the source's GetMediaType.
TEST_F(XFileTest, AssignmentFromAnInconsistentRecordCopiesNoPart) {
    XFile source;
    source.music = std::make_unique<XMusic>();
    source.photo = std::make_unique<XPhoto>();
    source.displayName = "two parts";
    XFile target;
    target.SetMediaType();
    target = source;
    EXPECT_EQ("two parts", target.displayName);
    EXPECT_EQ(nullptr, target.music);
    EXPECT_EQ(nullptr, target.photo);
    EXPECT_EQ(nullptr, target.video);
    EXPECT_EQ(1u, log.AssertionCount("false"));
}

// Assigning a record to itself must not drop the part before copying it.
TEST_F(XFileTest, SelfAssignmentKeepsThePart) {
    XFile file;
    file.SetMediaType();
    file.music->name = "Same";
    XFile& alias = file;
    file = alias;
    ASSERT_NE(nullptr, file.music);
    EXPECT_EQ("Same", file.music->name);
}

// The scanned-entry constructor keeps only the low 32 bits of each time, e.g. 2^32 + 7 becomes 7,
// while folders get size 0 and FILETYPE_FOLDER.
TEST(XFileScannedEntryTest, FoldersFilesAndTimes) {
    const struct {
        const char* label;
        int64_t created;
        int64_t modified;
        uint32_t size;
        bool isFolder;
        uint32_t wantCreated;
        uint32_t wantModified;
        uint32_t wantSize;
        XFileType wantType;
    } kCases[] = {
        {"folder", 10, 20, 1234, true, 10, 20, 0, FILETYPE_FOLDER},
        {"file", 10, 20, 1234, false, 10, 20, 1234, FILETYPE_UNKNOWN},
        {"low 32 bits", (int64_t{1} << 32) + 7, (int64_t{1} << 32) + 5, 1, false, 7, 5, 1, FILETYPE_UNKNOWN},
        {"past 2106", int64_t{0x1FFFFFFFF}, -1, 0, false, 0xFFFFFFFF, 0xFFFFFFFF, 0, FILETYPE_UNKNOWN},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.label);
        XFile file(std::vector<std::string>{"a", "b"}, "name", c.created, c.modified, c.size, c.isFolder);
        EXPECT_EQ(c.wantCreated, file.dateCreated);
        EXPECT_EQ(c.wantModified, file.dateModified);
        EXPECT_EQ(c.wantSize, file.size);
        EXPECT_EQ(c.wantType, file.fileType);
        EXPECT_EQ(c.isFolder, file.isFolder);
        EXPECT_EQ((std::vector<std::string>{"a", "b"}), file.displayPath);
        EXPECT_EQ("name", file.displayName);
        // Fields the constructor does not take keep their defaults: id 0, no usage, no part.
        EXPECT_EQ(0u, file.id);
        EXPECT_EQ(XFILE_USAGE_NONE, file.usage);
        EXPECT_EQ(XMEDIA_TYPE_NONE, file.GetMediaType());
        EXPECT_EQ("XFile", file.xml_message_name);
    }
}

// The defaults and each record's message name are fixed here, along with the type code returned by
// soap_type().
TEST(XmlRecordsTest, DefaultsNamesAndTypeCodes) {
    XMusic music;
    EXPECT_EQ(2, music.channels);
    EXPECT_EQ(2, music.kind);
    EXPECT_FALSE(music.isSelected);
    EXPECT_EQ(XFILE_NO_TRANSCODING, music.transcodingtype);
    EXPECT_EQ(XFILE_NOT_STORE_FILE, music.storeType);
    XPhoto photo;
    EXPECT_EQ(-1, photo.latitude);
    EXPECT_EQ(-1, photo.longitude);
    XVideo video;
    EXPECT_EQ(nullptr, video.chapter_offsets);
    XPlaylist playlist;
    EXPECT_EQ(257, playlist.collectionType);
    XPlaylistItem item;
    EXPECT_EQ(0u, item.fileId);
    XFile file;

    const struct {
        const ZynXml& record;
        int soapType;
        const char* name;
    } kRecords[] = {
        {file, file.soap_type(), "XFile"},
        {music, music.soap_type(), "XMusic"},
        {photo, photo.soap_type(), "XPhoto"},
        {video, video.soap_type(), "XVideo"},
        {playlist, playlist.soap_type(), "XPlaylist"},
        {item, item.soap_type(), "XPlaylistItem"},
    };
    // Expected soap_type() codes, in the same order as kRecords.
    const int kCodes[] = {63, 41, 51, 53, 92, 94};
    for (size_t i = 0; i < std::size(kRecords); ++i) {
        EXPECT_EQ(kRecords[i].name, kRecords[i].record.xml_message_name);
        EXPECT_EQ(kCodes[i], kRecords[i].soapType) << kRecords[i].name;
    }
}

// XVideo copies its chapter list into a new vector, both when constructed from another and when
// assigned.
TEST(XVideoTest, ChapterListIsCopiedDeeplyAndSurvivesSelfAssignment) {
    XVideo source;
    source.title = "Clip";
    source.aspect_ratio = 1.5;
    source.chapter_offsets = std::make_unique<std::vector<uint32_t>>(std::vector<uint32_t>{0, 1000, 2000});

    XVideo copy(source);
    ASSERT_NE(nullptr, copy.chapter_offsets);
    EXPECT_NE(source.chapter_offsets.get(), copy.chapter_offsets.get());
    // Growing the copy's list leaves the source's three entries unchanged.
    copy.chapter_offsets->push_back(3000);
    EXPECT_EQ(3u, source.chapter_offsets->size());
    EXPECT_EQ(1.5, copy.aspect_ratio);

    XVideo target;
    target.chapter_offsets = std::make_unique<std::vector<uint32_t>>(std::vector<uint32_t>{9});
    // Assignment replaces the target's one-entry list with a copy of the source's list.
    target = source;
    EXPECT_EQ((std::vector<uint32_t>{0, 1000, 2000}), *target.chapter_offsets);
    EXPECT_EQ("Clip", target.title);

    XVideo& alias = target;
    // Self-assignment must keep the list rather than free it first.
    target = alias;
    ASSERT_NE(nullptr, target.chapter_offsets);
    EXPECT_EQ((std::vector<uint32_t>{0, 1000, 2000}), *target.chapter_offsets);

    // A source without a list leaves the target without one.
    target = XVideo();
    // A source with no list leaves the target with none, rather than an empty one.
    EXPECT_EQ(nullptr, target.chapter_offsets);
}

}  // namespace
