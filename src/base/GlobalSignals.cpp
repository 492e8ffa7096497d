// One translation unit, so that construction runs in this order and destruction in the reverse one
// (C++ gives no order across translation units). None of the constructors logs or uses another
// global.
#include "base/GlobalSignals.h"

AccountSessionSignals TheAccountSessionSignals;
PThreadMutex ThePeerCallbackMutex;
PeerSignals ThePeerSignals;
DatabaseSignals TheDatabaseSignals;
StatusSignals TheStatusSignals;
PThreadMutex TheFailureReportMutex;
DownloadSignals TheDownloadSignals;
PThreadMutex ThePeerMutex;
