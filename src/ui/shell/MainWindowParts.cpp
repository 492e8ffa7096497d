// Gives the build the meta-object code of SetupWizardRun (declared in the header).
#include "ui/shell/MainWindowParts.h"
