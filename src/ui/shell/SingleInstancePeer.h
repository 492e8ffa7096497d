// One running copy of the program per user and user folder.
//
// The first copy takes a lock file in the user folder and listens on a local socket that only its
// own user can reach; a later copy finds the lock held, sends its message over the socket and waits
// for the acknowledgement. Both names are "<application id>-<uid>-<12 hex digits>", the digits
// being the start of the SHA-256 of the user folder's path: the lock is "<name>.lock" in the user
// folder, the socket "<name>.socket" in $XDG_RUNTIME_DIR (in the user folder without one). A message
// is a 4-byte big-endian length followed by that many bytes of UTF-8 text; the answer is the three
// bytes "ack". Connections from another user id are dropped unread.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <sys/types.h>

#include <functional>
#include <memory>

class QLocalServer;
class QLocalSocket;
class QLockFile;

class SingleInstancePeer : public QObject {
    Q_OBJECT

public:
    struct Locations {
        QString userFolder;     // holds the lock file; created with mode 0700 when missing
        QString runtimeFolder;  // holds the socket; empty: the user folder
    };
    // $XDG_DATA_HOME/Vantor/Tunepost (~/.local/share/...) and $XDG_RUNTIME_DIR when that is an
    // absolute path to a folder.
    static Locations DefaultLocations();

    // The user id of the process at the other end of a connected socket; false when unknown.
    using PeerUidLookup = std::function<bool(qintptr socketDescriptor, uid_t& uid)>;

    SingleInstancePeer(const QString& applicationId, Locations locations, QObject* parent = nullptr);
    ~SingleInstancePeer() override;

    // False when this copy is (or has just become) the one that runs: it took the lock and
    // listens. True when another living copy holds the lock. A lock whose holder is gone is taken
    // over, and only the lock's holder removes a socket file left behind.
    bool isClient();

    // Sends the message to the running copy and waits at most timeoutMs for its acknowledgement.
    // When this copy can take the lock it becomes the running copy instead and returns false
    // without sending. True only when the acknowledgement arrived.
    bool sendMessage(const QString& message, int timeoutMs);

    // Stops listening, removes the socket and gives the lock up, so that another copy can become
    // the running one (a self-restart). This copy answers no message afterwards and never takes
    // the lock again.
    void release();

    QString applicationId() const { return _applicationId; }
    QString lockFilePath() const { return _lockPath; }
    QString socketPath() const { return _socketPath; }

    // The window that activateWindow brings forward (it is never shown by that).
    void setActivationWindow(QWidget* window) { _activationWindow = window; }
    QWidget* activationWindow() const { return _activationWindow; }

    // Tests: the credential lookup (SO_PEERCRED by default) and how long an accepted connection may
    // take to deliver its message (5000 ms by default).
    void setPeerUidLookup(PeerUidLookup lookup);
    void setReceiveTimeout(int milliseconds) { _receiveTimeoutMs = milliseconds; }

    // The largest message accepted, in bytes.
    static constexpr quint32 kMaxMessageBytes = 64 * 1024;

public slots:
    // Un-minimises, raises and activates the activation window, if there is one.
    void activateWindow();

signals:
    // A message from a later copy, on the thread of this object, after it was acknowledged.
    void messageReceived(const QString& message);

private:
    enum class LockState { Unknown, Held, HeldElsewhere, Unavailable };

    // Tries the lock once; on success removes a stale socket and starts listening.
    LockState tryBecomeServer();
    void acceptConnections();
    void readFrom(QLocalSocket* socket);

    const QString _applicationId;
    const Locations _locations;
    QString _lockPath;
    QString _socketPath;
    std::unique_ptr<QLockFile> _lock;
    QLocalServer* _server = nullptr;
    LockState _state = LockState::Unknown;
    PeerUidLookup _peerUid;
    int _receiveTimeoutMs = 5000;
    QPointer<QWidget> _activationWindow;
};
