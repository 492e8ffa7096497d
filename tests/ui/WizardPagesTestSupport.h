// Driving the upload road's wizard pages in tests: counters that answer a fixed count at once,
// progress timers that the test fires by hand, and runner steps for pages that leave by
// themselves.
#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QPointer>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "UiTestSupport.h"
#include "WizardTestSupport.h"
#include "ui/common/QuickFileCounterThread.h"
#include "ui/wizard/PageScanning.h"
#include "ui/wizard/PageUploading.h"

namespace uitest {

// A counter whose walk does not matter: its thread answers a fixed count at once.
class FixedCounter : public QuickFileCounterThread {
public:
    FixedCounter(QObject* parent, int mode, std::vector<ZynFilePath> folders, unsigned count)
        : QuickFileCounterThread(parent, mode, std::move(folders)), _fixed(count) {}
    ~FixedCounter() override { Stop(); }

protected:
    void count() override { emit FinalCount(_fixed); }

private:
    unsigned _fixed;
};

// Makes the scanning page's counters fixed counters for as long as it lives, and records the mode
// and folders each was made for.
class FixedCounters {
public:
    explicit FixedCounters(unsigned count) : _count(count) {
        PageScanning::SetCounterFactory([this](QObject* parent, int mode, std::vector<ZynFilePath> folders) {
            modes.push_back(mode);
            folderLists.push_back(folders);
            return new FixedCounter(parent, mode, std::move(folders), _count);
        });
    }
    ~FixedCounters() { PageScanning::SetCounterFactory(nullptr); }
    FixedCounters(const FixedCounters&) = delete;
    FixedCounters& operator=(const FixedCounters&) = delete;

    std::vector<int> modes;
    std::vector<std::vector<ZynFilePath>> folderLists;

private:
    unsigned _count;
};

// The uploading page's progress timers, fired by the test in the order they were asked for.
class ManualTimers {
public:
    ManualTimers() {
        PageUploading::SetTimerSource([this](QObject* context, int delayMs, std::function<void()> fire) {
            delays.push_back(delayMs);
            _pending.push_back({QPointer<QObject>(context), std::move(fire)});
        });
    }
    ~ManualTimers() { PageUploading::SetTimerSource(nullptr); }
    ManualTimers(const ManualTimers&) = delete;
    ManualTimers& operator=(const ManualTimers&) = delete;

    // Fires pending timers (and those they arm) until none is left or limit have fired; returns
    // how many fired.
    int run(int limit = 10000) {
        int fired = 0;
        while (!_pending.empty() && fired < limit) {
            Pending next = std::move(_pending.front());
            _pending.pop_front();
            if (next.context) {
                next.fire();
                ++fired;
            }
        }
        return fired;
    }
    size_t pending() const { return _pending.size(); }

    std::vector<int> delays;  // every delay asked for, in order

private:
    struct Pending {
        QPointer<QObject> context;
        std::function<void()> fire;
    };
    std::deque<Pending> _pending;
};

// Runner steps for the pages that leave by themselves.
// The scanning page: waits for its count to end and delivers the answer, which moves it on.
inline ScriptedPageRunner::Step FinishCount() {
    return [](WizardPage& page) {
        auto& scanning = dynamic_cast<PageScanning&>(page);
        ASSERT_NE(scanning.counter(), nullptr);
        scanning.counter()->wait();
        DeliverQueued();
    };
}
// Runs the uploading page's progress to its end.
inline ScriptedPageRunner::Step RunTimers(ManualTimers& timers) {
    return [&timers](WizardPage&) { timers.run(); };
}
// Ends the run on this page without the exit question.
inline ScriptedPageRunner::Step Quit() {
    return [](WizardPage& page) { page.closeWithoutQuestion(); };
}

}  // namespace uitest
