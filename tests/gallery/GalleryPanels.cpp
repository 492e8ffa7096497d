// The About page and the download location dialog, also with the reason why the music folder
// cannot take the download.
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QRadioButton>

#include <cstdlib>

#include "Gallery.h"
#include "config/ConfigManager.h"
#include "ui/common/DownloadLocationWidget.h"
#include "ui/options/AboutDlg.h"
#include "ui/options/DownloadWidget.h"
#include "ui/wizard/SetupWizard.h"
#include "ui/wizard/WizardPage.h"

namespace {

// The About page is its own owner and the window drawn.
const gallery::Registration theAbout("about", "About page", [] { return gallery::Own(std::make_unique<AboutDlg>()); });

// The tab stays the owner, so it outlives the picture, while the location dialog it opens is what
// gets drawn.
const gallery::Registration theLocation("download-location", "Download location dialog", [] {
    // Preferences are set before the tab is made, as every registration must.
    TheConfig->SetDownloadAllLocation(DownloadLocationWidget::kSelectedFolder);
    TheConfig->SetDownloadAllLastPath(ZynUtf8String("/home/someone/Music/Downloads"));
    auto tab = std::make_unique<DownloadWidget>();
    // Opens the dialog as a press of the tab's button would; locationDialog then hands it back for
    // drawing.
    tab->downloadAllButtonClicked();
    QWidget* dialog = tab->locationDialog();
    return gallery::Shot{std::move(tab), dialog};
});

// A download folder whose name (81 characters, Japanese and Greek) is longer than any window is
// wide: it is cut in the middle, and every button stays on the screen.
const char kLongFolder[] =
    "/home/someone/音楽コレクション・家族の思い出と旅の歌 Μουσική συλλογή της οικογένειας Παπαδοπούλου και "
    "ταξίδια 2024";

// The same dialog as "download-location", with kLongFolder as the last path, so the picture and
// checks show how the long name is cut.
const gallery::Registration theLocationLongName("download-location-long-name",
                                                "Download location dialog: a folder with a long name", [] {
                                                    TheConfig->SetDownloadAllLocation(
                                                        DownloadLocationWidget::kSelectedFolder);
                                                    TheConfig->SetDownloadAllLastPath(ZynUtf8String(kLongFolder));
                                                    auto tab = std::make_unique<DownloadWidget>();
                                                    tab->downloadAllButtonClicked();
                                                    QWidget* dialog = tab->locationDialog();
                                                    return gallery::Shot{std::move(tab), dialog};
                                                });

// The wizard starts at its download location page, and the page alone is drawn. Both the
// download-all and the purchased locations point at kLongFolder, so either field shows the long
// name.
const gallery::Registration theLocationPageLongName(
    "wizard-03-DownloadLocationPage-long-name", "Setup wizard: DownloadLocationPage, a folder with a long name", [] {
        TheConfig->SetDownloadAllLocation(DownloadLocationWidget::kSelectedFolder);
        TheConfig->SetDownloadAllLastPath(ZynUtf8String(kLongFolder));
        TheConfig->SetDownloadPurchasedLocation(DownloadLocationWidget::kSelectedFolder);
        TheConfig->SetDownloadPurchasedLastPath(ZynUtf8String(kLongFolder));
        auto wizard = std::make_unique<SetupWizard>(nullptr, SetupWizard::DownloadLocationPage);
        WizardPage* page = wizard->page(SetupWizard::DownloadLocationPage);
        // enterPage before prepareKeyboard, in the wizard's own order, so the keyboard check finds
        // the page as a user would.
        page->enterPage();
        page->prepareKeyboard();  // as the wizard runs the page
        return gallery::Shot{std::move(wizard), page};
    });

// A music folder that cannot be made: its parent is a file. Runs the step, then puts the music
// folder back.
template <typename Step>
void WithoutMusicFolder(Step step) {
    // The blocker is a plain file in the temporary home, and XDG_MUSIC_DIR points below it, so the
    // music folder cannot be created. If the file cannot be written, the step runs without the
    // blocker.
    const QString blocker = QDir::homePath() + "/music-is-a-file";
    QFile file(blocker);
    if (file.open(QIODevice::WriteOnly)) {
        file.write("not a folder");
        file.close();
    }
    setenv("XDG_MUSIC_DIR", (blocker + "/Music").toUtf8().constData(), 1);
    step();
    // main starts with XDG_MUSIC_DIR unset, so unsetting it here puts later entries back on the
    // empty Music folder in the temporary home.
    unsetenv("XDG_MUSIC_DIR");
    QFile::remove(blocker);
}

// The "my music" choice makes Save reach for the music folder, and the click runs while that
// folder cannot be made, so the dialog is drawn with its error.
const gallery::Registration theLocationError(
    "download-location-error", "Download location dialog: the music folder cannot be made", [] {
        TheConfig->SetDownloadAllLocation(DownloadLocationWidget::kMyMusic);
        auto tab = std::make_unique<DownloadWidget>();
        tab->downloadAllButtonClicked();
        QWidget* dialog = tab->locationDialog();
        WithoutMusicFolder(
            [dialog] { dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Save)->click(); });
        return gallery::Shot{std::move(tab), dialog};
    });

const gallery::Registration theLocationPageError(
    "wizard-03-DownloadLocationPage-error", "Setup wizard: DownloadLocationPage, the music folder cannot be made", [] {
        TheConfig->SetDownloadAllLocation(DownloadLocationWidget::kMyMusic);
        auto wizard = std::make_unique<SetupWizard>(nullptr, SetupWizard::DownloadLocationPage);
        WizardPage* page = wizard->page(SetupWizard::DownloadLocationPage);
        page->enterPage();
        page->prepareKeyboard();  // as the wizard runs the page
        // canLeavePage tries the music folder and puts the reason on the page; its answer is not
        // used.
        WithoutMusicFolder([page] { page->canLeavePage(); });
        return gallery::Shot{std::move(wizard), page};
    });

}  // namespace
