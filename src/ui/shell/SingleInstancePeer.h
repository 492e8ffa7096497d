// One running copy of the program per user and user folder.
//
// The first copy takes a lock file in the user folder and listens on a local socket that only its
// own user can reach; a later copy finds the lock held, sends its message over the socket and waits
// for the acknowledgement. Both names are "<application id>-<uid>-<12 hex digits>", the digits
// being the start of the SHA-256 of the user folder's path. The lock is "<name>.lock" and the socket
// "<name>.socket", both in the user folder, so every start of the same user and user folder finds
// them whatever its environment; when that socket path is too long for a socket address, the socket
// is "<name>" in the abstract socket namespace instead. A message is a 4-byte big-endian length
// followed by that many bytes of UTF-8 text; the answer is the three bytes "ack". Both ends check
// the other's user id: the running copy drops connections of another user unread, and a later
// copy sends nothing to a socket that another user's process holds.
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
        QString userFolder;  // holds the lock file and the socket; created with mode 0700 when missing
    };
    // $XDG_DATA_HOME/Vantor/Tunepost (~/.local/share/...).
    static Locations DefaultLocations();

    // What asking the running copy came to.
    enum class Answer {
        Acknowledged,  // the running copy answered
        RunningCopy,   // nobody held the lock: this copy took it and is the running one now
        NoAnswer,      // a living copy holds the lock but did not answer in time
        Unavailable,   // the lock cannot be used (no user folder, no access): nobody to ask
    };

    // The longest socket path used; a longer one goes to the abstract namespace. It leaves room
    // below the 107 bytes of a socket address for the private folder that the server binds in
    // before it moves the socket to its name.
    static constexpr int kMostSocketPathBytes = 96;

    // The user id of the process at the other end of a connected socket; false when unknown.
    using PeerUidLookup = std::function<bool(qintptr socketDescriptor, uid_t& uid)>;

    SingleInstancePeer(const QString& applicationId, Locations locations, QObject* parent = nullptr);
    ~SingleInstancePeer() override;

    // False when this copy is (or has just become) the one that runs: it took the lock and
    // listens. True when another living copy holds the lock. A lock whose holder is gone is taken
    // over, and only the lock's holder removes a socket file left behind.
    bool isClient();

    // Sends the message to the running copy and waits at most timeoutMs for its acknowledgement.
    // When this copy can take the lock it becomes the running copy instead (RunningCopy, nothing
    // sent). The holder may go meanwhile: its lock is then taken over. A running copy that is busy
    // (or stopped) gets the message once and is waited for until the time is up; when noticeAfterMs
    // passes first, notice runs once (on this thread) and the wait goes on.
    Answer ask(const QString& message, int timeoutMs, int noticeAfterMs = -1,
               const std::function<void()>& notice = {});
    // ask() == Acknowledged.
    bool sendMessage(const QString& message, int timeoutMs) { return ask(message, timeoutMs) == Answer::Acknowledged; }

    // This copy holds the lock and listens.
    bool holdsLock() const { return _state == LockState::Held; }
    // A copy that started without the lock (Unavailable: its folder could not be made or written,
    // as on a full disk) tries to take it again, quietly: true once it holds it and listens. False
    // while it still cannot, or when another copy took it meanwhile (holdsLock stays false), or
    // after release.
    bool takeLockAgain();
    // takeLockAgain may still bring the lock: this copy runs without it and did not release it.
    bool mayTakeLockAgain() const { return _state == LockState::Unavailable && !_released; }
    // The process id written in the lock file by its holder; 0 when unknown.
    qint64 holderProcess() const;

    // Stops listening, removes the socket and gives the lock up, so that another copy can become
    // the running one (a self-restart). This copy answers no message afterwards and never takes
    // the lock again.
    void release();

    QString applicationId() const { return _applicationId; }
    QString lockFilePath() const { return _lockPath; }
    // The socket's path, or its name in the abstract namespace (isAbstractSocket).
    QString socketPath() const { return _socketPath; }
    bool isAbstractSocket() const { return _abstractSocket; }

    // The window that activateWindow brings forward (it is never shown by that).
    void setActivationWindow(QWidget* window) { _activationWindow = window; }
    QWidget* activationWindow() const { return _activationWindow; }

    // Tests: the credential lookup of both ends (SO_PEERCRED by default) and how long an accepted
    // connection may take to deliver its message (5000 ms by default).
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
    bool _abstractSocket = false;
    std::unique_ptr<QLockFile> _lock;
    QLocalServer* _server = nullptr;
    LockState _state = LockState::Unknown;
    bool _released = false;
    bool _quiet = false;  // a retry: what it cannot do is logged at debug level
    PeerUidLookup _peerUid;
    int _receiveTimeoutMs = 5000;
    QPointer<QWidget> _activationWindow;
};
