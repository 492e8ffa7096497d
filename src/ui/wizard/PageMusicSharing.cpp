#include "ui/wizard/PageMusicSharing.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "config/ConfigManager.h"
#include "ui/common/DisplayNames.h"
#include "ui/common/MusicSharingSettingsWidget.h"

PageMusicSharing::PageMusicSharing(SetupWizard* wizard)
    : WizardPage(wizard,
                 //: Title of the page that asks where the music is
                 tr("Where do you keep your music collection?"), BackButton | NextButton) {
    auto* label = new QLabel(
        //: Above the music source choices of the initial set up wizard; %1 is the application name
        tr("%1 will scan this location for music files.").arg(DisplayNames::ApplicationName()), this);
    label->setObjectName(QStringLiteral("ui_scanLabel"));
    label->setWordWrap(true);
    centralLayout()->addWidget(label);
    _chooser = new MusicSharingSettingsWidget(this);
    centralLayout()->addWidget(_chooser);
    connect(_chooser, &MusicSharingSettingsWidget::inputDone, nextButton(), &QPushButton::setEnabled);
}

PageMusicSharing::~PageMusicSharing() = default;

void PageMusicSharing::enterPage() {
    _chooser->checkDone();
    _chooser->refreshRemainingSpace();
    TheConfig->SetMusicEstimationStatus(0);
}

bool PageMusicSharing::canLeavePage() {
    bool restartRequired = false;
    return _chooser->verifyInput(restartRequired, true, true);
}
