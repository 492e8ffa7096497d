// The program's wizard pages, made by id.
#include "ui/PageClientLogin.h"
#include "ui/PageDownloadContent.h"
#include "ui/PageDownloadLocation.h"
#include "ui/PageEducation.h"
#include "ui/PageFinal.h"
#include "ui/PageIntro.h"
#include "ui/PageMusicSharing.h"
#include "ui/PagePlaylists.h"
#include "ui/PageScanResults.h"
#include "ui/PageScanning.h"
#include "ui/PageSync.h"
#include "ui/PageTask.h"
#include "ui/PageUploading.h"
#include "ui/SetupWizard.h"

namespace {

// Each call makes a new page for the id, handed the wizard; an id without a case gives null, which
// callers must check.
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
    // Any other id, such as a page id with no case added here yet, yields no page.
    default:
        return nullptr;
    }
}

}  // namespace

// The default factory is MakePage itself, which keeps no state, so every call with the same id
// makes a fresh page of the same kind and the factory can be copied and called any number of
// times.
SetupWizard::PageFactory SetupWizard::DefaultPageFactory() { return MakePage; }
