/*
 * Builds the spinner page: the generated form goes into the base page's central layout, and its
 * spinner label plays an animated GIF from the moment the page is made.
 */
#include "ui/wizard/SpinnerWizardPage.h"

#include <QMovie>

#include "ui_SetupWizardSpinner.h"

SpinnerWizardPage::SpinnerWizardPage(SetupWizard* wizard)
    : WizardPage(wizard, QString(), BackButton | NextButton), _spinnerUi(std::make_unique<Ui::SetupWizardSpinner>()) {
    _spinnerUi->setupUi(addForm());
    // The spinner label is the movie's parent, so the movie is deleted with the label.
    auto* movie = new QMovie(QStringLiteral(":/img/Spinner.gif"), QByteArray(), _spinnerUi->ui_spinner);
    _spinnerUi->ui_spinner->setMovie(movie);
    movie->start();
}

SpinnerWizardPage::~SpinnerWizardPage() = default;

QLabel* SpinnerWizardPage::spinner() const { return _spinnerUi->ui_spinner; }

QLabel* SpinnerWizardPage::label() const { return _spinnerUi->ui_label; }

QLabel* SpinnerWizardPage::explanation() const { return _spinnerUi->ui_explanation; }
