// Real event loops for tests of what happens while a modal window (a message box's exec, a menu)
// runs its own loop: the test's steps run from timers inside those loops, and the step that starts
// it all runs from an outer loop that stands for the program's main loop (QApplication::exec).
// Posted events, deferred deletes among them, are delivered by those loops as Qt delivers them in
// the program.
#pragma once

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <utility>

#include <gtest/gtest.h>

namespace uitest {

// Runs fn after the event loop that runs then (the innermost one) has turned so many times;
// everything posted before is delivered by then.
inline void AfterTurns(int turns, std::function<void()> fn) {
    QTimer::singleShot(0, [turns, fn = std::move(fn)]() mutable {
        if (turns <= 1) {
            fn();
        } else {
            AfterTurns(turns - 1, std::move(fn));
        }
    });
}

// Runs step from inside an outer event loop, as the program's main loop delivers a key or a click,
// and keeps that loop running (and waiting for events, as the main loop does when idle) until
// done() holds. False when it did not within the limit: then every menu and modal window still
// open is closed, so that a test that went wrong ends rather than waits.
inline bool RunInMainLoop(const std::function<void()>& step, const std::function<bool()>& done, int limitMs = 20000) {
    QEventLoop mainLoop;
    bool reached = false;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, &mainLoop, [&] {
        if (done()) {
            reached = true;
            mainLoop.quit();
        }
    });
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &mainLoop, [&] {
        ADD_FAILURE() << "still waiting after " << limitMs << " ms";
        while (QWidget* popup = QApplication::activePopupWidget()) {
            popup->close();
        }
        while (QWidget* modal = QApplication::activeModalWidget()) {
            modal->close();
            if (QApplication::activeModalWidget() == modal) {
                modal->hide();
            }
        }
        mainLoop.quit();
    });
    QTimer::singleShot(0, &mainLoop, [&] {
        step();
        poll.start();
    });
    limit.start(limitMs);
    mainLoop.exec();
    return reached;
}

}  // namespace uitest
