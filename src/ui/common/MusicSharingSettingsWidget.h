// The music-source chooser: the Apple player's library, Rhythmbox's library, the user's music
// folder, or folders of the user's own choice (the folder chooser). Tells its owner whether the
// input is complete and, on request, checks the choice and stores it as MusicFilesSharing and
// SharedMusicFolders. GUI thread.
//
// Before any source was chosen it looks for the sources of this computer on a thread of its own
// (reading Rhythmbox's library can take a while) and says so meanwhile; the first one found is then
// preselected, unless the user chose already. The thread is stopped and joined as the widget goes.
#pragma once

#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "base/AccountSessionSignals.h"
#include "base/SignalSlot.h"

namespace Ui {
class MusicSharingSettingsWidget;
}

class MusicSharingSettingsWidget : public QWidget {
    Q_OBJECT

public:
    // The MusicSharingType values of the choices.
    enum SourceType { kFolders = 0, kAppleLibrary = 2, kMediaPlayerLibrary = 3, kMyMusic = 4 };

    explicit MusicSharingSettingsWidget(QWidget* parent);
    ~MusicSharingSettingsWidget() override;

    // Which sources exist on this computer: the Apple player's XML library is found, Rhythmbox's
    // library is there, the user's music folder is there.
    struct SourcesPresent {
        bool appleLibrary = false;
        bool rhythmbox = false;
        bool musicFolder = false;
    };
    // The choice preselected before the user chose a source: the first source that exists here,
    // in the order Apple library, Rhythmbox, music folder; "Other folders" when none does.
    static int PreselectedType(const SourcesPresent& present);
    // Looks at this computer (tests put their own answer in; null restores the real look). The
    // look runs on the widget's own thread; `stop`, asked as it reads, ends it early.
    using SourcesProbe = std::function<SourcesPresent(const std::function<bool()>& stop)>;
    static void SetSourcesProbe(SourcesProbe probe);
    static SourcesPresent ProbeSources(const std::function<bool()>& stop = nullptr);

    // True while the widget looks for the sources on its thread.
    bool isLookingForSources() const { return _looking; }

signals:
    // Whether the current input is complete.
    void inputDone(bool success);
    // The look for the sources is over (the preselection, if any, is made).
    void sourcesFound();

public slots:
    // Evaluates the input, emits inputDone and returns the same value.
    bool checkDone();
    // Checks the choice; restartRequired tells whether it differs from the stored source (set
    // also when the check fails). False, with a warning box and nothing stored, when no usable
    // folder is left; otherwise true, having stored the choice when updateConfig is set. No files
    // are counted here (skipCount is kept for callers that ask for it).
    bool verifyInput(bool& restartRequired, bool updateConfig, bool skipCount);
    // Shows the remaining space of the account as it is known now.
    void refreshRemainingSpace();

private:
    // Selects the source shown first (a music folder that is not there shows the folder chooser).
    void preselect(int type);
    // Starts the look on the thread; its answer comes back to onSourcesFound on this thread.
    void startLookingForSources();
    void onSourcesFound(const SourcesPresent& present);
    void stopLookingForSources();
    void sourceClicked();
    int selectedType() const;
    // The account's limits come with a successful sign-in.
    void onLoginAttemptComplete(AccountSessionSignals::LoginResult result, bool willRetry);

    std::unique_ptr<Ui::MusicSharingSettingsWidget> ui;
    ConnectorGroup<MusicSharingSettingsWidget> _connectors;
    bool _looking = false;
    std::atomic<bool> _stopLooking{false};
    std::thread _lookingThread;
};
