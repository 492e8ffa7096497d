// The core's writes of the library database that wait for it, per side (uploads, downloads), as
// TheStatusSignals' libraryWritesWaiting reports them, and the words the status lines use for
// them; and whether a person's upload choice waits to be stored. A GUI-thread singleton like
// TrackStatus.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <string>
#include <vector>

#include "base/SignalSlot.h"
#include "base/StatusSignals.h"

class LibraryWriteStatus {
public:
    // GUI thread, after the application object exists.
    static LibraryWriteStatus* Instance();
    // GUI thread; nothing when there is no instance.
    static void DestroyInstance();

    LibraryWriteStatus(const LibraryWriteStatus&) = delete;
    LibraryWriteStatus& operator=(const LibraryWriteStatus&) = delete;

    void setWaiting(StatusSignals::LibraryWriteSide side, const StatusSignals::LibraryWritesWaiting& state);
    const StatusSignals::LibraryWritesWaiting& waiting(StatusSignals::LibraryWriteSide side) const;

    // The status line of that side while its writes wait ("Uploads are waiting: ..."); empty
    // while none does.
    QString statusLine(StatusSignals::LibraryWriteSide side) const;
    // Every line that side's status may say while writes wait (each cause, with and without a
    // choice among them), for a panel that keeps the room of the longest.
    static QStringList AllStatusLines(StatusSignals::LibraryWriteSide side);
    // The upload status line while the library cannot be opened yet (the open is tried again by
    // itself), with why; and every such line, for the room of the longest.
    static QString OpenLine(StatusSignals::ChoiceFailure cause);
    static QStringList AllOpenLines();
    // Why the library cannot be used now, in the words of a status line; empty for a cause it has
    // no words for.
    static QString CauseText(StatusSignals::ChoiceFailure cause);

    // Whether a person's upload choice waits: one that the window sent (Upload, the podcast
    // setting) and the core has not answered yet, or one the core holds and has not stored
    // (uploadChoicesWaiting, or a choice among the upload's writes that wait). The window's own
    // sends are seen as its signals reach this loop, before the core's answer to them.
    bool choiceWaiting() const {
        const StatusSignals::LibraryWritesWaiting& uploads = _sides[StatusSignals::LIBRARY_WRITES_OF_UPLOADS];
        return _choiceUnanswered || _choicesWaiting > 0 || (uploads.waiting && uploads.choice);
    }
    // The line of the Upload tab while a choice waits; the status line says why.
    static QString ChoiceWaitingText();

private:
    LibraryWriteStatus();
    static QString Line(StatusSignals::LibraryWriteSide side, const StatusSignals::LibraryWritesWaiting& state);
    ~LibraryWriteStatus();

    void choiceSent() { _choiceUnanswered = true; }
    void playlistsSent(std::vector<std::string> /*ids*/) { choiceSent(); }
    void podcastsSent(bool /*filterOut*/) { choiceSent(); }
    void setChoicesWaiting(int32_t count);

    StatusSignals::LibraryWritesWaiting _sides[2];
    bool _choiceUnanswered = false;
    int32_t _choicesWaiting = 0;
    ConnectorGroup<LibraryWriteStatus> _connectors;
};
