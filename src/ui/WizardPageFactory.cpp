// The program's wizard pages, made by id.
#include <QCoreApplication>

#include "ui/DisplayNames.h"
#include "ui/PageClientLogin.h"
#include "ui/PageDownloadContent.h"
#include "ui/PageDownloadLocation.h"
#include "ui/PageIntro.h"
#include "ui/PageTask.h"
#include "ui/SetupWizard.h"
#include "ui/WizardStubPage.h"

namespace {

WizardPage* MakePage(SetupWizard& wizard, int id) {
    constexpr int Back = WizardPage::BackButton;
    constexpr int Next = WizardPage::NextButton;
    constexpr int Finish = WizardPage::FinishButton;
    constexpr int Bonus = WizardPage::BonusButton;
    switch (id) {
    case SetupWizard::IntroPage:
        return new PageIntro(&wizard);
    case SetupWizard::ClientLoginPage:
        return new PageClientLogin(&wizard);
    case SetupWizard::TaskPage:
        return new PageTask(&wizard);
    case SetupWizard::DownloadLocationPage:
        return new PageDownloadLocation(&wizard);
    case SetupWizard::DownloadContentPage:
        return new PageDownloadContent(&wizard);
    case SetupWizard::MusicSharingPage:
        //: Title of the page that asks where the music is
        return new WizardStubPage(
            &wizard, QCoreApplication::translate("PageMusicSharing", "Where do you keep your music collection?"),
            Back | Next, SetupWizard::TaskPage, SetupWizard::ScanningPage);
    case SetupWizard::PlaylistsPage:
        //: Title of the page that asks which playlists to upload
        return new WizardStubPage(&wizard, QCoreApplication::translate("PagePlaylists", "Choose playlists to upload"),
                                  Back | Next, SetupWizard::ScanResultsPage, SetupWizard::SyncPage);
    case SetupWizard::ScanningPage:
        return new WizardStubPage(&wizard, QString(), Back | Next, SetupWizard::MusicSharingPage,
                                  SetupWizard::ScanResultsPage);
    case SetupWizard::ScanResultsPage:
        return new WizardStubPage(&wizard, QString(), Back | Next, SetupWizard::MusicSharingPage, SetupWizard::SyncPage);
    case SetupWizard::EducationPage:
        return new WizardStubPage(&wizard,
                                  //: Title of the page that shows where the tray icon is; %1 is the application name
                                  QCoreApplication::translate("PageEducation", "Easily access %1 in the future")
                                      .arg(DisplayNames::ApplicationName()),
                                  Back | Next, SetupWizard::SyncPage, SetupWizard::UploadingPage);
    case SetupWizard::UploadingPage:
        return new WizardStubPage(&wizard, QString(), Back | Next, SetupWizard::MusicSharingPage, SetupWizard::FinalPage);
    case SetupWizard::SyncPage:
        //: Title of the page that asks whether to upload new songs automatically
        return new WizardStubPage(&wizard, QCoreApplication::translate("PageSync", "Automatic updates"),
                                  Back | Next | Bonus, SetupWizard::ScanResultsPage, SetupWizard::EducationPage);
    case SetupWizard::FinalPage:
        //: Title of the last page of the initial set up wizard
        return new WizardStubPage(&wizard, QCoreApplication::translate("PageFinal", "Your music is uploading"),
                                  Finish | Bonus, SetupWizard::SyncPage, -1);
    default:
        return nullptr;
    }
}

}  // namespace

SetupWizard::PageFactory SetupWizard::DefaultPageFactory() { return MakePage; }
