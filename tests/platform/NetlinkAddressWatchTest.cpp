#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/NetlinkAddressWatch.h"

namespace {

// A watch over one end of a datagram socket pair; the test writes notices into the other end.
struct PairedWatch {
    PairedWatch() {
        int fds[2];
        EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_DGRAM, 0, fds));
        watch = std::make_unique<NetlinkAddressWatch>(fds[0]);
        writer = fds[1];
    }
    ~PairedWatch() { close(writer); }
    void Notice(const std::string& bytes) const {
        ASSERT_EQ(static_cast<ssize_t>(bytes.size()), write(writer, bytes.data(), bytes.size()));
    }
    std::unique_ptr<NetlinkAddressWatch> watch;
    int writer = -1;
};

TEST(NetlinkAddressWatchTest, EachPollWithNoticesCountsOnceAndAQuietPollNotAtAll) {
    PairedWatch paired;
    EXPECT_FALSE(paired.watch->Drain()) << "nothing written yet";

    paired.Notice("first");
    paired.Notice("second");
    paired.Notice(std::string(20000, 'x'));  // longer than the read buffer: still one notice
    EXPECT_TRUE(paired.watch->Drain());
    EXPECT_FALSE(paired.watch->Drain()) << "everything was read by the previous poll";

    paired.Notice("third");
    EXPECT_TRUE(paired.watch->Drain());
    EXPECT_FALSE(paired.watch->Drain());
}

TEST(NetlinkAddressWatchTest, AStreamThatEndedNeverSpinsOrCounts) {
    int fds[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
    NetlinkAddressWatch watch(fds[0]);
    ASSERT_EQ(4, write(fds[1], "data", 4));
    close(fds[1]);
    EXPECT_TRUE(watch.Drain());
    EXPECT_FALSE(watch.Drain());
}

TEST(NetlinkAddressWatchTest, TheRoutingSocketOpensQuietAndIgnoresOtherProcessesMessages) {
    std::string error;
    std::unique_ptr<NetlinkAddressWatch> watch = NetlinkAddressWatch::Open(error);
    ASSERT_TRUE(watch) << error;
    EXPECT_TRUE(error.empty());

    sockaddr_nl own = {};
    socklen_t length = sizeof own;
    ASSERT_EQ(0, getsockname(watch->Fd(), reinterpret_cast<sockaddr*>(&own), &length));

    // Another netlink socket writes straight to ours (the kernel allows that to privileged callers
    // only): no kernel notice, so no change.
    const int sender = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    ASSERT_GE(sender, 0);
    sockaddr_nl target = {};
    target.nl_family = AF_NETLINK;
    target.nl_pid = own.nl_pid;
    nlmsghdr message = {};
    message.nlmsg_len = sizeof message;
    message.nlmsg_type = NLMSG_NOOP;
    const ssize_t sent =
        sendto(sender, &message, sizeof message, 0, reinterpret_cast<const sockaddr*>(&target), sizeof target);
    close(sender);
    // Unprivileged callers get EPERM; the message then cannot arrive at all.
    if (sent == static_cast<ssize_t>(sizeof message)) {
        EXPECT_FALSE(watch->Drain()) << "a message from another process is no change notice";
    } else {
        EXPECT_EQ(EPERM, errno);
    }
}

}  // namespace
