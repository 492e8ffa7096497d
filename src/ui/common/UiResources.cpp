/*
 * Registers the compiled-in tunepost_ui resources so their pictures load by path.
 */
#include "ui/common/UiResources.h"

#include <QtCore/qglobal.h>

void InitUiResources() { Q_INIT_RESOURCE(tunepost_ui); }
