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
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "base/Trace.h"
#include "platform/UserFolders.h"

namespace {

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
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/' && QFileInfo(QString::fromUtf8(runtime)).isDir()) {
        locations.runtimeFolder = QString::fromUtf8(runtime);
    }
    return locations;
}

SingleInstancePeer::SingleInstancePeer(const QString& applicationId, Locations locations, QObject* parent)
    : QObject(parent), _applicationId(applicationId), _locations(std::move(locations)), _peerUid(&PeerUidFromSocket) {
    const QString userFolder = QDir::cleanPath(_locations.userFolder);
    const QString digest =
        QString::fromLatin1(QCryptographicHash::hash(userFolder.toUtf8(), QCryptographicHash::Sha256).toHex().left(12));
    const QString name = QStringLiteral("%1-%2-%3").arg(_applicationId).arg(getuid()).arg(digest);
    const QString socketFolder =
        _locations.runtimeFolder.isEmpty() ? userFolder : QDir::cleanPath(_locations.runtimeFolder);
    _lockPath = userFolder + QLatin1Char('/') + name + QStringLiteral(".lock");
    _socketPath = socketFolder + QLatin1Char('/') + name + QStringLiteral(".socket");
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
        for (const QString& folder : {_locations.userFolder, _locations.runtimeFolder}) {
            if (folder.isEmpty()) {
                continue;
            }
            if (const int error = CreatePrivateFolders(folder.toStdString()); error != 0) {
                ZYN_TRACE(TRACE_WARNING, "Cannot create the folder %s: errno %d", folder.toUtf8().constData(), error);
            }
        }
        _lock = std::make_unique<QLockFile>(_lockPath);
        // Only a holder that is gone makes the lock stale, never its age.
        _lock->setStaleLockTime(0);
    }
    if (!_lock->tryLock(0)) {
        if (_lock->error() == QLockFile::LockFailedError) {
            return _state = LockState::HeldElsewhere;
        }
        ZYN_TRACE(TRACE_WARNING, "Single-instance check not available: the lock %s cannot be taken (error %d)",
                  _lockPath.toUtf8().constData(), static_cast<int>(_lock->error()));
        return _state = LockState::Unavailable;
    }
    _state = LockState::Held;

    // Holding the lock, this copy may remove a socket file that an earlier holder left behind.
    QLocalServer::removeServer(_socketPath);
    _server = new QLocalServer(this);
    _server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(_server, &QLocalServer::newConnection, this, &SingleInstancePeer::acceptConnections);
    if (!_server->listen(_socketPath)) {
        ZYN_TRACE(TRACE_WARNING, "Single-instance socket %s cannot listen: %s", _socketPath.toUtf8().constData(),
                  _server->errorString().toUtf8().constData());
    }
    return _state;
}

bool SingleInstancePeer::sendMessage(const QString& message, int timeoutMs) {
    const QByteArray body = message.toUtf8();
    if (static_cast<quint64>(body.size()) > kMaxMessageBytes) {
        ZYN_TRACE(TRACE_ERROR, "Single-instance message of %lld bytes is too long",
                  static_cast<long long>(body.size()));
        return false;
    }
    const QDeadlineTimer deadline(timeoutMs);
    QLocalSocket socket;
    for (;;) {
        if (tryBecomeServer() != LockState::HeldElsewhere) {
            return false;
        }
        socket.connectToServer(_socketPath);
        if (socket.waitForConnected(static_cast<int>(deadline.remainingTime()))) {
            break;
        }
        socket.abort();
        // The holder may not listen yet, or may have just gone: try the lock and the socket again.
        const qint64 remaining = deadline.remainingTime();
        if (remaining <= 0) {
            ZYN_TRACE(TRACE_WARNING, "No answer on the single-instance socket %s within %d ms",
                      _socketPath.toUtf8().constData(), timeoutMs);
            return false;
        }
        QThread::msleep(static_cast<unsigned long>(std::min<qint64>(kRetryPauseMs, remaining)));
    }

    QByteArray frame(kHeaderBytes, '\0');
    qToBigEndian(static_cast<quint32>(body.size()), frame.data());
    frame += body;
    socket.write(frame);
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(static_cast<int>(deadline.remainingTime()))) {
            ZYN_TRACE(TRACE_WARNING, "Single-instance message not sent: %s", socket.errorString().toUtf8().constData());
            return false;
        }
    }
    while (socket.bytesAvailable() < kAcknowledgementBytes) {
        if (!socket.waitForReadyRead(static_cast<int>(deadline.remainingTime()))) {
            ZYN_TRACE(TRACE_WARNING, "Single-instance message not acknowledged: %s",
                      socket.errorString().toUtf8().constData());
            return false;
        }
    }
    return socket.read(kAcknowledgementBytes) == QByteArray(kAcknowledgement);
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
