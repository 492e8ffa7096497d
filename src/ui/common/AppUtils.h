// Free functions that the windows share: centring a window, the interface translation, web links,
// the machine identifier, the computer's name, the music folder, autostart, the Internet test and
// text fitting for the status panels. GUI thread unless said otherwise; no state of their own
// beyond the seams that tests replace.
#pragma once

#include <QFont>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/NetworkAdapters.h"
#include "platform/SystemMachineId.h"

class QTranslator;
class QWidget;

namespace AppUtils {

// Help topics of GetHelpUrl.
enum HelpTopic {
    kHelpAccountRecovery = 1,
    kHelpTooManyAccounts = 3,
    kHelpCrashReports = 5,
    kHelpTroubleshooting = 6,
    kHelpNoMachineIdentifier = 7,
    kHelpGeneral = 11,  // any other value gives the general page too
};

// Adjusts the size, shows, raises and activates the widget, then centres its frame on the primary
// screen's available area. A null widget logs an assertion failure.
void ShowAndPositionInCenter(QWidget* widget);
// Shows the window where it was, un-minimised, raised and active; nothing for null.
void BringForward(QWidget* window);

// Loads "lang.<suffix>.qm" from the program's folder into the translator; on success the code
// becomes the default locale and the stored interface language.
bool loadTranslation(const QString& suffix, const QString& code, QTranslator& translator);
// Loads the translation of the language matching "en" (the code is fixed); false, with a warning,
// when there is none.
bool SetApplicationLocale(QTranslator& translator);

// The template with %1 = the current language's query code ("en" without one).
QString GetLocalizedWendlowUrl(const QString& urlTemplate);
// The template with %1 = the current language's page code ("intl/en" without one).
QString GetLocalizedVantorPageUrl(const QString& urlTemplate);
// The web music player (config.xml's MusicWebappUrl); page 1 is the device settings page.
QUrl GetMusicPlayerUrl(int page);
// Opens the web music player for the signed-in account in the browser.
void OpenMusicPlayer(int page);
// The help page of the topic, with the current language.
QUrl GetHelpUrl(int topic);
// The help article on security software that may block the program's connections, with the
// current language.
QUrl GetSecuritySoftwareHelpUrl();
// The help article on downloading single songs (the Download tab's and the setup wizard's "Learn
// more"), on the help pages' origin and in their language.
QUrl GetDownloadHelpUrl();

// Opens the URL with the desktop's default browser, or with the opener that tests install.
bool OpenInBrowser(const QUrl& url);
using BrowserOpener = std::function<bool(const QUrl&)>;
// Null puts the desktop's opener back.
void SetBrowserOpener(BrowserOpener opener);

// Takes the margins off the layouts of the plain containers nested in the widget (and of the widget
// itself with includingSelf), down through every plain container (not through group boxes, framed
// or scrolling widgets, or tab widgets), so that the window's own content margin is the only one.
void RemoveNestedMargins(QWidget* widget, bool includingSelf);

// Whether the desktop shows a system tray (GNOME shows none without its AppIndicator extension).
// Without one the program offers the tray menu's entries in its windows and leaves out what points
// at the tray icon.
bool SystemTrayAvailable();
// Tests and the gallery answer the question themselves; null asks the desktop again.
void SetSystemTrayProbe(std::function<bool()> probe);

// The user's music folder when it exists; otherwise false with the path cleared.
bool GetMyMusicFolder(QString& path);
// The last element of a folder path ("/home/a/Music/" and "/home/a/Music" give "Music"; "/" stays).
QString GetFolderDisplayName(const QString& path);
// Music source 4 (the music folder) becomes source 0 with that one folder.
void ResolveMyMusicFolderSource();

// The machine identifier rules for one hardware address.
bool IsUsableMacAddress(const uint8_t* address, uint32_t length);
// Where the machine identifier comes from: the adapter listing of the first way and the machine-id
// files of the alternate way. Tests replace both.
struct MachineIdentifierSources {
    std::function<int(std::vector<NetworkAdapter>&)> listAdapters = ListPacketAdapters;
    std::vector<std::string> machineIdFiles = DefaultMachineIdFiles();
};
// The first way: the usable hardware address of the adapter with the lowest interface index, as
// "XX:XX:XX:XX:XX:XX". False, with the identifier empty, when no adapter qualifies.
bool GetAdapterMachineIdentifier(QString& id, const MachineIdentifierSources& sources = MachineIdentifierSources());
// The alternate way, for machines without a usable adapter (containers, virtual machines, adapters
// with random or locally administered addresses): six bytes derived from the system's machine id
// (DeriveMachineAddress) in the same form, stable across starts and reinstalls of the program.
// False, with the identifier empty, when no machine id can be read.
bool GetSystemMachineIdentifier(QString& id, const MachineIdentifierSources& sources = MachineIdentifierSources());
// The first way, else the alternate way.
bool GetMachineIdentifier(QString& id, const MachineIdentifierSources& sources = MachineIdentifierSources());
// Logs every adapter, where the alternate way reads the machine id, and the identifier.
void DumpMachineIdentifierDebugInfo(const MachineIdentifierSources& sources = MachineIdentifierSources());

// Whether the name holds a character the service refuses in a computer name.
bool HasInvalidNameCharacters(const QString& name);
// The computer's name for the service: COMPUTERNAME, else the host name, in lower case without
// blanks and punctuation; false, with the name cleared, when nothing usable remains.
bool GetComputerPrettyName(QString& name);

// Removes the library database files from the database folder; true when each was removed or was
// not there. A failure does not stop the others from being tried.
bool DeleteDatabaseFiles();

// The argument that the autostart entry gives the program, so that a start at log-in can stay
// quiet without a tray while a start made by a person opens the program's window.
inline constexpr char kLoginAutostartArgument[] = "--autostart";
// What a later start asks the running copy: a start made by a person, after which the running copy
// shows its window, and the start at log-in, after which nothing visible happens.
inline constexpr char kRunningProbeMessage[] = "Do I exist?";
inline constexpr char kLoginStartProbeMessage[] = "Do I exist? --autostart";
// Writes (enable) or removes the autostart entry of the program and stores EnableUiAutoStart. The
// entry starts the program at log-in the way this start was made: with the configuration file and
// the database folder given with -f and -db (as absolute paths), and --autostart. Nothing is
// written, and false returned, while the program's own path is not known as an executable file.
bool SetUiAutoStart(bool enable);
// The autostart entry: "<XDG_CONFIG_HOME>/autostart/Tunepost.desktop".
QString GetAutoStartFilePath();
// The Exec value of a desktop entry that runs the command (the program, then its arguments): an
// argument holding a blank or a shell character is put in double quotes, with ", `, $ and \ escaped
// by a backslash inside; every % is doubled; then, as the value is a string, every backslash is
// doubled. False for an argument holding a control character, or no argument.
bool MakeDesktopExec(const std::vector<std::string>& arguments, std::string& exec);

// Whether the service can be reached: runs the connectivity test, which blocks, so callers run it
// off the GUI thread.
bool IsConnectedToInternet();
// The connectivity test that IsConnectedToInternet runs; until one is installed it answers false.
void SetConnectivityTest(std::function<bool()> test);

// Shortens every entry wider than maxWidth pixels (in the font's metrics): characters go from its
// end, never below 15 characters, until it fits together with "..."; it is then trimmed and gets
// "..." appended. Entries that fit stay as they are.
void ElideStrings(const QFont& font, QStringList& list, int maxWidth);

// Breaks the text at single blanks into lines no wider than maxWidth where the words allow, joined
// by the separator; a text narrower than maxWidth comes back unchanged. Every word of a wrapped
// text is followed by a blank.
QString WrapText(const QFont& font, const QString& text, int maxWidth, const QString& separator);

// Starts a background count of the Apple player's library (refreshing its parsed playlists and
// music folder) when that library is the chosen music source; for any other source (folders, the
// media player, none chosen yet) the library is not looked at.
void StartBackgroundITunesCount();

}  // namespace AppUtils
