// The troubleshooting dialog: runs the troubleshooting tool once and shows its results as a
// scrolling list of coloured items, newest first, with the counts of successes, warnings and
// failures. The user can hide successful and warning items, open the help page and follow links in
// the items.
//
// The dialog owns the tool's thread, which may still run (the internet test, the wait for the
// failure report) when the user closes the dialog. Closing, or dismiss(), therefore only hides the
// dialog and asks the tool to stop; the dialog deletes itself once the tool has ended. The program's
// teardown calls WaitForTools before the configuration goes. GUI thread only.
#pragma once

#include <QDialog>
#include <QList>
#include <QString>

#include <memory>

#include "ui/troubleshooting/TroubleshootingTool.h"

namespace Ui {
class TroubleshootingToolDlg;
}
class PeerInterface;
class QAbstractTableModel;
class TroubleshootingItemWidget;

class TroubleshootingToolDlg : public QDialog {
    Q_OBJECT

public:
    // Shows the dialog centred on the screen and starts the tool. The parent is the main window
    // (a null parent is logged); the options reach the tool (tests replace its sources).
    TroubleshootingToolDlg(QWidget* parent, PeerInterface* peer,
                           TroubleshootingTool::Options options = TroubleshootingTool::Options());
    // Waits for a tool still running (last resort: it is asked to stop first) and removes the wait
    // cursor if it is still shown.
    ~TroubleshootingToolDlg() override;

    // Hides the dialog, asks the tool to stop and deletes the dialog once the tool has ended. What
    // closing the window does; the main window calls it to replace or drop the dialog.
    void dismiss();

    // Asks the tools of every dialog that still exists to stop and waits for them, at most
    // timeoutMs in all. False, with an ERROR line, when one did not end in time. For the program's
    // teardown, before the configuration goes.
    static bool WaitForTools(unsigned long timeoutMs);

    // Renders the items, in list order, as plain text appended to `text`.
    void appendTextReport(QString& text) const;

    // The items, newest first.
    const QList<TroubleshootingItemWidget*>& items() const { return _items; }
    TroubleshootingTool* tool() const { return _tool; }

public slots:
    void createTroubleshootingEvent(int type, QString userText, QString reportText, QWidget* widget = nullptr);
    void createTroubleshootingTableEvent(int type, QString userText, QString reportText, QAbstractTableModel* model);
    void receivedAllEvents();
    void onViewFaqClicked();
    void hideEvents();
    void onLinkClicked(const QString& link);
    void reject() override;

protected:
    // Enter on Help presses it, as on any button that has the keyboard. The window has no default
    // button, and Help is no auto-default one: it would become the window's default once it had
    // had the keyboard, and Enter in a failure table would then open the help page.
    void keyPressEvent(QKeyEvent* event) override;

private:
    void removeWaitCursor();
    // The summary bars' texts, each in its colour while it counts something.
    void showCounts();
    // Puts the results' Tab stops in the order the results are shown.
    void orderTabStops();

    std::unique_ptr<Ui::TroubleshootingToolDlg> _ui;
    QWidget* _parent;
    int _successCount = 0;
    int _warningCount = 0;
    int _failureCount = 0;
    QList<TroubleshootingItemWidget*> _items;
    TroubleshootingTool* _tool = nullptr;  // child of the dialog
    bool _waitCursorShown = false;
    bool _dismissed = false;
};
