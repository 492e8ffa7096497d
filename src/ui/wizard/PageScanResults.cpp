#include "ui/wizard/PageScanResults.h"

#include <vector>

#include "config/ConfigManager.h"
#include "ui/common/DisplayNames.h"
#include "ui/common/UploadCounts.h"
#include "ui_SetupWizardScanResults.h"

namespace {

constexpr int kSmallLibrary = 10;

}  // namespace

PageScanResults::PageScanResults(SetupWizard* wizard)
    : WizardPage(wizard, QString(), BackButton | NextButton), ui(std::make_unique<Ui::SetupWizardScanResults>()) {
    ui->setupUi(addForm());
    //: Choice on the scan results page of the initial set up wizard
    ui->ui_selectRadio->setText(tr("Select songs to upload by playlist"));
    //: Check box on the scan results page of the initial set up wizard
    ui->ui_podcastCheckbox->setText(tr("Include podcasts in upload"));
}

PageScanResults::~PageScanResults() = default;

int PageScanResults::nextPage() {
    const int source = TheConfig->GetMusicFilesSharing();
    if ((source == 2 || source == 3) && ui->ui_selectRadio->isChecked()) {
        return SetupWizard::PlaylistsPage;
    }
    return SetupWizard::SyncPage;
}

void PageScanResults::enterPage() {
    const qlonglong limit = TheConfig->GetLockerTrackLimit();
    const qlonglong remaining = limit - TheConfig->GetUserSongsInLocker();
    const int found = UploadCounts::getTotalTrackEstimate();
    std::vector<ZynFilePath> playlistNames;
    TheConfig->GetParsedPlaylistNames(playlistNames);
    const qlonglong playlists = static_cast<qlonglong>(playlistNames.size());
    const int source = TheConfig->GetMusicFilesSharing();
    bool showSelection = false;
    bool showPodcasts = false;

    QString limitText;
    if (remaining > 1) {
        //: Scan results page; %L1 is the number of songs the online library can still take
        limitText = tr("You have space remaining to upload %L1 songs.").arg(remaining);
    } else if (remaining == 1) {
        //: Scan results page, when the online library can take exactly one more song
        limitText = tr("You have space remaining to upload 1 song.");
    }

    QString foundText;
    const bool small = found < kSmallLibrary;
    // A player library that could not be read found no song: it is said so, not taken for a small one.
    const bool unreadable = (source == 2 || source == 3) && TheConfig->GetPlayerLibraryUnreadable();
    switch (source) {
        case 2:
            if (unreadable) {
                //: Scan results title when the Apple music player's library could not be read
                foundText = tr("iTunes is either not found or is misconfigured.");
            } else if (small) {
                //: Scan results title for the Apple music player's library
                foundText = tr("Less than 10 songs found in iTunes.");
            } else if (playlists == 0) {
                //: Scan results title; %L1 is the number of songs
                foundText = tr("%L1 songs and no playlists found in iTunes.").arg(found);
            } else if (playlists == 1) {
                //: Scan results title; %L1 is the number of songs
                foundText = tr("%L1 songs and 1 playlist found in iTunes.").arg(found);
            } else {
                //: Scan results title; %L1 is the number of songs, %L2 the number of playlists
                foundText = tr("%L1 songs and %L2 playlists found in iTunes.").arg(found).arg(playlists);
            }
            showSelection = !unreadable;
            showPodcasts = !unreadable;
            break;
        case 3:
            if (unreadable) {
                //: Scan results title when the Rhythmbox library could not be read (as the troubleshooter says it)
                foundText = tr("Rhythmbox is either not found or is misconfigured.");
            } else if (small) {
                //: Scan results title for the Rhythmbox library
                foundText = tr("Less than 10 songs found in Rhythmbox.");
            } else if (playlists == 0) {
                //: Scan results title; %L1 is the number of songs
                foundText = tr("%L1 songs and no playlists found in Rhythmbox.").arg(found);
            } else if (playlists == 1) {
                //: Scan results title; %L1 is the number of songs
                foundText = tr("%L1 songs and 1 playlist found in Rhythmbox.").arg(found);
            } else {
                //: Scan results title; %L1 is the number of songs, %L2 the number of playlists
                foundText = tr("%L1 songs and %L2 playlists found in Rhythmbox.").arg(found).arg(playlists);
            }
            showSelection = !unreadable;
            break;
        case 4:
            //: Scan results title for the user's music folder
            foundText = small ? tr("Less than 10 songs found in the My Music folder.")
                              //: Scan results title; %L1 is the number of songs
                              : tr("%L1 songs found in the My Music folder.").arg(found);
            if (remaining == 1 && found > 1) {
                //: Scan results page for the music folder when the online library can take exactly one more song
                limitText = tr("You have space remaining to upload 1 song.  Click \"Next\" to upload the first song in "
                               "the My Music folder, or \"Back\" to choose a different music location.");
            } else if (remaining < found) {
                //: Scan results page for the music folder when the online library cannot take every song; %L1 and %L2
                //: are both the number of songs it can still take
                limitText =
                    tr("You have space remaining to upload %L1 songs.  Click \"Next\" to upload the first %L2 songs "
                       "in the My Music folder, or \"Back\" to choose a different music location.")
                        .arg(remaining)
                        .arg(remaining);
            }
            break;
        default:
            //: Scan results title for the folders the user chose
            foundText = small ? tr("Less than 10 songs found in the selected folders.")
                              //: Scan results title; %L1 is the number of songs
                              : tr("%L1 songs found in the selected folders.").arg(found);
            break;
    }

    if (remaining < 1) {
        //: Scan results page when the online library is full; %1 is the application name, %L2 the song limit
        limitText = tr("Sorry, %1 is unable to upload music to your library because you've already reached the %L2 "
                       "song maximum.")
                        .arg(DisplayNames::ApplicationName())
                        .arg(limit);
        showSelection = false;
        showPodcasts = false;
    }

    setTitle(foundText);
    ui->ui_limitWarning->setText(limitText);
    ui->ui_allRadio->setText(
        remaining < found
            //: Choice on the scan results page; %L1 is the number of songs the online library can still take
            ? tr("Automatically select %L1 of my songs to upload").arg(remaining)
            //: Choice on the scan results page
            : tr("Upload all songs and playlists"));
    if (small) {
        ui->ui_smallLibraryWarning->setText(
            //: Scan results page when fewer than 10 songs were found
            tr("Did you pick the right location for your music?  If not, please click \"Back\" to make an "
               "alternative selection."));
    }
    ui->ui_smallLibraryWarning->setVisible(small);
    ui->ui_selectMusicFrame->setVisible(showSelection);
    ui->ui_podcastCheckbox->setVisible(showPodcasts);
}

bool PageScanResults::canLeavePage() {
    // A hidden box counts as not ticked: podcasts stay out unless the user asked for them.
    const bool podcasts = !ui->ui_podcastCheckbox->isHidden() && ui->ui_podcastCheckbox->isChecked();
    TheConfig->SetFilterOutPodcasts(!podcasts);
    TheConfig->SetPlaylistFiltering(nextPage() == SetupWizard::PlaylistsPage);
    return true;
}
