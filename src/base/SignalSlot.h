// The thread-safe signal/slot library.
//
// A signal owns its connection list. A receiver embeds a ConnectorGroup bound to its own event loop
// and connects its member functions through it; every delivery is then queued on that loop, so the
// slot runs on the receiver's thread and the emitter never waits for it. An emission copies its
// arguments once and shares the copies between its deliveries.
//
//   class Receiver {
//   public:
//       explicit Receiver(EventLoopInterface* loop) : _connectors(this, loop) {
//           _connectors.Connect<Connector2ValueAndRef>(TheStatusSignals.fileUploadStarted,
//                                                      &Receiver::OnUploadStarted);
//       }
//       void OnUploadStarted(unsigned long thread, const StatusSignals::TrackDesc& track);
//   private:
//       ConnectorGroup<Receiver> _connectors;
//   };
//   EmitSignal2(TheStatusSignals.fileUploadStarted, threadId, StatusSignals::TrackDesc{name, size});
//
// A receiver destroys its group on its own loop thread, or after that loop has stopped running
// callables: a delivery being run reads its connection without a lock.
#pragma once

#include <list>
#include <type_traits>

#include "base/SignalSlotDetails.h"

// A signal carrying the given argument types (none, one or two). Non-copyable; its list outlives it
// while connections remain.
template <typename... Args>
class Signal {
    static_assert(sizeof...(Args) <= 2, "a signal carries at most two arguments");

public:
    Signal() : _list(new ConnectorRefList) {}
    ~Signal() { _list->RemoveSignal(); }
    Signal(const Signal&) = delete;
    Signal& operator=(const Signal&) = delete;

    ConnectorRefList* GetList() const { return _list; }

private:
    ConnectorRefList* _list;
};

// Argument bases: the slot call that an emission makes, with const references to its copies.

class ConnectorBase : public ConnectorBaseImpl {
public:
    using ConnectorBaseImpl::ConnectorBaseImpl;
    virtual void Call() = 0;
};

template <typename A>
class ConnectorBase1 : public ConnectorBaseImpl {
public:
    using ConnectorBaseImpl::ConnectorBaseImpl;
    virtual void Call(const A& a) = 0;
};

template <typename A, typename B>
class ConnectorBase2 : public ConnectorBaseImpl {
public:
    using ConnectorBaseImpl::ConnectorBaseImpl;
    virtual void Call(const A& a, const B& b) = 0;
};

// Concrete connections: the receiving object and its member function. Slots must not touch the
// connector after destroying their own receiver; nothing of the connector is used after the call.

template <typename T>
class Connector0 : public ConnectorBase {
public:
    using ObjectType = T;
    using SignalType = Signal<>;
    using Callback = void (T::*)();

    Connector0(EventLoopInterface* eventLoop, T* object, Callback callback)
        : ConnectorBase(eventLoop), _object(object), _callback(callback) {}
    void Call() override { (_object->*_callback)(); }

private:
    T* _object;
    Callback _callback;
};

// The slot receives its own copy of the argument.
template <typename T, typename A>
class Connector1 : public ConnectorBase1<A> {
public:
    using ObjectType = T;
    using SignalType = Signal<A>;
    using Callback = void (T::*)(A);

    Connector1(EventLoopInterface* eventLoop, T* object, Callback callback)
        : ConnectorBase1<A>(eventLoop), _object(object), _callback(callback) {}
    void Call(const A& a) override { (_object->*_callback)(a); }

private:
    T* _object;
    Callback _callback;
};

// The slot receives a const reference to the emission's copy.
template <typename T, typename A>
class Connector1ByRef : public ConnectorBase1<A> {
public:
    using ObjectType = T;
    using SignalType = Signal<A>;
    using Callback = void (T::*)(const A&);

    Connector1ByRef(EventLoopInterface* eventLoop, T* object, Callback callback)
        : ConnectorBase1<A>(eventLoop), _object(object), _callback(callback) {}
    void Call(const A& a) override { (_object->*_callback)(a); }

private:
    T* _object;
    Callback _callback;
};

// The slot receives copies of both arguments.
template <typename T, typename A, typename B>
class Connector2 : public ConnectorBase2<A, B> {
public:
    using ObjectType = T;
    using SignalType = Signal<A, B>;
    using Callback = void (T::*)(A, B);

    Connector2(EventLoopInterface* eventLoop, T* object, Callback callback)
        : ConnectorBase2<A, B>(eventLoop), _object(object), _callback(callback) {}
    void Call(const A& a, const B& b) override { (_object->*_callback)(a, b); }

private:
    T* _object;
    Callback _callback;
};

// The slot receives a copy of the first argument and a const reference to the emission's second.
template <typename T, typename A, typename B>
class Connector2ValueAndRef : public ConnectorBase2<A, B> {
public:
    using ObjectType = T;
    using SignalType = Signal<A, B>;
    using Callback = void (T::*)(A, const B&);

    Connector2ValueAndRef(EventLoopInterface* eventLoop, T* object, Callback callback)
        : ConnectorBase2<A, B>(eventLoop), _object(object), _callback(callback) {}
    void Call(const A& a, const B& b) override { (_object->*_callback)(a, b); }

private:
    T* _object;
    Callback _callback;
};

// Emissions. A pointer argument is passed on as it is; the library never deletes what it points to.

class Emission : public EmissionBase {
public:
    void Call(ConnectorBaseImpl& connector) const override { static_cast<ConnectorBase&>(connector).Call(); }
};

template <typename A>
class Emission1 : public EmissionBase {
public:
    explicit Emission1(const A& a) : _a(a) {}
    void Call(ConnectorBaseImpl& connector) const override { static_cast<ConnectorBase1<A>&>(connector).Call(_a); }

private:
    const A _a;
};

template <typename A, typename B>
class Emission2 : public EmissionBase {
public:
    Emission2(const A& a, const B& b) : _a(a), _b(b) {}
    void Call(ConnectorBaseImpl& connector) const override {
        static_cast<ConnectorBase2<A, B>&>(connector).Call(_a, _b);
    }

private:
    const A _a;
    const B _b;
};

// Emit helpers, callable from any thread. The arguments are copied once into the emission; with no
// connection the emission is gone again before the call returns.

inline void EmitSignal0(Signal<>& signal) { signal.GetList()->emitSignal(*new Emission()); }

template <typename A>
void EmitSignal1(Signal<A>& signal, const std::type_identity_t<A>& a) {
    signal.GetList()->emitSignal(*new Emission1<A>(a));
}

template <typename A, typename B>
void EmitSignal2(Signal<A, B>& signal, const std::type_identity_t<A>& a, const std::type_identity_t<B>& b) {
    signal.GetList()->emitSignal(*new Emission2<A, B>(a, b));
}

// The connections of one receiver, all delivered on the receiver's loop. Used on the receiver's
// thread only; destroying the group drops every connection (see the rule at the top).
template <typename T>
class ConnectorGroup {
public:
    ConnectorGroup(T* owner, EventLoopInterface* eventLoop) : _owner(owner), _eventLoop(eventLoop) {}
    virtual ~ConnectorGroup() { DisconnectAll(); }
    ConnectorGroup(const ConnectorGroup&) = delete;
    ConnectorGroup& operator=(const ConnectorGroup&) = delete;

    // Connects a member function of the owner to the signal; C is the full connector class, e.g.
    // Connect<Connector1<Receiver, int>>(signal, &Receiver::Slot). The group keeps the connector.
    template <typename C, typename... Args>
    C* Connect(Signal<Args...>& signal, typename C::Callback callback) {
        static_assert(std::is_same_v<typename C::SignalType, Signal<Args...>>,
                      "the connector's argument types differ from the signal's");
        static_assert(std::is_same_v<typename C::ObjectType, T>, "the connector serves another class");
        C* connector = new C(_eventLoop, _owner, callback);
        signal.GetList()->Connect(connector);
        _connectors.push_back(connector);
        return connector;
    }

    // The same with the connector template only, its argument types taken from the signal, e.g.
    // Connect<Connector2>(signal, &Receiver::Slot).
    template <template <typename> class C>
    C<T>* Connect(Signal<>& signal, typename C<T>::Callback callback) {
        return Connect<C<T>>(signal, callback);
    }
    template <template <typename, typename> class C, typename A>
    C<T, A>* Connect(Signal<A>& signal, typename C<T, A>::Callback callback) {
        return Connect<C<T, A>>(signal, callback);
    }
    template <template <typename, typename, typename> class C, typename A, typename B>
    C<T, A, B>* Connect(Signal<A, B>& signal, typename C<T, A, B>::Callback callback) {
        return Connect<C<T, A, B>>(signal, callback);
    }

    // Deletes every connector, in connection order; each one disconnects.
    void DisconnectAll() {
        for (Connector* connector : _connectors) {
            delete connector;
        }
        _connectors.clear();
    }

    T* GetOwner() const { return _owner; }
    EventLoopInterface* GetEventLoop() const { return _eventLoop; }

private:
    std::list<Connector*> _connectors;
    T* _owner;
    EventLoopInterface* _eventLoop;
};
