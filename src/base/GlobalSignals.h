// The process-wide signal groups and the mutexes created with them. All are built by static
// initialisation before main and destroyed after main has returned, in the reverse order:
// TheAccountSessionSignals, ThePeerCallbackMutex, ThePeerSignals, TheDatabaseSignals,
// TheStatusSignals, TheFailureReportMutex, TheDownloadSignals, ThePeerMutex.
// Emit with EmitSignal0/1/2 on a member; connect through a ConnectorGroup.
#pragma once

#include "base/AccountSessionSignals.h"
#include "base/DatabaseSignals.h"
#include "base/DownloadSignals.h"
#include "base/PThreadUtils.h"
#include "base/PeerSignals.h"
#include "base/StatusSignals.h"

extern AccountSessionSignals TheAccountSessionSignals;
// Held while the core's callback pointer is written and during every call through it.
extern PThreadMutex ThePeerCallbackMutex;
extern PeerSignals ThePeerSignals;
extern DatabaseSignals TheDatabaseSignals;
extern StatusSignals TheStatusSignals;
// Guards the reference count of StatusSignals::FailureReportParameters.
extern PThreadMutex TheFailureReportMutex;
extern DownloadSignals TheDownloadSignals;
// Serialises the core's start and shutdown.
extern PThreadMutex ThePeerMutex;
