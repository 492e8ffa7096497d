// The Download tab: download the whole online library or the free and purchased songs (each into a
// folder chosen in a location dialog), the automatic download of purchases, and the download status
// panel. GUI thread.
#pragma once

#include <QWidget>

#include <memory>

#include "ui/status/Status.h"

class QDialog;

namespace Ui {
class DownloadWidget;
}

class DownloadWidget : public QWidget {
    Q_OBJECT

public:
    explicit DownloadWidget(QWidget* parent = nullptr);
    ~DownloadWidget() override;

    // The location dialog while it is open (for tests), else null.
    QDialog* locationDialog() const;

signals:
    void startDownload(bool purchasesOnly, bool incremental);
    void openStatusLink(QString link);

public slots:
    void downloadStatusUpdated(Status& status);
    void downloadAllButtonClicked();
    void downloadPurchasedButtonClicked();
    void downloadAllLocationChosen(int result);
    void downloadPurchasedLocationChosen(int result);
    void downloadPurchasedAutoCheckboxClicked();
    void downloadPurchasedChangeClicked();
    void learnMoreClicked();

protected:
    // Notes whether the last press on what starts a download (its buttons, the location dialog)
    // came from the keyboard or the mouse.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void openLocationDialog(bool autoDownload, bool purchases);
    void refreshAutoDownloadView();
    // Watches the widget and every control inside it for how they are pressed.
    void watchPresses(QWidget* widget);
    // Gives the keyboard to the window's default button (OK), where it goes when a download ends
    // or when the mouse started it; nothing when the window has none.
    void focusDefaultButton();

    std::unique_ptr<Ui::DownloadWidget> ui;
    // Whether the last press that could start a download came from the keyboard.
    bool _pressedByKeyboard = false;
    // Whether the last refresh saw a download running.
    bool _running = false;
};
