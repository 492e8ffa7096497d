// The Upload tab of the options dialog: the add-more panel that fits the music source, the Upload
// button that applies the panel's choice, and the automatic upload of new songs. GUI thread.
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

private:
    std::unique_ptr<Ui::UploadWidget> ui;
    OptionsAddMoreWidget* _addMore = nullptr;  // child of this widget
};
