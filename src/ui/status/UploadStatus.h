// The upload status source and the labels of its counts (the count helpers it shares with the
// choosers are ui/common/UploadCounts.h). Reads TheConfig's preferences and the TrackStatus and
// SelectionStatus singletons; GUI thread.
#pragma once

#include <QFont>
#include <QString>
#include <QStringList>

#include <map>
#include <optional>
#include <string>

#include "ui/common/UploadCounts.h"
#include "ui/status/SignInState.h"
#include "ui/status/Status.h"

class UploadStatus : public Status {
public:
    // One row of the count maps that the label helpers fill.
    using LabelCount = UploadCounts::LabelCount;

    UploadStatus();

    void refresh() override;
    QString getStatusText() override { return statusText; }
    int getProgress() override { return progress; }
    QString getBottomText(const QFont& font, int width) override;
    QStringList getLongestStatusTexts() override;
    int getMostBottomLines() override;
    int getRefreshInterval() override { return refreshInterval; }
    bool isProgressVisible() override { return progress < 100; }
    bool isVisible() override;

    QString getAccountText() const { return accountText; }
    // The shorter form of the status line, for the tray menu.
    QString getShortStatusText() const { return shortStatusText; }

    // Radio labels for the new and the unselected songs, by music source.
    QString getNewSongsLabel() const;
    QString getUnselectedSongsLabel() const;
    // Per parsed playlist id: with countPending, the unselected count of the latest selection
    // summary (labelled as new songs when the playlist is selected); without, the parsed count.
    // Lists of unequal length are logged and leave the labels as they were.
    void getPlaylistCountLabels(std::map<std::string, LabelCount>& labels, bool countPending) const;
    // Per shared folder "0 new songs", then the selection summary's count per key (keys that are no
    // shared folder included); "not counted yet" per shared folder while the library cannot be
    // opened, as in the radio labels.
    void getFolderCountLabels(std::map<std::string, LabelCount>& labels) const;

    int getNewCount() const { return newCount; }
    int getUnselectedCount() const { return unselectedCount; }
    const std::map<std::string, int>& getCountByKey() const { return countByKey; }

    // The estimate rounded down to its leading digit (1234 -> 1000, 56 -> 50); 0 under 10.
    static int getRoundedTotalEstimate();
    // The upload education text when no upload source is chosen, else empty.
    static QString getEducationText();

private:
    // What the texts tell: they are made again only when it changed.
    struct TextInputs {
        std::string username;
        int estimate = 0;
        int uploaded = 0;
        bool paused = false;
        bool firstScanComplete = false;
        bool libraryOpenProblem = false;
        int openCause = 0;
        QString waiting;
        SignInState::State signIn = SignInState::State::Settled;
        bool operator==(const TextInputs&) const = default;
    };
    void makeTexts(const TextInputs& inputs);

    std::optional<TextInputs> _texts;  // what the texts were made of
    QString accountText;
    QString statusText;
    QString shortStatusText;
    QStringList trackLines;
    int progress = 0;
    bool countsKnown = true;
    int newCount = 0;
    int unselectedCount = 0;
    std::map<std::string, int> countByKey;
    int refreshInterval = 0;
};

// Rounds down to a multiple of the largest power of ten not above the value; 0 under 10.
int RoundDownToLeadingDigit(int value);
