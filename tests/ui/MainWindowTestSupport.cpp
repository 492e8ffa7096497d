// Lets the build generate the meta-object code of the fakes in MainWindowTestSupport.h.
#include "MainWindowTestSupport.h"
