// The program's wizard pages, made by id.
#include "ui/wizard/PageClientLogin.h"
#include "ui/wizard/PageDownloadContent.h"
#include "ui/wizard/PageDownloadLocation.h"
#include "ui/wizard/PageEducation.h"
#include "ui/wizard/PageFinal.h"
#include "ui/wizard/PageIntro.h"
#include "ui/wizard/PageMusicSharing.h"
#include "ui/wizard/PagePlaylists.h"
#include "ui/wizard/PageScanResults.h"
#include "ui/wizard/PageScanning.h"
#include "ui/wizard/PageSync.h"
#include "ui/wizard/PageTask.h"
#include "ui/wizard/PageUploading.h"
#include "ui/wizard/SetupWizard.h"

namespace {

// Maps a SetupWizard page id to a new page built for that wizard, which keeps the wizard pointer;
// the caller takes the returned pointer, and the wizard owns its pages. Each call makes a fresh
// page, so calling twice with one id gives two separate pages.
WizardPage* MakePage(SetupWizard& wizard, int id) {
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
            return new PageMusicSharing(&wizard);
        case SetupWizard::PlaylistsPage:
            return new PagePlaylists(&wizard);
        case SetupWizard::ScanningPage:
            return new PageScanning(&wizard);
        case SetupWizard::ScanResultsPage:
            return new PageScanResults(&wizard);
        case SetupWizard::EducationPage:
            return new PageEducation(&wizard);
        case SetupWizard::UploadingPage:
            return new PageUploading(&wizard);
        case SetupWizard::SyncPage:
            return new PageSync(&wizard);
        case SetupWizard::FinalPage:
            return new PageFinal(&wizard);
        // Any id without a case here gives null, so the caller must check the result before using
        // it.
        default:
            return nullptr;
    }
}

}  // namespace

// Returns the free function itself as the PageFactory; MakePage sits in an anonymous namespace, so
// this is the only way code outside this file reaches it.
SetupWizard::PageFactory SetupWizard::DefaultPageFactory() { return MakePage; }
