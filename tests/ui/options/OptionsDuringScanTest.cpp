// The Options window open while the library's folder passes run: the "N songs couldn't be uploaded"
// link and the tabs below it stay where they are through a pass (looked at during its walk), at a
// start and through passes that another program's lock refuses. The real library database and
// scanner over a music folder with one file the readers refuse; the lock is the sqlite3 program's.
#include <QLabel>
#include <QTabWidget>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "../../library/ShellWriteLock.h"
#include "LayoutCheck.h"
#include "OptionsTestSupport.h"
#include "base/Processor.h"
#include "library/Pacer.h"
#include "library/scan/FileScanner.h"
#include "library/scan/LocalFileDatabase.h"
#include "ui/options/OptionsDlg.h"
#include "ui/status/StatusWidget.h"

namespace {

using uitest::Child;

class NoMonitor : public FolderChangeMonitor {
public:
    void ResetDirectories(const std::vector<ZynFilePath>&) override {}
    bool GetChangedDirectories(std::vector<ZynFilePath>&) override { return false; }
};

class OwnerProcessor : public Processor {
public:
    OwnerProcessor() : Processor("FileServer", 1) {}
};

class OptionsDuringScanTest : public uitest::OptionsTest {
protected:
    void SetUp() override {
        OptionsTest::SetUp();
        std::filesystem::create_directories(Music());
        std::filesystem::create_directories(Data());
        // Not an MP3 inside: the readers refuse it, and it counts among the songs not uploaded.
        std::ofstream(Music() + "/broken.mp3") << std::string(4096, 'x');
        config.SetUsername(ZynUtf8String("someone@example.invalid"));
        config.SetMusicFilesSharing(0);
        config.SetSharedMusicFolders({ZynFilePath(ZynUtf8String(Music()))});
        config.SetFirstScanComplete(true);
        config.SetMusicEstimationStatus(10);
        config.SetMusicFilesUploaded(4);
    }

    std::string Music() const { return folder / "music"; }
    std::string Data() const { return folder / "library"; }

    std::unique_ptr<LocalFileDatabase> Open() {
        LocalFileDatabaseParts parts;
        parts.clock = [this] { return now; };
        parts.monitor = std::make_unique<NoMonitor>();
        parts.startBusyTimeoutMs = 0;
        parts.busyTimeoutMs = 0;
        parts.scannerFactory = [this](ScannerDatabase& view, bool initialScan, int64_t lastScan) {
            auto scanner = std::make_unique<FileScanner>(view, initialScan, lastScan);
            scanner->SetPacer(std::make_unique<Pacer>(
                10, 50,
                [this] {
                    if (onWalk) {
                        onWalk();
                    }
                    return tick += 10;
                },
                [](unsigned) {}));
            return scanner;
        };
        return std::make_unique<LocalFileDatabase>(owner, ZynFilePath(ZynUtf8String(Data())), 30, 5, 30, 32,
                                                   std::move(parts));
    }

    OwnerProcessor owner;
    int64_t now = 1700000000;
    int64_t tick = 0;
    std::function<void()> onWalk;
};

TEST_F(OptionsDuringScanTest, TheLinkAndTheTabsStayThroughPassesAndLockedSpells) {
    const uitest::ProgramStyle style;
    {
        auto earlier = Open();
        ASSERT_TRUE(earlier->Initialize());
        earlier->Scan();
        ASSERT_EQ(1, config.GetScanFailureCount());
    }
    config.SetScanFailureCount(0);  // as a new start finds it

    auto db = Open();
    ASSERT_TRUE(db->Initialize());
    OptionsDlg dialog(OptionsDlg::UploadTab);
    dialog.show();
    uitest::DeliverQueued();
    auto* tabs = Child<QTabWidget>(dialog, "ui_tabWidget");
    auto* status = Child<StatusWidget>(dialog, "ui_uploadStatus");
    auto* link = Child<QLabel>(*status, "ui_bottomStatusLabel");
    status->updateStatus();
    uitest::DeliverQueued();
    const QString text = link->text();
    EXPECT_TRUE(text.contains("1 song couldn't be uploaded")) << text.toStdString() << " at the start";
    const int tabsTop = tabs->mapTo(&dialog, QPoint(0, 0)).y();
    const int linkTop = link->mapTo(&dialog, QPoint(0, 0)).y();
    const int linkHeight = link->height();
    int looks = 0;
    auto expectInPlace = [&](const char* when) {
        status->updateStatus();
        uitest::DeliverQueued();
        ++looks;
        EXPECT_EQ(text, link->text()) << when;
        EXPECT_EQ(linkTop, link->mapTo(&dialog, QPoint(0, 0)).y()) << when;
        EXPECT_EQ(linkHeight, link->height()) << when;
        EXPECT_EQ(tabsTop, tabs->mapTo(&dialog, QPoint(0, 0)).y()) << when;
    };

    // A pass, looked at while it walks the folder.
    onWalk = [&] { expectInPlace("during the walk"); };
    db->Scan();
    onWalk = nullptr;
    EXPECT_LT(0, looks) << "the walk was looked at";
    expectInPlace("after the pass");

    // Passes refused by another program's lock, then one that goes through.
    {
        librarytest::ShellWriteLock lock(Data() + "/ServerDatabase.db");
        ASSERT_TRUE(lock.Held());
        for (int pass = 0; pass < 3; ++pass) {
            now += 400;
            onWalk = [&] { expectInPlace("during a walk under the lock"); };
            db->Scan();
            onWalk = nullptr;
            expectInPlace("after a pass under the lock");
        }
    }
    now += 400;
    db->Scan();
    expectInPlace("after the lock");
    EXPECT_EQ(1, config.GetScanFailureCount());
}

}  // namespace
