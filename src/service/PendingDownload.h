// A finished download between its arrival in the destination folder and its final name. The file
// waits there under a hidden pending name, which no scan takes for music, until its record is
// stored; only then does it take its final name, so that the library never meets a downloaded
// track that is not yet known as one. A note in the data folder ("<name>.pending") names the
// track, the pending file and the final name from before the pending file exists until the file
// has its name, so that a start after a kill can finish or undo what the kill interrupted.
//
// Final and pending names are reserved in this process while a download holds them, so that two
// download threads never pick the same free name.
#pragma once

#include <string>
#include <vector>

#include "base/ZynString.h"

struct PendingDownload {
    std::string note;     // the note in the data folder; empty while none is written
    std::string songId;   // the service's track id
    std::string pending;  // the file under its pending name, in the destination folder
    std::string final;    // the name it takes once its record is stored
    // The download folder the download was handed out for (the pending file lies in it or below
    // it); empty in a note of an earlier version, which names none.
    std::string downloadFolder;

    // Picks a free final name for the wanted path (the path itself, else "(N)" before the
    // extension) and a free pending name beside it, both reserved. False when none is free.
    bool ChooseNames(const std::string& wanted);
    // Picks another free final name in the same folder (the chosen one was taken meanwhile).
    bool ChooseAnotherFinalName();

    // Writes the note into the data folder and makes it durable; a note written before goes once the
    // new one is stored. False (errno set, the earlier note kept) when it cannot be written.
    bool WriteNote(const std::string& dataFolder);
    // Gives the pending file its final name, never replacing a file there: 0, or the errno value
    // (EEXIST: the name was taken meanwhile). The note is removed when it succeeds.
    int GiveFinalName();
    // Removes the pending file and the note (the record was not stored).
    void Discard();
    // Removes the note alone (the pending file was never made, or already has its name).
    void RemoveNote();
    // Lets the reserved names go (the download is finished or given up).
    void Release();

    // The notes a kill or a crash left in the data folder, with the names they hold. A note that
    // cannot be read whole (cut by the kill before its pending file existed) is removed; one read
    // whole is returned as it stands, whatever it names (the repair judges that).
    static std::vector<PendingDownload> LeftInFolder(const ZynFilePath& dataFolder);
    // The pending name of a final file name: hidden, and with an extension no scan takes.
    static std::string PendingName(const std::string& finalName);
    // Whether the names are those a download of this program into the download folder leaves: both
    // absolute, without ".." components, the final name in the download folder or a folder
    // below it, the pending file beside it under the pending name of the final name (or of the name
    // the final name was numbered from, itself numbered when taken), and every folder below the
    // download folder and the pending file itself reached without a symbolic link. The pending file
    // and the folders down to it need not exist (a download named before the kill). False, with the
    // reason in words, for anything else: such a note names files that are not the program's.
    // With throughLink given, a folder below the download folder may be a link to a folder (one the
    // person made, an artist's folder kept elsewhere): it is then set, and the caller asks more
    // than the form before it touches the file.
    bool IsOwnForm(const std::string& downloadFolder, std::string& why, bool* throughLink = nullptr) const;
    static constexpr const char* kNoteSuffix = ".pending";
};
