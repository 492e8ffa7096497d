#include <QFont>

#include <QFontMetrics>
#include <QLocale>
#include <QTextDocument>

#include <gtest/gtest.h>

#include "UiTestSupport.h"
#include "base/GlobalSignals.h"
#include "config/DownloadFoundCount.h"
#include "ui/status/DownloadStatus.h"
#include "ui/status/DownloadTrackStatus.h"
#include "ui/status/StatusSingletons.h"

namespace {

const char kCancel[] = " - <a href=\"canceldownload\">Cancel</a>";

// Counts the client-state requests on the emitting thread.
class ClientStateCounter {
public:
    ClientStateCounter() : _connectors(this, nullptr) {
        _connectors.Connect<Connector0>(TheStatusSignals.getClientState, &ClientStateCounter::OnRequest);
    }
    void OnRequest() { ++requests; }
    int requests = 0;

private:
    ConnectorGroup<ClientStateCounter> _connectors;
};

class DownloadStatusTest : public uitest::ConfigTest {
protected:
    void SetUp() override {
        DestroyStatusSingletons();
        CreateStatusSingletons();
    }
    void TearDown() override { DestroyStatusSingletons(); }
    // The end of a run as the core makes it: a cancel first when there was one, its last counts,
    // then the end; the status refreshed.
    void EndTheRun(DownloadStatus& status, bool cancel, int done, int failed, int there) {
        if (cancel) {
            EmitSignal0(TheDownloadSignals.cancelDownload);
        }
        config.SetMusicFilesDownloaded(done);
        config.SetMusicFilesFailedToDownload(failed);
        download_counters::SetMusicFilesAlreadyThere(config, there);
        config.SetDownloadMusic(false);
        status.refresh();
    }

    QFont font{"DejaVu Sans", 9};
};

TEST_F(DownloadStatusTest, StatusTexts) {
    struct Case {
        int total, done, failed;
        bool exporting, downloading;
        int pause;
        QString status;
        int progress;
        bool visible;
        QString bottom;
    };
    const Case cases[] = {
        {5, 0, 5, false, true, 0, QString("0 of 1 song downloaded") + kCancel, 0, true,
         "5 songs couldn't be downloaded<br/>"},
        {2, 1, 1, false, true, 0, QString("1 of 1 song downloaded") + kCancel, 100, true,
         "1 song couldn't be downloaded<br/>"},
        {10, 4, 2, false, true, 0, QString("4 of 8 songs downloaded") + kCancel, 50, true,
         "2 songs couldn't be downloaded<br/>"},
        {3, 1, 0, false, true, 0, QString("1 of 3 songs downloaded") + kCancel, 33, true, ""},
        {3000, 1180, 1234, false, true, 0, QString("1,180 of 1,766 songs downloaded") + kCancel, 66, true,
         "1,234 songs couldn't be downloaded<br/>"},
        {0, 0, 0, false, true, 0, QString("Preparing to download") + kCancel, -1, true, ""},
        {10, 4, 1, true, true, 0, QString("Preparing to download") + kCancel, -1, true, ""},
        {10, 4, 1, false, false, 0, "", -1, false, ""},
        {10, 4, 0, false, true, 3600, QString("Downloads temporarily paused") + kCancel, 40, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status.toStdString());
        config.SetMusicTotalFilesToDownload(c.total);
        config.SetMusicFilesDownloaded(c.done);
        config.SetMusicFilesFailedToDownload(c.failed);
        config.SetExportMusic(c.exporting);
        config.SetDownloadMusic(c.downloading);
        config.SetPauseDownloadTimeout(c.pause);
        DownloadStatus status;
        EXPECT_EQ(c.status, status.getStatusText());
        EXPECT_EQ(c.progress, status.getProgress());
        EXPECT_EQ(c.visible, status.isVisible());
        EXPECT_EQ(c.bottom, status.getBottomText(font, 400));
        EXPECT_TRUE(status.isProgressVisible());
        EXPECT_EQ(1000, status.getRefreshInterval());
    }
}

TEST_F(DownloadStatusTest, BottomTextFollowsTheFailureLineWithElidedTrackLines) {
    config.SetDownloadMusic(true);
    config.SetMusicTotalFilesToDownload(4);
    config.SetMusicFilesFailedToDownload(1);
    DownloadTrackStatus::Instance()->fileDownloadStarted(1, {"Short"});
    DownloadTrackStatus::Instance()->fileDownloadStarted(2, {"A download with a name far too long for the label"});
    DownloadTrackStatus::Instance()->fileDownloadProgress(2, {30, 60});
    DownloadStatus status;
    const QString bottom = status.getBottomText(font, 150);
    EXPECT_TRUE(bottom.startsWith("1 song couldn't be downloaded<br/>0% - Short<br/>50% - A download"))
        << bottom.toStdString();
    EXPECT_TRUE(bottom.endsWith("..."));
}

// A full disk holding the downloads back is said in words, with the folder that has no room, until
// the engine reports room again; a run that is not shown says nothing.
TEST_F(DownloadStatusTest, FullDiskIsSaidInWordsWithItsFolder) {
    config.SetDownloadMusic(true);
    config.SetMusicTotalFilesToDownload(10);
    config.SetMusicFilesDownloaded(4);
    config.SetMusicFilesFailedToDownload(2);
    config.SetDownloadDiskFullFolder("/home/someone/.local/share/<data>");
    {
        DownloadStatus status;
        EXPECT_EQ(QString("Downloads are waiting: the disk is full") + kCancel, status.getStatusText());
        EXPECT_EQ(50, status.getProgress());
        EXPECT_EQ(
            "There is no room left for downloads in /home/someone/.local/share/&lt;data&gt;. Downloading goes on by "
            "itself once there is room again.<br/>2 songs couldn't be downloaded<br/>",
            status.getBottomText(font, 2000));
        EXPECT_EQ("", status.getBottomToolTip());
    }
    // A folder that cannot be written or found holds the downloads back as a full disk does.
    const struct {
        ConfigManager::DownloadFolderProblem problem;
        QString status;
        QString line;
    } causes[] = {
        {ConfigManager::DOWNLOAD_FOLDER_READ_ONLY, "Downloads are waiting: the download folder can't be written",
         "Downloads can't be saved in /music: the folder can't be written. Downloading goes on by itself once it can "
         "be written again.<br/>"},
        {ConfigManager::DOWNLOAD_FOLDER_MISSING, "Downloads are waiting: the download folder can't be found",
         "Downloads can't be saved in /music: the folder can't be found (removed, or its disk unplugged). "
         "Downloading goes on by itself once it is back.<br/>"},
        {ConfigManager::DOWNLOAD_NOTE_REFUSED, "Downloads are waiting: the program's data folder can't be written",
         "A downloaded song waits: the program can't write in its data folder /music (full, or read-only). "
         "Downloading goes on by itself once it can.<br/>"},
    };
    config.SetDownloadDiskFullFolder("/music");
    for (const auto& cause : causes) {
        SCOPED_TRACE(cause.status.toStdString());
        config.SetDownloadFolderProblem(cause.problem);
        DownloadStatus status;
        EXPECT_EQ(cause.status + kCancel, status.getStatusText());
        EXPECT_EQ(cause.line + "2 songs couldn't be downloaded<br/>", status.getBottomText(font, 4000));
        // The tab keeps the room of its longest line: this one is among those it measures.
        EXPECT_TRUE(status.getLongestStatusTexts().contains(status.getStatusText()));
    }
    config.SetDownloadFolderProblem(ConfigManager::DOWNLOAD_FOLDER_FULL);
    config.SetDownloadDiskFullFolder("");
    {
        DownloadStatus status;
        EXPECT_EQ(QString("4 of 8 songs downloaded") + kCancel, status.getStatusText());
        EXPECT_EQ("2 songs couldn't be downloaded<br/>", status.getBottomText(font, 400));
    }
    config.SetDownloadDiskFullFolder("/data");
    config.SetDownloadMusic(false);
    DownloadStatus hidden;
    EXPECT_FALSE(hidden.isVisible());
    EXPECT_EQ("", hidden.getStatusText());
}

// A downloaded file the start-up repair had to leave under its hidden name is named in the tab,
// also while no download runs.
TEST_F(DownloadStatusTest, AFileTheRepairLeftHiddenIsNamed) {
    config.SetDownloadMusic(false);
    config.SetExportMusic(false);
    config.AddDownloadLeftHidden("/music/Artist/.Song.mp3.download");
    DownloadStatus status;
    EXPECT_TRUE(status.isVisible());
    EXPECT_FALSE(status.isProgressVisible());
    EXPECT_EQ("A download could not be finished", status.getStatusText());
    EXPECT_EQ("A downloaded song was left under the hidden name /music/Artist/.Song.mp3.download: remove it, or keep it "
              "by taking the leading &quot;.&quot; and the ending &quot;.download&quot; off its name.<br/>",
              status.getBottomText(font, 4000));
}

// A line that names a path fits the tab's width: the full disk's explanation with its folder, and
// the line naming a file the repair left hidden. It is wrapped, its path kept in one piece and cut
// in the middle when a line cannot hold it, the whole line in the tool tip.
TEST_F(DownloadStatusTest, ALineThatNamesAPathFitsTheWidth) {
    struct Case {
        const char* name;
        bool downloading;
        std::string path;
        QString start;  // how the line begins
        QString whole;  // the whole line, as the tool tip holds it
    };
    const std::string folder =
        "/media/someone/external disk/Downloads/音楽コレクション・家族の思い出と旅の歌 Μουσική συλλογή & more";
    const std::string hidden = "/media/someone/external disk/Downloads/The Lanterns/First Songs/"
                               ".01 Morning Light (Live at the Harbour Hall, Second Night).mp3.download";
    const Case cases[] = {
        {"a full disk's folder", true, folder, "There is no room left",
         QString::fromStdString("There is no room left for downloads in " + folder +
                                ". Downloading goes on by itself once there is room again.")},
        {"a file left hidden", false, hidden, "A downloaded song was left",
         QString::fromStdString("A downloaded song was left under the hidden name " + hidden +
                                ": remove it, or keep it by taking the leading \".\" and the ending \".download\" "
                                "off its name.")},
    };
    const QFontMetrics metrics(font);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        config.SetDownloadMusic(c.downloading);
        config.SetMusicTotalFilesToDownload(10);
        config.SetDownloadDiskFullFolder(c.downloading ? c.path : std::string());
        if (!c.downloading) {
            config.AddDownloadLeftHidden(c.path);
        }
        DownloadStatus status;
        for (const int width : {200, 380, 1400}) {
            SCOPED_TRACE(width);
            const QString bottom = status.getBottomText(font, width);
            QTextDocument shown;
            shown.setHtml(bottom);
            const QStringList lines = shown.toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            ASSERT_GE(lines.size(), 1) << bottom.toStdString();
            EXPECT_TRUE(lines.first().startsWith(c.start)) << bottom.toStdString();
            int pathLines = 0;
            for (const QString& line : lines) {
                EXPECT_LE(metrics.horizontalAdvance(line), width) << line.toStdString();
                pathLines += line.contains("/media/") ? 1 : 0;
            }
            EXPECT_EQ(pathLines, 1) << "the path is in one piece: " << bottom.toStdString();
            const bool cut = bottom.contains(QChar(0x2026));
            EXPECT_EQ(cut, width < 1400) << bottom.toStdString();
            if (cut) {
                EXPECT_TRUE(bottom.contains("/media/some")) << "its start: " << bottom.toStdString();
                EXPECT_TRUE(bottom.contains(QString::fromStdString(c.path).right(6).toHtmlEscaped()))
                    << "and its end: " << bottom.toStdString();
                EXPECT_EQ(status.getBottomToolTip().toStdString(), c.whole.toStdString());
            } else {
                EXPECT_EQ(status.getBottomToolTip(), "");
            }
        }
    }
}

// While the download's writes wait for the library database, the Download tab's status line says
// so and why (not only "Preparing to download" or "N of 14"), keeping its Cancel link; it goes back
// to the count once they are written.
TEST_F(DownloadStatusTest, TheStatusLineSaysWhileTheLibraryCannotTakeTheDownloads) {
    const auto tell = [](bool waiting) {
        StatusSignals::LibraryWritesWaiting state;
        state.waiting = waiting;
        state.cause = StatusSignals::CHOICE_LIBRARY_BUSY;
        EmitSignal2(TheStatusSignals.libraryWritesWaiting, StatusSignals::LIBRARY_WRITES_OF_DOWNLOADS, state);
        uitest::DeliverQueued();
    };
    // No full stop before " - Cancel", as in the download's other status lines.
    const QString busy = "Downloads are waiting: another program is using your music library";
    config.SetExportMusic(true);
    config.SetDownloadMusic(true);
    tell(true);
    EXPECT_EQ(busy + kCancel, DownloadStatus().getStatusText());
    config.SetExportMusic(false);
    config.SetMusicTotalFilesToDownload(14);
    config.SetMusicFilesDownloaded(3);
    EXPECT_EQ(busy + kCancel, DownloadStatus().getStatusText());
    tell(false);
    EXPECT_EQ(QString("3 of 14 songs downloaded") + kCancel, DownloadStatus().getStatusText());
}

TEST_F(DownloadStatusTest, ClientStateIsRequestedAtConstructionAndAfterATokenChange) {
    ClientStateCounter counter;
    config.SetDownloadPurchasedIncrementalServerToken(7);
    DownloadStatus status;
    EXPECT_EQ(1, counter.requests);
    status.refresh();
    EXPECT_EQ(1, counter.requests);

    config.SetDownloadPurchasedIncrementalServerToken(8);
    status.refresh();
    EXPECT_EQ(2, counter.requests);
    status.refresh();
    EXPECT_EQ(2, counter.requests);
}

// The online library's count the Download tab shows is asked for again while the tab is open: after
// uploads moved the songs uploaded (not more often than every ten refreshes, about ten seconds), and
// once a download has ended; nothing is asked while nothing moves.
TEST_F(DownloadStatusTest, TheOnlineLibrarysCountIsAskedAgainWhileTheWindowIsOpen) {
    ClientStateCounter counter;
    config.SetMusicFilesUploaded(23);
    DownloadStatus status;
    ASSERT_EQ(1, counter.requests);
    for (int i = 0; i < 30; ++i) {
        status.refresh();
    }
    EXPECT_EQ(1, counter.requests) << "nothing moved";

    config.SetMusicFilesUploaded(24);
    status.refresh();
    EXPECT_EQ(2, counter.requests) << "the songs uploaded moved after ten refreshes without asking";
    for (int i = 0; i < 20; ++i) {
        config.SetMusicFilesUploaded(25 + i);
        status.refresh();
    }
    EXPECT_EQ(4, counter.requests) << "asked every ten refreshes while uploads go on";

    config.SetMusicTotalFilesToDownload(3);
    config.SetMusicFilesDownloaded(0);
    config.SetDownloadMusic(true);
    status.refresh();
    const int running = counter.requests;
    config.SetMusicFilesDownloaded(3);
    config.SetDownloadMusic(false);
    status.refresh();
    EXPECT_EQ(running + 1, counter.requests) << "asked once as the download ends";
    status.refresh();
    EXPECT_EQ(running + 1, counter.requests);
}

// A download seen running, then ended: the panel stays, says how it ended (no Cancel link, no
// progress bar) and lets the buttons go; the next download shows its progress again.
TEST_F(DownloadStatusTest, AnEndedDownloadSaysHowItEnded) {
    struct Case {
        const char* name;
        int total, done, failed;
        bool cancel;
        QString status;
        QString bottom;
        int there = 0;  // of the done, those already in the download folder
    };
    const Case cases[] = {
        {"all downloaded", 12, 12, 0, false, "Download complete: 12 songs downloaded", ""},
        {"one song", 1, 1, 0, false, "Download complete: 1 song downloaded", ""},
        {"some already there", 14, 14, 0, false,
         "Download complete: 4 songs downloaded, 10 were already in your download folder", "", 10},
        {"one new, one there", 2, 2, 0, false,
         "Download complete: 1 song downloaded, 1 was already in your download folder", "", 1},
        {"all already there", 3, 3, 0, false,
         "Download complete: 0 songs downloaded, 3 were already in your download folder", "", 3},
        {"some failed", 12, 10, 2, false, "Download finished: 10 of 12 songs downloaded",
         "2 songs couldn't be downloaded<br/>"},
        {"nothing to download", 0, 0, 0, false, "Download complete: no songs to download", ""},
        {"stopped early", 12, 3, 0, false, "Download stopped: 3 of 12 songs downloaded", ""},
        {"cancelled", 12, 3, 0, true, "Download cancelled: 3 of 12 songs downloaded", ""},
        {"cancelled while listing", 0, 0, 0, true, "Download cancelled", ""},
        // What was there is said whenever something was; the counts are what the run fetched.
        {"some failed, some there", 14, 12, 2, false,
         "Download finished: 8 of 10 songs downloaded, 4 were already in your download folder",
         "2 songs couldn't be downloaded<br/>", 4},
        {"stopped early, some there", 14, 7, 0, false,
         "Download stopped: 3 of 10 songs downloaded, 4 were already in your download folder", "", 4},
        {"cancelled, some there", 14, 7, 0, true,
         "Download cancelled: 3 of 10 songs downloaded, 4 were already in your download folder", "", 4},
        {"cancelled, one there", 14, 1, 0, true,
         "Download cancelled: 0 of 13 songs downloaded, 1 was already in your download folder", "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        config.SetMusicTotalFilesToDownload(c.total);
        config.SetMusicFilesDownloaded(0);
        config.SetMusicFilesFailedToDownload(0);
        config.SetExportMusic(false);
        config.SetDownloadMusic(true);
        DownloadStatus status;
        EXPECT_TRUE(status.isDownloading());
        EndTheRun(status, c.cancel, c.done, c.failed, c.there);
        EXPECT_FALSE(status.isDownloading());
        EXPECT_TRUE(status.isVisible());
        EXPECT_FALSE(status.isProgressVisible());
        EXPECT_EQ(c.status, status.getStatusText());
        EXPECT_EQ(c.bottom, status.getBottomText(font, 400));

        // The next download shows its progress again.
        config.SetMusicTotalFilesToDownload(4);
        config.SetMusicFilesDownloaded(1);
        config.SetMusicFilesFailedToDownload(0);
        download_counters::SetMusicFilesAlreadyThere(config, 0);
        config.SetDownloadMusic(true);
        status.refresh();
        EXPECT_TRUE(status.isProgressVisible());
        EXPECT_EQ(QString("1 of 4 songs downloaded") + kCancel, status.getStatusText());
        config.SetMusicFilesDownloaded(4);
        config.SetDownloadMusic(false);
        status.refresh();
        EXPECT_EQ("Download complete: 4 songs downloaded", status.getStatusText())
            << "a new download is not the cancelled one";
    }
}

// Cancel, and "Download my library" at once, before this source saw the cancelled run end: the
// new run's end is its own.
TEST_F(DownloadStatusTest, AStartAtOnceAfterACancelEndsAsTheNewDownloadEnds) {
    config.SetMusicTotalFilesToDownload(14);
    config.SetMusicFilesDownloaded(3);
    config.SetMusicFilesFailedToDownload(0);
    config.SetExportMusic(false);
    config.SetDownloadMusic(true);
    DownloadStatus status;
    EmitSignal0(TheDownloadSignals.cancelDownload);
    EmitSignal2(TheDownloadSignals.startDownload, false, false);
    config.SetMusicFilesDownloaded(14);
    config.SetDownloadMusic(false);
    status.refresh();
    EXPECT_EQ("Download complete: 14 songs downloaded", status.getStatusText());
}

// The counts of every download text are written as the language writes numbers, with its
// thousands separators (2,005 in English, 2.005 in German), while the download runs and once it
// has ended; the texts themselves stay as they are.
TEST_F(DownloadStatusTest, CountsAreWrittenWithTheLanguagesThousandsSeparators) {
    struct LocaleGuard {
        QLocale before;
        ~LocaleGuard() { QLocale::setDefault(before); }
    } guard;
    struct Case {
        const char* locale;
        int total, done, failed, there;
        bool ended, cancel;
        QString status;
        QString bottom;
    };
    const Case cases[] = {
        {"en_US", 2005, 1000, 0, 0, false, false, QString("1,000 of 2,005 songs downloaded") + kCancel, ""},
        {"en_US", 1234567, 999, 0, 0, false, false, QString("999 of 1,234,567 songs downloaded") + kCancel, ""},
        {"en_US", 10000, 0, 1500, 0, false, false, QString("0 of 8,500 songs downloaded") + kCancel,
         "1,500 songs couldn't be downloaded<br/>"},
        {"de_DE", 2005, 1000, 0, 0, false, false, QString("1.000 of 2.005 songs downloaded") + kCancel, ""},
        {"en_US", 3000, 2500, 0, 0, true, true, "Download cancelled: 2,500 of 3,000 songs downloaded", ""},
        {"en_US", 12000, 12000, 0, 2005, true, false,
         "Download complete: 9,995 songs downloaded, 2,005 were already in your download folder", ""},
        {"de_DE", 5000, 4000, 1000, 0, true, false, "Download finished: 4.000 of 5.000 songs downloaded",
         "1.000 songs couldn't be downloaded<br/>"},
        {"de_DE", 5000, 3000, 0, 1200, true, false,
         "Download stopped: 1.800 of 3.800 songs downloaded, 1.200 were already in your download folder", ""},
        {"en_US", 999, 998, 0, 0, false, false, QString("998 of 999 songs downloaded") + kCancel, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status.toStdString());
        QLocale::setDefault(QLocale(QString::fromLatin1(c.locale)));
        config.SetMusicTotalFilesToDownload(c.total);
        config.SetMusicFilesDownloaded(c.ended ? 0 : c.done);
        config.SetMusicFilesFailedToDownload(c.ended ? 0 : c.failed);
        download_counters::SetMusicFilesAlreadyThere(config, 0);
        config.SetExportMusic(false);
        config.SetDownloadMusic(true);
        DownloadStatus status;
        if (c.ended) {
            EndTheRun(status, c.cancel, c.done, c.failed, c.there);
        }
        EXPECT_EQ(c.status.toStdString(), status.getStatusText().toStdString());
        EXPECT_EQ(c.bottom.toStdString(), status.getBottomText(font, 400).toStdString());
    }
}

}  // namespace
