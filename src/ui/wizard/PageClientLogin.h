// The wizard's sign-in page: the embedded sign-in widget drives the page's buttons. Next starts a
// sign-in instead of leaving; the page moves on by itself once the sign-in succeeded, past the
// task page when the account has nothing to download.
#pragma once

#include <QString>

#include <memory>

#include "ui/wizard/SetupWizard.h"
#include "ui/wizard/WizardPage.h"

class LoginWidgetClientLogin;

namespace Ui {
class SetupWizardClientLogin;
}

class PageClientLogin : public WizardPage {
    Q_OBJECT

public:
    explicit PageClientLogin(SetupWizard* wizard);
    ~PageClientLogin() override;

    int prevPage() override { return SetupWizard::IntroPage; }
    int nextPage() override { return SetupWizard::TaskPage; }
    // Back to the sign-in form with the page's own buttons.
    void enterPage() override;
    // The sign-in form's field left to fill (the password, when only the address is stored), else
    // the page's first input.
    QWidget* firstInput() const override;

    LoginWidgetClientLogin* loginWidget() const;

public slots:
    // The sign-in succeeded.
    void onLoginComplete();
    // Next reads "Next" again and starts a sign-in, enabled while the input is complete; the bonus
    // button is hidden and does nothing until an error panel takes it.
    void resetButtons();

private:
    std::unique_ptr<Ui::SetupWizardClientLogin> ui;
    QString savedNextText;
};
