#include "ui/status/UploadStatus.h"

#include <QObject>

#include <algorithm>
#include <vector>

#include "base/Trace.h"
#include "base/ZynString.h"
#include "config/ConfigManager.h"
#include "ui/common/AppUtils.h"
#include "ui/common/DisplayNames.h"
#include "ui/status/LibraryWriteStatus.h"
#include "ui/status/SelectionStatus.h"
#include "ui/status/SignInState.h"
#include "ui/status/TrackStatus.h"

namespace {

// Music sources (the MusicFilesSharing preference).
constexpr int kSourceNone = 1;
constexpr int kSourceAppleLibrary = 2;
constexpr int kSourceRhythmbox = 3;

std::string Utf8(const ZynFilePath& path) { return ZynUtf8String(path).str(); }

// A count of the library's songs while the library cannot be opened.
QString NotCountedText() {
    //: In place of a song count while the music library cannot be opened yet
    return QObject::tr("not counted yet");
}

QString WaitingToRetryText() {
    //: Status line after a failed sign-in that is tried again by itself; %1 is the service name
    return QObject::tr("Cannot connect to %1 at the moment; waiting to try again...").arg(DisplayNames::ServiceName());
}

}  // namespace

int RoundDownToLeadingDigit(int value) {
    if (value < 10) {
        return 0;
    }
    int power = 1;
    while (value / power >= 10) {
        power *= 10;
    }
    return value / power * power;
}

UploadStatus::UploadStatus() { refresh(); }

void UploadStatus::refresh() {
    ZynUtf8String username;
    TheConfig->GetUsername(username);
    const int estimate = UploadCounts::getTotalTrackEstimate();
    const int uploaded = TheConfig->GetMusicFilesUploaded();
    const TextInputs inputs{
        .username = username.str(),
        .estimate = estimate,
        .uploaded = uploaded,
        .paused = TheConfig->GetPauseUploadTimeout() != 0,
        .firstScanComplete = TheConfig->GetFirstScanComplete(),
        .libraryOpenProblem = !TheConfig->GetLibraryOpenProblem().empty(),
        .openCause = TheConfig->GetLibraryOpenCause(),
        .waiting = LibraryWriteStatus::Instance()->statusLine(StatusSignals::LIBRARY_WRITES_OF_UPLOADS),
        .signIn = SignInState::Current(),
    };

    progress = 0;
    if (estimate > 0) {
        const double share = static_cast<double>(uploaded) / estimate * 100.0;
        progress = share >= 99.0 ? 99 : std::max(0, static_cast<int>(share));
    }
    if (uploaded == estimate) {
        progress = 100;
    }
    if (inputs.signIn != SignInState::State::Settled) {
        progress = -1;
    }
    trackLines.clear();
    if (uploaded != estimate && inputs.signIn == SignInState::State::Settled) {
        trackLines += TrackStatus::Instance()->getProgressLines();
    }
    // Refreshed once a second, and at rest nothing it says changes: the texts are made again only
    // when what they tell did.
    if (!_texts || !(*_texts == inputs)) {
        makeTexts(inputs);
        _texts = inputs;
    }

    refreshInterval = 1000;
    const StatusSignals::FileSelectionDesc& selection = SelectionStatus::Instance()->getFileSelection();
    // While the library cannot be opened its counts are not known: none is shown as 0.
    countsKnown = !inputs.libraryOpenProblem;
    newCount = selection.newCount;
    unselectedCount = selection.unselectedCount;
    countByKey = selection.countByKey;
}

namespace {

// "1 song uploaded", "12 songs uploaded": the tray's short status, and the status when more songs
// were uploaded than expected.
QString songsUploaded(int uploaded) {
    return uploaded == 1
               //: Short status in the tray menu when one song is uploaded
               ? QObject::tr("1 song uploaded")
               //: Short status in the tray menu; %L1 is the number of songs uploaded
               : QObject::tr("%L1 songs uploaded").arg(uploaded);
}

}  // namespace

void UploadStatus::makeTexts(const TextInputs& inputs) {
    const int estimate = inputs.estimate;
    const int uploaded = inputs.uploaded;
    //: Account line of the options dialog; %1 is the account's e-mail address
    accountText = QObject::tr("Logged in as: %1").arg(QString::fromUtf8(inputs.username.c_str()));
    if (uploaded == estimate) {
        //: Status line when the last upload run is complete; a song count follows on the next line
        statusText =
            QStringLiteral("%1<br/>%2").arg(QObject::tr("Last upload complete:"), getSongCountLabel(uploaded, false));
        shortStatusText = songsUploaded(uploaded);
    } else if (inputs.paused) {
        //: Status when the service has paused uploads for a while
        statusText = QObject::tr("Uploads temporarily paused");
        shortStatusText = statusText;
    } else if (uploaded > estimate) {
        statusText = songsUploaded(uploaded);
        shortStatusText = statusText;
    } else if (inputs.firstScanComplete) {
        //: Upload progress; %L1 songs uploaded of %L2 expected
        statusText = QObject::tr("%L1 of %L2 songs uploaded...").arg(uploaded).arg(estimate);
        //: Short upload progress in the tray menu; %L1 uploaded of %L2 expected
        shortStatusText = QObject::tr("%L1 of %L2 uploaded").arg(uploaded).arg(estimate);
    } else {
        const int rounded = RoundDownToLeadingDigit(estimate);
        //: Upload progress while the first scan still runs; %L2 is a rounded estimate
        statusText = QObject::tr("%L1 of about %L2 songs uploaded...").arg(uploaded).arg(rounded);
        //: Short upload progress in the tray menu while the first scan still runs
        shortStatusText = QObject::tr("%L1 of about %L2 uploaded").arg(uploaded).arg(rounded);
    }

    // A library that cannot be opened, or writes that wait for it, hold the uploads back: the
    // status line says so instead of a count that does not move.
    if (inputs.libraryOpenProblem || !inputs.waiting.isEmpty()) {
        statusText = inputs.libraryOpenProblem
                         ? LibraryWriteStatus::OpenLine(static_cast<StatusSignals::ChoiceFailure>(inputs.openCause))
                         : inputs.waiting;
        //: Short upload status in the tray menu while writes wait for the music library (or its opening)
        shortStatusText = QObject::tr("Waiting for the music library...");
    }

    // Before the automatic sign-in has got through, the status line says where it stands.
    switch (inputs.signIn) {
        case SignInState::State::Connecting:
            //: Status line while the program signs in; %1 is the service name
            statusText = QObject::tr("Connecting to %1...").arg(DisplayNames::ServiceName());
            shortStatusText = statusText;
            break;
        case SignInState::State::WaitingToRetry:
            statusText = WaitingToRetryText();
            //: Short form of the status line while waiting to sign in again, for the menu
            shortStatusText = QObject::tr("Waiting to connect...");
            break;
        case SignInState::State::Settled:
            break;
    }
}

QStringList UploadStatus::getLongestStatusTexts() {
    // The counts' two lines ("Last upload complete:" and the count) and the longest of the others.
    QStringList texts = LibraryWriteStatus::AllStatusLines(StatusSignals::LIBRARY_WRITES_OF_UPLOADS)
                        << LibraryWriteStatus::AllOpenLines() << WaitingToRetryText();
    texts << QStringLiteral("%1<br/>%2").arg(QObject::tr("Last upload complete:"), getSongCountLabel(0, false));
    return texts;
}

int UploadStatus::getMostBottomLines() {
    // The link to the troubleshooter and a line per upload thread; a configuration of very many
    // threads keeps the room of a few, as the window would grow too tall for them.
    constexpr uint32_t kMostThreadLines = 4;
    const uint32_t threads =
        std::clamp<uint32_t>(TheConfig->_configXml.ServerConfig.MusicUploadThreads, 1, kMostThreadLines);
    return 1 + static_cast<int>(threads);
}

QString UploadStatus::getBottomText(const QFont& font, int width) {
    QString text;
    const int failures = TheConfig->GetMusicFilesWithErrors() + TheConfig->GetScanFailureCount();
    if (failures > 0) {
        const QString failureLine = failures == 1
                                        //: Link under the upload status to the troubleshooter
                                        ? QObject::tr("1 song couldn't be uploaded")
                                        //: Link under the upload status to the troubleshooter; %L1 is the number
                                        : QObject::tr("%L1 songs couldn't be uploaded").arg(failures);
        text += QStringLiteral("<a href=\"troubleshoot\">") +
                AppUtils::WrapText(font, failureLine, width, QStringLiteral("<br/>")) + QStringLiteral("</a><br/>");
    }
    if (TheConfig->_trackLimitExceeded) {
        //: Warning under the upload status; %L1 is the online library's song limit
        const QString limitLine = QObject::tr(
                                      "You have more than the %L1 maximum songs allowed. Not all of your "
                                      "songs will be added.")
                                      .arg(static_cast<qlonglong>(TheConfig->GetLockerTrackLimit()));
        text += AppUtils::WrapText(font, limitLine, width, QStringLiteral("<br/>")) + QStringLiteral("<br/>");
    }
    QStringList lines = trackLines;
    AppUtils::ElideStrings(font, lines, width);
    return text + lines.join(QStringLiteral("<br/>"));
}

bool UploadStatus::isVisible() {
    return TheConfig->GetMusicFilesSharing() != kSourceNone || SignInState::Current() != SignInState::State::Settled;
}

QString UploadStatus::getNewSongsLabel() const {
    const QString count = countsKnown ? getSongCountLabel(newCount, true) : NotCountedText();
    switch (TheConfig->GetMusicFilesSharing()) {
        case kSourceAppleLibrary:
            //: Choice to upload the songs added to the Apple player's library; %1 is a song count
            return QObject::tr("New songs in iTunes (%1)").arg(count);
        case kSourceRhythmbox:
            //: Choice to upload the songs added to the Rhythmbox library; %1 is a song count
            return QObject::tr("New songs in Rhythmbox (%1)").arg(count);
        default:
            //: Choice to upload the new songs; %1 is a song count
            return QObject::tr("New songs (%1)").arg(count);
    }
}

QString UploadStatus::getUnselectedSongsLabel() const {
    const QString count = countsKnown ? getSongCountLabel(unselectedCount, false) : NotCountedText();
    switch (TheConfig->GetMusicFilesSharing()) {
        case kSourceAppleLibrary:
            //: Choice to upload the rest of the Apple player's library; %1 is a song count
            return QObject::tr("Remainder of iTunes library (%1)").arg(count);
        case kSourceRhythmbox:
            //: Choice to upload the rest of the Rhythmbox library; %1 is a song count
            return QObject::tr("Remainder of Rhythmbox library (%1)").arg(count);
        default:
            //: Choice to upload the songs not selected so far; %1 is a song count
            return QObject::tr("Unselected songs (%1)").arg(count);
    }
}

void UploadStatus::getPlaylistCountLabels(std::map<std::string, LabelCount>& labels, bool countPending) const {
    UploadCounts::getPlaylistCountLabels(countPending ? &countByKey : nullptr, labels);
}

void UploadStatus::getFolderCountLabels(std::map<std::string, LabelCount>& labels) const {
    labels.clear();
    std::vector<ZynFilePath> folders;
    TheConfig->GetSharedMusicFolders(folders);
    for (const ZynFilePath& folder : folders) {
        labels[Utf8(folder)] = LabelCount{countsKnown ? getSongCountLabel(0, true) : NotCountedText(), 0};
    }
    for (const auto& [key, count] : countsKnown ? countByKey : std::map<std::string, int>()) {
        labels[key] = LabelCount{getSongCountLabel(count, true), count};
    }
}

int UploadStatus::getRoundedTotalEstimate() { return RoundDownToLeadingDigit(UploadCounts::getTotalTrackEstimate()); }

QString UploadStatus::getEducationText() {
    if (TheConfig->GetMusicFilesSharing() != kSourceNone) {
        return QString();
    }
    //: Heading of the upload education text
    const QString heading = QObject::tr("Listen to your music collection anywhere, for free");
    //: Upload education text; %L1 is the online library's song limit, %2 the service name
    const QString body = QObject::tr(
                             "Store up to %L1 songs on %2, and listen to them from any web browser or "
                             "mobile device")
                             .arg(static_cast<qlonglong>(TheConfig->GetLockerTrackLimit()))
                             .arg(DisplayNames::ServiceName());
    return QStringLiteral("<b>%1</b><p>%2").arg(heading, body);
}
