// The upload panel of a user without an upload source: a short explanation and "Get started",
// which leads to the upload set-up. GUI thread.
#pragma once

#include <QWidget>

#include <memory>

namespace Ui {
class UploadEducationWidget;
}

class UploadEducationWidget : public QWidget {
    Q_OBJECT

public:
    explicit UploadEducationWidget(QWidget* parent = nullptr);
    ~UploadEducationWidget() override;

signals:
    void startUploadClicked();

private:
    std::unique_ptr<Ui::UploadEducationWidget> ui;
};
