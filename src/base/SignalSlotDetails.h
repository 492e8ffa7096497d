// Inner parts of the signal/slot library: the shared connection list of one signal, the reference
// that ties one connection into it, the reference-counted emission and the queued delivery.
//
// Ownership and lifetimes:
// - A ConnectorRefList lives on the heap and deletes itself once its signal is gone and it holds no
//   more refs; nobody else deletes it.
// - A ConnectorRef belongs to its list; it goes when its connection is gone and no delivery for it
//   is queued any more.
// - An emission lives while the emitter or a delivery holds a reference to it.
// - A ConnectorCall belongs to the loop it was queued on; deleting it releases its ref and emission.
//
// Each list's recursive mutex guards the list, its refs, their connectors and queue counts, and the
// reference counts of the emissions distributed through it. Lock order: list mutex, then the
// receiving loop's own locks.
#pragma once

#include <atomic>
#include <cstddef>
#include <list>
#include <mutex>

#include "base/EventLoopInterface.h"

class ConnectorBaseImpl;
class ConnectorCall;
class ConnectorRef;
class ConnectorRefList;
class EmissionBase;

// Handle of one connection.
class Connector {
public:
    virtual ~Connector() = default;
    virtual bool IsConnected() const = 0;
    virtual void Disconnect() = 0;
};

// A connection: the loop that runs its slot (null: the emitting thread runs it) and its ref in the
// signal's list while connected. Connecting and disconnecting happen on the owner's thread.
class ConnectorBaseImpl : public Connector {
public:
    explicit ConnectorBaseImpl(EventLoopInterface* eventLoop) : _eventLoop(eventLoop), _connectorRef(nullptr) {}
    // Disconnects when still connected. A connection whose slot runs on a loop must be destroyed on
    // that loop's thread, or after the loop has stopped running callables.
    ~ConnectorBaseImpl() override;
    ConnectorBaseImpl(const ConnectorBaseImpl&) = delete;
    ConnectorBaseImpl& operator=(const ConnectorBaseImpl&) = delete;

    bool IsConnected() const override { return _connectorRef != nullptr; }
    // Safe while deliveries are queued: they then do nothing.
    void Disconnect() override;

    EventLoopInterface* GetEventLoop() const { return _eventLoop; }
    ConnectorRef* GetConnectorRef() const { return _connectorRef; }
    // Called by the list under its mutex when the connection is made.
    void SetConnectorRef(ConnectorRef* connectorRef);

private:
    EventLoopInterface* _eventLoop;
    ConnectorRef* _connectorRef;
};

// One connection's entry in a signal's list. Everything but the connector pointer is guarded by the
// list's mutex; the connector pointer is also read, without the mutex, by a delivery being run.
class ConnectorRef {
public:
    ConnectorRef(ConnectorRefList* list, ConnectorBaseImpl* connector);
    ~ConnectorRef();
    ConnectorRef(const ConnectorRef&) = delete;
    ConnectorRef& operator=(const ConnectorRef&) = delete;

    void MarkEnqueued();
    // One queued delivery is done. Deletes the ref and returns true when it is now unreferenced
    // (disconnected, nothing queued).
    bool MarkDequeuedAndDeleteIfNotReferenced();

    ConnectorRefList* GetList() const { return _list; }
    ConnectorBaseImpl* GetConnector() const { return _connector.load(); }
    int GetQueueCount() const { return _queueCount; }

private:
    friend class ConnectorRefList;
    friend class ConnectorCall;

    ConnectorRefList* _list;
    std::atomic<ConnectorBaseImpl*> _connector;  // null once disconnected
    int _queueCount;
    const bool _deliversOnLoop;                    // the connection names a loop
    std::list<ConnectorRef*>::iterator _position;  // this ref's entry in the list
    // The thread currently running a delivery of this connection on its loop (debug builds).
    std::atomic<const void*> _executingThread;
};

// The shared state of one signal.
class ConnectorRefList {
public:
    ConnectorRefList();
    virtual ~ConnectorRefList();
    ConnectorRefList(const ConnectorRefList&) = delete;
    ConnectorRefList& operator=(const ConnectorRefList&) = delete;

    // Appends a ref for the connection. An emission being distributed does not serve it.
    void Connect(ConnectorBaseImpl* connector);
    // Hands one delivery of the emission to every live connection, in connection order, and drops
    // the emitter's reference. Never waits for a slot that runs on a loop.
    void emitSignal(EmissionBase& emission);
    // Clears the connection's ref; the ref goes now, or with its last queued delivery. `destroying`
    // says the connector is being destroyed (checked against deliveries running elsewhere).
    void Disconnect(ConnectorBaseImpl* connector, bool destroying = false);
    // A queued delivery is finished (run or not).
    void OnCallDone(ConnectorCall* call);
    // The signal goes away: the list follows now, or when its last ref goes.
    void RemoveSignal();

    // Observation for diagnostics and tests.
    size_t GetConnectorRefCount();
    bool HasSignal();

private:
    bool _hasSignal;
    std::list<ConnectorRef*> _connectorRefs;
    std::recursive_mutex _mutex;
};

// An emission: reference-counted copies of the arguments, delivered once per connection.
// The counts change only under the mutex of the signal the emission was made for.
class EmissionBase {
public:
    EmissionBase() : _refCount(1) {}  // the emitter's reference
    virtual ~EmissionBase();
    EmissionBase(const EmissionBase&) = delete;
    EmissionBase& operator=(const EmissionBase&) = delete;

    // Passes the stored arguments to the connector's slot; may run on several threads at once.
    virtual void Call(ConnectorBaseImpl& connector) const = 0;

    void AddReference();
    // Deletes the emission when the last reference goes.
    void RemoveReference();

private:
    int _refCount;
};

// One pending delivery of one emission to one connection.
class ConnectorCall : public Callable {
public:
    // The caller holds the list's mutex.
    ConnectorCall(ConnectorRef* connectorRef, EmissionBase* emission);
    // Releases the ref and the emission (takes the list's mutex).
    ~ConnectorCall() override;

    // Delivers when the connection still exists; otherwise does nothing.
    void Execute() override;

    ConnectorRef* GetConnectorRef() const { return _connectorRef; }
    EmissionBase* GetEmission() const { return _emission; }

private:
    ConnectorRef* _connectorRef;
    EmissionBase* _emission;
};
