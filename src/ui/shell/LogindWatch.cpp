/*
 * Watches the login manager's PrepareForSleep and PrepareForShutdown signals on the given D-Bus
 * connection and re-emits each one as a Qt signal with the same flag. start checks that the bus is
 * connected and that the service name is either registered or activatable, then subscribes to both
 * signals. If the second subscription fails, it undoes the first, so _connected becomes true only
 * when both are in place. A repeated start after success returns true without subscribing again,
 * and the destructor removes the subscriptions only after a successful start.
 */
#include "ui/shell/LogindWatch.h"

#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusReply>
#include <QStringList>

#include <utility>

LogindWatch::LogindWatch(QDBusConnection bus, QObject* parent) : QObject(parent), _bus(std::move(bus)) {}

LogindWatch::~LogindWatch() {
    if (_connected) {
        _bus.disconnect(kService, kPath, kInterface, QStringLiteral("PrepareForSleep"), this,
                        SLOT(onPrepareForSleep(bool)));
        _bus.disconnect(kService, kPath, kInterface, QStringLiteral("PrepareForShutdown"), this,
                        SLOT(onPrepareForShutdown(bool)));
    }
}

bool LogindWatch::start(QString& error) {
    if (_connected) {
        return true;
    }
    if (!_bus.isConnected()) {
        // Uses the connection's own error text when it has a valid one; otherwise it reports a
        // fixed reason.
        error = _bus.lastError().isValid() ? _bus.lastError().message() : QStringLiteral("the bus is not connected");
        return false;
    }
    QDBusConnectionInterface* names = _bus.interface();
    if (names == nullptr) {
        error = QStringLiteral("the bus gives no name service");
        return false;
    }
    // A failed name query counts as not registered, so the check falls through to the activatable
    // names. A service that D-Bus can start on demand is accepted even while it is not running.
    const QDBusReply<bool> registered = names->isServiceRegistered(kService);
    if (!registered.isValid() || !registered.value()) {
        const QDBusReply<QStringList> startable = names->activatableServiceNames();
        if (!startable.isValid() || !startable.value().contains(QLatin1String(kService))) {
            error = QStringLiteral("%1 is not on the bus").arg(QLatin1String(kService));
            return false;
        }
    }
    if (!_bus.connect(kService, kPath, kInterface, QStringLiteral("PrepareForSleep"), this,
                      SLOT(onPrepareForSleep(bool)))) {
        error = _bus.lastError().message();
        return false;
    }
    if (!_bus.connect(kService, kPath, kInterface, QStringLiteral("PrepareForShutdown"), this,
                      SLOT(onPrepareForShutdown(bool)))) {
        error = _bus.lastError().message();
        // Removes the sleep subscription again, so a failed start leaves neither subscription
        // active.
        _bus.disconnect(kService, kPath, kInterface, QStringLiteral("PrepareForSleep"), this,
                        SLOT(onPrepareForSleep(bool)));
        return false;
    }
    _connected = true;
    return true;
}

void LogindWatch::onPrepareForSleep(bool start) { emit prepareForSleep(start); }

void LogindWatch::onPrepareForShutdown(bool start) { emit prepareForShutdown(start); }
