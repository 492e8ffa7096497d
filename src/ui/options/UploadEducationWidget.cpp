/*
 * Fills the explanation with the upload status's education text and passes a click on the start
 * button on as startUploadClicked, leaving the next step to the owner.
 */
#include "ui/options/UploadEducationWidget.h"

#include <QPushButton>

#include "ui/status/UploadStatus.h"
#include "ui_UploadEducationWidget.h"

UploadEducationWidget::UploadEducationWidget(QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::UploadEducationWidget>()) {
    ui->setupUi(this);
    ui->ui_educationLabel->setText(UploadStatus::getEducationText());
    connect(ui->ui_startButton, &QPushButton::clicked, this, &UploadEducationWidget::startUploadClicked);
}

UploadEducationWidget::~UploadEducationWidget() = default;
