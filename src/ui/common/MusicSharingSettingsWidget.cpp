#include "ui/common/MusicSharingSettingsWidget.h"

#include <QDir>
#include <QFileInfo>
#include <QMessageBox>

#include <vector>

#include "base/GlobalSignals.h"
#include "base/ZynString.h"
#include "base/qt/QTMainEventLoop.h"
#include "config/ConfigManager.h"
#include "library/importers/WmpImporter.h"
#include "ui/common/AppUtils.h"
#include "ui/common/DisplayNames.h"
#include "ui/common/Prompts.h"
#include "ui_MusicSharingSettingsWidget.h"

namespace {

ZynFilePath ToPath(const QString& path) { return ZynFilePath(path.toStdU16String()); }

std::function<MusicSharingSettingsWidget::SourcesPresent()>& SourcesProbe() {
    static std::function<MusicSharingSettingsWidget::SourcesPresent()> probe;
    return probe;
}

}  // namespace

int MusicSharingSettingsWidget::PreselectedType(const SourcesPresent& present) {
    if (present.appleLibrary) {
        return kAppleLibrary;
    }
    if (present.rhythmbox) {
        return kMediaPlayerLibrary;
    }
    return present.musicFolder ? kMyMusic : kFolders;
}

void MusicSharingSettingsWidget::SetSourcesProbe(std::function<SourcesPresent()> probe) {
    SourcesProbe() = std::move(probe);
}

MusicSharingSettingsWidget::SourcesPresent MusicSharingSettingsWidget::ProbeSources() {
    if (SourcesProbe()) {
        return SourcesProbe()();
    }
    SourcesPresent present;
    ZynUtf8String appleLibrary;
    TheConfig->GetITunesLibraryPath(appleLibrary);
    present.appleLibrary = !appleLibrary.isEmpty() && QFileInfo(QString::fromUtf8(appleLibrary.c_str())).isFile();
    std::string version;
    present.rhythmbox = GetWmpVersion(version);
    QString musicFolder;
    present.musicFolder = AppUtils::GetMyMusicFolder(musicFolder);
    return present;
}

MusicSharingSettingsWidget::MusicSharingSettingsWidget(QWidget* parent)
    : QWidget(parent),
      ui(std::make_unique<Ui::MusicSharingSettingsWidget>()),
      _connectors(this, QTMainEventLoop::Instance()) {
    ui->setupUi(this);
    for (QRadioButton* radio :
         {ui->ui_shareITunesButton, ui->ui_shareWmpButton, ui->ui_shareMyMusicButton, ui->ui_selectFoldersButton}) {
        connect(radio, &QRadioButton::clicked, this, &MusicSharingSettingsWidget::sourceClicked);
    }

    const int stored = TheConfig->GetMusicFilesSharing();
    // Not chosen yet, or no upload source so far: the first source that exists here.
    int shown = stored == -1 || stored == 1 ? PreselectedType(ProbeSources()) : stored;
    // A music folder that is not there is never preselected (Next would only say it was not
    // found): the folder chooser is shown instead.
    if (QString musicFolder; shown == kMyMusic && !AppUtils::GetMyMusicFolder(musicFolder)) {
        shown = kFolders;
    }
    switch (shown) {
        case kAppleLibrary:
            ui->ui_shareITunesButton->click();
            break;
        case kMediaPlayerLibrary:
            ui->ui_shareWmpButton->click();
            break;
        case kMyMusic:
            ui->ui_shareMyMusicButton->click();
            break;
        default:
            ui->ui_selectFoldersButton->click();
            break;
    }

    std::vector<ZynFilePath> folders;
    TheConfig->GetSharedMusicFolders(folders);
    QString defaultFolder;
    if (!AppUtils::GetMyMusicFolder(defaultFolder)) {
        defaultFolder = QDir::toNativeSeparators(QDir::homePath());
    }
    ui->ui_selectFolders->setFolders(defaultFolder, folders, true);
    if (shown == kFolders) {
        ui->ui_selectFolders->show();
    }
    connect(ui->ui_selectFolders, &SelectFoldersWidget::changed, this, &MusicSharingSettingsWidget::checkDone);
    _connectors.Connect<Connector2>(TheAccountSessionSignals.loginAttemptComplete,
                                    &MusicSharingSettingsWidget::onLoginAttemptComplete);
}

MusicSharingSettingsWidget::~MusicSharingSettingsWidget() { _connectors.DisconnectAll(); }

void MusicSharingSettingsWidget::refreshRemainingSpace() { ui->ui_selectFolders->refreshRemainingSpace(); }

void MusicSharingSettingsWidget::onLoginAttemptComplete(AccountSessionSignals::LoginResult result, bool) {
    if (result == AccountSessionSignals::LOGIN_OK) {
        refreshRemainingSpace();
    }
}

void MusicSharingSettingsWidget::sourceClicked() {
    ui->ui_selectFolders->setVisible(ui->ui_selectFoldersButton->isChecked());
    checkDone();
}

bool MusicSharingSettingsWidget::checkDone() {
    bool complete = false;
    if (ui->ui_shareITunesButton->isChecked() || ui->ui_shareWmpButton->isChecked() ||
        ui->ui_shareMyMusicButton->isChecked()) {
        complete = true;
    } else if (ui->ui_selectFoldersButton->isChecked()) {
        complete = !ui->ui_selectFolders->listedFolders().isEmpty();
    }
    emit inputDone(complete);
    return complete;
}

int MusicSharingSettingsWidget::selectedType() const {
    if (ui->ui_shareITunesButton->isChecked()) {
        return kAppleLibrary;
    }
    if (ui->ui_shareWmpButton->isChecked()) {
        return kMediaPlayerLibrary;
    }
    if (ui->ui_selectFoldersButton->isChecked()) {
        return kFolders;
    }
    return kMyMusic;
}

bool MusicSharingSettingsWidget::verifyInput(bool& restartRequired, bool updateConfig, bool /*skipCount*/) {
    const int type = selectedType();
    restartRequired = type != TheConfig->GetMusicFilesSharing();

    std::vector<ZynFilePath> folders;
    if (type == kFolders || type == kMyMusic) {
        QString message;
        if (type == kFolders) {
            if (!ui->ui_selectFolders->listedFolders().isEmpty() && !ui->ui_selectFolders->getFolders(folders)) {
                folders.clear();
                //: Shown before "Please choose at least one folder to share." when a chosen folder is gone
                message = tr("Selected folder(s) not found.");
            }
        } else {
            QString myMusic;
            if (AppUtils::GetMyMusicFolder(myMusic)) {
                folders.push_back(ToPath(myMusic));
            } else {
                //: Shown before "Please choose at least one folder to share." when there is no music folder
                message = tr("Default music folder not found.");
            }
        }
        if (folders.empty()) {
            QMessageBox box(QMessageBox::Warning, DisplayNames::ApplicationName(),
                            QStringLiteral("%1 %2").arg(message,
                                                        //: Asked when no folder to upload from is left
                                                        tr("Please choose at least one folder to share.")),
                            QMessageBox::Ok, this);
            Prompts::Current().execMessageBox(box);
            return false;
        }
    }
    if (!updateConfig) {
        return true;
    }
    TheConfig->SetSharedMusicFolders(folders);
    TheConfig->SetMusicFilesSharing(type);
    return true;
}
