// A stand-in for a wizard page that is not built yet: the page's title, buttons and place in the
// page graph, with an empty body.
#pragma once

#include "ui/WizardPage.h"

class WizardStubPage : public WizardPage {
public:
    WizardStubPage(SetupWizard* wizard, const QString& title, int flags, int prev, int next)
        : WizardPage(wizard, title, flags), _prev(prev), _next(next) {}

    int prevPage() override { return _prev; }
    int nextPage() override { return _next; }

private:
    int _prev;
    int _next;
};
