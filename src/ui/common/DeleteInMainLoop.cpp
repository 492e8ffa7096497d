#include "ui/common/DeleteInMainLoop.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QThread>

#include <utility>

namespace {

// The level of QApplication::exec, the program's main loop; a modal window's exec or a menu run
// above it.
constexpr int kMainLoopLevel = 1;

// Holds the objects until the main loop runs. A child of the application object, which removes it.
class MainLoopDeleter : public QObject {
public:
    static MainLoopDeleter& Instance() {
        static QPointer<MainLoopDeleter> instance;
        if (instance == nullptr) {
            instance = new MainLoopDeleter(QCoreApplication::instance());
        }
        return *instance;
    }

    void add(QObject* object) {
        _pending.append(object);
        // Tried once the loop that runs now gets to its posted events; when that is a nested loop,
        // again each time a loop is about to wait, until the main loop is the one that waits.
        QMetaObject::invokeMethod(this, &MainLoopDeleter::deleteIfInMainLoop, Qt::QueuedConnection);
        if (!_waiting) {
            if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(thread())) {
                _waitConnection = connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this,
                                          &MainLoopDeleter::deleteIfInMainLoop);
                _waiting = true;
            }
        }
    }

private:
    explicit MainLoopDeleter(QObject* parent) : QObject(parent) {
        // The main loop has ended: no window's code runs any more.
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &MainLoopDeleter::deleteAll);
    }

    // Reached from the event dispatch of the loop that runs now, never from a window's own code.
    void deleteIfInMainLoop() {
        if (QThread::currentThread()->loopLevel() <= kMainLoopLevel) {
            deleteAll();
        }
    }

    void deleteAll() {
        if (_waiting) {
            disconnect(_waitConnection);
            _waiting = false;
        }
        const QList<QPointer<QObject>> pending = std::exchange(_pending, {});
        for (const QPointer<QObject>& object : pending) {
            delete object.data();
        }
    }

    QList<QPointer<QObject>> _pending;
    QMetaObject::Connection _waitConnection;
    bool _waiting = false;
};

}  // namespace

void DeleteInMainLoop(QObject* object) {
    if (object != nullptr) {
        MainLoopDeleter::Instance().add(object);
    }
}
