// The program's wizard pages, made by id.
#include <QCoreApplication>

#include "ui/DisplayNames.h"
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
        return new WizardStubPage(&wizard,
                                  //: Title of the first page of the initial set up wizard; %1 is the service name, %2 the application name
                                  QCoreApplication::translate("PageIntro", "Welcome to %1 %2")
                                      .arg(DisplayNames::ServiceName(), DisplayNames::ApplicationName()),
                                  Next, -1, SetupWizard::ClientLoginPage);
    case SetupWizard::ClientLoginPage:
        //: Title of the sign-in page of the initial set up wizard
        return new WizardStubPage(&wizard, QCoreApplication::translate("PageClientLogin", "Sign in"),
                                  Back | Next | Bonus, SetupWizard::IntroPage, SetupWizard::TaskPage);
    case SetupWizard::TaskPage:
        //: Title of the page that asks whether to upload or download
        return new WizardStubPage(&wizard, QCoreApplication::translate("PageTask", "What would you like to do?"),
                                  Back | Next, SetupWizard::ClientLoginPage, SetupWizard::MusicSharingPage);
    case SetupWizard::DownloadLocationPage:
        //: Title of the page that asks for the download folder
        return new WizardStubPage(&wizard,
                                  QCoreApplication::translate("PageDownloadLocation", "Choose a download location"),
                                  Back | Next, SetupWizard::TaskPage, SetupWizard::DownloadContentPage);
    case SetupWizard::DownloadContentPage:
        //: Title of the page that asks what to download
        return new WizardStubPage(&wizard,
                                  QCoreApplication::translate("PageDownloadContent", "What would you like to download?"),
                                  Back | Finish, SetupWizard::DownloadLocationPage, -1);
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
