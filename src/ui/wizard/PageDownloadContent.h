// The last page of the download road: the whole online library or only the free and purchased
// music. Finish makes "no upload source" the music source, tells the wizard's owner which download
// to start and asks for the transfer engine's start.
#pragma once

#include <memory>

#include "ui/wizard/SetupWizard.h"
#include "ui/wizard/WizardPage.h"

namespace Ui {
class SetupWizardDownloadContent;
}

class PageDownloadContent : public WizardPage {
    Q_OBJECT

public:
    explicit PageDownloadContent(SetupWizard* wizard);
    ~PageDownloadContent() override;

    int prevPage() override { return SetupWizard::DownloadLocationPage; }
    int nextPage() override { return -1; }
    // Refreshes both choices from the account's counts.
    void enterPage() override;

public slots:
    void nextButtonClicked() override;
    // Opens the help article on downloading single songs.
    void openLearnMore();

private:
    std::unique_ptr<Ui::SetupWizardDownloadContent> ui;
};
