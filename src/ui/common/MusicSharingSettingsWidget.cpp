/*
 * Offers four radio choices of music source and, on request, checks the choice and stores it in
 * the configuration. The constructor loads the stored shared folders into the folder chooser.
 * Depending on the stored source, it either preselects that source or starts a background thread
 * that probes this computer. The probe reads _stopLooking through its stop callback, and its
 * result is queued back to the GUI thread, where onSourcesFound joins the thread and preselects a
 * source unless the user already chose one. Radio clicks update the folder chooser and emit
 * inputDone, and verifyInput validates the choice and writes MusicFilesSharing and
 * SharedMusicFolders.
 */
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

// Converts Qt's UTF-16 text to a ZynFilePath by way of std::u16string.
ZynFilePath ToPath(const QString& path) { return ZynFilePath(path.toStdU16String()); }

// A function-local static shared by every widget; it stays empty until SetSourcesProbe installs a
// probe, and ProbeSources tests it for emptiness.
MusicSharingSettingsWidget::SourcesProbe& InstalledProbe() {
    static MusicSharingSettingsWidget::SourcesProbe probe;
    return probe;
}

}  // namespace

// The order of the tests decides: with appleLibrary and rhythmbox both true, kAppleLibrary wins.
// {false, false, true} gives kMyMusic, and all false gives kFolders (0).
int MusicSharingSettingsWidget::PreselectedType(const SourcesPresent& present) {
    if (present.appleLibrary) {
        return kAppleLibrary;
    }
    if (present.rhythmbox) {
        return kMediaPlayerLibrary;
    }
    return present.musicFolder ? kMyMusic : kFolders;
}

// Installing an empty std::function sends ProbeSources back to the real checks below.
void MusicSharingSettingsWidget::SetSourcesProbe(SourcesProbe probe) { InstalledProbe() = std::move(probe); }

// Runs on the looking thread, so TheConfig and the file system are read from there. stop may be
// null (the default), and it is passed only to GetWmpVersion.
MusicSharingSettingsWidget::SourcesPresent MusicSharingSettingsWidget::ProbeSources(const std::function<bool()>& stop) {
    if (InstalledProbe()) {
        return InstalledProbe()(stop);
    }
    SourcesPresent present;
    ZynUtf8String appleLibrary;
    TheConfig->GetITunesLibraryPath(appleLibrary);
    // Needs a non-empty configured path that names an existing regular file; a directory or a
    // missing file leaves appleLibrary false.
    present.appleLibrary = !appleLibrary.isEmpty() && QFileInfo(QString::fromUtf8(appleLibrary.c_str())).isFile();
    QString musicFolder;
    present.musicFolder = AppUtils::GetMyMusicFolder(musicFolder);
    // Only when it decides the preselection: the Apple library comes first.
    if (!present.appleLibrary) {
        std::string version;
        // The version text is discarded; only the returned bool is kept.
        present.rhythmbox = GetWmpVersion(version, stop);
    }
    return present;
}

MusicSharingSettingsWidget::MusicSharingSettingsWidget(QWidget* parent)
    : QWidget(parent),
      ui(std::make_unique<Ui::MusicSharingSettingsWidget>()),
      _connectors(this, QTMainEventLoop::Instance()) {
    ui->setupUi(this);
    // All four buttons share one slot, which updates the folder chooser's visibility and
    // re-evaluates whether the input is complete.
    for (QRadioButton* radio :
         {ui->ui_shareITunesButton, ui->ui_shareWmpButton, ui->ui_shareMyMusicButton, ui->ui_selectFoldersButton}) {
        connect(radio, &QRadioButton::clicked, this, &MusicSharingSettingsWidget::sourceClicked);
    }

    //: Shown on the music source page while the program looks for the music libraries of this computer
    ui->ui_lookingLabel->setText(tr("Looking for your music..."));
    ui->ui_lookingLabel->hide();
    ui->ui_selectFolders->hide();

    std::vector<ZynFilePath> folders;
    TheConfig->GetSharedMusicFolders(folders);
    // The folder chooser falls back to the home directory, in native separators, when there is no
    // music folder.
    QString defaultFolder;
    if (!AppUtils::GetMyMusicFolder(defaultFolder)) {
        defaultFolder = QDir::toNativeSeparators(QDir::homePath());
    }
    ui->ui_selectFolders->setFolders(defaultFolder, folders, true);
    connect(ui->ui_selectFolders, &SelectFoldersWidget::changed, this, &MusicSharingSettingsWidget::checkDone);
    _connectors.Connect<Connector2>(TheAccountSessionSignals.loginAttemptComplete,
                                    &MusicSharingSettingsWidget::onLoginAttemptComplete);

    // Both -1 and 1 (kNone in MusicSources) start a background look. Any other stored value,
    // including 0, is preselected at once.
    const int stored = TheConfig->GetMusicFilesSharing();
    if (stored == -1 || stored == 1) {
        // Not chosen yet, or no upload source so far: the first source that exists here, once
        // found.
        startLookingForSources();
    } else {
        preselect(stored);
    }
}

// The thread is joined before any member is destroyed, because its lambda captures this.
MusicSharingSettingsWidget::~MusicSharingSettingsWidget() {
    stopLookingForSources();
    _connectors.DisconnectAll();
}

// click() rather than setChecked emits clicked, so sourceClicked runs and inputDone reports the
// preselected choice.
void MusicSharingSettingsWidget::preselect(int type) {
    // A music folder that is not there is never preselected (Next would only say it was not
    // found): the folder chooser is shown instead.
    if (QString musicFolder; type == kMyMusic && !AppUtils::GetMyMusicFolder(musicFolder)) {
        // Example: a stored 4 with no music folder preselects Other folders and shows the chooser.
        type = kFolders;
    }
    switch (type) {
        case kAppleLibrary:
            ui->ui_shareITunesButton->click();
            break;
        case kMediaPlayerLibrary:
            ui->ui_shareWmpButton->click();
            break;
        case kMyMusic:
            ui->ui_shareMyMusicButton->click();
            break;
        // Any other value, such as kFolders or an unexpected stored number, selects the folder
        // chooser.
        default:
            ui->ui_selectFoldersButton->click();
            break;
    }
}

// Called only from the constructor, while _lookingThread holds no thread; assigning to a joinable
// std::thread would call std::terminate.
void MusicSharingSettingsWidget::startLookingForSources() {
    _looking = true;
    ui->ui_lookingLabel->show();
    setCursor(Qt::BusyCursor);
    _stopLooking = false;
    _lookingThread = std::thread([this] {
        const SourcesPresent present = ProbeSources([this] { return _stopLooking.load(); });
        // A stop requested during the probe discards its result, so nothing is posted to a widget
        // that is being destroyed.
        if (_stopLooking) {
            return;
        }
        // Queued to this widget: dropped with it should it go first (it joins this thread before).
        QMetaObject::invokeMethod(
            this, [this, present] { onSourcesFound(present); }, Qt::QueuedConnection);
    });
}

// Blocks the GUI thread until the probe returns; setting the flag first lets the probe's stop
// callback end it early.
void MusicSharingSettingsWidget::stopLookingForSources() {
    _stopLooking = true;
    if (_lookingThread.joinable()) {
        _lookingThread.join();
    }
}

// Runs on the GUI thread through the queued call. The join returns quickly, because posting this
// call was the thread's last step.
void MusicSharingSettingsWidget::onSourcesFound(const SourcesPresent& present) {
    stopLookingForSources();
    _looking = false;
    ui->ui_lookingLabel->hide();
    unsetCursor();
    // A source the user chose meanwhile stays chosen.
    const bool chosen = ui->ui_shareITunesButton->isChecked() || ui->ui_shareWmpButton->isChecked() ||
                        ui->ui_shareMyMusicButton->isChecked() || ui->ui_selectFoldersButton->isChecked();
    // Example: the user clicked My Music during the look, so chosen is true and no preselection is
    // made, but sourcesFound is still emitted.
    if (!chosen) {
        preselect(PreselectedType(present));
    }
    emit sourcesFound();
}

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

// Other folders counts as complete only with at least one listed folder; with no button checked
// the result is false.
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

// With no button checked this falls through to kMyMusic.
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

// restartRequired compares the choice with the value stored before anything is written; for
// example, stored 1 and selected 0 gives true.
bool MusicSharingSettingsWidget::verifyInput(bool& restartRequired, bool updateConfig, bool /*skipCount*/) {
    const int type = selectedType();
    restartRequired = type != TheConfig->GetMusicFilesSharing();

    std::vector<ZynFilePath> folders;
    if (type == kFolders || type == kMyMusic) {
        QString message;
        if (type == kFolders) {
            // An empty list skips getFolders and leaves message empty, so the box shows only the
            // request to choose a folder.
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
        // The two library choices skip this block and store an empty folder list.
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
    // With updateConfig false the choice is only checked.
    if (!updateConfig) {
        return true;
    }
    TheConfig->SetSharedMusicFolders(folders);
    TheConfig->SetMusicFilesSharing(type);
    return true;
}
