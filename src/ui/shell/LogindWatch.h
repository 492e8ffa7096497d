// The login manager's sleep and shutdown notices (org.freedesktop.login1 on the bus given, the
// system bus in the program): PrepareForSleep(true) before the machine sleeps, PrepareForSleep(false)
// after it woke, PrepareForShutdown(true) before it shuts down. Only signals sent by the current
// owner of the name org.freedesktop.login1 arrive.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

class LogindWatch : public QObject {
    Q_OBJECT

public:
    static constexpr char kService[] = "org.freedesktop.login1";
    static constexpr char kPath[] = "/org/freedesktop/login1";
    static constexpr char kInterface[] = "org.freedesktop.login1.Manager";

    explicit LogindWatch(QDBusConnection bus, QObject* parent = nullptr);
    ~LogindWatch() override;

    // Subscribes to both notices. False with the reason in error when the bus is not connected or
    // the login manager is neither running nor startable on it.
    bool start(QString& error);

signals:
    void prepareForSleep(bool start);
    void prepareForShutdown(bool start);

private slots:
    void onPrepareForSleep(bool start);
    void onPrepareForShutdown(bool start);

private:
    QDBusConnection _bus;
    bool _connected = false;
};
