// The download status source: progress, pause and failures of the download set up by the user,
// with a link that cancels it, and once it has ended how it ended (done, with failures, or
// cancelled). Reads TheConfig's preferences and the DownloadTrackStatus singleton;
// GUI thread. It asks the core for the client state (which carries the count of purchased tracks)
// when built and whenever the purchased-music server token has changed since.
#pragma once

#include <QFont>
#include <QString>
#include <QStringList>

#include <cstdint>

#include "base/SignalSlot.h"
#include "config/ConfigManager.h"
#include "ui/status/Status.h"

class DownloadStatus : public Status {
public:
    DownloadStatus();
    ~DownloadStatus() override;
    DownloadStatus(const DownloadStatus&) = delete;
    DownloadStatus& operator=(const DownloadStatus&) = delete;

    void refresh() override;
    QString getStatusText() override { return statusText; }
    int getProgress() override { return progress; }
    QString getBottomText(const QFont& font, int width) override;
    QString getBottomToolTip() override { return bottomToolTip; }
    QStringList getLongestStatusTexts() override;
    int getRefreshInterval() override { return 1000; }
    bool isProgressVisible() override { return !finished && (downloading || leftHidden.isEmpty()); }
    bool isVisible() override { return !hidden; }
    // Whether a download runs (its list being fetched or its songs downloaded). Once one that
    // this source saw has ended, the panel stays visible with how it ended until the next one.
    bool isDownloading() const { return downloading; }

    // Why a download under way waits (its folder cannot take it, the library cannot store what it
    // has, the service paused it), as the status line says it; empty when none waits. The tray
    // menu's status line says it too.
    static QString waitingLine();

    // The Download tab's description of the automatic download of purchases, with its "#change"
    // link; empty while automatic download is off.
    static QString getAutoSettingsDescription();
    // "Save to <full path>" while purchases download automatically into a folder of the user's;
    // else empty.
    static QString getAutoSettingsToolTip();

private:
    void requestClientState();
    // The user cancelled the download (the cancel command to the core).
    void onCancelDownload() { cancelled = true; }
    // A new download was asked for (also at once after a cancel, before this source saw it end):
    // how it ends is its own, not the cancelled one's.
    void onStartDownload(bool, bool) { cancelled = false; }
    // The text of a download that has ended, from the final counts.
    void describeEnd(int total, int done, int failed);
    // How a download ended, in the status line's words: the songs fetched of those wanted, and
    // those that were in the download folder already.
    enum class Ending { Cancelled, CancelledUnlisted, NothingToDownload, Complete, Stopped, Finished };
    static QString EndText(Ending ending, int fetched, int wanted, int there);
    // A sentence that names a path (%1), as lines of the bottom text fitted to the width; the
    // whole sentence joins the tool tip when the path had to be shortened.
    QString fittedWithPath(const QFont& font, int width, const QString& sentence, const QString& path);

    int progress = 0;
    QString statusText;
    QString failureText;
    QStringList leftHidden;  // downloaded files the start-up repair left under hidden names
    QString diskFullFolder;  // the folder a full disk holds the download back in; empty otherwise
    // Why that folder holds the download back (a full disk, or it cannot be written or found).
    ConfigManager::DownloadFolderProblem folderProblem = ConfigManager::DOWNLOAD_FOLDER_FULL;
    QString bottomToolTip;
    bool hidden = false;
    bool downloading = false;
    bool sawDownload = false;  // a download ran while this source looked
    bool finished = false;     // that download has ended; its outcome is shown
    bool cancelled = false;
    int64_t lastServerToken = 0;
    // The online library's counts (the Download tab's) are asked for again while this source
    // lives: after the songs uploaded moved, at most every kAskEveryRefreshes refreshes, and once
    // a download has ended.
    static constexpr int kAskEveryRefreshes = 10;
    int uploadedWhenAsked = 0;
    int refreshesSinceAsked = 0;
    ConnectorGroup<DownloadStatus> _connectors{this, nullptr};
};
