// The Upload tab of the options dialog: the add-more panel that fits the music source, the Upload
// button that applies the panel's choice, and the automatic upload of new songs. A press of Upload
// holds the button back until the panel holds something new to upload; while a choice waits to be
// stored (LibraryWriteStatus::choiceWaiting) it takes no second press. The line beside the button
// says what became of the last press (it waits, it was added to the uploads, it could not be), and
// the keyboard that was on the button goes to that line and stays there: a second Space or Enter
// there does nothing, and Tab goes on as from the button. GUI thread.
#pragma once

#include <QWidget>

#include <memory>
#include <set>
#include <string>

#include "base/SignalSlot.h"
#include "base/StatusSignals.h"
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
    // What became of the last press of Upload.
    enum class Press {
        kNone,      // no press yet, or one that reached no core
        kWaiting,   // sent, and the core has neither stored it nor given it up
        kAdded,     // the core stored it
        kNotAdded,  // the core gave it up
    };

    // Sends the panel's choice; the button waits for the panel's next one.
    void applyPanel();
    // The button: enabled while the panel holds a choice and none waits to be stored; the line
    // beside it says what became of the last press, or that a choice waits. A button held back
    // under the keyboard hands it to the line (or, when the line says nothing, back to the stop
    // before the button).
    void updateUploadButton();
    QString choiceLine(bool waiting) const;
    static QString AddedText();
    static QString NotAddedText();
    // The core's answers to a person's choice (delivered on the GUI thread).
    void choiceStored(StatusSignals::UploadChoice choice);
    void choiceFailed(StatusSignals::UploadChoice choice, StatusSignals::ChoiceFailure cause);
    void choicesWaiting(int32_t count);

    std::unique_ptr<Ui::UploadWidget> ui;
    OptionsAddMoreWidget* _addMore = nullptr;  // child of this widget
    bool _applyWanted = false;
    Press _press = Press::kNone;
    ConnectorGroup<UploadWidget> _connectors;
};
