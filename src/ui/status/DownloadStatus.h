// The download status source: progress, pause and failures of the download set up by the user,
// with a link that cancels it. Reads TheConfig's preferences and the DownloadTrackStatus singleton;
// GUI thread. It asks the core for the client state (which carries the count of purchased tracks)
// when built and whenever the purchased-music server token has changed since.
#pragma once

#include <QFont>
#include <QString>

#include <cstdint>

#include "ui/status/Status.h"

class DownloadStatus : public Status {
public:
    DownloadStatus();

    void refresh() override;
    QString getStatusText() override { return statusText; }
    int getProgress() override { return progress; }
    QString getBottomText(const QFont& font, int width) override;
    int getRefreshInterval() override { return 1000; }
    bool isProgressVisible() override { return true; }
    bool isVisible() override { return !hidden; }

    // The Download tab's description of the automatic download of purchases, with its "#change"
    // link; empty while automatic download is off.
    static QString getAutoSettingsDescription();
    // "Save to <full path>" while purchases download automatically into a folder of the user's;
    // else empty.
    static QString getAutoSettingsToolTip();

private:
    void requestClientState();

    int progress = 0;
    QString statusText;
    QString failureText;
    bool hidden = false;
    int64_t lastServerToken = 0;
};
