// Shared pieces of the troubleshooting tests: a process list and a core that answer what the test
// says, and a receiver that keeps the tool's events.
#pragma once

#include <QAbstractTableModel>
#include <QObject>
#include <QString>
#include <QTest>

#include <string>
#include <utility>
#include <vector>

#include "UiTestSupport.h"
#include "base/GlobalSignals.h"
#include "base/SignalSlot.h"
#include "base/qt/QTMainEventLoop.h"
#include "platform/ProcessLister.h"
#include "ui/shell/PeerInterface.h"
#include "ui/troubleshooting/TroubleshootingTool.h"

namespace uitest {

class FakeProcessLister : public ProcessLister {
public:
    int List(std::vector<std::string>& list) override {
        list = error == 0 ? names : std::vector<std::string>();
        return error;
    }
    std::vector<std::string> names{"bash", "systemd", "kworker/0:1"};
    int error = 0;
};

// The core's side of the failure-report exchange, on the GUI thread's loop: it answers at once
// (filling the record with `fill` first), or keeps the request until AnswerNow, or never answers
// (its reference is then dropped when the fake goes).
class FakeCore {
public:
    enum class Answer { AtOnce, Later };
    explicit FakeCore(Answer answer = Answer::AtOnce)
        : _answer(answer), _connectors(this, QTMainEventLoop::Instance()) {
        _connectors.Connect<Connector1>(TheStatusSignals.failureReportRequest, &FakeCore::OnRequest);
    }
    ~FakeCore() { StatusSignals::FailureReportParameters::Release(held); }

    void OnRequest(StatusSignals::FailureReportParameters* report) {
        ++requests;
        if (_answer == Answer::AtOnce) {
            Reply(report);
        } else {
            // An earlier request kept unanswered is dropped: it will never be answered.
            StatusSignals::FailureReportParameters::Release(held);
            held = report;
        }
    }
    // What the core does once the report is written: fill, wake the tool, drop its reference.
    void Reply(StatusSignals::FailureReportParameters* report) {
        if (fill) {
            fill(*report);
        }
        report->answered.increment();
        StatusSignals::FailureReportParameters::Release(report);
    }
    void AnswerNow() {
        Reply(held);
        held = nullptr;
    }

    std::function<void(StatusSignals::FailureReportParameters&)> fill;
    int requests = 0;
    StatusSignals::FailureReportParameters* held = nullptr;

private:
    Answer _answer;
    ConnectorGroup<FakeCore> _connectors;
};

struct ToolEvent {
    int type;
    QString userText;
    QString reportText;
    QAbstractTableModel* model;  // owned by the collector
};

// Receives the tool's events on the GUI thread and keeps them, with their table models.
class EventCollector : public QObject {
public:
    void Attach(TroubleshootingTool& tool) {
        connect(&tool, &TroubleshootingTool::createTroubleshootingEvent, this,
                [this](int type, QString user, QString report, QWidget*) {
                    events.push_back({type, user, report, nullptr});
                });
        connect(&tool, &TroubleshootingTool::createTroubleshootingTableEvent, this,
                [this](int type, QString user, QString report, QAbstractTableModel* model) {
                    model->setParent(this);
                    events.push_back({type, user, report, model});
                });
    }
    // The events whose report text starts with the prefix.
    std::vector<ToolEvent> WithReport(const QString& prefix) const {
        std::vector<ToolEvent> found;
        for (const ToolEvent& event : events) {
            if (event.reportText.startsWith(prefix)) {
                found.push_back(event);
            }
        }
        return found;
    }
    int CountOfType(int type) const {
        int count = 0;
        for (const ToolEvent& event : events) {
            count += event.type == type ? 1 : 0;
        }
        return count;
    }

    std::vector<ToolEvent> events;
};

// A configuration, a peer bridge, a process list and a core for the tool; every source answers
// success until the test says otherwise.
class TroubleshootingTest : public ConfigTest {
protected:
    static constexpr int64_t kBuild = 1700000000;

    TroubleshootingTool::Options Options() {
        TroubleshootingTool::Options options;
        options.clock = [this](int64_t& time) {
            time = now;
            return clockReadable;
        };
        options.buildTime = [this] { return build; };
        options.processes = &processes;
        options.connectivityTest = [this] { return connected; };
        options.playerLibraryReadable = [this] { return playerReadable; };
        return options;
    }

    // Runs the whole tool and collects its events; false when it did not end.
    bool RunTool(TroubleshootingTool::Options options) {
        tool = std::make_unique<TroubleshootingTool>(&peer, std::move(options));
        collector.Attach(*tool);
        tool->start();
        const bool ended = QTest::qWaitFor([this] { return tool->isFinished(); }, 20000);
        DeliverQueued();
        return ended;
    }
    bool RunTool() { return RunTool(Options()); }

    int64_t now = kBuild + 1000;
    int64_t build = kBuild;
    bool clockReadable = true;
    bool connected = true;
    bool playerReadable = true;
    FakeProcessLister processes;
    std::unique_ptr<FakeCore> core = std::make_unique<FakeCore>();
    PeerInterface peer;
    EventCollector collector;
    std::unique_ptr<TroubleshootingTool> tool;
};

}  // namespace uitest
