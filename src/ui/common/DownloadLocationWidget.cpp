#include "ui/common/DownloadLocationWidget.h"

#include <QCheckBox>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QRadioButton>

#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "base/Trace.h"
#include "config/ConfigManager.h"
#include "platform/ShellFolders.h"
#include "ui/common/AppUtils.h"
#include "ui/common/ClickableLabel.h"
#include "ui/common/ElidedRadioButton.h"
#include "ui/common/Prompts.h"
#include "ui_DownloadLocationWidget.h"

namespace {

// The music player's automatic-add folder name per language, in ascending order of the code.
const std::pair<const char*, const char*> kAutoAddFolderNames[] = {
    {"da", "Føj automatisk til iTunes"},
    {"de", "Automatisch zu iTunes hinzufügen"},
    {"en", "Automatically Add to iTunes"},
    {"en_GB", "Automatically Add to iTunes"},
    {"es", "Añadir automáticamente a iTunes"},
    {"fi", "Lisää automaattisesti iTunesiin"},
    {"fr", "Ajouter automatiquement à iTunes"},
    {"it", "Aggiungi automaticamente a iTunes"},
    {"ja", "iTunes に自動的に追加"},
    {"ko", "iTunes에 자동으로 추가"},
    {"nl", "Voeg automatisch toe aan iTunes"},
    {"no", "Legg til automatisk i iTunes"},
    {"pl", "Automatycznie dodaj do iTunes"},
    {"pt", "Adicionar Automaticamente ao iTunes"},
    {"pt_PT", "Adicionar ao iTunes automaticamente"},
    {"ru", "Автоматически добавлять в iTunes"},
    {"sv", "Lägg automatiskt till i iTunes"},
    {"universal", "Automatically Add to iTunes.localized"},
    {"zh-TW", "自動加入 iTunes"},
    {"zh_CN", "自动添加到 iTunes"},
};

QString Preference(void (ConfigManager::*getter)(ZynUtf8String&)) {
    ZynUtf8String value;
    (TheConfig->*getter)(value);
    return QString::fromUtf8(value.c_str());
}

ZynUtf8String ToUtf8(const QString& text) { return ZynUtf8String(text.toUtf8().toStdString()); }

QString MyMusicFolder() { return QString::fromUtf8(ZynUtf8String(TheConfig->GetMyMusicFolder()).c_str()); }

// Creates the folder and its missing parents with the mode of the user's own new folders (0777
// masked by the umask). Empty, or the system's reason.
QString CreateUserFolder(const QString& path) {
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(QFile::encodeName(path).toStdString()), error);
    if (!error && !QFileInfo(path).isDir()) {
        error = std::make_error_code(std::errc::not_a_directory);
    }
    return error ? QString::fromStdString(error.message()) : QString();
}

QString JoinPath(const QString& folder, const QString& name) {
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

}  // namespace

DownloadLocationWidget::DownloadLocationWidget(QWidget* parent, bool autoDownload)
    : QWidget(parent), ui(std::make_unique<Ui::DownloadLocationWidget>()) {
    ui->setupUi(this);
    ui->ui_autoDownloadCheckbox->hide();
    ui->ui_autoDownloadText->hide();
    ui->ui_autoDownloadCheckbox->setChecked(autoDownload);
    //: Download location choice: the user's music folder
    ui->ui_musicFolderRadio->setText(tr("My Music folder"));
    loadFolderPath();
    loadRadioButtonsFromConfig();
    refreshLabels();
    _locationError = new QLabel(this);
    _locationError->setObjectName(QStringLiteral("ui_locationErrorLabel"));
    _locationError->setWordWrap(true);
    _locationError->setStyleSheet(QStringLiteral("color: #b00020;"));
    _locationError->hide();
    ui->ui_grid->addWidget(_locationError, ui->ui_grid->rowCount(), 0, 1, 2);
    connect(ui->ui_selectFolderRadio, &QRadioButton::clicked, this, &DownloadLocationWidget::selectFolderRadioClicked);
    connect(ui->ui_changeLocationLabel, &QLabel::linkActivated, this, &DownloadLocationWidget::changeLocationClicked);
    // A click on the text clicks the box.
    connect(ui->ui_autoDownloadText, &ClickableLabel::labelClicked, ui->ui_autoDownloadCheckbox, &QCheckBox::click);
    for (QRadioButton* radio : choices()) {
        radio->installEventFilter(this);
    }
}

DownloadLocationWidget::~DownloadLocationWidget() = default;

bool DownloadLocationWidget::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        auto* radio = qobject_cast<QRadioButton*>(watched);
        if (radio != nullptr && choices().contains(radio) && handleChoiceKey(radio, *static_cast<QKeyEvent*>(event))) {
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

QList<QRadioButton*> DownloadLocationWidget::choices() const {
    return {ui->ui_iTunesRadio, ui->ui_musicFolderRadio, ui->ui_selectFolderRadio};
}

bool DownloadLocationWidget::handleChoiceKey(QRadioButton* radio, const QKeyEvent& key) {
    if (key.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) {
        return false;
    }
    int step = 0;
    switch (key.key()) {
        case Qt::Key_Up:
        case Qt::Key_Left:
            step = -1;
            break;
        case Qt::Key_Down:
        case Qt::Key_Right:
            step = 1;
            break;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // Enter on "I'll select a folder" before a folder is known asks for it, as Space does;
            // otherwise it goes on to the dialog's default button.
            if (radio == ui->ui_selectFolderRadio && _folderPath.isEmpty()) {
                radio->click();
                return true;
            }
            return false;
        default:
            return false;
    }
    // An arrow key only moves the choice: the folder chooser opens on Space or Enter (a click),
    // never while the user goes through the choices.
    const QList<QRadioButton*> all = choices();
    for (int index = static_cast<int>(all.indexOf(radio)) + step; index >= 0 && index < all.size(); index += step) {
        QRadioButton* next = all.at(index);
        if (next->isVisibleTo(this) && next->isEnabled()) {
            window()->setAttribute(Qt::WA_KeyboardFocusChange);
            next->setFocus(Qt::OtherFocusReason);
            next->setChecked(true);
            break;
        }
    }
    return true;
}

void DownloadLocationWidget::setAutoDownload(bool autoDownload) {
    ui->ui_autoDownloadCheckbox->setChecked(autoDownload);
}

void DownloadLocationWidget::setAutoDownloadText(const QString& text) { ui->ui_autoDownloadText->setText(text); }

QString DownloadLocationWidget::autoDownloadText() const { return ui->ui_autoDownloadText->text(); }

void DownloadLocationWidget::loadFolderPath() {
    _folderPath =
        Preference(_purchases ? &ConfigManager::GetDownloadPurchasedLastPath : &ConfigManager::GetDownloadAllLastPath);
    refreshLabels();
}

void DownloadLocationWidget::refreshLabels() {
    if (_folderPath.isEmpty()) {
        //: Download location choice: a folder the user picks
        ui->ui_selectFolderRadio->setElidedText(tr("I'll select a folder"), QString());
        ui->ui_selectFolderRadio->setToolTip(QString());
        ui->ui_changeLocationLabel->hide();
        return;
    }
    // A long folder name is cut in the middle to the room the window has, whole in the tool tip.
    //: Download location choice once a folder is picked; %1 is the folder's name
    ui->ui_selectFolderRadio->setElidedText(tr("Selected folder: %1") + QStringLiteral(" - "),
                                            AppUtils::GetFolderDisplayName(_folderPath));
    //: Tool tip of the picked download folder; %1 is its full path
    ui->ui_selectFolderRadio->setToolTip(tr("Selected folder: %1").arg(_folderPath));
    ui->ui_changeLocationLabel->show();
}

void DownloadLocationWidget::loadRadioButtonsFromConfig() {
    const bool iTunesKnown = !Preference(&ConfigManager::GetITunesMusicFolderPath).isEmpty();
    ui->ui_iTunesRadio->setVisible(iTunesKnown);
    const int kind = _purchases ? TheConfig->GetDownloadPurchasedLocation() : TheConfig->GetDownloadAllLocation();
    switch (kind) {
        case kNotChosen:
            (iTunesKnown ? ui->ui_iTunesRadio : ui->ui_musicFolderRadio)->setChecked(true);
            break;
        case kITunesAutoAdd:
            ui->ui_iTunesRadio->setChecked(true);
            break;
        case kMyMusic:
            ui->ui_musicFolderRadio->setChecked(true);
            break;
        case kSelectedFolder:
            ui->ui_selectFolderRadio->setChecked(true);
            break;
        default:
            ZYN_TRACE(TRACE_ERROR, "Unknown download location: %i", kind);
            break;
    }
}

bool DownloadLocationWidget::chooseFolder() {
    const QString start = _folderPath.isEmpty() ? MyMusicFolder() : _folderPath;
    //: Title of the download folder chooser
    const QString chosen = Prompts::Current().chooseDirectory(this, tr("Choose folder to download music"), start);
    if (chosen.isEmpty()) {
        return false;
    }
    _folderPath = QDir::fromNativeSeparators(chosen);
    refreshLabels();
    // A window made for "I'll select a folder" grows to show the chosen name when it can (up to
    // a moderate width: a longer name is cut to the room).
    QWidget* top = window();
    if (top != this && top->isVisible()) {
        top->resize(top->size().expandedTo(top->sizeHint()));
    }
    return true;
}

void DownloadLocationWidget::selectFolderRadioClicked() {
    if (_folderPath.isEmpty() && !chooseFolder()) {
        loadRadioButtonsFromConfig();
    }
}

void DownloadLocationWidget::changeLocationClicked() {
    if (chooseFolder()) {
        ui->ui_selectFolderRadio->setChecked(true);
    }
}

int DownloadLocationWidget::selectedKind() const {
    if (ui->ui_iTunesRadio->isChecked()) {
        return kITunesAutoAdd;
    }
    if (ui->ui_musicFolderRadio->isChecked()) {
        return kMyMusic;
    }
    if (ui->ui_selectFolderRadio->isChecked()) {
        return kSelectedFolder;
    }
    ZYN_TRACE(TRACE_ERROR, "Unknown download location checkbox");
    return kNotChosen;
}

void DownloadLocationWidget::save() {
    const int kind = selectedKind();
    if (_purchases) {
        TheConfig->SetDownloadPurchasedLocation(kind);
        TheConfig->SetDownloadPurchasedAuto(ui->ui_autoDownloadCheckbox->isChecked());
        TheConfig->SetDownloadPurchasedLastPath(ToUtf8(_folderPath));
    } else {
        TheConfig->SetDownloadAllLocation(kind);
        TheConfig->SetDownloadAllLastPath(ToUtf8(_folderPath));
    }
    TheConfig->_prefs->Flush();
}

void DownloadLocationWidget::saveToPurchasedAndAll() {
    const int kind = selectedKind();
    TheConfig->SetDownloadPurchasedLocation(kind);
    TheConfig->SetDownloadPurchasedAuto(ui->ui_autoDownloadCheckbox->isChecked());
    TheConfig->SetDownloadPurchasedLastPath(ToUtf8(_folderPath));
    TheConfig->SetDownloadAllLocation(kind);
    TheConfig->SetDownloadAllLastPath(ToUtf8(_folderPath));
    TheConfig->_prefs->Flush();
}

QString DownloadLocationWidget::getComputedDownloadLocation(bool purchases) {
    const int kind = purchases ? TheConfig->GetDownloadPurchasedLocation() : TheConfig->GetDownloadAllLocation();
    switch (kind) {
        case kITunesAutoAdd: {
            const QString folder = Preference(&ConfigManager::GetITunesMusicFolderPath);
            for (const auto& [code, name] : kAutoAddFolderNames) {
                const QString candidate = JoinPath(folder, QString::fromUtf8(name));
                if (QFileInfo::exists(candidate)) {
                    ZYN_TRACE(TRACE_INFO, "Found iTunes directory for %s", code);
                    return candidate;
                }
            }
            ZYN_TRACE(TRACE_INFO, "Could not find iTunes autoadd directory, assuming English");
            return JoinPath(folder, QString::fromUtf8(kAutoAddFolderNames[2].second));
        }
        case kMyMusic: {
            QString reason;
            const QString folder = MyMusicDownloadFolder(&reason);
            if (folder.isEmpty()) {
                ZYN_TRACE(TRACE_ERROR, "No music folder to download into: %s", reason.toUtf8().constData());
            }
            return folder;
        }
        case kSelectedFolder:
            return Preference(purchases ? &ConfigManager::GetDownloadPurchasedLastPath
                                        : &ConfigManager::GetDownloadAllLastPath);
        default:
            ZYN_TRACE(TRACE_ERROR, "Unknown download location: %i", kind);
            return QString();
    }
}

QString DownloadLocationWidget::MyMusicDownloadFolder(QString* reason) {
    const QString stored = MyMusicFolder();
    if (!stored.isEmpty() && QFileInfo(stored).isDir()) {
        return stored;
    }
    const QString folder = QString::fromStdString(UserMusicFolder());
    if (folder.isEmpty()) {
        if (reason != nullptr) {
            //: Why downloads cannot go to the music folder: the user has no home folder
            *reason = tr("Your music folder is not known.");
        }
        return QString();
    }
    if (!QFileInfo(folder).isDir()) {
        const QString error = CreateUserFolder(folder);
        if (!error.isEmpty()) {
            ZYN_TRACE(TRACE_ERROR, "Could not create the music folder %s: %s", folder.toUtf8().constData(),
                      error.toUtf8().constData());
            if (reason != nullptr) {
                //: Why downloads cannot go to the music folder; %1 is its path, %2 the system's reason
                *reason = tr("Your music folder %1 does not exist and could not be created (%2).").arg(folder, error);
            }
            return QString();
        }
        ZYN_TRACE(TRACE_INFO, "Created the music folder %s", folder.toUtf8().constData());
    }
    TheConfig->SetMyMusicFolder(ZynFilePath(ZynUtf8String(folder.toUtf8().constData())));
    return folder;
}

bool DownloadLocationWidget::checkChosenLocation() {
    if (ui->ui_selectFolderRadio->isChecked() && _folderPath.isEmpty()) {
        // "I'll select a folder" chosen with the arrow keys and no folder picked yet: ask for it
        // now.
        if (!chooseFolder()) {
            //: Below the download location choices when "I'll select a folder" has no folder yet
            _locationError->setText(tr("Choose the folder to download into."));
            _locationError->show();
            return false;
        }
    }
    QString reason;
    if (!ui->ui_musicFolderRadio->isChecked() || !MyMusicDownloadFolder(&reason).isEmpty()) {
        _locationError->hide();
        return true;
    }
    //: Below the download location choices when the music folder cannot be used; %1 says why
    _locationError->setText(tr("%1 Choose another download location.").arg(reason));
    _locationError->show();
    return false;
}
