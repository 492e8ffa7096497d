#include "ui/shell/SingleInstancePeer.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <QtEndian>

#include <sys/socket.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "base/Trace.h"
#include "platform/UserFolders.h"

namespace {

// Why the lock file cannot be made or written, in words: the lock's own error says little (a full
// disk is an "unknown" error), so the disk is asked first.
std::string WhyTheLockCannotBeTaken(QLockFile::LockError error, const QString& lockPath) {
    struct statvfs disk {};
    if (statvfs(QFileInfo(lockPath).absolutePath().toUtf8().constData(), &disk) == 0) {
        if ((disk.f_flag & ST_RDONLY) != 0) {
            return "its disk is read-only";
        }
        if (disk.f_bavail == 0 || disk.f_favail == 0) {
            return "its disk is full";
        }
    }
    return error == QLockFile::PermissionError ? "its folder cannot be written: no permission"
                                               : "the lock file cannot be written";
}

constexpr char kAcknowledgement[] = "ack";
constexpr int kAcknowledgementBytes = 3;
constexpr int kHeaderBytes = 4;
// Pause between two connection attempts while the running copy is not listening yet.
constexpr int kRetryPauseMs = 50;

bool PeerUidFromSocket(qintptr socketDescriptor, uid_t& uid) {
    ucred credentials = {};
    socklen_t length = sizeof credentials;
    if (getsockopt(static_cast<int>(socketDescriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
        length != sizeof credentials) {
        return false;
    }
    uid = credentials.uid;
    return true;
}

QString Utf8(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace

SingleInstancePeer::Locations SingleInstancePeer::DefaultLocations() {
    Locations locations;
    const std::string dataHome = UserDataHome();
    if (!dataHome.empty()) {
        locations.userFolder = Utf8(dataHome) + QStringLiteral("/Vantor/Tunepost");
    }
    return locations;
}

SingleInstancePeer::SingleInstancePeer(const QString& applicationId, Locations locations, QObject* parent)
    : QObject(parent), _applicationId(applicationId), _locations(std::move(locations)), _peerUid(&PeerUidFromSocket) {
    const QString userFolder = QDir::cleanPath(_locations.userFolder);
    const QString digest =
        QString::fromLatin1(QCryptographicHash::hash(userFolder.toUtf8(), QCryptographicHash::Sha256).toHex().left(12));
    const QString name = QStringLiteral("%1-%2-%3").arg(_applicationId).arg(getuid()).arg(digest);
    _lockPath = userFolder + QLatin1Char('/') + name + QStringLiteral(".lock");
    // Beside the lock, so that every start finds it whatever its environment; a path too long for
    // a socket address is replaced by the name in the abstract namespace (found the same way).
    _socketPath = userFolder + QLatin1Char('/') + name + QStringLiteral(".socket");
    if (_socketPath.toUtf8().size() > kMostSocketPathBytes) {
        _socketPath = name;
        _abstractSocket = true;
    }
}

SingleInstancePeer::~SingleInstancePeer() {
    if (_server != nullptr) {
        _server->close();
    }
    // The lock file goes with the lock (QLockFile removes it when unlocked).
}

void SingleInstancePeer::setPeerUidLookup(PeerUidLookup lookup) { _peerUid = std::move(lookup); }

bool SingleInstancePeer::isClient() { return tryBecomeServer() == LockState::HeldElsewhere; }

void SingleInstancePeer::release() {
    if (_server != nullptr) {
        _server->close();
        delete _server;
        _server = nullptr;
    }
    if (_lock && _state == LockState::Held) {
        _lock->unlock();
    }
    _state = LockState::Unavailable;
    _released = true;
}

bool SingleInstancePeer::takeLockAgain() {
    if (_state != LockState::Unavailable || _released) {
        return _state == LockState::Held;
    }
    _state = LockState::Unknown;
    _lock.reset();
    _quiet = true;
    const LockState state = tryBecomeServer();
    _quiet = false;
    if (state == LockState::Held) {
        ZYN_TRACE(TRACE_INFO, "The single-instance lock %s could be taken now: a later start finds this copy",
                  _lockPath.toUtf8().constData());
    } else if (state == LockState::HeldElsewhere) {
        ZYN_TRACE(TRACE_WARNING,
                  "Another copy of the program took the single-instance lock %s while this one could not: both run",
                  _lockPath.toUtf8().constData());
    }
    return state == LockState::Held;
}

SingleInstancePeer::LockState SingleInstancePeer::tryBecomeServer() {
    if (_state == LockState::Held || _state == LockState::Unavailable) {
        return _state;
    }
    if (!_lock) {
        if (_locations.userFolder.isEmpty()) {
            ZYN_TRACE(TRACE_WARNING, "Single-instance check not available: no user folder");
            return _state = LockState::Unavailable;
        }
        if (const int error = CreatePrivateFolders(_locations.userFolder.toStdString()); error != 0) {
            ZYN_TRACE(_quiet ? TRACE_DEBUG : TRACE_WARNING, "Cannot create the folder %s: %s",
                      _locations.userFolder.toUtf8().constData(), strerror(error));
        }
        _lock = std::make_unique<QLockFile>(_lockPath);
        // Only a holder that is gone makes the lock stale, never its age.
        _lock->setStaleLockTime(0);
    }
    // A lock file that is there before this copy takes the lock was left by a holder that is gone.
    const qint64 formerHolder = holderProcess();
    if (!_lock->tryLock(0)) {
        if (_lock->error() == QLockFile::LockFailedError) {
            return _state = LockState::HeldElsewhere;
        }
        ZYN_TRACE(_quiet ? TRACE_DEBUG : TRACE_WARNING,
                  "Single-instance check not available: the lock %s cannot be taken (%s)",
                  _lockPath.toUtf8().constData(), WhyTheLockCannotBeTaken(_lock->error(), _lockPath).c_str());
        return _state = LockState::Unavailable;
    }
    _state = LockState::Held;
    if (formerHolder > 0) {
        ZYN_TRACE(TRACE_INFO, "Took over the single-instance lock of process %lld, which is gone",
                  static_cast<long long>(formerHolder));
    }

    // Holding the lock, this copy may remove a socket file that an earlier holder left behind.
    _server = new QLocalServer(this);
    if (_abstractSocket) {
        _server->setSocketOptions(QLocalServer::AbstractNamespaceOption);
    } else {
        QLocalServer::removeServer(_socketPath);
        _server->setSocketOptions(QLocalServer::UserAccessOption);
    }
    connect(_server, &QLocalServer::newConnection, this, &SingleInstancePeer::acceptConnections);
    if (!_server->listen(_socketPath)) {
        ZYN_TRACE(TRACE_WARNING, "Single-instance socket %s cannot listen: %s", _socketPath.toUtf8().constData(),
                  _server->errorString().toUtf8().constData());
    }
    return _state;
}

qint64 SingleInstancePeer::holderProcess() const {
    if (!_lock) {
        return 0;
    }
    qint64 pid = 0;
    QString host;
    QString application;
    return _lock->getLockInfo(&pid, &host, &application) ? pid : 0;
}

SingleInstancePeer::Answer SingleInstancePeer::ask(const QString& message, int timeoutMs, int noticeAfterMs,
                                                   const std::function<void()>& notice) {
    const QByteArray body = message.toUtf8();
    if (static_cast<quint64>(body.size()) > kMaxMessageBytes) {
        ZYN_TRACE(TRACE_ERROR, "Single-instance message of %lld bytes is too long",
                  static_cast<long long>(body.size()));
        return Answer::NoAnswer;
    }
    QByteArray frame(kHeaderBytes, '\0');
    qToBigEndian(static_cast<quint32>(body.size()), frame.data());
    frame += body;

    const QDeadlineTimer deadline(timeoutMs);
    QDeadlineTimer noticeAt(noticeAfterMs >= 0 && notice ? noticeAfterMs : -1);
    bool noticed = !notice || noticeAfterMs < 0;
    // How long the next blocking wait may take: up to the notice while it is due, else the end.
    const auto nextWait = [&]() -> int {
        qint64 remaining = deadline.remainingTime();
        if (!noticed) {
            remaining = std::min(remaining, noticeAt.remainingTime());
        }
        return static_cast<int>(std::max<qint64>(0, remaining));
    };
    // After a wait that ran out: the notice when it is due (true: wait on), else the end.
    const auto waitOn = [&]() -> bool {
        if (!noticed && noticeAt.hasExpired()) {
            noticed = true;
            notice();
        }
        return !deadline.hasExpired();
    };
    const auto noAnswer = [&](const char* what) {
        ZYN_TRACE(TRACE_WARNING, "No answer on the single-instance socket %s within %d ms (%s)",
                  _socketPath.toUtf8().constData(), timeoutMs, what);
        return Answer::NoAnswer;
    };

    // Tries the lock: the answer when it is taken (this start is the running copy now) or cannot be
    // used; none while another process holds it.
    const auto lockFreed = [&]() -> std::optional<Answer> {
        switch (tryBecomeServer()) {
            case LockState::Held:
                return Answer::RunningCopy;
            case LockState::HeldElsewhere:
                return std::nullopt;
            default:
                return Answer::Unavailable;
        }
    };

    for (;;) {
        if (const auto answer = lockFreed()) {
            return *answer;
        }
        QLocalSocket socket;
        if (_abstractSocket) {
            socket.setSocketOptions(QLocalSocket::AbstractNamespaceOption);
        }
        socket.connectToServer(_socketPath);
        if (!socket.waitForConnected(nextWait())) {
            // The holder may not listen yet, or may have just gone: try the lock and the socket again.
            socket.abort();
            if (!waitOn()) {
                return noAnswer("no connection");
            }
            QThread::msleep(static_cast<unsigned long>(std::min(kRetryPauseMs, nextWait())));
            continue;
        }
        uid_t owner = 0;
        if (!_peerUid(socket.socketDescriptor(), owner) || owner != getuid()) {
            ZYN_TRACE(TRACE_WARNING, "The single-instance socket %s is not held by this user: nothing sent",
                      _socketPath.toUtf8().constData());
            socket.abort();
            return Answer::NoAnswer;
        }

        socket.write(frame);
        bool lost = false;  // the connection ended before the answer
        while (!lost && socket.bytesToWrite() > 0) {
            if (!socket.waitForBytesWritten(nextWait())) {
                if (socket.state() != QLocalSocket::ConnectedState) {
                    lost = true;
                } else if (!waitOn()) {
                    return noAnswer("message not taken");
                }
            }
        }
        while (!lost && socket.bytesAvailable() < kAcknowledgementBytes) {
            if (!socket.waitForReadyRead(nextWait()) && socket.bytesAvailable() < kAcknowledgementBytes) {
                if (socket.state() != QLocalSocket::ConnectedState) {
                    lost = true;
                } else if (!waitOn()) {
                    return noAnswer("not acknowledged");
                }
            }
        }
        if (!lost) {
            if (socket.read(kAcknowledgementBytes) == QByteArray(kAcknowledgement)) {
                return Answer::Acknowledged;
            }
            ZYN_TRACE(TRACE_WARNING, "Single-instance message answered with something else than its acknowledgement");
            return Answer::NoAnswer;
        }
        // The running copy dropped the connection, or went: its lock is free once it is gone. The
        // message is not sent again (a copy that refused it would refuse it again).
        ZYN_TRACE(TRACE_INFO, "The single-instance connection ended before the answer: %s",
                  socket.errorString().toUtf8().constData());
        for (;;) {
            if (const auto answer = lockFreed()) {
                return *answer;
            }
            QThread::msleep(static_cast<unsigned long>(std::min(kRetryPauseMs, nextWait())));
            if (nextWait() == 0 && !waitOn()) {
                return noAnswer("connection lost");
            }
        }
    }
}

void SingleInstancePeer::acceptConnections() {
    while (QLocalSocket* socket = _server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        uid_t uid = 0;
        if (!_peerUid(socket->socketDescriptor(), uid) || uid != getuid()) {
            ZYN_TRACE(TRACE_WARNING, "Dropped a single-instance connection that is not from this user");
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // A connection that never completes its message is dropped after a while.
        QTimer::singleShot(_receiveTimeoutMs, socket, [socket] {
            ZYN_TRACE(TRACE_WARNING, "Dropped a single-instance connection that sent no complete message");
            socket->abort();
            socket->deleteLater();
        });
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrom(socket); });
        readFrom(socket);
    }
}

void SingleInstancePeer::readFrom(QLocalSocket* socket) {
    if (socket->property("done").toBool() || socket->bytesAvailable() < kHeaderBytes) {
        return;
    }
    QByteArray header = socket->peek(kHeaderBytes);
    const quint32 length = qFromBigEndian<quint32>(header.constData());
    if (length > kMaxMessageBytes) {
        ZYN_TRACE(TRACE_WARNING, "Dropped a single-instance message of %u bytes", length);
        socket->setProperty("done", true);
        socket->abort();
        socket->deleteLater();
        return;
    }
    if (socket->bytesAvailable() < kHeaderBytes + static_cast<qint64>(length)) {
        return;
    }
    socket->setProperty("done", true);
    socket->skip(kHeaderBytes);
    const QString message = QString::fromUtf8(socket->read(length));
    socket->write(kAcknowledgement, kAcknowledgementBytes);
    socket->flush();
    socket->disconnectFromServer();
    emit messageReceived(message);
}

void SingleInstancePeer::activateWindow() {
    QWidget* window = _activationWindow;
    if (window == nullptr) {
        return;
    }
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->raise();
    window->activateWindow();
}
