/*
 * Checks ParseInotifyEvents against a buffer laid out like the kernel's inotify records, and
 * checks WakeEvent's signal, drain and close behaviour.
 */
#include <sys/inotify.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/InotifyCalls.h"
#include "platform/WakeEvent.h"

namespace {

// Appends one record as the kernel lays it out: header, then the name padded with zero bytes.
void AppendEvent(std::vector<char>& buffer, int wd, uint32_t mask, const std::string& name, size_t padded) {
    struct inotify_event header = {};
    header.wd = wd;
    header.mask = mask;
    header.cookie = 7;
    // len counts the padded name field, as the kernel reports it, so the parser must drop the
    // trailing zero bytes.
    header.len = static_cast<uint32_t>(padded);
    const char* bytes = reinterpret_cast<const char*>(&header);
    buffer.insert(buffer.end(), bytes, bytes + sizeof header);
    std::string field = name;
    field.resize(padded, '\0');
    buffer.insert(buffer.end(), field.begin(), field.end());
}

TEST(InotifyCallsTest, EventsAreSplitWithoutPaddingAndACutRecordIsDropped) {
    std::vector<char> buffer;
    AppendEvent(buffer, 1, IN_CREATE | IN_ISDIR, "folder", 16);
    AppendEvent(buffer, -1, IN_Q_OVERFLOW, "", 0);
    // The name fills its whole 32-byte field with no terminator, so it must end at len.
    AppendEvent(buffer, 3, IN_CLOSE_WRITE, "a name of exactly32 bytes.......", 32);  // no zero byte
    AppendEvent(buffer, 4, IN_DELETE, "cut", 16);
    // Passing one byte less than the whole buffer cuts the last record, which is dropped.
    const std::vector<InotifyEvent> events = ParseInotifyEvents(buffer.data(), buffer.size() - 1);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].wd, 1);
    EXPECT_EQ(events[0].mask, static_cast<uint32_t>(IN_CREATE | IN_ISDIR));
    EXPECT_EQ(events[0].cookie, 7u);
    EXPECT_EQ(events[0].name, "folder");
    EXPECT_EQ(events[1].mask, static_cast<uint32_t>(IN_Q_OVERFLOW));
    EXPECT_EQ(events[1].name, "");
    EXPECT_EQ(events[2].name, "a name of exactly32 bytes.......");
    // Three bytes are less than one header, so nothing is parsed.
    EXPECT_TRUE(ParseInotifyEvents(buffer.data(), 3).empty());
}

TEST(InotifyCallsTest, WakeEventIsReadableOnceSignalledUntilDrained) {
    WakeEvent event;
    // Signal before Create has no descriptor and returns EBADF.
    EXPECT_EQ(event.Signal(), EBADF);
    ASSERT_EQ(event.Create(), 0);
    uint64_t count = 0;
    // The read fails instead of blocking, which shows the descriptor does not block.
    EXPECT_LT(read(event.Fd(), &count, sizeof count), 0) << "not signalled yet";
    EXPECT_EQ(event.Signal(), 0);
    EXPECT_EQ(event.Signal(), 0);
    event.Drain();
    EXPECT_LT(read(event.Fd(), &count, sizeof count), 0) << "drained";
    EXPECT_EQ(event.Close(), 0);
    EXPECT_FALSE(event.IsOpen());
    // A second Close also returns 0.
    EXPECT_EQ(event.Close(), 0);
}

}  // namespace
