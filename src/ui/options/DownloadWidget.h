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

private:
    void openLocationDialog(bool autoDownload, bool purchases);
    void refreshAutoDownloadView();

    std::unique_ptr<Ui::DownloadWidget> ui;
};
