#include "ui/status/DownloadStatus.h"

#include <QFontMetrics>
#include <QLocale>
#include <QObject>
#include <QStringList>

#include <algorithm>

#include "base/GlobalSignals.h"
#include "config/ConfigManager.h"
#include "config/DownloadFoundCount.h"
#include "ui/common/AppUtils.h"
#include "ui/status/DownloadTrackStatus.h"
#include "ui/status/LibraryWriteStatus.h"

DownloadStatus::DownloadStatus() {
    _connectors.Connect<Connector0>(TheDownloadSignals.cancelDownload, &DownloadStatus::onCancelDownload);
    _connectors.Connect<Connector2>(TheDownloadSignals.startDownload, &DownloadStatus::onStartDownload);
    requestClientState();
    refresh();
}

DownloadStatus::~DownloadStatus() { _connectors.DisconnectAll(); }

void DownloadStatus::requestClientState() {
    EmitSignal0(TheStatusSignals.getClientState);
    lastServerToken = TheConfig->GetDownloadPurchasedIncrementalServerToken();
    uploadedWhenAsked = TheConfig->GetMusicFilesUploaded();
    refreshesSinceAsked = 0;
}

void DownloadStatus::refresh() {
    const bool wasFinished = finished;
    ++refreshesSinceAsked;
    if (TheConfig->GetDownloadPurchasedIncrementalServerToken() != lastServerToken ||
        (TheConfig->GetMusicFilesUploaded() != uploadedWhenAsked && refreshesSinceAsked >= kAskEveryRefreshes)) {
        requestClientState();
    }
    const int total = TheConfig->GetMusicTotalFilesToDownload();
    const int done = TheConfig->GetMusicFilesDownloaded();
    const bool exporting = TheConfig->GetExportMusic();
    const bool downloadMusic = TheConfig->GetDownloadMusic();
    const int failed = TheConfig->GetMusicFilesFailedToDownload();
    const int expected = total - failed > 0 ? total - failed : 0;

    statusText.clear();
    failureText.clear();
    diskFullFolder.clear();
    leftHidden.clear();
    for (const std::string& path : TheConfig->GetDownloadsLeftHidden()) {
        leftHidden << QString::fromStdString(path);
    }
    hidden = false;
    progress = 0;
    downloading = exporting || downloadMusic;
    if (downloading) {
        if (finished) {
            cancelled = false;  // a new download
        }
        sawDownload = true;
        finished = false;
    } else if (sawDownload) {
        finished = true;
    }

    if (finished) {
        if (!wasFinished) {
            requestClientState();
        }
        describeEnd(total, done, failed);
        return;
    }
    if (exporting) {
        progress = -1;
        //: Download status while the list of songs to download is fetched
        statusText = QObject::tr("Preparing to download");
    } else if (!downloadMusic) {
        hidden = leftHidden.isEmpty();
        progress = -1;
        if (!hidden) {
            //: Download status when no download runs and the last start left downloaded songs hidden
            statusText = QObject::tr("A download could not be finished");
        }
    } else if (total == 0) {
        progress = -1;
        statusText = QObject::tr("Preparing to download");
    } else if (expected <= 1) {
        //: Download progress with at most one song to download; %1 is the number done
        statusText = QObject::tr("%1 of 1 song downloaded").arg(QLocale().toString(done));
    } else {
        //: Download progress; %1 songs done of %2
        statusText =
            QObject::tr("%1 of %2 songs downloaded").arg(QLocale().toString(done), QLocale().toString(expected));
    }

    const std::string fullFolder = TheConfig->GetDownloadDiskFullFolder();
    folderProblem = TheConfig->GetDownloadFolderProblem();
    const QString waiting = waitingLine();
    if (!hidden && !waiting.isEmpty()) {
        statusText = waiting;
    }

    if (progress != -1) {
        if (failed == 1) {
            //: Line under the download status when one song failed
            failureText = QObject::tr("1 song couldn't be downloaded");
        } else if (failed >= 2) {
            //: Line under the download status; %L1 is the number of songs that failed
            failureText = QObject::tr("%L1 songs couldn't be downloaded").arg(failed);
        }
        if (expected != 0) {
            progress = static_cast<int>(static_cast<int64_t>(done) * 100 / expected);
        }
    }
    if (!hidden && !fullFolder.empty()) {
        diskFullFolder = QString::fromStdString(fullFolder);  // fitted to the label's width below
    }

    if (!hidden && downloading) {
        //: Link after the download status that cancels the download
        statusText += QStringLiteral(" - <a href=\"canceldownload\">") + QObject::tr("Cancel") + QStringLiteral("</a>");
    }
}

QString DownloadStatus::waitingLine() {
    if (!TheConfig->GetExportMusic() && !TheConfig->GetDownloadMusic()) {
        return QString();
    }
    if (!TheConfig->GetDownloadDiskFullFolder().empty()) {
        switch (TheConfig->GetDownloadFolderProblem()) {
            case ConfigManager::DOWNLOAD_FOLDER_READ_ONLY:
                //: Download status while the download folder cannot be written (read-only, no permission)
                return QObject::tr("Downloads are waiting: the download folder can't be written");
            case ConfigManager::DOWNLOAD_FOLDER_MISSING:
                //: Download status while the download folder cannot be found (removed, disk unplugged)
                return QObject::tr("Downloads are waiting: the download folder can't be found");
            case ConfigManager::DOWNLOAD_NOTE_REFUSED:
                //: Download status while the program cannot write in its own data folder
                return QObject::tr("Downloads are waiting: the program's data folder can't be written");
            case ConfigManager::DOWNLOAD_FOLDER_FULL:
                break;
        }
        //: Download status while a full disk holds the downloads back
        return QObject::tr("Downloads are waiting: the disk is full");
    }
    // The library cannot take what the download has: the status line says why instead of a count
    // that does not move.
    const QString waiting = LibraryWriteStatus::Instance()->statusLine(StatusSignals::LIBRARY_WRITES_OF_DOWNLOADS);
    if (!waiting.isEmpty()) {
        return waiting;
    }
    if (TheConfig->GetPauseDownloadTimeout() != 0) {
        //: Status when the service has paused downloads for a while
        return QObject::tr("Downloads temporarily paused");
    }
    return QString();
}

void DownloadStatus::describeEnd(int total, int done, int failed) {
    progress = 100;
    // The songs found in the download folder as an earlier download left them are told apart
    // in every end text: the counts say what this run downloaded, the clause what was there.
    const int there = std::clamp(download_counters::GetMusicFilesAlreadyThere(*TheConfig), 0, done);
    Ending ending = Ending::Finished;
    if (cancelled) {
        ending = total > 0 ? Ending::Cancelled : Ending::CancelledUnlisted;
    } else if (total == 0) {
        ending = Ending::NothingToDownload;
    } else if (failed == 0 && done >= total) {
        ending = Ending::Complete;
    } else if (done + failed < total) {
        ending = Ending::Stopped;
    }
    statusText = EndText(ending, done - there, total - there, there);
    if (cancelled) {
        return;
    }
    if (failed == 1) {
        failureText = QObject::tr("1 song couldn't be downloaded");
    } else if (failed >= 2) {
        failureText = QObject::tr("%L1 songs couldn't be downloaded").arg(failed);
    }
}

QString DownloadStatus::EndText(Ending ending, int fetched, int wanted, int there) {
    QString text;
    switch (ending) {
        case Ending::Cancelled:
            //: Download status after the user cancelled; %L1 songs of %L2 had been downloaded
            text = QObject::tr("Download cancelled: %L1 of %L2 songs downloaded").arg(fetched).arg(wanted);
            break;
        case Ending::CancelledUnlisted:
            //: Download status after the user cancelled before any song was listed
            text = QObject::tr("Download cancelled");
            break;
        case Ending::NothingToDownload:
            //: Download status when the download found nothing to download
            text = QObject::tr("Download complete: no songs to download");
            break;
        case Ending::Complete:
            text = fetched == 1 ? QObject::tr("Download complete: 1 song downloaded")
                                //: Download status once every song is downloaded; %L1 is their number
                                : QObject::tr("Download complete: %L1 songs downloaded").arg(fetched);
            break;
        case Ending::Stopped:
            //: Download status when the download ended early (see the log); %L1 songs of %L2 downloaded
            text = QObject::tr("Download stopped: %L1 of %L2 songs downloaded").arg(fetched).arg(wanted);
            break;
        case Ending::Finished:
            //: Download status once a download with failures has ended; %L1 songs of %L2 downloaded
            text = QObject::tr("Download finished: %L1 of %L2 songs downloaded").arg(fetched).arg(wanted);
            break;
    }
    if (there > 0) {
        text += there == 1
                    //: Follows a download's end text ("Download complete: N songs downloaded") when one song was there
                    //: already
                    ? QObject::tr(", 1 was already in your download folder")
                    //: Follows a download's end text ("Download complete: N songs downloaded"); %L1 songs were there
                    //: already
                    : QObject::tr(", %L1 were already in your download folder").arg(there);
    }
    return text;
}

QStringList DownloadStatus::getLongestStatusTexts() {
    // The lines that wait for the library or the disk, each with its Cancel link.
    QStringList texts = LibraryWriteStatus::AllStatusLines(StatusSignals::LIBRARY_WRITES_OF_DOWNLOADS);
    texts << QObject::tr("Downloads are waiting: the disk is full")
          << QObject::tr("Downloads are waiting: the download folder can't be written")
          << QObject::tr("Downloads are waiting: the download folder can't be found")
          << QObject::tr("Downloads are waiting: the program's data folder can't be written");
    // The count of a download under way, with the widest counts a library may have.
    const QString many = QLocale().toString(888888);
    texts << QObject::tr("%1 of %2 songs downloaded").arg(many, many);
    const QString cancel =
        QStringLiteral(" - <a href=\"canceldownload\">") + QObject::tr("Cancel") + QStringLiteral("</a>");
    for (QString& text : texts) {
        text += cancel;
    }
    // How a download ended, which the line shows until the next one (no Cancel link).
    for (const Ending ending : {Ending::Cancelled, Ending::Complete, Ending::Stopped, Ending::Finished}) {
        texts << EndText(ending, 888888, 888888, 888888);
    }
    return texts;
}

QString DownloadStatus::fittedWithPath(const QFont& font, int width, const QString& sentence, const QString& path) {
    // The path cut in the middle to a line of its own at most and kept in one piece, the sentence
    // wrapped around it; the whole sentence in the tool tip when the path was cut.
    const QFontMetrics metrics(font);
    QString shown =
        metrics.elidedText(path, Qt::ElideMiddle, std::max(width - metrics.horizontalAdvance(QStringLiteral(". ")), 0));
    if (shown != path) {
        if (!bottomToolTip.isEmpty()) {
            bottomToolTip += QLatin1Char('\n');
        }
        bottomToolTip += sentence.arg(path);
    }
    shown.replace(QLatin1Char(' '), QChar(QChar::Nbsp));
    QString text;
    const QStringList lines =
        AppUtils::WrapText(font, sentence.arg(shown), width, QStringLiteral("\n")).split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        text += QString(line).replace(QChar(QChar::Nbsp), QLatin1Char(' ')).trimmed().toHtmlEscaped() +
                QStringLiteral("<br/>");
    }
    return text;
}

QString DownloadStatus::getBottomText(const QFont& font, int width) {
    QString text;
    bottomToolTip.clear();
    if (!diskFullFolder.isEmpty()) {
        QString full;
        if (folderProblem == ConfigManager::DOWNLOAD_FOLDER_READ_ONLY) {
            //: Line under the download status while the download folder cannot be written; %1 is the folder
            full = QObject::tr(
                "Downloads can't be saved in %1: the folder can't be written. Downloading goes on by itself "
                "once it can be written again.");
        } else if (folderProblem == ConfigManager::DOWNLOAD_NOTE_REFUSED) {
            //: Line under the download status while the program's data folder cannot be written; %1 is it
            full = QObject::tr(
                "A downloaded song waits: the program can't write in its data folder %1 (full, or read-only). "
                "Downloading goes on by itself once it can.");
        } else if (folderProblem == ConfigManager::DOWNLOAD_FOLDER_MISSING) {
            //: Line under the download status while the download folder cannot be found; %1 is the folder
            full = QObject::tr(
                "Downloads can't be saved in %1: the folder can't be found (removed, or its disk unplugged). "
                "Downloading goes on by itself once it is back.");
        } else {
            //: Line under the download status while the disk is full; %1 is the folder that has no room
            full = QObject::tr(
                "There is no room left for downloads in %1. Downloading goes on by itself "
                "once there is room again.");
        }
        text += fittedWithPath(font, width, full, diskFullFolder);
    }
    if (!failureText.isEmpty()) {
        text += failureText + QStringLiteral("<br/>");
    }
    //: Line under the download status for a downloaded song the program had to leave under a hidden name; %1 is the
    //: file
    const QString hiddenLine = QObject::tr(
        "A downloaded song was left under the hidden name %1: remove it, or keep it by taking the leading \".\" and "
        "the ending \".download\" off its name.");
    for (const QString& path : leftHidden) {
        text += fittedWithPath(font, width, hiddenLine, path);
    }
    QStringList lines = DownloadTrackStatus::Instance()->getProgressLines();
    AppUtils::ElideStrings(font, lines, width);
    return text + lines.join(QStringLiteral("<br/>"));
}
