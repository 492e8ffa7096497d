// The Upload tab of the options dialog: the add-more panel that fits the music source, the Upload
// button that applies the panel's choice, and the automatic upload of new songs. While a choice
// waits to be stored (LibraryWriteStatus::choiceWaiting) the button takes no second press and the
// line beside it says that the choice waits. GUI thread.
#pragma once

#include <QWidget>

#include <memory>
#include <set>
#include <string>

#include "ui/status/Status.h"

class OptionsAddMoreWidget;

namespace Ui {
class UploadWidget;
}

class UploadWidget : public QWidget {
    Q_OBJECT

public:
    explicit UploadWidget(QWidget* parent = nullptr);
    ~UploadWidget() override;

    // Before the dialog closes: with folders added but not uploaded, asks whether to upload them
    // now (and does so on "Upload"). Closing is never refused: always true.
    bool confirmClose();
    // Adds "ManualSync" when the automatic-upload box differs from the stored preference; true.
    bool getChangedPreferences(std::set<std::string>& keys);

    // Whether new songs are uploaded automatically (the check box; ManualSync is its opposite).
    bool isAutoUploadChecked() const;
    // The panel of the music source; null for none.
    OptionsAddMoreWidget* addMoreWidget() const { return _addMore; }

public slots:
    void updateRemainingCount(int count);
    void uploadButtonClicked();
    void uploadStatusUpdated(Status& status);
    // The panel holds a choice that Upload would apply (or no longer does).
    void applyWanted(bool wanted);

private:
    // Sends the panel's choice; the button waits for the panel's next one.
    void applyPanel();
    // The button: enabled while the panel holds a choice and none waits to be stored; the line
    // beside it says when one waits.
    void updateUploadButton();

    std::unique_ptr<Ui::UploadWidget> ui;
    OptionsAddMoreWidget* _addMore = nullptr;  // child of this widget
    bool _applyWanted = false;
};
