// A status panel: status line, progress bar and bottom lines of one status source, polled on a
// single-shot timer for as long as the panel exists. The panels poll together: when one panel's
// poll comes, every panel that polls at least as often refreshes with it, so that panels of one
// interval (every source answers a second) refresh in one pass. GUI thread.
#pragma once

#include <QTimer>
#include <QWidget>

#include <memory>

#include "ui/status/Status.h"

namespace Ui {
class StatusWidget;
}

class StatusWidget : public QWidget {
    Q_OBJECT

public:
    explicit StatusWidget(QWidget* parent);
    ~StatusWidget() override;

    // Takes the source (deleting a different one held before) and updates the panel.
    void setStatus(Status* source);
    Status* status() const { return _status.get(); }
    // Keeps room for a status line of that many lines, so that a line that wraps (a long message)
    // does not move what lies below the panel; a shorter line sits at the bottom of that room,
    // next to the bar.
    void reserveStatusLines(int lines);
    // Keeps the room of the longest text the source's status line may show (at the width the
    // panel is given), of the bar while it is hidden and of the most lines the source shows under
    // the bar (Status::getMostBottomLines, which sit at the top of that room), so that nothing
    // below the panel moves when a line comes or goes.
    void keepRoomOfLongestLine();
    // Tab reaches the widget (a button beside the panel's bar) between the status line and the
    // lines below the bar, as the panel reads.
    void placeBesideBar(QWidget* widget);
    // Gives the keyboard to the panel's first link (the status line's, else the bottom lines'),
    // highlighted as Tab highlights it (once the window is active again, see LinkLabel::takeKeyboard);
    // false when the panel shows no link.
    bool focusFirstLink();
    // The poll timer (for tests).
    const QTimer& pollTimer() const { return _pollTimer; }

signals:
    void openStatusLink(QString link);
    void statusUpdated(Status& status);

public slots:
    void updateStatus();

protected:
    // Fits the bottom lines to the label's width again whenever the label is resized.
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    // This panel's poll: refreshes it and every panel that polls at least as often, in one run of
    // preference reads.
    void pollDuePanels();

private:
    // The source's bottom lines, wrapped and shortened to the bottom label's current width.
    void fitBottomText();
    // The bottom label's room for the source's most bottom lines, measured in the label's font.
    void keepRoomOfBottomLines();

    std::unique_ptr<Ui::StatusWidget> ui;
    std::unique_ptr<Status> _status;
    // One single-shot poll per panel: every update re-arms it, so an owner's own updateStatus
    // calls never start a second polling chain.
    QTimer _pollTimer;
    // Whether the panel keeps the room of its longest line (keepRoomOfLongestLine).
    bool _keepRoom = false;
    // What the bottom label's room was last measured for.
    int _bottomRoomLines = -1;
    QFont _bottomRoomFont;
};
