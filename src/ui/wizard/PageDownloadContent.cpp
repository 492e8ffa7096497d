#include "ui/wizard/PageDownloadContent.h"

#include <QPushButton>

#include <algorithm>
#include <climits>
#include <cstdint>

#include "config/ConfigManager.h"
#include "ui/common/AppUtils.h"
#include "ui/common/DisplayNames.h"
#include "ui/common/UploadCounts.h"
#include "ui_SetupWizardDownloadContent.h"

namespace {

// The wizard's results of the two choices.
constexpr int kDownloadPurchased = 2;
constexpr int kDownloadLibrary = 3;
// "No upload source": the music source of a download-only setup.
constexpr int kNoUploadSource = 1;

int ClampToInt(int64_t value) { return static_cast<int>(std::clamp<int64_t>(value, INT_MIN, INT_MAX)); }

}  // namespace

PageDownloadContent::PageDownloadContent(SetupWizard* wizard)
    : WizardPage(wizard,
                 //: Title of the page that asks what to download
                 tr("What would you like to download?"), BackButton | FinishButton),
      ui(std::make_unique<Ui::SetupWizardDownloadContent>()) {
    ui->setupUi(addForm());
    //: Note under the download choices; %1 is the service name
    QString note = tr("Note: To download a specific song, visit the %1 music player - <a href=\"#\">Learn more</a>")
                       .arg(DisplayNames::ServiceName());
    // The link's words stay on one line (non-breaking spaces inside the anchor).
    const qsizetype open = note.indexOf(QLatin1String("<a "));
    const qsizetype close = note.indexOf(QLatin1String("</a>"), open);
    const qsizetype textStart = open < 0 ? -1 : note.indexOf(QLatin1Char('>'), open) + 1;
    if (open >= 0 && close > textStart && textStart > 0) {
        note.replace(textStart, close - textStart,
                     note.mid(textStart, close - textStart).replace(QLatin1Char(' '), QChar(0x00A0)));
    }
    ui->ui_noteLabel->setText(note);
    connect(ui->ui_noteLabel, &QLabel::linkActivated, this, &PageDownloadContent::openLearnMore);
}

PageDownloadContent::~PageDownloadContent() = default;

void PageDownloadContent::enterPage() {
    const int64_t total = TheConfig->GetTotalTrackCount();
    if (total < 0) {
        //: Download choice when the size of the online library is not known
        ui->ui_libraryRadio->setText(tr("Download my library"));
    } else {
        //: Download choice; %1 is a song count such as "1,234 songs"
        ui->ui_libraryRadio->setText(tr("Download my library (%1)").arg(getSongCountLabel(ClampToInt(total), false)));
    }
    ui->ui_libraryRadio->setEnabled(total != 0);

    const int64_t purchased = TheConfig->GetUserPurchasedTracksSince();
    //: Download choice; %1 is a song count such as "12 songs"
    ui->ui_purchasedRadio->setText(
        tr("Download all my free and purchased music (%1)").arg(getSongCountLabel(ClampToInt(purchased), false)));
    ui->ui_purchasedRadio->setEnabled(purchased != 0);

    // A choice that an earlier visit left selected and that is no longer offered gives way to the
    // other one.
    if (ui->ui_purchasedRadio->isChecked() && !ui->ui_purchasedRadio->isEnabled() && ui->ui_libraryRadio->isEnabled()) {
        ui->ui_libraryRadio->setChecked(true);
    } else if (ui->ui_libraryRadio->isChecked() && !ui->ui_libraryRadio->isEnabled() &&
               ui->ui_purchasedRadio->isEnabled()) {
        ui->ui_purchasedRadio->setChecked(true);
    }

    //: Finish button of the download road of the initial set up wizard
    nextButton()->setText(tr("Start download"));
}

void PageDownloadContent::nextButtonClicked() {
    TheConfig->SetMusicFilesSharing(kNoUploadSource);
    wizard()->setPostSignInAction(ui->ui_libraryRadio->isChecked() ? kDownloadLibrary : kDownloadPurchased);
    emit startPeer();
    leaveForward();
}

void PageDownloadContent::openLearnMore() { AppUtils::OpenInBrowser(AppUtils::GetDownloadHelpUrl()); }
