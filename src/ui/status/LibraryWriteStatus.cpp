#include "ui/status/LibraryWriteStatus.h"

#include <QObject>

#include "base/GlobalSignals.h"
#include "base/qt/QTMainEventLoop.h"

namespace {

LibraryWriteStatus* theInstance = nullptr;

}  // namespace

LibraryWriteStatus* LibraryWriteStatus::Instance() {
    if (theInstance == nullptr) {
        theInstance = new LibraryWriteStatus();
    }
    return theInstance;
}

void LibraryWriteStatus::DestroyInstance() {
    delete theInstance;
    theInstance = nullptr;
}

LibraryWriteStatus::LibraryWriteStatus() : _connectors(this, QTMainEventLoop::Instance()) {
    _connectors.Connect<Connector2ValueAndRef>(TheStatusSignals.libraryWritesWaiting, &LibraryWriteStatus::setWaiting);
    // The window's own choices, delivered here after the send that made them, and the core's
    // answer (its sends reach this loop in the order it made them).
    _connectors.Connect<Connector0>(TheStatusSignals.uploadNewSongs, &LibraryWriteStatus::choiceSent);
    _connectors.Connect<Connector0>(TheStatusSignals.uploadUnselectedSongs, &LibraryWriteStatus::choiceSent);
    _connectors.Connect<Connector1>(TheStatusSignals.uploadPlaylists, &LibraryWriteStatus::playlistsSent);
    _connectors.Connect<Connector1>(TheStatusSignals.podcastFilterChanged, &LibraryWriteStatus::podcastsSent);
    _connectors.Connect<Connector1>(TheStatusSignals.uploadChoicesWaiting, &LibraryWriteStatus::setChoicesWaiting);
}

LibraryWriteStatus::~LibraryWriteStatus() { _connectors.DisconnectAll(); }

void LibraryWriteStatus::setWaiting(StatusSignals::LibraryWriteSide side,
                                    const StatusSignals::LibraryWritesWaiting& state) {
    if (side == StatusSignals::LIBRARY_WRITES_OF_UPLOADS || side == StatusSignals::LIBRARY_WRITES_OF_DOWNLOADS) {
        _sides[side] = state;
    }
}

void LibraryWriteStatus::setChoicesWaiting(int32_t count) {
    _choiceUnanswered = false;
    _choicesWaiting = count;
}

QString LibraryWriteStatus::ChoiceWaitingText() {
    //: Beside the Upload button while the person's Upload (or another choice) waits to be stored
    return QObject::tr("Your choice is waiting.");
}

const StatusSignals::LibraryWritesWaiting& LibraryWriteStatus::waiting(StatusSignals::LibraryWriteSide side) const {
    return _sides[side == StatusSignals::LIBRARY_WRITES_OF_DOWNLOADS ? 1 : 0];
}

QString LibraryWriteStatus::statusLine(StatusSignals::LibraryWriteSide side) const {
    const StatusSignals::LibraryWritesWaiting& state = waiting(side);
    return state.waiting ? Line(side, state) : QString();
}

QStringList LibraryWriteStatus::AllStatusLines(StatusSignals::LibraryWriteSide side) {
    QStringList lines;
    for (const StatusSignals::ChoiceFailure cause :
         {StatusSignals::CHOICE_LIBRARY_BUSY, StatusSignals::CHOICE_DISK_FULL, StatusSignals::CHOICE_LIBRARY_READ_ONLY,
          StatusSignals::CHOICE_OTHER_FAILURE}) {
        for (const bool choice : {false, true}) {
            lines << Line(side, StatusSignals::LibraryWritesWaiting{true, choice, cause});
        }
    }
    lines.removeDuplicates();
    return lines;
}

// The words of a status line: short, as the line keeps the room of its longest text (the waits go
// on by themselves, which "waiting" says).
QString LibraryWriteStatus::CauseText(StatusSignals::ChoiceFailure cause) {
    switch (cause) {
        case StatusSignals::CHOICE_LIBRARY_BUSY:
            //: Part of a status line: why the music library cannot be written now
            return QObject::tr("another program is using your music library");
        case StatusSignals::CHOICE_DISK_FULL:
            //: Part of a status line: why the music library cannot be written now
            return QObject::tr("the disk of your music library is full");
        case StatusSignals::CHOICE_LIBRARY_READ_ONLY:
            //: Part of a status line: why the music library cannot be written now
            return QObject::tr("a file of your music library is read-only (see Troubleshooting)");
        case StatusSignals::CHOICE_OTHER_FAILURE:
            break;
    }
    return QString();
}

QString LibraryWriteStatus::OpenLine(StatusSignals::ChoiceFailure cause) {
    const QString why = CauseText(cause);
    if (why.isEmpty()) {
        //: Upload status while the music library cannot be opened yet for another reason (tried again by itself)
        return QObject::tr("Uploads are waiting for your music library to open (see Troubleshooting).");
    }
    //: Upload status while the music library cannot be opened yet (tried again by itself); %1 says why
    return QObject::tr("Uploads are waiting for your music library to open: %1.").arg(why);
}

QStringList LibraryWriteStatus::AllOpenLines() {
    QStringList lines;
    for (const StatusSignals::ChoiceFailure cause :
         {StatusSignals::CHOICE_LIBRARY_BUSY, StatusSignals::CHOICE_DISK_FULL, StatusSignals::CHOICE_LIBRARY_READ_ONLY,
          StatusSignals::CHOICE_OTHER_FAILURE}) {
        lines << OpenLine(cause);
    }
    return lines;
}

QString LibraryWriteStatus::Line(StatusSignals::LibraryWriteSide side,
                                 const StatusSignals::LibraryWritesWaiting& state) {
    QString cause = CauseText(state.cause);
    if (cause.isEmpty()) {
        //: Part of a status line: why the music library cannot be written now
        cause = QObject::tr("your music library cannot be written now");
    }
    if (side == StatusSignals::LIBRARY_WRITES_OF_DOWNLOADS) {
        //: Download status while the music library cannot take what was downloaded; %1 says why. No
        //: full stop: the line goes on with " - Cancel", as the download's other status lines do
        return QObject::tr("Downloads are waiting: %1").arg(cause);
    }
    if (state.choice) {
        //: Upload status while the person's Upload (or another choice) cannot be stored yet; %1 says why
        return QObject::tr("Your choice is waiting: %1.").arg(cause);
    }
    //: Upload status while the music library cannot take the uploads' progress; %1 says why
    return QObject::tr("Uploads are waiting: %1.").arg(cause);
}
