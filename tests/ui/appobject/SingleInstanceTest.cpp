#include <QByteArray>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QTimer>
#include <QtEndian>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../library/ScopedTmpfs.h"
#include "AppObjectTestSupport.h"
#include "ScriptedPrompts.h"
#include "base/Trace.h"
#include "ui/shell/ProgramStartup.h"

namespace {

using Names = std::vector<std::string>;

// The other copy of the program: single_instance_probe in one of its modes.
class OtherCopy {
public:
    OtherCopy(const char* mode, const SingleInstancePeer::Locations& locations, const QString& message = {},
              int timeoutMs = 0) {
        QStringList arguments{QString::fromLatin1(mode), locations.userFolder};
        if (!message.isNull()) {
            arguments << message;
        }
        if (timeoutMs > 0) {
            arguments << QString::number(timeoutMs);
        }
        _process.start(QStringLiteral(SINGLE_INSTANCE_PROBE), arguments);
    }
    ~OtherCopy() {
        if (_process.state() != QProcess::NotRunning) {
            _process.kill();
            _process.waitForFinished();
        }
    }
    // Runs the GUI loop (which serves this process's own peer) until the copy ends; its exit code.
    int Finish() {
        EXPECT_TRUE(apptest::RunUntil([this] { return _process.state() == QProcess::NotRunning; }));
        _output += _process.readAllStandardOutput();
        return _process.exitCode();
    }
    // Runs the GUI loop until the copy printed a line holding the text.
    bool Printed(const QByteArray& text) {
        return apptest::RunUntil([&] {
            _output += _process.readAllStandardOutput();
            return _output.contains(text);
        });
    }
    // SIGKILL, and the process reaped (a zombie would still count as the lock's holder).
    void Kill() {
        _process.kill();
        _process.waitForFinished();
    }
    void Signal(int signal) { ::kill(static_cast<pid_t>(_process.processId()), signal); }
    qint64 Pid() const { return _process.processId(); }
    QByteArray Output() const { return _output; }

private:
    QProcess _process;
    QByteArray _output;
};

class SingleInstanceTest : public apptest::AppObjectTest {
protected:
    SingleInstancePeer::Locations OtherLocations() const {
        return {QString::fromStdString(folder / "other-user")};
    }
};

TEST_F(SingleInstanceTest, ALaterStartIsAnsweredAndItsMessagesReachTheRunningCopy) {
    ASSERT_FALSE(app->isClient()) << "the first start is the running copy";
    EXPECT_FALSE(app->isClient());
    EXPECT_TRUE(QFileInfo::exists(app->peer()->lockFilePath()));
    EXPECT_TRUE(QFileInfo::exists(app->peer()->socketPath()));
    // Beside the lock, whatever the environment says.
    EXPECT_TRUE(app->peer()->socketPath().startsWith(QString::fromStdString(folder / "user/VantorTunepostUI-")));
    EXPECT_FALSE(app->peer()->isAbstractSocket());
    struct stat info = {};
    ASSERT_EQ(0, stat((folder / "user").c_str(), &info));
    EXPECT_EQ(0700u, info.st_mode & 0777u) << "the peer made the missing user folder private";

    OtherCopy second("send", Locations(), QStringLiteral("Do I exist?"));
    EXPECT_EQ(0, second.Finish()) << second.Output().constData();
    EXPECT_EQ("sent\n", second.Output());
    EXPECT_EQ(Names({"messageReceived:Do I exist?"}), emitted);

    emitted.clear();
    OtherCopy updater("send", Locations(), QString::fromLatin1(AppObject::kUpdateShutdownMessage));
    EXPECT_EQ(0, updater.Finish());
    EXPECT_EQ(Names({"shutdownAppForUpdate"}), emitted);
}

// A self-restart: once the running copy has released the instance, the new process takes it
// instead of handing its start over and ending.
TEST_F(SingleInstanceTest, AReleasedInstanceGoesToTheNextStart) {
    ASSERT_FALSE(app->isClient());
    {
        OtherCopy before("send", Locations(), QStringLiteral("Do I exist?"));
        EXPECT_EQ(0, before.Finish()) << before.Output().constData();
    }
    app->peer()->release();
    EXPECT_FALSE(QFileInfo::exists(app->peer()->socketPath()));

    OtherCopy next("hold", Locations());
    EXPECT_TRUE(next.Printed("server\n")) << next.Output().constData();
    // This copy neither answers nor takes the instance back.
    EXPECT_FALSE(app->sendMessage(QStringLiteral("Do I exist?"), 100));
    OtherCopy third("send", Locations(), QStringLiteral("Do I exist?"));
    EXPECT_EQ(0, third.Finish()) << third.Output().constData();
    EXPECT_TRUE(next.Printed("message:Do I exist?")) << next.Output().constData();
}

// A copy that is not the running one gives nothing of the running copy's up when it releases (as
// the end without a display does): the running copy's lock and socket stay, and it still answers.
TEST_F(SingleInstanceTest, ACopyReleasesOnlyTheLockAndSocketItHolds) {
    OtherCopy first("hold", Locations());
    ASSERT_TRUE(first.Printed("server\n")) << first.Output().constData();
    ASSERT_TRUE(app->isClient()) << "the other copy runs";
    app->peer()->release();
    EXPECT_TRUE(QFileInfo::exists(app->peer()->lockFilePath()));
    EXPECT_TRUE(QFileInfo::exists(app->peer()->socketPath()));
    OtherCopy later("send", Locations(), QStringLiteral("Do I exist?"));
    EXPECT_EQ(0, later.Finish()) << later.Output().constData();
    EXPECT_TRUE(first.Printed("message:Do I exist?")) << first.Output().constData();
}

TEST_F(SingleInstanceTest, TheLockAndSocketOfAKilledCopyDoNotStopTheNextStart) {
    OtherCopy first("hold", Locations());
    ASSERT_TRUE(first.Printed("server\n")) << first.Output().constData();
    EXPECT_TRUE(app->isClient()) << "the other copy runs";
    first.Kill();
    ASSERT_TRUE(QFileInfo::exists(app->peer()->socketPath())) << "the killed copy left its socket behind";
    ASSERT_TRUE(QFileInfo::exists(app->peer()->lockFilePath())) << "and its lock";

    EXPECT_FALSE(app->isClient()) << "the lock of a copy that is gone is taken over";
    OtherCopy second("send", Locations(), QStringLiteral("Do I exist?"));
    EXPECT_EQ(0, second.Finish()) << second.Output().constData();
    EXPECT_EQ(Names({"messageReceived:Do I exist?"}), emitted);
}

using Answer = SingleInstancePeer::Answer;
const QString kApplicationId = QString::fromLatin1(AppObject::kApplicationId);

// A running copy that is busy (here: stopped) past the probe time is waited for and answers once
// it goes on; one that stays stopped past the whole wait is not answered, and the later copy does
// not take the instance from it (the message reaches it when it goes on).
TEST_F(SingleInstanceTest, ABusyRunningCopyIsWaitedForAndNeverRunBeside) {
    OtherCopy holder("hold", Locations());
    ASSERT_TRUE(holder.Printed("server\n")) << holder.Output().constData();
    holder.Signal(SIGSTOP);

    SingleInstancePeer later(kApplicationId, Locations());
    int notices = 0;
    EXPECT_EQ(Answer::Acknowledged, later.ask(QStringLiteral("Do I exist?"), 60000, 50, [&] {
        ++notices;
        EXPECT_EQ(later.holderProcess(), holder.Pid());
        holder.Signal(SIGCONT);
    }));
    EXPECT_EQ(1, notices);
    EXPECT_TRUE(holder.Printed("message:Do I exist?\n")) << holder.Output().constData();

    holder.Signal(SIGSTOP);
    EXPECT_EQ(Answer::NoAnswer,
              later.ask(QStringLiteral("Do I exist? --autostart"), 200, 50, [&] { ++notices; }));
    EXPECT_EQ(2, notices);
    EXPECT_EQ(1u, log.CountContaining("No answer on the single-instance socket"));
    EXPECT_TRUE(later.isClient()) << "the stopped copy still holds the instance";
    holder.Signal(SIGCONT);
    EXPECT_TRUE(holder.Printed("message:Do I exist? --autostart\n")) << holder.Output().constData();
    EXPECT_TRUE(later.isClient());
}

// What the start does about a running copy that does not answer: it ends with the reason on the
// terminal, and a person's start shows it in a message box too; the start at log-in shows none.
TEST_F(SingleInstanceTest, AStartThatGetsNoAnswerEndsWithTheReason) {
    auto prompts = uitest::ScriptedPrompts::Install();
    OtherCopy holder("hold", Locations());
    ASSERT_TRUE(holder.Printed("server\n")) << holder.Output().constData();
    holder.Signal(SIGSTOP);
    const QString reason = QStringLiteral("Tunepost is already running (process %1) but does not answer; try again "
                                          "in a moment.")
                               .arg(holder.Pid());
    for (const bool atLogin : {false, true}) {
        SCOPED_TRACE(atLogin ? "at log-in" : "a person's start");
        prompts->boxTexts.clear();
        SingleInstancePeer later(kApplicationId, Locations());
        EXPECT_EQ(ProgramStartup::RunningCopyOutcome::NoAnswer,
                  ProgramStartup::CheckRunningCopy(later, atLogin, ProgramStartup::RunningCopyTiming{50, 150}));
        EXPECT_EQ(prompts->boxTexts, atLogin ? std::vector<QString>{} : std::vector<QString>{reason});
        EXPECT_TRUE(log.Contains(reason.toStdString()));
    }
    holder.Signal(SIGCONT);
    SingleInstancePeer later(kApplicationId, Locations());
    EXPECT_EQ(ProgramStartup::RunningCopyOutcome::Answered,
              ProgramStartup::CheckRunningCopy(later, false, ProgramStartup::RunningCopyTiming{50, 60000}));
    Prompts::Install(nullptr);
}

// The holder is killed while a later copy waits for its answer: the later copy takes over.
TEST_F(SingleInstanceTest, AHolderKilledDuringTheWaitIsTakenOver) {
    OtherCopy holder("hold", Locations());
    ASSERT_TRUE(holder.Printed("server\n")) << holder.Output().constData();
    const qint64 pid = holder.Pid();
    holder.Signal(SIGSTOP);

    SingleInstancePeer later(kApplicationId, Locations());
    EXPECT_EQ(Answer::RunningCopy, later.ask(QStringLiteral("Do I exist?"), 60000, 50, [&] { holder.Kill(); }));
    EXPECT_FALSE(later.isClient());
    EXPECT_EQ(1u, log.CountContaining(
                      QStringLiteral("Took over the single-instance lock of process %1, which is gone").arg(pid).toStdString()));
    OtherCopy next("send", Locations(), QStringLiteral("Do I exist?"));
    EXPECT_EQ(0, next.Finish()) << next.Output().constData();
}

// A socket path too long for a socket address: the socket goes to the abstract namespace under the
// same name, and every copy of that user folder finds it there.
TEST_F(SingleInstanceTest, AUserFolderTooDeepForASocketPathUsesTheAbstractNamespace) {
    const SingleInstancePeer::Locations deep{QString::fromStdString(folder / std::string(120, 'd'))};
    SingleInstancePeer running(kApplicationId, deep);
    EXPECT_TRUE(running.isAbstractSocket());
    EXPECT_FALSE(running.socketPath().contains(QLatin1Char('/')));
    EXPECT_FALSE(running.isClient());
    EXPECT_TRUE(QFileInfo::exists(running.lockFilePath()));
    std::vector<QString> received;
    QObject::connect(&running, &SingleInstancePeer::messageReceived,
                     [&](const QString& message) { received.push_back(message); });

    OtherCopy second("send", deep, QStringLiteral("Do I exist?"));
    EXPECT_EQ(0, second.Finish()) << second.Output().constData();
    EXPECT_EQ(std::vector<QString>{QStringLiteral("Do I exist?")}, received);
    // Another user folder of the same depth has its own name.
    SingleInstancePeer other(kApplicationId, {QString::fromStdString(folder / std::string(120, 'e'))});
    EXPECT_NE(other.socketPath(), running.socketPath());
    EXPECT_FALSE(other.isClient());
}

// A later copy checks who listens: it sends nothing to a socket of another user's process.
TEST_F(SingleInstanceTest, NothingIsSentToASocketOfAnotherUser) {
    ASSERT_FALSE(app->isClient());
    SingleInstancePeer later(kApplicationId, Locations());
    later.setPeerUidLookup([](qintptr, uid_t& uid) {
        uid = getuid() + 1;
        return true;
    });
    EXPECT_EQ(Answer::NoAnswer, later.ask(QStringLiteral("Do I exist?"), 5000));
    EXPECT_EQ(1u, log.CountContaining("is not held by this user: nothing sent"));
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_TRUE(emitted.empty());
}

TEST_F(SingleInstanceTest, EachUserFolderHasItsOwnRunningCopy) {
    OtherCopy other("hold", OtherLocations());
    ASSERT_TRUE(other.Printed("server\n")) << other.Output().constData();
    EXPECT_FALSE(app->isClient()) << "another user folder's copy is no reason to stop";

    // A peer of the other folder in this process talks to the other copy.
    SingleInstancePeer toOther(QString::fromLatin1(AppObject::kApplicationId), OtherLocations());
    EXPECT_TRUE(toOther.isClient());
    EXPECT_TRUE(toOther.sendMessage(QStringLiteral("Do I exist?"), 5000));
    EXPECT_TRUE(other.Printed("message:Do I exist?\n"));
    EXPECT_NE(toOther.socketPath(), app->peer()->socketPath());

    // A second peer of this copy's own folder finds the lock held.
    SingleInstancePeer again(QString::fromLatin1(AppObject::kApplicationId), Locations());
    EXPECT_TRUE(again.isClient());
    EXPECT_TRUE(emitted.empty());
}

TEST_F(SingleInstanceTest, ConnectionsNotFromThisUserAreDroppedUnread) {
    struct Case {
        const char* name;
        SingleInstancePeer::PeerUidLookup lookup;
    };
    const std::vector<Case> cases = {
        {"another user id",
         [](qintptr, uid_t& uid) {
             uid = getuid() + 1;
             return true;
         }},
        {"no credentials", [](qintptr, uid_t&) { return false; }},
    };
    ASSERT_FALSE(app->isClient());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.Clear();
        app->peer()->setPeerUidLookup(c.lookup);
        OtherCopy stranger("send", Locations(), QStringLiteral("Do I exist?"), 200);
        EXPECT_EQ(2, stranger.Finish()) << stranger.Output().constData();
        EXPECT_EQ(1u, log.Count(TRACE_WARNING, "Dropped a single-instance connection that is not from this user"));
    }
    EXPECT_TRUE(emitted.empty());
}

TEST_F(SingleInstanceTest, AMessageMayArriveInPiecesAndOversizedOrUnfinishedOnesAreDropped) {
    ASSERT_FALSE(app->isClient());
    const auto frame = [](quint32 length) {
        QByteArray header(4, '\0');
        qToBigEndian(length, header.data());
        return header;
    };
    QLocalSocket client;
    const auto connectClient = [&] {
        client.connectToServer(app->peer()->socketPath());
        ASSERT_TRUE(client.waitForConnected(5000));
    };

    // In pieces: half the header, the rest of it with part of the text, then the text's end.
    const QByteArray text = QStringLiteral("Gr\u00fc\u00dfe").toUtf8();
    const QByteArray whole = frame(static_cast<quint32>(text.size())) + text;
    connectClient();
    for (const QByteArray& piece : {whole.left(2), whole.mid(2, 4), whole.mid(6)}) {
        client.write(piece);
        client.flush();
        apptest::RunUntil([&] { return client.bytesToWrite() == 0; });
        QCoreApplication::processEvents();
    }
    ASSERT_TRUE(apptest::RunUntil([&] { return client.bytesAvailable() >= 3; }));
    EXPECT_EQ("ack", client.readAll());
    EXPECT_EQ(Names({"messageReceived:Gr\u00fc\u00dfe"}), emitted);
    client.abort();

    // Longer than allowed: dropped on its header.
    connectClient();
    client.write(frame(SingleInstancePeer::kMaxMessageBytes + 1));
    ASSERT_TRUE(apptest::RunUntil([&] { return client.state() == QLocalSocket::UnconnectedState; }));
    EXPECT_EQ(1u, log.CountContaining("Dropped a single-instance message of 65537 bytes"));

    // Never finished: dropped when the connection's time is up.
    app->peer()->setReceiveTimeout(1);
    connectClient();
    client.write(frame(10) + "abc");
    ASSERT_TRUE(apptest::RunUntil([&] { return client.state() == QLocalSocket::UnconnectedState; }));
    EXPECT_EQ(1u, log.Count(TRACE_WARNING, "Dropped a single-instance connection that sent no complete message"));
    EXPECT_EQ(1u, emitted.size());
}

}  // namespace

// A user folder on a disk that is full, or read-only: the check is not available, and the line says
// why in words.
TEST_F(SingleInstanceTest, ALockThatCannotBeTakenIsSaidInWords) {
    const std::string disk = folder / "disk";
    for (const bool full : {true, false}) {
        SCOPED_TRACE(full ? "full" : "read-only");
        librarytest::ScopedTmpfs tmpfs(disk, "size=64k,mode=0700");
        if (!tmpfs.ok()) {
            GTEST_SKIP() << "SKIPPED: a tmpfs cannot be mounted here";
        }
        if (full) {
            std::FILE* filler = std::fopen((disk + "/filler").c_str(), "w");
            ASSERT_NE(nullptr, filler);
            const std::string block(4096, 'x');
            while (std::fwrite(block.data(), 1, block.size(), filler) == block.size() && std::fflush(filler) == 0) {
            }
            std::fclose(filler);
        } else {
            ASSERT_TRUE(tmpfs.SetReadOnly(true));
        }
        log.Clear();
        SingleInstancePeer copy(kApplicationId, SingleInstancePeer::Locations{QString::fromStdString(disk)});
        EXPECT_EQ(SingleInstancePeer::Answer::Unavailable, copy.ask(QStringLiteral("Do I exist?"), 100));
        EXPECT_EQ(1u, log.Count(TRACE_WARNING, "Single-instance check not available: the lock " +
                                                   copy.lockFilePath().toStdString() +
                                                   " cannot be taken (its disk is " + (full ? "full)" : "read-only)")))
            << log.Dump();
    }
}

// A start whose user folder cannot be made (as on a full disk: here a file stands in its place)
// runs without the lock; it takes the lock as soon as it can, so that a later start finds it
// instead of running beside it. Until then nothing is retried loudly.
TEST_F(SingleInstanceTest, AStartWithoutTheLockTakesItOnceItCan) {
    const std::filesystem::path blocked = folder / "blocked";
    std::FILE* file = std::fopen(blocked.c_str(), "w");
    ASSERT_NE(nullptr, file);
    std::fclose(file);
    const SingleInstancePeer::Locations locations{QString::fromStdString(blocked)};
    SingleInstancePeer first(kApplicationId, locations);
    EXPECT_EQ(SingleInstancePeer::Answer::Unavailable, first.ask(QStringLiteral("Do I exist?"), 100));
    EXPECT_FALSE(first.holdsLock());
    ProgramStartup::RunningCopyTiming timing;
    timing.lockRetryMs = 5;
    QTimer* retry = ProgramStartup::RetakeInstanceLock(first, timing);
    ASSERT_NE(nullptr, retry);
    EXPECT_FALSE(apptest::RunUntil([&] { return first.holdsLock(); }, 50)) << "took a lock it cannot have";
    EXPECT_TRUE(retry->isActive());

    std::filesystem::remove(blocked);  // room is made
    ASSERT_TRUE(apptest::RunUntil([&] { return first.holdsLock(); }));
    EXPECT_FALSE(retry->isActive()) << "tries on after taking the lock";
    OtherCopy later("send", locations, QStringLiteral("Do I exist?"));
    EXPECT_EQ(0, later.Finish()) << later.Output().constData();

    // A copy that holds the lock, or released it, has nothing to retry.
    EXPECT_EQ(nullptr, ProgramStartup::RetakeInstanceLock(first, timing));
    first.release();
    EXPECT_FALSE(first.takeLockAgain());
    EXPECT_EQ(nullptr, ProgramStartup::RetakeInstanceLock(first, timing));
}
