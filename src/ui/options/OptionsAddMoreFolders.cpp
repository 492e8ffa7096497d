/*
 * The folder-source add-more panel wraps a SelectFoldersWidget seeded with the stored shared music
 * folders and starting at the user's music folder. It passes the chooser's song count on to the
 * tab and lets Upload be pressed only while that count is nonzero. apply writes the listed folders
 * and an estimate of their unscanned files to the config, flushes, and then asks the core to
 * upload unselected songs. hasPendingItems compares the listed folders with the stored ones, order
 * aside, and updateFromStatus pushes per-folder count labels into the chooser.
 */
#include <QDir>
#include <QLabel>

#include <algorithm>
#include <string>
#include <vector>

#include "base/GlobalSignals.h"
#include "config/ConfigManager.h"
#include "ui/common/AppUtils.h"
#include "ui/common/SelectFoldersWidget.h"
#include "ui/options/OptionsAddMoreWidget.h"
#include "ui/status/UploadStatus.h"
#include "ui_OptionsAddMoreFolders.h"

namespace {

// Every listed folder, whether it exists just now or not.
std::vector<ZynFilePath> ListedFolders(const SelectFoldersWidget& chooser) {
    // Each QString goes through UTF-8 into the path type the config stores, keeping the chooser's
    // order.
    std::vector<ZynFilePath> folders;
    for (const QString& folder : chooser.listedFolders()) {
        folders.emplace_back(ZynUtf8String(folder.toUtf8().toStdString()));
    }
    return folders;
}

}  // namespace

OptionsAddMoreFolders::OptionsAddMoreFolders(QWidget* parent)
    : OptionsAddMoreWidget(parent), ui(std::make_unique<Ui::OptionsAddMoreFolders>()) {
    ui->setupUi(this);
    QString start;
    // The chooser starts at the music folder when AppUtils finds one, and otherwise at the home
    // directory with native separators.
    if (!AppUtils::GetMyMusicFolder(start)) {
        start = QDir::toNativeSeparators(QDir::homePath());
    }
    std::vector<ZynFilePath> shared;
    TheConfig->GetSharedMusicFolders(shared);
    ui->ui_selectFoldersWidget->setFolders(start, shared, false);
    // The tab shows no space line of its own here.
    if (auto* space = ui->ui_selectFoldersWidget->findChild<QLabel*>(QStringLiteral("ui_remainingSpaceLabel"))) {
        space->hide();
    }
    ui->ui_selectFoldersWidget->show();
    // Every change in the chooser's count reaches the tab through processCountChanged.
    connect(ui->ui_selectFoldersWidget, &SelectFoldersWidget::countChanged, this,
            &OptionsAddMoreFolders::processCountChanged);
}

OptionsAddMoreFolders::~OptionsAddMoreFolders() = default;

void OptionsAddMoreFolders::processCountChanged(int count) {
    emit countChanged(count);
    // Songs not yet chosen in the listed folders are what Upload applies; none leaves it nothing.
    emit enableApply(count != 0);
}

void OptionsAddMoreFolders::apply() {
    TheConfig->SetMusicFileUnscannedEstimate(ui->ui_selectFoldersWidget->getNewFoldersFileCount());
    TheConfig->SetSharedMusicFolders(ListedFolders(*ui->ui_selectFoldersWidget));
    // The preferences are flushed before the upload signal, so the new folders and estimate are
    // already written when the core is asked to upload.
    TheConfig->_prefs->Flush();
    EmitSignal0(TheStatusSignals.uploadUnselectedSongs);
}

bool OptionsAddMoreFolders::hasPendingItems() {
    std::vector<ZynFilePath> listed = ListedFolders(*ui->ui_selectFoldersWidget);
    std::vector<ZynFilePath> stored;
    TheConfig->GetSharedMusicFolders(stored);
    // Both lists are sorted so that order alone is not a change: listed {B, A} against stored {A,
    // B} compares equal, and the result is false.
    std::sort(listed.begin(), listed.end());
    std::sort(stored.begin(), stored.end());
    return listed != stored;
}

void OptionsAddMoreFolders::updateFromStatus(const UploadStatus& status) {
    std::map<std::string, UploadStatus::LabelCount> labels;
    status.getFolderCountLabels(labels);
    ui->ui_selectFoldersWidget->setFolderCounts(labels);
}
