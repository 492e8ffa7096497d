#include "base/SignalSlot.h"

#include <vector>

#include "base/Trace.h"

namespace {

#ifndef NDEBUG
// A value that tells the calling thread apart from every other live thread (for the debug check of
// where a connection goes).
const void* CurrentThreadTag() {
    static thread_local char tag;
    return &tag;
}
#endif

}  // namespace

// ---- ConnectorBaseImpl ----

ConnectorBaseImpl::~ConnectorBaseImpl() {
    if (_connectorRef) {
        _connectorRef->GetList()->Disconnect(this, true);
        _connectorRef = nullptr;
    }
}

void ConnectorBaseImpl::Disconnect() {
    if (_connectorRef) {
        _connectorRef->GetList()->Disconnect(this);
        _connectorRef = nullptr;
    }
}

void ConnectorBaseImpl::SetConnectorRef(ConnectorRef* connectorRef) {
    TRACE_ASSERT(!_connectorRef);
    _connectorRef = connectorRef;
}

// ---- ConnectorRef ----

ConnectorRef::ConnectorRef(ConnectorRefList* list, ConnectorBaseImpl* connector)
    : _list(list),
      _connector(connector),
      _queueCount(0),
      _deliversOnLoop(connector && connector->GetEventLoop() != nullptr),
      _executingThread(nullptr) {}

ConnectorRef::~ConnectorRef() { TRACE_ASSERT(!_connector && _queueCount == 0); }

void ConnectorRef::MarkEnqueued() {
    TRACE_ASSERT(_queueCount >= 0);
    ++_queueCount;
}

bool ConnectorRef::MarkDequeuedAndDeleteIfNotReferenced() {
    TRACE_ASSERT(_queueCount > 0);
    --_queueCount;
    if (_queueCount == 0 && !_connector) {
        delete this;
        return true;
    }
    return false;
}

// ---- ConnectorRefList ----

ConnectorRefList::ConnectorRefList() : _hasSignal(true) {}

ConnectorRefList::~ConnectorRefList() { TRACE_ASSERT(_connectorRefs.size() == 0); }

void ConnectorRefList::Connect(ConnectorBaseImpl* connector) {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    ConnectorRef* ref = new ConnectorRef(this, connector);
    connector->SetConnectorRef(ref);
    ref->_position = _connectorRefs.insert(_connectorRefs.end(), ref);
}

void ConnectorRefList::emitSignal(EmissionBase& emission) {
    std::vector<ConnectorCall*> directCalls;
    // Deliveries a loop refused, and older callables a full loop dropped to make room: deleted once
    // this list's mutex is released, since a dropped one may belong to another signal's list.
    std::vector<Callable*> unqueued;
    {
        std::lock_guard<std::recursive_mutex> lock(_mutex);
        TRACE_ASSERT(_hasSignal);
        for (ConnectorRef* ref : _connectorRefs) {
            ConnectorBaseImpl* connector = ref->_connector.load(std::memory_order_relaxed);
            if (!connector) {
                continue;
            }
            ConnectorCall* call = new ConnectorCall(ref, &emission);
            EventLoopInterface* eventLoop = connector->GetEventLoop();
            if (eventLoop) {
                Callable* dropped = nullptr;
                if (!eventLoop->TryQueueCallable(call, dropped)) {
                    unqueued.push_back(call);
                }
                if (dropped) {
                    unqueued.push_back(dropped);
                }
            } else {
                directCalls.push_back(call);
            }
        }
        // The emitter's reference: with no delivery the emission goes here.
        emission.RemoveReference();
    }
    for (ConnectorCall* call : directCalls) {
        call->Execute();
        delete call;
    }
    for (Callable* callable : unqueued) {
        delete callable;
    }
}

void ConnectorRefList::Disconnect(ConnectorBaseImpl* connector, bool destroying) {
    bool orphaned = false;
    {
        std::lock_guard<std::recursive_mutex> lock(_mutex);
        ConnectorRef* ref = connector->GetConnectorRef();
        if (ref) {
            ref->_connector.store(nullptr);
#ifndef NDEBUG
            if (destroying) {
                // A delivery that already read the connector may still be running its slot; the
                // connector may only go on the thread that runs it (or once its loop has stopped).
                const void* executingThread = ref->_executingThread.load();
                const bool destroyedOnItsLoopThread =
                    executingThread == nullptr || executingThread == CurrentThreadTag();
                TRACE_ASSERT(destroyedOnItsLoopThread);
            }
#else
            (void)destroying;
#endif
            if (ref->_queueCount == 0) {
                _connectorRefs.erase(ref->_position);
                delete ref;
                orphaned = !_hasSignal && _connectorRefs.empty();
            }
        }
    }
    if (orphaned) {
        delete this;
    }
}

void ConnectorRefList::OnCallDone(ConnectorCall* call) {
    bool orphaned = false;
    {
        std::lock_guard<std::recursive_mutex> lock(_mutex);
        ConnectorRef* ref = call->GetConnectorRef();
        const std::list<ConnectorRef*>::iterator position = ref->_position;
        if (ref->MarkDequeuedAndDeleteIfNotReferenced()) {
            _connectorRefs.erase(position);
            orphaned = !_hasSignal && _connectorRefs.empty();
        }
        call->GetEmission()->RemoveReference();
    }
    if (orphaned) {
        delete this;
    }
}

void ConnectorRefList::RemoveSignal() {
    size_t refs;
    {
        std::lock_guard<std::recursive_mutex> lock(_mutex);
        TRACE_ASSERT(_hasSignal);
        refs = _connectorRefs.size();
        _hasSignal = false;
    }
    if (refs == 0) {
        delete this;
    }
}

size_t ConnectorRefList::GetConnectorRefCount() {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    return _connectorRefs.size();
}

bool ConnectorRefList::HasSignal() {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    return _hasSignal;
}

// ---- EmissionBase ----

EmissionBase::~EmissionBase() { TRACE_ASSERT(_refCount == 0); }

void EmissionBase::AddReference() {
    TRACE_ASSERT(_refCount >= 0);
    ++_refCount;
}

void EmissionBase::RemoveReference() {
    TRACE_ASSERT(_refCount > 0);
    --_refCount;
    if (_refCount == 0) {
        delete this;
    }
}

// ---- ConnectorCall ----

ConnectorCall::ConnectorCall(ConnectorRef* connectorRef, EmissionBase* emission)
    : _connectorRef(connectorRef), _emission(emission) {
    _connectorRef->MarkEnqueued();
    _emission->AddReference();
}

ConnectorCall::~ConnectorCall() { _connectorRef->GetList()->OnCallDone(this); }

void ConnectorCall::Execute() {
    // Runs without a lock. The ref stays alive while this call exists; the connector only while the
    // receiver keeps the rule of destroying its connections on this thread.
#ifndef NDEBUG
    const void* outerThread = nullptr;
    if (_connectorRef->_deliversOnLoop) {
        outerThread = _connectorRef->_executingThread.exchange(CurrentThreadTag());
    }
#endif
    ConnectorBaseImpl* connector = _connectorRef->_connector.load();
    if (connector) {
        _emission->Call(*connector);
    }
#ifndef NDEBUG
    if (_connectorRef->_deliversOnLoop) {
        // A slot may run a nested loop that delivers again on this thread: restore the outer mark.
        _connectorRef->_executingThread.store(outerThread);
    }
#endif
}
